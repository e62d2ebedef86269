/*
 * Drives the host Downloader against a local StandinProcess server and checks what lands in a
 * temporary Downloads folder reached through FolderShell. One server process serves the whole
 * suite and is reset before each test. Each test gets a fresh folder, shell and downloader, built
 * in field order. The tests cover numbering of clashing names, overlapping downloads, and cleaning
 * names so files stay inside the folder. They also check the exact error text for each failure,
 * refusal of URLs and redirects, missing or unusable folders, and the PlatformServices path
 * through HeadlessHost with its toast and reveal action.
 */
#include "download.h"
#include "folder_shell.h"
#include "headless_host.h"
#include "platform_services.h"
#include "standin_fixture.h"
#include "store_file.h"
#include "test_support.h"

#include <QCoro/QCoroTask>

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QTemporaryDir>
#include <QtNetwork/QTcpServer>
#include <gtest/gtest.h>

using vl::core::DownloadResult;
using vl::host::Downloader;
using vl::test::FolderShell;
using vl::test::StandinProcess;

namespace {

// Rebuilds the byte pattern that downloaded files are compared with: byte i is 'a' + i mod 26, so
// size 28 gives "abc…z" followed by "ab". Uninitialized is harmless because the loop writes every
// byte, and size 0 gives an empty array.
QByteArray expectedBlob(qint64 size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (qint64 i = 0; i < size; ++i)
        bytes[i] = static_cast<char>('a' + i % 26);
    return bytes;
}

// One stand-in for the whole suite: starting it is the slow part.
class DownloadTest : public ::testing::Test
{
protected:
    // Starting the server once per suite is cheaper than once per test, which is why SetUp must
    // reset it. A failed start prints the server's stderr to explain why.
    static void SetUpTestSuite()
    {
        standin = new StandinProcess();
        ASSERT_TRUE(standin->start()) << standin->stderrLog().toStdString();
    }
    static void TearDownTestSuite()
    {
        delete standin;
        standin = nullptr;
    }
    void SetUp() override
    {
        ASSERT_NE(standin, nullptr);
        // Tests depend on a fresh server state, e.g. RefusedUrlsAndRedirects expects GET counts of
        // exactly 0 and 1.
        standin->request("POST", QStringLiteral("/__standin/reset"));
    }

    // The query is appended raw after '?', so callers pass already-encoded "key=value&key=value"
    // text.
    QString blobUrl(const QString &query) const
    {
        return standin->baseUrl().toString() + QStringLiteral("/__standin/blob?") + query;
    }
    // QCoro::waitFor runs an event loop until the task finishes, so the network reply can progress
    // on this thread while the test blocks.
    DownloadResult download(const QString &url, const QString &filename)
    {
        return QCoro::waitFor(downloader.download(url, filename));
    }
    // Hidden and system entries are listed too, sorted by name, so a leftover dot-prefixed
    // temporary file would break the equality checks.
    QStringList folderEntries() const
    {
        return QDir(downloads.path())
            .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    }

    static inline StandinProcess *standin = nullptr;
    // Declaration order matters: downloads exists before shell reads its path, and shell exists
    // before downloader is built on it.
    QTemporaryDir downloads;
    FolderShell shell{downloads.path()};
    Downloader downloader{shell, QStringLiteral("api.velmora.app")};
};

} // namespace

TEST_F(DownloadTest, SavesTheFileAndNumbersLaterOnes)
{
    // The first save uses the bare name directly inside the downloads folder.
    const DownloadResult first = download(blobUrl(QStringLiteral("size=100000")), QStringLiteral("report.pdf"));
    ASSERT_TRUE(first.ok()) << first.error.toStdString();
    EXPECT_EQ(first.path, QDir(downloads.path()).filePath(QStringLiteral("report.pdf")));
    QFile file(first.path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), expectedBlob(100000));

    // The clash with report.pdf gives "report (2).pdf", with length=0 covering a reply that
    // announces no length. The third name's "dir/" part is dropped, so it clashes again and
    // becomes "report (3).pdf", and size=0 shows an empty body still yields a file.
    const DownloadResult second = download(blobUrl(QStringLiteral("size=10&length=0")), QStringLiteral("report.pdf"));
    const DownloadResult third = download(blobUrl(QStringLiteral("size=0")), QStringLiteral("dir/report.pdf"));
    EXPECT_EQ(QFileInfo(second.path).fileName(), QStringLiteral("report (2).pdf"));
    EXPECT_EQ(QFileInfo(third.path).fileName(), QStringLiteral("report (3).pdf"));
    EXPECT_EQ(QFileInfo(third.path).size(), 0);
    // No temporary file is left behind.
    EXPECT_EQ(folderEntries(), (QStringList{QStringLiteral("report (2).pdf"), QStringLiteral("report (3).pdf"),
                                            QStringLiteral("report.pdf")}));
}

