// The real velmora binary against the stand-in on loopback, started twice on the same data folder:
// the session it holds survives the restart and the second start lands in the organisation without
// signing in again. Runs inside scripts/with-keyring: the app keeps its token in the OS keychain.
#include "app_config.h"
#include "clock.h"
#include "http_client.h"
#include "session_service.h"
#include "standin_fixture.h"
#include "store_file.h"
#include "system_keychain.h"
#include "test_support.h"

#include <QtCore/QDir>
#include <QtCore/QProcess>
#include <QtCore/QProcessEnvironment>
#include <QtCore/QTemporaryDir>
#include <gtest/gtest.h>
#include <qcorotask.h>

using namespace vl;

namespace {

// Generous: the sanitizer build on a busy two-core machine starts the app far slower than a release one.
constexpr int kShownTimeoutMs = 60000;

const QString kLogin = QStringLiteral("/auth/login");
const QString kMe = QStringLiteral("/auth/me");

// Signs the demo user in through the real session service into the folder and keychain entry the
// app reads, as the sign-in screen would.
core::SessionService::SignInOutcome signIn(const QString &dataFolder, const QUrl &api)
{
    core::HttpClient http{core::UrlScope({api})};
    host::SystemKeychain keychain(QString::fromLatin1(host::config::kIdentifier));
    base::ManualClock clock{base::Clock::system().now()};
    core::SessionService::SignInOutcome outcome;
    {
        core::SessionService session(core::SessionService::Deps{
            http, api.toString(), clock,
            core::StoreFile::open(dataFolder, QString::fromLatin1(host::config::kSessionStoreFile)),
            core::StoreFile::open(dataFolder, QString::fromLatin1(host::config::kTrustStoreFile)), keychain,
            QStringLiteral("Restart test")});
        QCoro::waitFor(session.restore());
        outcome = QCoro::waitFor(session.login(QStringLiteral("demo@velmora.test"), QStringLiteral("velmora-demo")));
    }
    // The app opens the same files: nothing of this process may stay cached or unwritten.
    core::StoreFile::closeAll();
    return outcome;
}

// One run of the app, offscreen, on the given home; ended (killed) when it goes, pass or fail.
class AppRun
{
public:
    AppRun(const QString &home, const QUrl &api)
    {
        auto env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/data"));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/config"));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("VL_DEV_API_BASE"), api.toString());
        env.insert(QStringLiteral("VL_DESKTOP_NO_SCHEME"), QStringLiteral("1"));
        m_process.setProcessEnvironment(env);
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        m_process.start(qEnvironmentVariable("VL_BIN_DIR") + QStringLiteral("/host/velmora"), {});
    }
    ~AppRun() { stop(); }
    AppRun(const AppRun &) = delete;
    AppRun &operator=(const AppRun &) = delete;

    // True once the first frame of the organisation screen is out; false when the app ended or
    // never got there.
    bool waitForOrganisation()
    {
        return test::waitFor(
                   [this] {
                       return output().contains("organisation screen shown")
                           || m_process.state() == QProcess::NotRunning;
                   },
                   kShownTimeoutMs)
            && output().contains("organisation screen shown");
    }
    // A hard stop, as a crash or a killed session would end it: whatever the app keeps must
    // already be on disk and in the keychain.
    void stop()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished();
        }
        output();
    }
    QByteArray output()
    {
        m_output += m_process.readAll();
        return m_output;
    }

private:
    QProcess m_process;
    QByteArray m_output;
};

} // namespace

TEST(SessionRestart, TheSecondStartRestoresTheSessionWithoutSigningInAgain)
{
    test::StandinProcess standin;
    ASSERT_TRUE(standin.start()) << standin.stderrLog().toStdString();
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    // Where the app keeps its data: $XDG_DATA_HOME/<identifier>.
    const QString dataFolder = home.path() + QStringLiteral("/data/") + QString::fromLatin1(host::config::kIdentifier);
    ASSERT_TRUE(QDir().mkpath(dataFolder));

    const auto outcome = signIn(dataFolder, standin.baseUrl());
    ASSERT_TRUE(outcome.ok) << outcome.message.toStdString();
    ASSERT_EQ(standin.requestCount("POST", kLogin), 1);

    {
        AppRun first(home.path(), standin.baseUrl());
        ASSERT_TRUE(first.waitForOrganisation()) << first.output().constData();
    }
    const int meBefore = standin.requestCount("GET", kMe);
    ASSERT_GE(meBefore, 1) << "the first start never asked the stand-in who is signed in";

    AppRun second(home.path(), standin.baseUrl());
    ASSERT_TRUE(second.waitForOrganisation()) << second.output().constData();
    second.stop();
    // The restart went to the service with the stored token, and never through the sign-in.
    EXPECT_GT(standin.requestCount("GET", kMe), meBefore);
    EXPECT_EQ(standin.requestCount("POST", kLogin), 1);
}
