// Session rules on virtual time. The network is a scripted transport: these tests pin the state
// machine; the same flows run against the stand-in in the integration tests.
#include "clock.h"
#include "keychain.h"
#include "scripted_transport.h"
#include "service_errors.h"
#include "session_service.h"
#include "store_file.h"

#include <QtCore/QJsonDocument>
#include <QtCore/QTemporaryDir>
#include <QtTest/QSignalSpy>
#include <gtest/gtest.h>

#include <deque>

using namespace vl::core;

namespace {
// Builds a three-part dotted token whose middle part is base64url JSON {"iss": issuer} without
// padding. Only the issuer varies between tests; the outer parts are fixed.
QString makeToken(const char *iss)
{
    const QByteArray payload =
        QJsonDocument(QJsonObject{{QStringLiteral("iss"), QString::fromLatin1(iss)}}).toJson(QJsonDocument::Compact);
    return QStringLiteral("h.")
         + QString::fromLatin1(payload.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals))
         + QStringLiteral(".s");
}

using ScriptedTransport = vl::test::ScriptedTransport;

class SessionTest : public ::testing::Test
{
protected:
    // Closes every StoreFile so that the next test, or the next service in a loop, opens the files
    // afresh.
    void TearDown() override { StoreFile::closeAll(); }
    // Each call builds a new service over the same transport, clock, keychain and temporary
    // directory, which simulates a restart. The two StoreFile handles hold the session record and
    // the MFA trust data.
    std::unique_ptr<SessionService> service()
    {
        return std::make_unique<SessionService>(SessionService::Deps{
            transport, QStringLiteral("http://127.0.0.1:1"), clock,
            StoreFile::open(dir.path(), QStringLiteral("vl_softphone_session.json")),
            StoreFile::open(dir.path(), QStringLiteral("vl_mfa_trust.json")), keychain, QStringLiteral("Test PC")});
    }
    // What an earlier run left behind: the record in the file, the token in the keychain.
    void storeSession(const QString &token, qint64 expiresAt)
    {
        // The record is built with the token, but the stored copy replaces it with an object
        // naming the keychain secret. The token itself goes only to the keychain.
        SessionRecord r{token, expiresAt, QJsonObject{{QStringLiteral("id"), QStringLiteral("u1")}}, {}};
        QJsonObject stored = r.toStored();
        stored.insert(QStringLiteral("token"),
                      QJsonObject{{QStringLiteral("keychain"), QString::fromLatin1(SessionService::kTokenSecret)}});
        StoreFile::open(dir.path(), QStringLiteral("vl_softphone_session.json")).set(QStringLiteral("session"), stored);
        // Waits for the keychain write so that a service built afterwards can read the token.
        QCoro::waitFor(keychain.write(QString::fromLatin1(SessionService::kTokenSecret), token));
    }

    QTemporaryDir dir;
    vl::base::ManualClock clock{1'700'000'000'000};
    MemoryKeychain keychain;
    ScriptedTransport transport;
};
} // namespace

