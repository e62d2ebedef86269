// The desktop's session service (over the real HTTP client) against the stand-in: what survives a
// restart, refresh, sign-out by the service, the second step with device trust, and that no token
// ends up in the data folder or the log.
#include "clock.h"
#include "http_client.h"
#include "keychain.h"
#include "session_service.h"
#include "standin_fixture.h"
#include "store_file.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <QtCore/QDir>
#include <QtCore/QDirIterator>
#include <QtCore/QFile>
#include <QtCore/QJsonObject>
#include <QtCore/QLoggingCategory>
#include <QtCore/QTemporaryDir>
#include <qcorotask.h>

using namespace vl::core;
using vl::test::StandinProcess;

namespace {

constexpr qint64 kDay = 24 * 3600 * 1000;

// Everything logged while a test runs, debug lines included.
QString g_log;
// Installed as the Qt message handler from SetUp to TearDown; each message is prefixed with its
// category, or with nothing when the category is null, so the no-secret test can search everything
// the service logged.
void collect(QtMsgType, const QMessageLogContext &context, const QString &message)
{
    g_log +=
        QString::fromLatin1(context.category ? context.category : "") + QLatin1Char(' ') + message + QLatin1Char('\n');
}

class SessionStandinTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(standin.start()) << standin.stderrLog().toStdString();
        g_log.clear();
        // Turning on every debug category means the log check also covers lines that would
        // normally be filtered out.
        QLoggingCategory::setFilterRules(QStringLiteral("*.debug=true"));
        // g_log was cleared just before, so each test sees only its own output; the previous
        // handler is kept so TearDown can put it back.
        m_previous = qInstallMessageHandler(collect);
    }
    void TearDown() override
    {
        qInstallMessageHandler(m_previous);
        QLoggingCategory::setFilterRules(QString());
        // Store files opened by the last service() call are closed here, so none stays open past
        // the test.
        StoreFile::closeAll();
    }

    // A new service over the same data folder and keychain, as after a restart of the app.
    std::unique_ptr<SessionService> service()
    {
        // Files held by the previous service are closed before the same two file names are opened
        // again for the new instance.
        StoreFile::closeAll();
        return std::make_unique<SessionService>(SessionService::Deps{
            http, standin.baseUrl().toString(), clock,
            StoreFile::open(data.path(), QStringLiteral("vl_softphone_session.json")),
            StoreFile::open(data.path(), QStringLiteral("vl_mfa_trust.json")), keychain, QStringLiteral("Test PC")});
    }
    void shiftStandin(qint64 ms)
    {
        ASSERT_EQ(standin
                      .request("POST", QStringLiteral("/__standin/clock"),
                               QJsonObject{{QStringLiteral("advanceMs"), double(ms)}})
                      .status,
                  200);
    }
    QString currentCode(const QString &email)
    {
        return standin.request("GET", QStringLiteral("/__standin/totp?email=") + email)
            .body[QStringLiteral("code")]
            .toString();
    }

    StandinProcess standin;
    QTemporaryDir data;
    // Starts at the real current time and moves only when a test advances it.
    vl::base::ManualClock clock{vl::base::Clock::system().now()};
    MemoryKeychain keychain;
    HttpClient http{UrlScope({QUrl(QStringLiteral("https://api.velmora.app"))})};

private:
    QtMessageHandler m_previous = nullptr;
};

} // namespace

// The first service signs in and is destroyed at the end of the inner scope; the second, over the
// same files and keychain, must come up authenticated without a second login.
TEST_F(SessionStandinTest, ARestartLandsSignedInWithoutSigningInAgain)
{
    {
        auto s = service();
        QCoro::waitFor(s->restore());
        EXPECT_EQ(s->status(), QStringLiteral("unauthenticated"));
        // The spaces around the address are deliberate: the user's email read back afterwards must
        // be the trimmed form.
        const auto outcome =
            QCoro::waitFor(s->login(QStringLiteral(" demo@velmora.test "), QStringLiteral("velmora-demo")));
        ASSERT_TRUE(outcome.ok) << outcome.message.toStdString();
        EXPECT_EQ(s->status(), QStringLiteral("authenticated"));
        EXPECT_EQ(s->user()[QStringLiteral("email")].toString(), QStringLiteral("demo@velmora.test"));
    }
    // Counting /auth/me calls before the restart lets the check below attribute exactly one call
    // to restore().
    const int meBefore = standin.requestCount("GET", QStringLiteral("/auth/me"));
    auto restarted = service();
    QCoro::waitFor(restarted->restore());
    EXPECT_EQ(restarted->status(), QStringLiteral("authenticated"));
    EXPECT_EQ(restarted->orgs().size(), 1);
    EXPECT_EQ(standin.requestCount("POST", QStringLiteral("/auth/login")), 1);
    EXPECT_EQ(standin.requestCount("GET", QStringLiteral("/auth/me")), meBefore + 1);
}

