// The real velmora binary: single instance, start-up log, hand-over of a second launch.
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QProcess>
#include <QtCore/QProcessEnvironment>
#include <QtCore/QTemporaryDir>
#include <gtest/gtest.h>

#include "test_support.h"

namespace {
// The host's own start line (other parts log that they started too).
constexpr const char *kStarted = "Velmora 1.1.5 started";

QString binary()
{
    return qEnvironmentVariable("VL_BIN_DIR") + QStringLiteral("/host/velmora");
}

class VelmoraProcess
{
public:
    explicit VelmoraProcess(const QString &home)
    {
        auto env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/data"));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/config"));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        process.setProcessEnvironment(env);
        process.setProcessChannelMode(QProcess::MergedChannels);
        logFile = home + QStringLiteral("/data/app.velmora.desktop/logs/velmora.log");
    }
    ~VelmoraProcess()
    {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished();
        }
    }
    void start(const QStringList &args = {}) { process.start(binary(), args); }
    QByteArray output()
    {
        buffer += process.readAll();
        return buffer;
    }
    QByteArray log() const
    {
        QFile f(logFile);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    QProcess process;
    QByteArray buffer;
    QString logFile;
};
} // namespace

TEST(HostProcess, SecondLaunchHandsOverItsArgumentsAndExits)
{
    QTemporaryDir home;
    VelmoraProcess first(home.path());
    first.start();
    ASSERT_TRUE(vl::test::waitFor([&] { return first.output().contains(kStarted); }, 20000))
        << first.output().constData();
    EXPECT_TRUE(first.log().contains(kStarted));

    VelmoraProcess second(home.path());
    second.start({QStringLiteral("velmora://auth/handoff?code=SECRETCODE&state=s"),
                  QStringLiteral("velmora://tel/5551234")});
    ASSERT_TRUE(second.process.waitForFinished(20000));
    EXPECT_EQ(second.process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.process.exitCode(), 0);
    // The second process never got as far as a window or a log of its own.
    EXPECT_FALSE(second.output().contains(kStarted));

    EXPECT_TRUE(vl::test::waitFor([&] { return first.output().contains("deep-link dial: 5551234"); }, 10000));
    EXPECT_TRUE(first.output().contains("second launch handed over 2 argument(s)"));
    EXPECT_EQ(first.process.state(), QProcess::Running);
    // A hand-off link carries a one-time sign-in code: it never reaches the log.
    EXPECT_FALSE(first.log().contains("SECRETCODE"));
    EXPECT_FALSE(first.output().contains("SECRETCODE"));
}

TEST(HostProcess, ALinkCannotPassOptionsToQt)
{
    // Started as the link handler is, with a link that carries an option of Qt's: Qt never sees
    // it (it would refuse to start on a platform that does not exist), and the link is ours.
    QTemporaryDir home;
    VelmoraProcess app(home.path());
    app.start({QStringLiteral("--link"), QStringLiteral("-platform"), QStringLiteral("no-such-platform"),
               QStringLiteral("velmora://tel/5551234")});
    ASSERT_TRUE(vl::test::waitFor([&] { return app.output().contains(kStarted); }, 20000)) << app.output().constData();
    EXPECT_EQ(app.process.state(), QProcess::Running);
    EXPECT_FALSE(app.output().contains("no-such-platform"));
}

TEST(HostProcess, ACrashedInstanceDoesNotBlockTheNextStart)
{
    QTemporaryDir home;
    {
        VelmoraProcess crashed(home.path());
        crashed.start();
        ASSERT_TRUE(vl::test::waitFor([&] { return crashed.output().contains(kStarted); }, 20000));
        crashed.process.kill(); // leaves its lock file and socket behind
        crashed.process.waitForFinished();
    }
    VelmoraProcess next(home.path());
    next.start();
    EXPECT_TRUE(vl::test::waitFor([&] { return next.output().contains(kStarted); }, 20000))
        << next.output().constData();
}