TEST_F(DownloadTest, SeveralAtOnceEachGetTheirOwnName)
{
    // All three tasks start before any is awaited, so the downloads overlap. The test does not fix
    // which task gets which name, so the names are sorted before comparing.
    auto a = downloader.download(blobUrl(QStringLiteral("size=300000")), QStringLiteral("same.bin"));
    auto b = downloader.download(blobUrl(QStringLiteral("size=200000&length=0")), QStringLiteral("same.bin"));
    auto c = downloader.download(blobUrl(QStringLiteral("size=100000")), QStringLiteral("same.bin"));
    QStringList names;
    // Awaiting one by one still lets all three progress, since waitFor spins the same event loop.
    for (auto *task : {&a, &b, &c}) {
        const DownloadResult r = QCoro::waitFor(*task);
        ASSERT_TRUE(r.ok()) << r.error.toStdString();
        names.append(QFileInfo(r.path).fileName());
    }
    names.sort();
    EXPECT_EQ(names, (QStringList{QStringLiteral("same (2).bin"), QStringLiteral("same (3).bin"),
                                  QStringLiteral("same.bin")}));
}

TEST_F(DownloadTest, NamesNeverLeaveTheDownloadsFolder)
{
    QTemporaryDir outside;
    struct Case
    {
        QString filename;
        QString saved;
    };
    // Traced outcomes: leading dots are stripped and '?' becomes '_'. Dots and spaces alone fall
    // back to "download". Parts before '/' or '\' are dropped, as is the folder of an absolute
    // path. ".." also falls back to "download", numbered (2) because the second case already took
    // that name.
    const Case cases[] = {
        {QStringLiteral("..report?.pdf"), QStringLiteral("report_.pdf")},
        {QStringLiteral(" . . .. "), QStringLiteral("download")},
        {QStringLiteral("../") + QFileInfo(outside.path()).fileName() + QStringLiteral("/escaped.txt"),
         QStringLiteral("escaped.txt")},
        {outside.filePath(QStringLiteral("absolute.txt")), QStringLiteral("absolute.txt")},
        {QStringLiteral("..\\..\\win.ini"), QStringLiteral("win.ini")},
        {QStringLiteral(".."), QStringLiteral("download (2)")},
    };
    for (const Case &c : cases) {
        const DownloadResult r = download(blobUrl(QStringLiteral("size=5")), c.filename);
        ASSERT_TRUE(r.ok()) << r.error.toStdString();
        EXPECT_EQ(QFileInfo(r.path).fileName(), c.saved) << c.filename.toStdString();
        // The parent directory is compared, so no case may land in a subfolder either.
        EXPECT_EQ(QFileInfo(r.path).absolutePath(), QFileInfo(downloads.path()).absoluteFilePath())
            << c.filename.toStdString();
    }
    // The outside folder stays empty, so neither the relative escape nor the absolute path wrote
    // there.
    EXPECT_TRUE(QDir(outside.path()).isEmpty());
}

