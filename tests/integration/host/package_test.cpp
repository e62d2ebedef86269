// The Linux package made from this build by scripts/package: installed per user without root, it
// starts through its launcher and reports its version; an update that never gets going is left for
// the previous version at the next start.
#include "app_config.h"
#include "platform/installer.h"
#include "release_signing.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QProcess>
#include <QtCore/QTemporaryDir>
#include <gtest/gtest.h>

namespace {

struct Ran
{
    int code = -1;
    QString out;
};

// Runs a program to completion, waiting up to 120 s. A timeout or crash returns the default Ran,
// whose code of -1 never matches an expected exit code. The output is all of stdout followed by
// all of stderr, not interleaved, then trimmed.
Ran run(const QString &program, const QStringList &args, const QProcessEnvironment &env)
{
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(program, args);
    if (!p.waitForFinished(120'000) || p.exitStatus() != QProcess::NormalExit)
        return {};
    return {p.exitCode(), QString::fromUtf8(p.readAllStandardOutput() + p.readAllStandardError()).trimmed()};
}

class PackageTest : public ::testing::Test
{
protected:
    // HOME and XDG_DATA_HOME point into the temporary home, so installs land under home/data.
    // XDG_DATA_HOME is also set in this process because installUpdate runs in-process, and
    // TearDown removes it again. Leak detection is turned off for the child processes.
    void SetUp() override
    {
        ASSERT_TRUE(home.isValid());
        env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), home.path());
        env.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));
        env.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("detect_leaks=0"));
        qputenv("XDG_DATA_HOME", home.filePath(QStringLiteral("data")).toUtf8());
    }
    void TearDown() override { qunsetenv("XDG_DATA_HOME"); }

    // This is the path the per-user install is expected to produce and print.
    QString launcher() const { return home.filePath(QStringLiteral("data/velmora/velmora")); }

    QTemporaryDir home;
    QProcessEnvironment env;
};

} // namespace

TEST_F(PackageTest, ThePackageOfThisBuildInstallsPerUserStartsAndFallsBackFromABrokenUpdate)
{
    const QString version = QString::fromLatin1(vl::host::config::kVersion);
    const QString build = qEnvironmentVariable("VL_BIN_DIR");
    const QString script = QStringLiteral(VL_SOURCE_DIR "/scripts/package");
    const Ran packaged = run(script, {build, home.filePath(QStringLiteral("out"))}, env);
    ASSERT_EQ(packaged.code, 0) << packaged.out.toStdString();
    // The package path is taken from the last line of the script's output.
    const QString package = packaged.out.split(u'\n').last();
    ASSERT_TRUE(QFileInfo(package).isFile()) << package.toStdString();

    // As the README says: the bundle's program installs its own package.
    const QString unpacked = home.filePath(QStringLiteral("unpacked"));
    QDir().mkpath(unpacked);
    ASSERT_EQ(run(QStringLiteral("tar"), {QStringLiteral("-xzf"), package, QStringLiteral("-C"), unpacked}, env).code,
              0);
    const Ran installed =
        run(unpacked + QStringLiteral("/bin/velmora"), {QStringLiteral("--install-package"), package}, env);
    ASSERT_EQ(installed.code, 0) << installed.out.toStdString();
    // The installer's output ends with the launcher path it set up.
    EXPECT_TRUE(installed.out.endsWith(launcher())) << installed.out.toStdString();

    const Ran started = run(launcher(), {QStringLiteral("--version")}, env);
    EXPECT_EQ(started.code, 0);
    EXPECT_EQ(started.out, QStringLiteral("Velmora ") + version);
    // After a successful start, no "trying" marker remains in the install folder.
    EXPECT_FALSE(QFile::exists(home.filePath(QStringLiteral("data/velmora/trying")))) << "the start was recorded";

    // A "newer" package whose program never gets going.
    const QString brokenPackage = home.filePath(QStringLiteral("broken.tar.gz"));
    // Builds a bundle labelled 99.0.0 whose program is given "exit 3", so its start exits with
    // code 3.
    ASSERT_TRUE(vl::test::packBundle(brokenPackage, "99.0.0", "exit 3"));
    const auto outcome = vl::host::platform::installUpdate(brokenPackage, QStringLiteral("99.0.0"));
    ASSERT_EQ(outcome.error, QString());
    EXPECT_EQ(outcome.relaunch, launcher());

    // The first start of the update fails with 3, and the next start runs the previous version
    // again.
    EXPECT_EQ(run(launcher(), {QStringLiteral("--version")}, env).code, 3) << "the update's first start fails";
    const Ran fellBack = run(launcher(), {QStringLiteral("--version")}, env);
    EXPECT_EQ(fellBack.code, 0);
    EXPECT_EQ(fellBack.out, QStringLiteral("Velmora ") + version);
}

TEST_F(PackageTest, WhatIsNotOurPackageIsRefusedAndChangesNothing)
{
    QTemporaryDir stage;
    // Makes an archive with only an empty "version" file and no program in it.
    QFile(stage.filePath(QStringLiteral("version"))).open(QIODevice::WriteOnly);
    const QString notOurs = home.filePath(QStringLiteral("other.tar.gz"));
    ASSERT_EQ(run(QStringLiteral("tar"),
                  {QStringLiteral("-C"), stage.path(), QStringLiteral("-czf"), notOurs, QStringLiteral("version")}, env)
                  .code,
              0);
    QFile garbage(home.filePath(QStringLiteral("garbage.tar.gz")));
    ASSERT_TRUE(garbage.open(QIODevice::WriteOnly));
    garbage.write("not a tar file");
    garbage.close();

    struct Row
    {
        const char *name;
        QString file;
        QString version;
    };
    const Row rows[] = {
        {"no program in it", notOurs, QStringLiteral("1.2.0")},
        {"not an archive", garbage.fileName(), QStringLiteral("1.2.0")},
        {"a version that names a folder", notOurs, QStringLiteral("../../1.2.0")},
    };
    for (const Row &row : rows)
        EXPECT_NE(vl::host::platform::installUpdate(row.file, row.version).error, QString()) << row.name;
    // None of the refused updates left a launcher or a "current" entry.
    EXPECT_FALSE(QFile::exists(launcher()));
    EXPECT_FALSE(QFileInfo(home.filePath(QStringLiteral("data/velmora/current"))).exists());
}