TEST_F(SessionTest, RestoreRules)
{
    // The clock stands at 1,700,000,000,000 ms, so twoDaysAgo is already expired.
    const qint64 twoDaysAgo = clock.now() - 2 * 86'400'000LL;
    struct Row
    {
        const char *name;
        QString token;
        qint64 expiresAt;
        std::vector<ScriptedTransport::Answer> answers;
        const char *status;
        QStringList asked;
    };
    const QByteArray me = R"({"user":{"id":"u1","email":"a@b.c"},"orgs":[{"id":"o","slug":"demo","name":"Demo"}]})";
    // Tokens that do not expire within the next 7 days need no refresh once restored.
    const qint64 tenDays = clock.now() + 10 * 86'400'000LL;
    const QByteArray fresh = R"({"token":"h.e30.new","expiresIn":2592000})";
    // Each row gives a stored token and expiry, the scripted answers, the expected status, and the
    // paths requested in order. An expired token of the session issuer is refreshed before the
    // members are read. An expired token of another issuer is dropped with no request. A 401 on
    // either path signs out. With nothing scripted, or on a 503, the record is kept and the status
    // stays authenticated.
    const Row rows[] = {
        {"valid token, me answers",
         makeToken("velmora-session"),
         tenDays,
         {{"/auth/me", 200, me}},
         "authenticated",
         {"/auth/me"}},
        {"expired refreshable token is refreshed",
         makeToken("velmora-session"),
         twoDaysAgo,
         {{"/auth/refresh", 200, fresh}, {"/auth/me", 200, me}},
         "authenticated",
         {"/auth/refresh", "/auth/me"}},
        {"expired token of another issuer is dropped",
         makeToken("someone-else"),
         twoDaysAgo,
         {},
         "unauthenticated",
         {}},
        {"refresh refused with 401",
         makeToken("velmora-session"),
         twoDaysAgo,
         {{"/auth/refresh", 401, "{}"}},
         "unauthenticated",
         {"/auth/refresh"}},
        {"me refused with 401",
         makeToken("velmora-session"),
         tenDays,
         {{"/auth/me", 401, "{}"}},
         "unauthenticated",
         {"/auth/me"}},
        {"offline keeps the record", makeToken("velmora-session"), tenDays, {}, "authenticated", {"/auth/me"}},
        {"server error keeps the record",
         makeToken("velmora-session"),
         tenDays,
         {{"/auth/me", 503, "busy"}},
         "authenticated",
         {"/auth/me"}},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.name);
        storeSession(r.token, r.expiresAt);
        // The script is replaced and asked is cleared per row, so each row's expected paths are
        // checked alone.
        transport.script.assign(r.answers.begin(), r.answers.end());
        transport.asked.clear();
        StoreFile::closeAll(); // a new process reads the files again
        auto s = service();
        QCoro::waitFor(s->restore());
        EXPECT_EQ(s->status(), QLatin1String(r.status));
        EXPECT_EQ(transport.asked, r.asked);
        // The session record stays in the file exactly when the final status is authenticated.
        const bool kept = QString::fromLatin1(r.status) == QLatin1String("authenticated");
        EXPECT_EQ(
            StoreFile::open(dir.path(), QStringLiteral("vl_softphone_session.json")).has(QStringLiteral("session")),
            kept);
    }
}

TEST_F(SessionTest, TheFileNeverHoldsTheTokenAndAMissingSecretIsNoSession)
{
    const QString token = makeToken("velmora-session");
    {
        auto s = service();
        // A successful sign-in answer that lasts 30 days (2,592,000 s).
        transport.script = {{QStringLiteral("/auth/login"), 200,
                             QJsonDocument(QJsonObject{{QStringLiteral("token"), token},
                                                       {QStringLiteral("expiresIn"), 30 * 86400},
                                                       {QStringLiteral("user"),
                                                        QJsonObject{{QStringLiteral("id"), QStringLiteral("u1")}}}})
                                 .toJson()}};
        ASSERT_TRUE(QCoro::waitFor(s->login(QStringLiteral("a@b.c"), QStringLiteral("pw"))).ok);
        // The block ends here, so the service is destroyed before the file is read.
        transport.asked.clear();
    }
    QFile file(dir.filePath(QStringLiteral("vl_softphone_session.json")));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // The token must not appear anywhere in the session file's bytes.
    EXPECT_FALSE(file.readAll().contains(token.toUtf8()));

    // With the record still on disk but the secret gone, restore ends unauthenticated without
    // sending any request.
    QCoro::waitFor(keychain.remove(QString::fromLatin1(SessionService::kTokenSecret)));
    StoreFile::closeAll();
    auto s = service();
    QCoro::waitFor(s->restore());
    EXPECT_EQ(s->status(), QStringLiteral("unauthenticated"));
    EXPECT_TRUE(transport.asked.isEmpty());
}

