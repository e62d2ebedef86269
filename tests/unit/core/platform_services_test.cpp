/*
 * Tests PlatformServices over a HeadlessHost that records opened URLs, revealed paths and window
 * titles, and whose downloader and opener error the test can set. The fixture routes page-open
 * requests and toasts into lists, so a test can tell whether a call went to the host or back to
 * the page. It covers routing by scheme, file names from saved paths, download outcomes and their
 * toast, and persistence through the host's local store. Clipboard, step-up, window title and
 * one-shot push actions are covered too. The destructor closes StoreFile caches so the next test
 * starts fresh.
 */
#include "headless_host.h"
#include "platform_services.h"
#include "store_file.h"

#include <QCoro/QCoroTask>

#include <QtCore/QTemporaryDir>
#include <QtGui/QClipboard>
#include <QtGui/QGuiApplication>
#include <gtest/gtest.h>

using vl::core::DownloadResult;
using vl::core::HeadlessHost;
using vl::core::PlatformServices;

namespace {
class PlatformServicesTest : public ::testing::Test
{
protected:
    PlatformServicesTest()
    {
        // Collects URLs that PlatformServices hands back to the page instead of to the host
        // opener.
        platform.setPageOpen([this](const QUrl &url) { pageOpened.append(url); });
        // Keeps every message and only the latest action, so a test can run that action itself.
        platform.setToastHandler([this](const QString &message,
                                        const std::optional<PlatformServices::ToastAction> &action) {
            toasts.append(message);
            lastAction = action;
        });
    }
    ~PlatformServicesTest() override { vl::core::StoreFile::closeAll(); }

    void answerDownloads(DownloadResult result)
    {
        // Replaces the downloader with a coroutine that ignores its arguments and finishes at once
        // with a copy of result.
        host.setDownloader([result](QString url, QString filename) -> QCoro::Task<DownloadResult> {
            Q_UNUSED(url);
            Q_UNUSED(filename);
            co_return result;
        });
    }

    // Declaration order matters: host needs the folder and platform needs the host.
    QTemporaryDir dir;
    HeadlessHost host{dir.path()};
    PlatformServices platform{host};
    QList<QUrl> pageOpened;
    QStringList toasts;
    std::optional<PlatformServices::ToastAction> lastAction;
};
} // namespace

TEST_F(PlatformServicesTest, WebUrlsGoToTheOpenerEverythingElseToThePage)
{
    struct Case
    {
        const char *url;
        bool toOpener;
    };
    // http and https in any letter case go to the host opener; mailto, tel and the app's own
    // scheme go to the page.
    const Case cases[] = {
        {"https://app.velmora.app/x", true},
        {"HTTPS://APP.velmora.app/x", true},
        {"Http://localhost:3000/", true},
        {"mailto:ada@example.com", false},
        {"tel:+15550100", false},
        {"velmora://tel/+15550100", false},
    };
    for (const Case &c : cases) {
        host.openedUrls.clear();
        pageOpened.clear();
        platform.openExternal(QUrl(QString::fromUtf8(c.url)));
        EXPECT_EQ(host.openedUrls.size(), c.toOpener ? 1 : 0) << c.url;
        EXPECT_EQ(pageOpened.size(), c.toOpener ? 0 : 1) << c.url;
    }
    // An opener failure is logged, not thrown.
    host.setOpenerError(QStringLiteral("no browser"));
    platform.openFile(QUrl(QStringLiteral("https://example.com/report.pdf")));
}