TEST_F(DownloadTest, EveryErrorText)
{
    QTcpServer closed;
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost, 0));
    // Listening on port 0 picks a free port, and closing the server leaves that port with nothing
    // listening, so the connection is refused. The sig query value is a marker that no error text
    // may contain.
    const QString deadUrl = QStringLiteral("http://127.0.0.1:%1/file?sig=SECRET").arg(closed.serverPort());
    closed.close();

    struct Case
    {
        const char *name;
        QString url;
        QString error; // exact, or the prefix when prefixOnly
        bool prefixOnly = false;
    };
    // Status failures carry the code in parentheses, and an announced size past the limit gets
    // fixed text. Truncated bodies give "The download stopped: " plus a variable detail.
    // Unparseable URLs, plain http to the configured host and https to localhost are all refused
    // as "not_allowed".
    const Case cases[] = {
        {"404", blobUrl(QStringLiteral("size=10&status=404")), QStringLiteral("The file didn't download (404).")},
        {"500", blobUrl(QStringLiteral("size=10&status=500")), QStringLiteral("The file didn't download (500).")},
        {"announced too big", blobUrl(QStringLiteral("size=209715201&length=1")),
         QStringLiteral("That file is too big to download here.")},
        {"cut mid-body", blobUrl(QStringLiteral("size=100000&cut=5000")), QStringLiteral("The download stopped: "),
         true},
        {"announced and never sent", blobUrl(QStringLiteral("size=300000&cut=0")),
         QStringLiteral("The download stopped: "), true},
        {"cut early", blobUrl(QStringLiteral("size=300000&cut=1000")), QStringLiteral("The download stopped: "), true},
        {"unreachable", deadUrl, QStringLiteral("Couldn't reach the file: "), true},
        {"unparseable", QStringLiteral("http://[::1"), QStringLiteral("not_allowed")},
        {"http on the API host", QStringLiteral("http://api.velmora.app/files/1"), QStringLiteral("not_allowed")},
        {"https on localhost", QStringLiteral("https://localhost/files/1"), QStringLiteral("not_allowed")},
    };
    for (const Case &c : cases) {
        const DownloadResult r = download(c.url, QStringLiteral("f.bin"));
        EXPECT_FALSE(r.ok()) << c.name;
        if (c.prefixOnly)
            EXPECT_TRUE(r.error.startsWith(c.error)) << c.name << ": " << r.error.toStdString();
        else
            EXPECT_EQ(r.error, c.error) << c.name;
        // Error text must not echo the URL's query, checked for every case, not only the
        // unreachable one.
        EXPECT_FALSE(r.error.contains(QStringLiteral("SECRET"))) << c.name;
    }
    // After every failure no partial or temporary file remains in the folder.
    EXPECT_TRUE(folderEntries().isEmpty()) << folderEntries().join(u',').toStdString();
}

TEST_F(DownloadTest, TooBigWithoutALengthFailsAfterReadingPastTheLimit)
{
    // With length=0 no size is announced, so the limit can only be hit while reading. One byte
    // over kMaxDownloadBytes must fail with the same text as an announced-too-big reply and leave
    // nothing behind.
    const DownloadResult r = download(blobUrl(QStringLiteral("size=%1&length=0").arg(vl::host::kMaxDownloadBytes + 1)),
                                      QStringLiteral("huge.bin"));
    EXPECT_EQ(r.error, QStringLiteral("That file is too big to download here."));
    EXPECT_TRUE(folderEntries().isEmpty()) << folderEntries().join(u',').toStdString();
}

TEST_F(DownloadTest, RefusedUrlsAndRedirectsCauseNoRequestOutsideTheList)
{
    // https on the stand-in's own address is outside the list: nothing reaches it.
    const QString https = QStringLiteral("https://127.0.0.1:%1/__standin/blob?size=5").arg(standin->baseUrl().port());
    // Paired with the zero GET count below, this shows the refusal happens before any connection
    // is made.
    EXPECT_EQ(download(https, QStringLiteral("x")).error, QStringLiteral("not_allowed"));
    EXPECT_EQ(standin->requestCount("GET", QStringLiteral("/__standin/blob")), 0);

    // An allowed URL that redirects outside the list is refused at the redirect.
    const QString path = QStringLiteral("/api/v1/files/redirected");
    // Queues a one-off 302 for this path whose Location points at a host outside the list.
    const auto canned =
        standin->request("POST", QStringLiteral("/__standin/next-response"),
                         QJsonObject{
                             {QStringLiteral("method"), QStringLiteral("GET")},
                             {QStringLiteral("path"), path},
                             {QStringLiteral("status"), 302},
                             {QStringLiteral("body"), QString()},
                             {QStringLiteral("headers"),
                              QJsonObject{{QStringLiteral("Location"), QStringLiteral("https://evil.test/steal")}}}});
    // Only proceeds once the server accepted the canned response, otherwise the redirect check
    // would be meaningless.
    ASSERT_LT(canned.status, 300) << canned.raw.toStdString();
    EXPECT_EQ(download(standin->baseUrl().toString() + path, QStringLiteral("x")).error, QStringLiteral("not_allowed"));
    // Exactly one GET: the allowed first hop reached the server and the redirect target was never
    // followed.
    EXPECT_EQ(standin->requestCount("GET", path), 1);
}