TEST_F(SessionTest, RefreshesJoinAndAStaleAnswerIsDropped)
{
    // Expiry is one hour away, so restore needs only the members request and no refresh.
    storeSession(makeToken("velmora-session"), clock.now() + 3'600'000);
    StoreFile::closeAll();
    auto s = service();
    transport.script = {{QStringLiteral("/auth/me"), 200, R"({"user":{"id":"u1"}})"}};
    QCoro::waitFor(s->restore());
    transport.asked.clear();
    // Two refreshes at once: one request, both get its result.
    transport.script = {{QStringLiteral("/auth/refresh"), 200, R"({"token":"h.e30.next","expiresIn":3600})"}};
    // Both refreshes start before either is awaited, so the second joins the first: one request,
    // and both report success.
    auto a = s->refresh();
    auto b = s->refresh();
    EXPECT_TRUE(QCoro::waitFor(std::move(a)));
    EXPECT_TRUE(QCoro::waitFor(std::move(b)));
    EXPECT_EQ(transport.asked.count(QStringLiteral("/auth/refresh")), 1);
    EXPECT_EQ(s->token(), QStringLiteral("h.e30.next"));
    // An expiresIn of 3600 s is stored as now + 3,570,000 ms, 30 s short of the full hour.
    EXPECT_EQ(s->record()->expiresAt, clock.now() + 3'570'000);
}

TEST_F(SessionTest, SignInOutcomesAndTrust)
{
    auto s = service();
    transport.script = {{QStringLiteral("/auth/login"), 401,
                         R"({"error":"mfa_required","mfaToken":"m1","methods":["totp","passkey"]})"}};
    // The email is trimmed before sending; the password is sent exactly as typed, spaces included.
    auto outcome = QCoro::waitFor(s->login(QStringLiteral("  a@b.c "), QStringLiteral(" pw ")));
    EXPECT_TRUE(outcome.mfaRequired);
    EXPECT_EQ(outcome.mfaToken, QStringLiteral("m1"));
    // An MFA demand is an error state that carries a prompt sentence and the mfaToken, not a
    // signed-in session.
    EXPECT_EQ(s->status(), QStringLiteral("error"));
    EXPECT_EQ(s->error(), QStringLiteral("Enter the code from your authenticator app."));
    const QJsonObject sent = QJsonDocument::fromJson(*transport.requests.last().body).object();
    EXPECT_EQ(sent.value(QLatin1String("email")).toString(), QStringLiteral("a@b.c"));
    EXPECT_EQ(sent.value(QLatin1String("password")).toString(), QStringLiteral(" pw ")); // as typed

    transport.script = {
        {QStringLiteral("/auth/mfa/verify"), 200,
         R"({"token":"h.e30.t","expiresIn":3600,"user":{"id":"u1"},"orgs":[],"mfaTrustToken":"trust-1"})"}};
    // "123 456" is sent as code "123456". The trust flag is true, so the answer's trust token is
    // kept.
    outcome = QCoro::waitFor(s->completeMfa(QStringLiteral("m1"), QStringLiteral("123 456"), true));
    EXPECT_TRUE(outcome.ok);
    EXPECT_EQ(s->status(), QStringLiteral("authenticated"));
    EXPECT_EQ(QJsonDocument::fromJson(*transport.requests.last().body).object().value(QLatin1String("code")).toString(),
              QStringLiteral("123456"));
    EXPECT_EQ(s->trustToken(), QStringLiteral("trust-1"));

    // Next sign-in carries the trust header; the trust file holds no secret.
    QCoro::waitFor(s->logout());
    transport.script = {
        {QStringLiteral("/auth/login"), 200, R"({"token":"h.e30.u","expiresIn":60,"user":{"id":"u1"}})"}};
    EXPECT_TRUE(QCoro::waitFor(s->login(QStringLiteral("a@b.c"), QStringLiteral("pw"))).ok);
    // After logout the trust token is still held, and the next sign-in sends it in the
    // X-VL-MFA-Trust header.
    EXPECT_EQ(transport.requests.last().headers.contains(qMakePair(QByteArray("X-VL-MFA-Trust"),
                                                                   QByteArray("trust-1"))),
              true);
    QFile trust(dir.filePath(QStringLiteral("vl_mfa_trust.json")));
    ASSERT_TRUE(trust.open(QIODevice::ReadOnly));
    // The trust file must not contain the trust token text.
    EXPECT_FALSE(trust.readAll().contains("trust-1"));
}

