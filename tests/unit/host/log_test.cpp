/*
 * Tests the file logger: size-based rotation with a bounded number of old files, owner-only
 * permissions on new, rotated and pre-existing files, and the message filter that Log::install
 * puts in place for Qt logging.
 */
#include "log.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QLoggingCategory>
#include <QtCore/QTemporaryDir>
#include <gtest/gtest.h>

using vl::host::Log;

namespace {
// Returns an empty array when the file cannot be opened, so content checks simply fail.
QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}
} // namespace

TEST(Log, RotatesBeforePassingTheLimitAndKeepsAFewOldFiles)
{
    QTemporaryDir dir;
    Log log(dir.path(), false);
    const QString line(999, QLatin1Char('x'));
    // ~1 KB per line: 9,000 lines is 4.5 rotations' worth.
    for (int i = 0; i < 9000; ++i)
        log.write(QtWarningMsg, "velmora.test", QString::number(i) + line);

    const QDir folder(dir.path());
    const QStringList files = folder.entryList({QStringLiteral("velmora*.log")}, QDir::Files, QDir::Name);
    // Only three rotated files survive beside the current one, so older rotations are deleted.
    EXPECT_EQ(files, (QStringList{QStringLiteral("velmora.1.log"), QStringLiteral("velmora.2.log"),
                                  QStringLiteral("velmora.3.log"), QStringLiteral("velmora.log")}));
    for (const QString &f : files)
        EXPECT_LE(QFileInfo(folder.filePath(f)).size(), Log::kMaxBytes) << f.toStdString();
    // The newest lines are in the current file, the ones just before it in velmora.1.log.
    EXPECT_TRUE(readAll(folder.filePath(QStringLiteral("velmora.log"))).contains("8999x"));
    // A freshly rotated file must not begin with a blank line.
    EXPECT_FALSE(readAll(folder.filePath(QStringLiteral("velmora.log"))).startsWith('\n'));
    const QByteArray previous = readAll(folder.filePath(QStringLiteral("velmora.1.log")));
    // The previous file is filled to within 2000 bytes of the limit, so rotation happens just
    // before a write would cross it, not earlier.
    EXPECT_GT(previous.size(), Log::kMaxBytes - 2000);
    // Every file, the rotated ones too, is its owner's alone.
    for (const QString &f : files)
        EXPECT_FALSE(QFileInfo(folder.filePath(f)).permissions()
                     & (QFile::ReadGroup | QFile::WriteGroup | QFile::ReadOther | QFile::WriteOther))
            << f.toStdString();
}

TEST(Log, AFileOthersCouldReadIsMadeTheOwnersAlone)
{
    QTemporaryDir dir;
    {
        QFile old(QDir(dir.path()).filePath(QStringLiteral("velmora.log")));
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write("an older version's line\n");
        // The pre-existing file is widened so group and others can read it.
        ASSERT_TRUE(old.setPermissions(old.permissions() | QFile::ReadGroup | QFile::ReadOther));
    }
    Log log(dir.path(), false);
    log.write(QtWarningMsg, "velmora.test", QStringLiteral("a line"));
    const QFileInfo info(QDir(dir.path()).filePath(QStringLiteral("velmora.log")));
    EXPECT_FALSE(info.permissions() & (QFile::ReadGroup | QFile::ReadOther | QFile::WriteGroup | QFile::WriteOther));
    // The old content survives: permissions are tightened in place and the file is not truncated.
    EXPECT_TRUE(readAll(info.filePath()).startsWith("an older version's line"));
}

TEST(Log, FilterKeepsWarnEverywhereAndInfoOnlyForTheNamedTargets)
{
    QTemporaryDir dir;
    // Log messages go to a file in the temporary folder until uninstall at the end.
    Log::install(dir.path(), false);
    struct Row
    {
        const char *category;
        QtMsgType type;
        bool kept;
    };
    // Warning and above is kept for every category. Info is kept only for the named targets, and
    // debug is dropped even for those.
    const Row rows[] = {
        {"velmora_desktop_lib", QtInfoMsg, true}, {"renderer", QtInfoMsg, true},
        {"velmora.updater", QtInfoMsg, true},     {"velmora.sip", QtInfoMsg, false},
        {"velmora.sip", QtWarningMsg, true},      {"renderer", QtDebugMsg, false},
        {"qt.network.ssl", QtInfoMsg, false},     {"velmora.core", QtCriticalMsg, true},
    };
    int n = 0;
    for (const auto &r : rows) {
        QLoggingCategory category(r.category);
        const QString text = QStringLiteral("line-%1").arg(n++);
        // Each row writes a unique line-N text, so the file check tells whether that row's own
        // message was kept, whether it was dropped by the category's enablement or never written.
        if (category.isEnabled(r.type)) {
            QMessageLogger(nullptr, 0, nullptr, r.category).info("%s", qPrintable(text));
        }
        const bool written = readAll(Log::filePath()).contains(text.toUtf8());
        EXPECT_EQ(written, r.kept) << r.category << " " << int(r.type);
    }
    Log::uninstall();
}