TEST_F(DownloadTest, FolderAndSaveFailures)
{
    // An empty folder path with an error gives "No Downloads folder: " followed by the shell's own
    // error text.
    FolderShell none{QString(), QStringLiteral("no known folder")};
    Downloader noFolder{none, QStringLiteral("api.velmora.app")};
    EXPECT_EQ(QCoro::waitFor(noFolder.download(blobUrl(QStringLiteral("size=5")), QStringLiteral("a"))).error,
              QStringLiteral("No Downloads folder: no known folder"));

    // A folder path that does not exist makes the save fail with "Couldn't save the file: " rather
    // than the folder being created.
    FolderShell missing{downloads.filePath(QStringLiteral("does/not/exist"))};
    Downloader cannotSave{missing, QStringLiteral("api.velmora.app")};
    const DownloadResult r =
        QCoro::waitFor(cannotSave.download(blobUrl(QStringLiteral("size=5")), QStringLiteral("a")));
    EXPECT_TRUE(r.error.startsWith(QStringLiteral("Couldn't save the file: "))) << r.error.toStdString();
}

TEST_F(DownloadTest, PlatformServicesDownloadThroughTheHeadlessHost)
{
    QTemporaryDir data;
    vl::core::HeadlessHost host(data.path());
    // The host hands downloads to the fixture's downloader, so files go to the temporary folder.
    host.setDownloader([this](QString url, QString filename) { return downloader.download(url, filename); });
    vl::core::PlatformServices platform(host);
    QStringList toasts;
    std::optional<vl::core::PlatformServices::ToastAction> action;
    // Records every toast and keeps the action from the latest one, which is then run below.
    platform.setToastHandler([&](const QString &message,
                                 const std::optional<vl::core::PlatformServices::ToastAction> &a) {
        toasts.append(message);
        action = a;
    });

    // The backslash-separated name is cut to "Quote.pdf", and the toast names only that file.
    EXPECT_TRUE(QCoro::waitFor(platform.downloadFile(blobUrl(QStringLiteral("size=5")),
                                                     QStringLiteral("a\\b\\Quote.pdf")))
                    .ok());
    EXPECT_EQ(toasts, QStringList{QStringLiteral("Saved Quote.pdf to Downloads")});
    ASSERT_TRUE(action);
    // Running the toast's action asks the host to reveal the saved file.
    action->run();
    EXPECT_EQ(host.revealedPaths, QStringList{QDir(downloads.path()).filePath(QStringLiteral("Quote.pdf"))});

    // Refused: opened in the browser instead, and no error for the screen.
    const QString refused = QStringLiteral("https://files.example.com/Quote.pdf");
    // A refused URL still reports ok(): the host opens it instead of showing an error.
    EXPECT_TRUE(QCoro::waitFor(platform.downloadFile(refused, QStringLiteral("Quote.pdf"))).ok());
    EXPECT_EQ(host.openedUrls, QList<QUrl>{QUrl(refused)});

    const auto failed =
        QCoro::waitFor(platform.downloadFile(blobUrl(QStringLiteral("size=5&status=403")), QStringLiteral("x")));
    EXPECT_EQ(failed.error, QStringLiteral("The file didn't download (403)."));
    // Called before the scope ends, so before the data folder used by the host is removed.
    vl::core::StoreFile::closeAll();
}