TEST_F(SessionTest, RefusedAnswersKeepNothing)
{
    // A 50 MB token at sign-in: refused, neither the token nor its trust token is kept.
    auto s = service();
    // A 50 MB token is refused as Unreadable. The keychain, the service token and the trust token
    // all stay empty, even though the same answer carried a trust token.
    const QByteArray huge = QByteArray(R"({"token":")") + QByteArray(50 * 1024 * 1024, 'a')
                          + R"(","expiresIn":3600,"user":{"id":"u1"},"orgs":[],"mfaTrustToken":"trust-9"})";
    transport.script = {{QStringLiteral("/auth/login"), 200, huge}};
    const auto outcome = QCoro::waitFor(s->login(QStringLiteral("a@b.c"), QStringLiteral("pw")));
    EXPECT_FALSE(outcome.ok);
    EXPECT_EQ(outcome.message, failureSentence(ServiceFailure::Unreadable));
    EXPECT_EQ(s->status(), QStringLiteral("error"));
    EXPECT_TRUE(s->token().isEmpty());
    EXPECT_FALSE(QCoro::waitFor(keychain.read(QString::fromLatin1(SessionService::kTokenSecret))).has_value());
    EXPECT_TRUE(s->trustToken().isEmpty());

    // Answers that are not what a session is: each a sentence, nothing stored.
    for (const QByteArray &body : {QByteArray("<html>502 Bad Gateway</html>"), QByteArray(R"({"token":7})"),
                                   QByteArray(R"({"token":"t","user":{"id":"u1"},"orgs":[{"id":"o","slug":12}]})")}) {
        transport.script = {{QStringLiteral("/auth/login"), 200, body}};
        EXPECT_EQ(QCoro::waitFor(s->login(QStringLiteral("a@b.c"), QStringLiteral("pw"))).message,
                  failureSentence(ServiceFailure::Unreadable))
            << body.constData();
        EXPECT_TRUE(s->token().isEmpty());
    }
}