TEST_F(PlatformServicesTest, SavedFileNameIsTheLastPathSegment)
{
    struct Case
    {
        const char *path;
        const char *name;
    };
    // Splits on both slash kinds, including a mix. A trailing separator leaves an empty last
    // segment, and the whole path is returned instead.
    const Case cases[] = {
        {"C:\\Users\\x\\Downloads\\report (2).pdf", "report (2).pdf"},
        {"/home/x/Downloads/notes.txt", "notes.txt"},
        {"C:\\Users\\x/Downloads\\mixed.csv", "mixed.csv"},
        {"plain.txt", "plain.txt"},
        {"/ends/with/slash/", "/ends/with/slash/"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(PlatformServices::savedFileName(QString::fromUtf8(c.path)), QString::fromUtf8(c.name)) << c.path;
}

TEST_F(PlatformServicesTest, DownloadToastsAndShowRevealsTheFile)
{
    const QString path = QStringLiteral("C:\\Users\\x\\Downloads\\report (2).pdf");
    answerDownloads(DownloadResult::saved(path));
    const auto result = QCoro::waitFor(platform.downloadFile(QStringLiteral("https://api.velmora.app/f"),
                                                             QStringLiteral("report.pdf")));
    EXPECT_TRUE(result.ok());
    // The toast names the file as saved, "report (2).pdf", not the requested "report.pdf".
    EXPECT_EQ(toasts, QStringList{QStringLiteral("Saved report (2).pdf to Downloads")});
    ASSERT_TRUE(lastAction.has_value());
    EXPECT_EQ(lastAction->label, QStringLiteral("Show"));
    // Running the toast's action reveals the full saved path through the host.
    lastAction->run();
    EXPECT_EQ(host.revealedPaths, QStringList{path});
    // A failing reveal is ignored.
    host.setOpenerError(QStringLiteral("gone"));
    lastAction->run();
}

TEST_F(PlatformServicesTest, DownloadFailures)
{
    struct Case
    {
        const char *name;
        QString hostError;
        bool ok;
        QString error;
        bool openedExternally;
    };
    // "not_allowed" opens the URL externally and reports success with no error. Other host text is
    // passed on, and empty text gets the fixed sentence; none of these cases shows a toast.
    const Case cases[] = {
        {"refused opens the URL instead", QStringLiteral("not_allowed"), true, QString(), true},
        {"host text passed on", QStringLiteral("The file didn't download (404)."), false,
         QStringLiteral("The file didn't download (404)."), false},
        {"no text gets the fixed sentence", QString(), false, QStringLiteral("Couldn’t download the file."), false},
    };
    for (const Case &c : cases) {
        host.openedUrls.clear();
        toasts.clear();
        answerDownloads(DownloadResult::fail(c.hostError));
        const auto result = QCoro::waitFor(platform.downloadFile(QStringLiteral("https://files.example.com/a.pdf"),
                                                                 QStringLiteral("a.pdf")));
        EXPECT_EQ(result.ok(), c.ok) << c.name;
        EXPECT_EQ(result.error, c.error) << c.name;
        EXPECT_EQ(host.openedUrls.size(), c.openedExternally ? 1 : 0) << c.name;
        EXPECT_TRUE(toasts.isEmpty()) << c.name;
    }
    // Without a downloader the headless host fails the way a host without Downloads does.
    HeadlessHost bare{dir.path()};
    PlatformServices barePlatform{bare};
    const auto noDownloader =
        QCoro::waitFor(barePlatform.downloadFile(QStringLiteral("https://x.test/a"), QStringLiteral("a")));
    EXPECT_FALSE(noDownloader.ok());
    EXPECT_TRUE(noDownloader.error.startsWith(QStringLiteral("No Downloads folder: ")));
}

TEST_F(PlatformServicesTest, PersistCopyStepUpToastAndPushActions)
{
    platform.persistSet(QStringLiteral("vl.activeOrgSlug"), QStringLiteral("demo"));
    EXPECT_EQ(platform.persistGet(QStringLiteral("vl.activeOrgSlug")).value_or(QString()), QStringLiteral("demo"));
    EXPECT_EQ(host.localStore().getItem(QStringLiteral("vl.activeOrgSlug")).value_or(QString()),
              QStringLiteral("demo"));
    platform.persistRemove(QStringLiteral("vl.activeOrgSlug"));
    EXPECT_FALSE(platform.persistGet(QStringLiteral("vl.activeOrgSlug")).has_value());

    EXPECT_TRUE(platform.copy(QStringLiteral("+1 555 0100")).ok());
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("+1 555 0100"));

    // Without a step-up handler, stepUp resolves to false.
    PlatformServices::StepUpChallenge challenge{
        QStringLiteral("mfa_step_up_required"), QStringLiteral("demo"), std::nullopt, {}};
    EXPECT_FALSE(QCoro::waitFor(platform.stepUp(challenge)));
    QString seenKind;
    platform.setStepUpHandler([&seenKind](PlatformServices::StepUpChallenge c) -> QCoro::Task<bool> {
        seenKind = c.kind;
        co_return true;
    });
    EXPECT_TRUE(QCoro::waitFor(platform.stepUp(challenge)));
    EXPECT_EQ(seenKind, QStringLiteral("mfa_step_up_required"));

    platform.setWindowTitle(QStringLiteral("Inbox · Velmora"));
    EXPECT_EQ(host.windowTitles, QStringList{QStringLiteral("Inbox · Velmora")});

    platform.toast(QStringLiteral("Done"));
    EXPECT_EQ(toasts.last(), QStringLiteral("Done"));
    // An empty handler unsets the toast route.
    platform.setToastHandler({});
    platform.toast(QStringLiteral("logged only")); // no handler: logged, nothing thrown

    // The second call replaces the action for "c1". Taking is keyed by that id and one-shot, so a
    // second take finds nothing.
    platform.setPendingPushAction(QStringLiteral("c1"), QStringLiteral("reply"));
    platform.setPendingPushAction(QStringLiteral("c1"), QStringLiteral("call"));
    EXPECT_FALSE(platform.takePendingPushAction(QStringLiteral("c2")).has_value());
    EXPECT_EQ(platform.takePendingPushAction(QStringLiteral("c1")).value_or(QString()), QStringLiteral("call"));
    EXPECT_FALSE(platform.takePendingPushAction(QStringLiteral("c1")).has_value());

    // The headless host offers no sharing and no pending deep link, and it refuses to open deep
    // links in a browser.
    EXPECT_FALSE(platform.canShare());
    EXPECT_FALSE(platform.takePendingDeepLink().has_value());
    EXPECT_FALSE(platform.openDeepLinkInBrowser(QUrl(QStringLiteral("https://app.velmora.app/"))));
}