TEST_F(SessionStandinTest, AnExpiredTokenIsRefreshedAtStart)
{
    // Holds the token issued before the month passes, so it can be compared with the refreshed
    // one.
    QString before;
    {
        auto s = service();
        QCoro::waitFor(s->restore());
        ASSERT_TRUE(QCoro::waitFor(s->login(QStringLiteral("demo@velmora.test"), QStringLiteral("velmora-demo"))).ok);
        before = s->token();
    }
    // A month later on both sides: the token has expired but is still refreshable.
    clock.advance(31 * kDay);
    shiftStandin(31 * kDay);
    auto s = service();
    QCoro::waitFor(s->restore());
    EXPECT_EQ(s->status(), QStringLiteral("authenticated"));
    // Exactly one refresh call is expected during restore(), because the stored token is past its
    // thirty-day life.
    EXPECT_EQ(standin.requestCount("POST", QStringLiteral("/auth/refresh")), 1);
    EXPECT_NE(s->token(), before);
    EXPECT_EQ(standin.request("GET", QStringLiteral("/auth/me"), {}, s->token().toUtf8()).status, 200);
    EXPECT_EQ(standin.request("GET", QStringLiteral("/auth/me"), {}, before.toUtf8()).status, 401);
}

TEST_F(SessionStandinTest, ARefusedRefreshEndsTheSession)
{
    auto s = service();
    QCoro::waitFor(s->restore());
    ASSERT_TRUE(QCoro::waitFor(s->login(QStringLiteral("demo@velmora.test"), QStringLiteral("velmora-demo"))).ok);
    // The service ends the session behind the app's back.
    ASSERT_EQ(standin.request("POST", QStringLiteral("/auth/logout"), {}, s->token().toUtf8()).status, 204);
    EXPECT_FALSE(QCoro::waitFor(s->refresh()));
    EXPECT_EQ(s->status(), QStringLiteral("unauthenticated"));

    // A restart after the refused refresh must also find no usable session.
    auto restarted = service();
    QCoro::waitFor(restarted->restore());
    EXPECT_EQ(restarted->status(), QStringLiteral("unauthenticated"));
}

TEST_F(SessionStandinTest, SecondStepWithTrustAndNoSecretInTheDataFolderOrLog)
{
    QString token;
    QString trust;
    {
        auto s = service();
        QCoro::waitFor(s->restore());
        const auto first =
            QCoro::waitFor(s->login(QStringLiteral("totp@velmora.test"), QStringLiteral("velmora-totp")));
        ASSERT_TRUE(first.mfaRequired) << first.message.toStdString();
        EXPECT_EQ(first.methods, QStringList{QStringLiteral("totp")});
        // A code with a space in it; the service must turn the refusal into the user-facing
        // message checked below.
        const auto wrong = QCoro::waitFor(s->completeMfa(first.mfaToken, QStringLiteral("000 000"), false));
        EXPECT_FALSE(wrong.ok);
        EXPECT_EQ(wrong.message, QStringLiteral("That code didn't work. Try again."));
        // trustDevice is true, so the service must afterwards hold a non-empty trust token.
        const auto done =
            QCoro::waitFor(s->completeMfa(first.mfaToken, currentCode(QStringLiteral("totp@velmora.test")), true));
        ASSERT_TRUE(done.ok) << done.message.toStdString();
        token = s->token();
        trust = s->trustToken();
        ASSERT_FALSE(trust.isEmpty());
        QCoro::waitFor(s->logout());
        EXPECT_EQ(standin.request("GET", QStringLiteral("/auth/me"), {}, token.toUtf8()).status, 401);
    }
    // Next time the trusted computer skips the second step.
    auto s = service();
    QCoro::waitFor(s->restore());
    // No completeMfa follows: the trust kept from the first run lets this sign-in finish in one
    // step.
    const auto again = QCoro::waitFor(s->login(QStringLiteral("totp@velmora.test"), QStringLiteral("velmora-totp")));
    ASSERT_TRUE(again.ok) << again.message.toStdString();
    const QString second = s->token();

    QByteArray stored;
    // Every file, hidden ones and those in subfolders included, is read into one buffer; the
    // non-empty check below makes sure the absence checks are not run against nothing.
    QDirIterator files(data.path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        QFile f(files.next());
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        stored += f.readAll();
    }
    EXPECT_FALSE(stored.isEmpty());
    // Neither token, the trust token nor the second token may appear as raw text in any stored
    // file or in any collected log line.
    for (const QString &secret : {token, trust, second}) {
        EXPECT_FALSE(stored.contains(secret.toUtf8()));
        EXPECT_FALSE(g_log.contains(secret));
    }
}