TEST_F(SessionTest, AnUnreadableMeKeepsTheStoredOrganisationsAndABadStoredSessionIsDropped)
{
    storeSession(makeToken("velmora-session"), clock.now() + 3'600'000);
    StoreFile::closeAll();
    {
        auto s = service();
        transport.script = {
            {QStringLiteral("/auth/me"), 200, R"({"user":{"id":"u1"},"orgs":[{"id":"o","slug":"demo"}]})"}};
        QCoro::waitFor(s->restore());
        ASSERT_EQ(s->orgs().size(), 1);
        // A numeric slug from a later read does not replace what works.
        transport.script = {{QStringLiteral("/auth/me"), 200, R"({"user":{"id":"u1"},"orgs":[{"id":"o","slug":7}]})"}};
        QSignalSpy changed(s.get(), &SessionService::sessionChanged);
        ASSERT_TRUE(s->reloadMembers());
        // The spy exists before reloadMembers, so a signal emitted during the call is already
        // counted; otherwise the test waits for it.
        ASSERT_TRUE(!changed.isEmpty() || changed.wait());
        EXPECT_EQ(s->orgs().at(0).toObject().value(QLatin1String("slug")).toString(), QStringLiteral("demo"));
        EXPECT_EQ(s->status(), QStringLiteral("authenticated"));
    }
    StoreFile::closeAll();

    // A token an older version kept that no request could carry: dropped at start with a sentence.
    storeSession(QString(100'000, u'a'), clock.now() + 3'600'000);
    StoreFile::closeAll();
    auto s = service();
    transport.asked.clear();
    QCoro::waitFor(s->restore());
    EXPECT_EQ(s->status(), QStringLiteral("unauthenticated"));
    EXPECT_EQ(s->error(), kStoredSessionDropped);
    EXPECT_TRUE(transport.asked.isEmpty());
    EXPECT_FALSE(QCoro::waitFor(keychain.read(QString::fromLatin1(SessionService::kTokenSecret))).has_value());
    EXPECT_FALSE(StoreFile::open(dir.path(), QStringLiteral("vl_softphone_session.json"))
                     .get(QStringLiteral("session"))
                     .isObject());
}

TEST(SessionRules, EntriesTokensAndMessages)
{
    struct Entry
    {
        const char *typed, *code, *recovery;
    };
    // Six digits after spaces or hyphens are removed become a code. Anything else becomes a
    // trimmed recovery code, including five or seven digits and letters with a hyphen.
    for (const Entry &e :
         {Entry{"123 456", "123456", ""}, Entry{"12-34-56", "123456", ""}, Entry{" abcd-efgh ", "", "abcd-efgh"},
          Entry{"12345", "", "12345"}, Entry{"1234567", "", "1234567"}}) {
        SCOPED_TRACE(e.typed);
        const MfaEntry m = mfaEntry(QString::fromLatin1(e.typed));
        EXPECT_EQ(m.code, QLatin1String(e.code));
        EXPECT_EQ(m.recoveryCode, QLatin1String(e.recovery));
    }
    const qint64 now = 1'000'000'000'000;
    // With the session issuer, a token is refreshable from any past expiry up to exactly 7 days
    // (604,800,000 ms) ahead; one millisecond more is not. A token without three parts, or with an
    // undecodable payload, is not refreshable.
    EXPECT_TRUE(tokenRefreshable(makeToken("velmora-session"), now - 1, now));
    EXPECT_TRUE(tokenRefreshable(makeToken("velmora-session"), now + 604'800'000, now));
    EXPECT_FALSE(tokenRefreshable(makeToken("velmora-session"), now + 604'800'001, now));
    EXPECT_FALSE(tokenRefreshable(QStringLiteral("not-a-jwt"), now, now));
    EXPECT_FALSE(tokenRefreshable(QStringLiteral("a.%%%.c"), now, now));
    EXPECT_EQ(SessionRecord::expiryFrom(3600, now), now + 3'570'000);
    // An expiresIn of 10 s is at or below the 30 s margin, so the expiry is now.
    EXPECT_EQ(SessionRecord::expiryFrom(10, now), now);

    // Known codes map to their own sentences. Unknown codes, an empty object, and a body that is
    // not JSON all fall back to the ServiceFailed sentence.
    EXPECT_EQ(authErrorFromResponse(400, R"({"error":"invalid_code"})", QStringLiteral("mfa verify")).message,
              QStringLiteral("That code didn't work. Try again."));
    EXPECT_EQ(authErrorFromResponse(400, R"({"error":"handoff_invalid"})", QStringLiteral("handoff")).message,
              QStringLiteral("That sign-in link expired. Start again."));
    // Unknown codes, no code and bodies that are not JSON are only logged: a person reads a sentence.
    EXPECT_EQ(authErrorFromResponse(418, R"({"error":"teapot"})", QStringLiteral("login")).message,
              failureSentence(ServiceFailure::ServiceFailed));
    EXPECT_EQ(authErrorFromResponse(500, "{}", QStringLiteral("refresh")).message,
              failureSentence(ServiceFailure::ServiceFailed));
    EXPECT_EQ(authErrorFromResponse(502, "Bad gateway", QStringLiteral("login")).message,
              failureSentence(ServiceFailure::ServiceFailed));
    // With passkey as the only listed method, the prompt asks for the passkey instead of the
    // authenticator code.
    EXPECT_EQ(authErrorFromResponse(401, R"({"error":"mfa_required","mfaToken":"m","methods":["passkey"]})",
                                    QStringLiteral("login"))
                  .message,
              QStringLiteral("Confirm it’s you with your passkey."));
}
