/*
 * Tests three download helpers as pure rules, each with a table of cases. The first cleans a
 * suggested file name, the second decides whether a URL may be downloaded from given the API host,
 * and the third picks a free path in a folder, falling back to a given process id when numbering
 * runs out. Every case carries a name or URL that is printed on failure, so a broken rule points
 * at its exact input.
 */
#include "desktop_host.h"
#include "download.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QTemporaryDir>
#include <gtest/gtest.h>

using namespace vl::host;

TEST(DownloadRulesTest, FileNameCleaning)
{
    struct Case
    {
        const char *name;
        QString filename;
        QString saved;
    };
    // 300 x's plus ".pdf" is 304 characters. The expected result is the first 150 characters, all
    // x's, so the cut drops the extension instead of keeping it.
    const QString long300 = QString(300, QLatin1Char('x')) + QStringLiteral(".pdf");
    const Case cases[] = {
        {"two dots, report, question mark", QStringLiteral("..report?.pdf"), QStringLiteral("report_.pdf")},
        {"only dots and spaces", QStringLiteral(". . . .  ."), QStringLiteral("download")},
        {"empty", QString(), QStringLiteral("download")},
        {"dot dot", QStringLiteral(".."), QStringLiteral("download")},
        {"slash and backslash: last part", QStringLiteral("a/b\\c.txt"), QStringLiteral("c.txt")},
        {"climbing with slashes", QStringLiteral("../../../etc/passwd"), QStringLiteral("passwd")},
        {"climbing with backslashes", QStringLiteral("..\\..\\Windows\\win.ini"), QStringLiteral("win.ini")},
        {"ends in a separator", QStringLiteral("folder/"), QStringLiteral("download")},
        {"climbing to nothing", QStringLiteral("../.."), QStringLiteral("download")},
        {"control characters", QStringLiteral("a\tb\nc\u0000d\u007Fe\u009Ff.txt"), QStringLiteral("a_b_c_d_e_f.txt")},
        {"reserved punctuation", QStringLiteral("q\"*:<>?|.csv"), QStringLiteral("q_______.csv")},
        {"trimmed, trailing dots and spaces", QStringLiteral("  notes.txt. . "), QStringLiteral("notes.txt")},
        {"leading dots only", QStringLiteral("...hidden"), QStringLiteral("hidden")},
        {"a leading tab becomes _ before trimming", QStringLiteral("\treport.pdf"), QStringLiteral("_report.pdf")},
        {"300 characters keep the first 150", long300, QString(150, QLatin1Char('x'))},
        {"unicode kept", QStringLiteral("Zoë’s résumé 📄.pdf"), QStringLiteral("Zoë’s résumé 📄.pdf")},
    };
    for (const Case &c : cases)
        EXPECT_EQ(cleanDownloadName(c.filename), c.saved) << c.name;

    // 150 is counted in characters: 149 letters and an emoji are all kept, never half an emoji.
    const QString emoji = QStringLiteral("\U0001F4C4");
    // 149 y's and two emoji are 151 characters but 153 UTF-16 units. Cutting to 150 characters
    // keeps 149 y's and one whole emoji, which is 151 units.
    EXPECT_EQ(cleanDownloadName(QString(149, QLatin1Char('y')) + emoji + emoji),
              QString(149, QLatin1Char('y')) + emoji);
}

TEST(DownloadRulesTest, AllowList)
{
    const QString api = QStringLiteral("api.velmora.app");
    struct Case
    {
        const char *url;
        bool allowed;
    };
    const Case cases[] = {
        {"http://localhost:8080/f", true},
        {"http://127.0.0.1/f", true},
        {"https://api.velmora.app/files/1", true},
        {"https://API.VELMORA.APP:8443/files/1", true}, // port ignored
        {"https://acct.r2.cloudflarestorage.com/bucket/key?X-Amz-Signature=1", true},
        {"http://api.velmora.app/files/1", false}, // http on the API host
        {"https://localhost/f", false},            // https on loopback
        {"https://r2.cloudflarestorage.com.evil.test/", false},
        {"https://evilr2.cloudflarestorage.com/", false}, // the suffix starts with a dot
        {"https://api.velmora.app@evil.test/", false},
        {"http://127.0.0.2/", false},
        {"ftp://127.0.0.1/f", false},
        {"file:///etc/passwd", false},
        {"not a url", false},
        {"", false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(downloadAllowed(QUrl(QString::fromUtf8(c.url), QUrl::StrictMode), api), c.allowed) << c.url;
}

TEST(DownloadRulesTest, NumberingAfterExistingEntries)
{
    QTemporaryDir dir;
    // Creates an empty file in the folder to mark a name as taken.
    const auto touch = [&](const QString &name) {
        QFile f(dir.filePath(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    };
    // A free name comes back unchanged. The 42 is only the last-resort number and is not used
    // here.
    EXPECT_EQ(chooseDownloadPath(dir.path(), QStringLiteral("report.pdf"), 42),
              dir.filePath(QStringLiteral("report.pdf")));
    touch(QStringLiteral("report.pdf"));
    // Numbering starts at 2 and goes before the extension: report.pdf taken gives report (2).pdf,
    // and with that taken too, report (3).pdf.
    EXPECT_EQ(chooseDownloadPath(dir.path(), QStringLiteral("report.pdf"), 42),
              dir.filePath(QStringLiteral("report (2).pdf")));
    touch(QStringLiteral("report (2).pdf"));
    EXPECT_EQ(chooseDownloadPath(dir.path(), QStringLiteral("report.pdf"), 42),
              dir.filePath(QStringLiteral("report (3).pdf")));

    // The extension starts at the last dot; no dot, no extension. A folder counts as taken.
    touch(QStringLiteral("archive.tar.gz"));
    EXPECT_EQ(chooseDownloadPath(dir.path(), QStringLiteral("archive.tar.gz"), 42),
              dir.filePath(QStringLiteral("archive.tar (2).gz")));
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("README")));
    EXPECT_EQ(chooseDownloadPath(dir.path(), QStringLiteral("README"), 42), dir.filePath(QStringLiteral("README (2)")));

    // A dangling link is taken too: nothing is ever written through it.
    ASSERT_TRUE(QFile::link(dir.filePath(QStringLiteral("gone")), dir.filePath(QStringLiteral("link.txt"))));
    EXPECT_EQ(chooseDownloadPath(dir.path(), QStringLiteral("link.txt"), 42),
              dir.filePath(QStringLiteral("link (2).txt")));

    // All of 2…999 taken: the process id, unchecked.
    touch(QStringLiteral("full.bin"));
    // Occupies the base name and all 998 numbered names from 2 to 999, so no numbered name is
    // free.
    for (int n = 2; n <= 999; ++n)
        touch(QStringLiteral("full (%1).bin").arg(n));
    // The given id 4242 is used as the number without checking whether that file exists.
    EXPECT_EQ(chooseDownloadPath(dir.path(), QStringLiteral("full.bin"), 4242),
              dir.filePath(QStringLiteral("full (4242).bin")));

    // Any name given stays inside the folder.
    for (const char *name : {"../escape.txt", "..", "a/../../b", "..\\x"}) {
        // Each of these names, with separators or dot-dot parts, must still resolve to a path
        // whose parent is the folder itself.
        const QString path = chooseDownloadPath(dir.path(), QString::fromUtf8(name), 1);
        EXPECT_EQ(QFileInfo(path).absolutePath(), QFileInfo(dir.path()).absoluteFilePath()) << name;
    }
}
