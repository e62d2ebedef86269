// Sign-in, two-step verification, device trust, hand-off, refresh and logout against the real
// stand-in, and the organisation routes the desktop picks its organisation and extension with.
#include "standin_fixture.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <functional>

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QUrl>
#include <QtCore/QUrlQuery>

using vl::test::StandinProcess;

namespace {

const QString kDemo = QStringLiteral("demo@velmora.test");
const QString kTotp = QStringLiteral("totp@velmora.test");
const QString kPolicy = QStringLiteral("policy@velmora.test");
constexpr qint64 kMinute = 60 * 1000;
constexpr qint64 kDay = 24 * 60 * kMinute;

using Headers = QList<QPair<QByteArray, QByteArray>>;

// A body that is not a JSON object yields an empty object, so lookups on it just find nothing.
QJsonObject obj(const StandinProcess::Reply &r)
{
    return r.body.toObject();
}

// A missing or non-string field comes back as an empty string, so isEmpty() checks treat absent
// and empty alike.
QString field(const StandinProcess::Reply &r, const char *name)
{
    return r.body.toObject().value(QLatin1String(name)).toString();
}

class StandinAuthTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(standin.start()) << standin.stderrLog().toStdString(); }

    // Content-Type is always JSON; Authorization ("Bearer " plus the token) and X-VL-MFA-Trust are
    // sent only when their values are non-empty. The body is compact JSON.
    StandinProcess::Reply post(const QString &path, const QJsonObject &body, const QByteArray &bearer = {},
                               const QByteArray &trust = {})
    {
        Headers headers{{QByteArray("Content-Type"), QByteArray("application/json")}};
        if (!bearer.isEmpty())
            headers.append({QByteArray("Authorization"), "Bearer " + bearer});
        if (!trust.isEmpty())
            headers.append({QByteArray("X-VL-MFA-Trust"), trust});
        return standin.send("POST", path, QJsonDocument(body).toJson(QJsonDocument::Compact), headers);
    }
    StandinProcess::Reply get(const QString &path, const QByteArray &bearer, const QByteArray &trust = {})
    {
        // Authorization is always sent, even for an empty bearer, where it reads just "Bearer ".
        Headers headers{{QByteArray("Authorization"), "Bearer " + bearer}};
        if (!trust.isEmpty())
            headers.append({QByteArray("X-VL-MFA-Trust"), trust});
        return standin.send("GET", path, {}, headers);
    }
    StandinProcess::Reply login(const QString &email, const QString &password, const QByteArray &trust = {})
    {
        // The same body for every user: client "desktop" and device label "Test PC", never a
        // bearer.
        return post(QStringLiteral("/auth/login"),
                    {{QStringLiteral("email"), email},
                     {QStringLiteral("password"), password},
                     {QStringLiteral("client"), QStringLiteral("desktop")},
                     {QStringLiteral("deviceLabel"), QStringLiteral("Test PC")}},
                    {}, trust);
    }
    QString currentCode(const QString &email)
    {
        return field(standin.request("GET", QStringLiteral("/__standin/totp?email=") + email), "code");
    }
    // A code that is wrong now and in the steps next to it.
    QString wrongCode(const QString &email)
    {
        // Codes for the previous, current and next time steps (offsets -1, 0, 1) are collected,
        // then numbers are tried upward from 000000, zero-padded to six digits, and the first one
        // not among them is returned; if "000000" is one of the three, "000001" comes back.
        QStringList near;
        for (int offset : {-1, 0, 1})
            near << field(standin.request("GET",
                                          QStringLiteral("/__standin/totp?email=%1&offset=%2").arg(email).arg(offset)),
                          "code");
        for (int n = 0;; ++n) {
            const QString candidate = QStringLiteral("%1").arg(n, 6, 10, QLatin1Char('0'));
            if (!near.contains(candidate))
                return candidate;
        }
    }
    // Defaults to the two-step user; any sign-in that does not stop at 401 mfa_required is
    // recorded as a failure, and an empty token is returned.
    QString mfaToken(const QString &email = kTotp, const QString &password = QStringLiteral("velmora-totp"))
    {
        const auto r = login(email, password);
        EXPECT_EQ(r.status, 401);
        EXPECT_EQ(field(r, "error"), QStringLiteral("mfa_required"));
        return field(r, "mfaToken");
    }
    StandinProcess::Reply verify(const QString &token, const QJsonObject &extra)
    {
        // mfaToken is inserted last, so it replaces any same-named key in extra; extra carries
        // code, recoveryCode or trustDevice.
        QJsonObject body = extra;
        body.insert(QStringLiteral("mfaToken"), token);
        return post(QStringLiteral("/auth/mfa/verify"), body);
    }
    void advance(qint64 ms)
    {
        ASSERT_EQ(standin
                      .request("POST", QStringLiteral("/__standin/clock"),
                               QJsonObject{{QStringLiteral("advanceMs"), double(ms)}})
                      .status,
                  200);
    }

    StandinProcess standin;
};

} // namespace

TEST_F(StandinAuthTest, EachDemoUserSignsInWithTheDocumentedPassword)
{
    struct Case
    {
        const char *email;
        const char *password;
        int status;
        QStringList orgs;
    };
    // The two-step user stops at 401 and is skipped below; each of the others has its expected
    // organisation slugs in order.
    const Case cases[] = {
        {"demo@velmora.test", "velmora-demo", 200, {QStringLiteral("demo")}},
        {"agent@velmora.test", "velmora-agent", 200, {QStringLiteral("demo"), QStringLiteral("acme")}},
        {"totp@velmora.test", "velmora-totp", 401, {}},
        {"policy@velmora.test", "velmora-policy", 200, {QStringLiteral("secure")}},
        {"noext@velmora.test", "velmora-noext", 200, {QStringLiteral("demo")}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.email);
        const auto r = login(QString::fromLatin1(c.email), QString::fromLatin1(c.password));
        ASSERT_EQ(r.status, c.status) << r.raw.toStdString();
        if (c.status != 200)
            continue;
        // expiresIn is in seconds: 30 * 24 * 3600 = 2592000, thirty days.
        EXPECT_EQ(obj(r).value(QStringLiteral("expiresIn")).toInt(), 30 * 24 * 3600);
        EXPECT_EQ(obj(r)[QStringLiteral("user")][QStringLiteral("email")].toString(), QLatin1String(c.email));
        QStringList slugs;
        for (const QJsonValue &o : obj(r)[QStringLiteral("orgs")].toArray())
            slugs << o[QStringLiteral("slug")].toString();
        EXPECT_EQ(slugs, c.orgs);
        // A password-only sign-in never returns a trust token.
        EXPECT_FALSE(obj(r).contains(QStringLiteral("mfaTrustToken")));

        // The token is the service's own kind: three parts, issuer "velmora-session".
        const QStringList parts = field(r, "token").split(QLatin1Char('.'));
        ASSERT_EQ(parts.size(), 3);
        // The middle part is the base64url payload; decoding it as JSON gives the claims, checked
        // for the issuer.
        const QJsonObject claims =
            QJsonDocument::fromJson(QByteArray::fromBase64(parts[1].toLatin1(), QByteArray::Base64UrlEncoding))
                .object();
        EXPECT_EQ(claims[QStringLiteral("iss")].toString(), QStringLiteral("velmora-session"));

        const auto me = get(QStringLiteral("/auth/me"), field(r, "token").toUtf8());
        EXPECT_EQ(me.status, 200);
        EXPECT_EQ(obj(me)[QStringLiteral("user")][QStringLiteral("email")].toString(), QLatin1String(c.email));
        // /auth/me must list the same organisations, in the same order, as the sign-in reply.
        EXPECT_EQ(obj(me)[QStringLiteral("orgs")].toArray(), obj(r)[QStringLiteral("orgs")].toArray());
    }
}

TEST_F(StandinAuthTest, BadSignInsAreRefusedAlike)
{
    struct Case
    {
        const char *name;
        QByteArray body;
        int status;
        const char *error;
    };
    // The wrong password and the unknown address both give invalid_password, so the reply does not
    // tell which was wrong; missing or mistyped fields give 400 invalid_request and a non-JSON
    // body invalid_json.
    const Case cases[] = {
        {"wrong password", R"({"email":"demo@velmora.test","password":"nope"})", 401, "invalid_password"},
        {"unknown e-mail", R"({"email":"nobody@velmora.test","password":"velmora-demo"})", 401, "invalid_password"},
        {"empty password", R"({"email":"demo@velmora.test","password":""})", 401, "invalid_password"},
        {"password missing", R"({"email":"demo@velmora.test"})", 400, "invalid_request"},
        {"password not text", R"({"email":"demo@velmora.test","password":12})", 400, "invalid_request"},
        {"deviceLabel not text", R"({"email":"demo@velmora.test","password":"velmora-demo","deviceLabel":[]})", 400,
         "invalid_request"},
        {"not JSON", "email=demo", 400, "invalid_json"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const auto r = standin.send("POST", QStringLiteral("/auth/login"), c.body,
                                    {{QByteArray("Content-Type"), QByteArray("application/json")}});
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(field(r, "error"), QLatin1String(c.error));
        EXPECT_FALSE(obj(r).contains(QStringLiteral("token")));
    }
    // The e-mail is matched without regard to case and surrounding spaces, the password exactly.
    EXPECT_EQ(login(QStringLiteral("  Demo@Velmora.TEST "), QStringLiteral("velmora-demo")).status, 200);
    // Only the first letter differs, and the password must still be refused.
    EXPECT_EQ(login(kDemo, QStringLiteral("Velmora-demo")).status, 401);
}

TEST_F(StandinAuthTest, SecondStepWithACodeAndTheTrustTokenSkipsItForThirtyDays)
{
    const QString challenge = mfaToken();
    ASSERT_FALSE(challenge.isEmpty());
    // A second sign-in is made only to check its reply; the first challenge stays in use below.
    const auto first = login(kTotp, QStringLiteral("velmora-totp"));
    EXPECT_EQ(obj(first)[QStringLiteral("methods")].toArray(), QJsonArray{QStringLiteral("totp")});
    EXPECT_NE(field(first, "mfaToken"), challenge) << "every challenge is new";
    EXPECT_FALSE(obj(first).contains(QStringLiteral("token")));

    const auto verified =
        verify(challenge, {{QStringLiteral("code"), currentCode(kTotp)}, {QStringLiteral("trustDevice"), true}});
    ASSERT_EQ(verified.status, 200) << verified.raw.toStdString();
    EXPECT_FALSE(field(verified, "token").isEmpty());
    EXPECT_EQ(obj(verified)[QStringLiteral("user")][QStringLiteral("email")].toString(), kTotp);
    const QByteArray trust = field(verified, "mfaTrustToken").toUtf8();
    ASSERT_FALSE(trust.isEmpty());

    // The challenge is used up.
    const auto again = verify(challenge, {{QStringLiteral("code"), currentCode(kTotp)}});
    EXPECT_EQ(again.status, 401);
    // A used challenge gets the same error as an expired one.
    EXPECT_EQ(field(again, "error"), QStringLiteral("mfa_challenge_expired"));

    // Without trustDevice no trust token comes back.
    const auto untrusted = verify(mfaToken(), {{QStringLiteral("code"), currentCode(kTotp)}});
    ASSERT_EQ(untrusted.status, 200);
    EXPECT_FALSE(obj(untrusted).contains(QStringLiteral("mfaTrustToken")));

    // The trust token skips the second step; another text does not, nor does it help another user.
    const auto trusted = login(kTotp, QStringLiteral("velmora-totp"), trust);
    ASSERT_EQ(trusted.status, 200) << trusted.raw.toStdString();
    EXPECT_TRUE(get(QStringLiteral("/auth/mfa"), field(trusted, "token").toUtf8())
                    .body[QStringLiteral("sessionVerified")]
                    .toBool());
    // Appending one byte to the trust token must be enough for it to be refused.
    EXPECT_EQ(login(kTotp, QStringLiteral("velmora-totp"), trust + "x").status, 401);
    EXPECT_EQ(login(kTotp, QStringLiteral("wrong"), trust).status, 401) << "trust never replaces the password";

    advance(29 * kDay);
    EXPECT_EQ(login(kTotp, QStringLiteral("velmora-totp"), trust).status, 200);
    advance(2 * kDay);
    const auto stale = login(kTotp, QStringLiteral("velmora-totp"), trust);
    EXPECT_EQ(stale.status, 401);
    EXPECT_EQ(field(stale, "error"), QStringLiteral("mfa_required"));
}

TEST_F(StandinAuthTest, WrongCodesLockTheUserOutForAWhile)
{
    const QString challenge = mfaToken();
    // Attempts one to four each give 401 invalid_code; the fifth wrong code below trips the lock
    // with 429.
    for (int i = 1; i < 5; ++i) {
        SCOPED_TRACE(i);
        const auto r = verify(challenge, {{QStringLiteral("code"), wrongCode(kTotp)}});
        EXPECT_EQ(r.status, 401);
        EXPECT_EQ(field(r, "error"), QStringLiteral("invalid_code"));
    }
    const auto fifth = verify(challenge, {{QStringLiteral("code"), wrongCode(kTotp)}});
    EXPECT_EQ(fifth.status, 429);
    EXPECT_EQ(field(fifth, "error"), QStringLiteral("mfa_locked"));
    // Locked: even the right code and a new challenge are refused.
    EXPECT_EQ(field(verify(challenge, {{QStringLiteral("code"), currentCode(kTotp)}}), "error"),
              QStringLiteral("mfa_locked"));
    // The lock is on the user, not on one challenge: a fresh challenge with a recovery code is
    // refused too.
    EXPECT_EQ(field(verify(mfaToken(), {{QStringLiteral("recoveryCode"), QStringLiteral("velm-0001")}}), "error"),
              QStringLiteral("mfa_locked"));

    // Six minutes are enough for the lock to lift; the exact lock length is not pinned by this
    // test.
    advance(6 * kMinute);
    const auto after = verify(mfaToken(), {{QStringLiteral("code"), currentCode(kTotp)}});
    EXPECT_EQ(after.status, 200) << after.raw.toStdString();
}

TEST_F(StandinAuthTest, ChallengesExpire)
{
    struct Case
    {
        const char *name;
        std::function<void()> expire;
    };
    const Case cases[] = {
        {"five minutes pass", [this] { advance(5 * kMinute + 1000); }},
        {"test control",
         [this] {
             EXPECT_EQ(standin
                           .request("POST", QStringLiteral("/__standin/expire"),
                                    QJsonObject{{QStringLiteral("what"), QStringLiteral("mfa-tokens")}})
                           .status,
                       204);
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString challenge = mfaToken();
        c.expire();
        const auto r = verify(challenge, {{QStringLiteral("code"), currentCode(kTotp)}});
        EXPECT_EQ(r.status, 401);
        EXPECT_EQ(field(r, "error"), QStringLiteral("mfa_challenge_expired"));
    }
    EXPECT_EQ(field(verify(QStringLiteral("made-up"), {{QStringLiteral("code"), currentCode(kTotp)}}), "error"),
              QStringLiteral("mfa_challenge_expired"));
    // Sending both a code and a recovery code is a malformed request (400), whatever the values
    // are.
    EXPECT_EQ(verify(mfaToken(), {{QStringLiteral("code"), QStringLiteral("123456")},
                                  {QStringLiteral("recoveryCode"), QStringLiteral("x")}})
                  .status,
              400)
        << "code and recovery code together";
}

TEST_F(StandinAuthTest, ARecoveryCodeSignsInOnce)
{
    // Sent as the desktop sends it: trimmed, dashes kept; case does not matter.
    const auto first = verify(mfaToken(), {{QStringLiteral("recoveryCode"), QStringLiteral("VELM-0002")}});
    ASSERT_EQ(first.status, 200) << first.raw.toStdString();
    const auto status = get(QStringLiteral("/auth/mfa"), field(first, "token").toUtf8());
    // One recovery code is used up here, so two remain.
    EXPECT_EQ(status.body[QStringLiteral("recoveryCodesRemaining")].toInt(), 2);
    EXPECT_TRUE(status.body[QStringLiteral("enabled")].toBool());
    EXPECT_TRUE(status.body[QStringLiteral("sessionVerified")].toBool());

    // The same code in lower case is refused, so it matches regardless of case and works only
    // once.
    const auto second = verify(mfaToken(), {{QStringLiteral("recoveryCode"), QStringLiteral("velm-0002")}});
    EXPECT_EQ(second.status, 401);
    EXPECT_EQ(field(second, "error"), QStringLiteral("invalid_code"));
}

TEST_F(StandinAuthTest, RefreshSwapsTheTokenAndLogoutEndsIt)
{
    const QByteArray token = field(login(kDemo, QStringLiteral("velmora-demo")), "token").toUtf8();
    ASSERT_FALSE(token.isEmpty());
    const auto refreshed =
        standin.send("POST", QStringLiteral("/auth/refresh"), {}, {{QByteArray("Authorization"), "Bearer " + token}});
    ASSERT_EQ(refreshed.status, 200);
    EXPECT_EQ(obj(refreshed).value(QStringLiteral("expiresIn")).toInt(), 30 * 24 * 3600);
    const QByteArray next = field(refreshed, "token").toUtf8();
    // Refresh issues a new token, and the old one stays valid alongside it.
    EXPECT_NE(next, token);
    EXPECT_EQ(get(QStringLiteral("/auth/me"), next).status, 200);
    EXPECT_EQ(get(QStringLiteral("/auth/me"), token).status, 200) << "a lost refresh answer must not end the session";

    // An expired token can still be refreshed for a week, not after.
    advance(32 * kDay);
    // Thirty-two days are past the thirty-day life, so the token no longer opens /auth/me, yet
    // refresh still accepts it two days after expiry.
    EXPECT_EQ(get(QStringLiteral("/auth/me"), next).status, 401);
    const auto late =
        standin.send("POST", QStringLiteral("/auth/refresh"), {}, {{QByteArray("Authorization"), "Bearer " + next}});
    ASSERT_EQ(late.status, 200);
    const QByteArray fresh = field(late, "token").toUtf8();
    // The fresh token was issued on day 32, expires on day 62 and is refreshable until day 69; 38
    // more days reach day 70, so refresh is refused.
    advance(38 * kDay);
    const auto tooLate =
        standin.send("POST", QStringLiteral("/auth/refresh"), {}, {{QByteArray("Authorization"), "Bearer " + fresh}});
    EXPECT_EQ(tooLate.status, 401);
    EXPECT_EQ(field(tooLate, "error"), QStringLiteral("unauthorized"));

    // A new sign-in gives a current token for the logout checks.
    const QByteArray current = field(login(kDemo, QStringLiteral("velmora-demo")), "token").toUtf8();
    EXPECT_EQ(standin
                  .send("POST", QStringLiteral("/auth/logout"), {},
                        {{QByteArray("Authorization"), "Bearer " + current}})
                  .status,
              204);
    EXPECT_EQ(get(QStringLiteral("/auth/me"), current).status, 401);
    // After logout, organisation routes refuse the token as well as session routes.
    EXPECT_EQ(get(QStringLiteral("/api/v1/orgs/demo/layout"), current).status, 401);
    EXPECT_EQ(standin
                  .send("POST", QStringLiteral("/auth/refresh"), {},
                        {{QByteArray("Authorization"), "Bearer " + current}})
                  .status,
              401)
        << "a signed-out token cannot be refreshed";
    // No Authorization header at all: refresh is refused while logout still answers 204.
    EXPECT_EQ(standin.send("POST", QStringLiteral("/auth/refresh"), {}, {}).status, 401);
    EXPECT_EQ(standin.send("POST", QStringLiteral("/auth/logout"), {}, {}).status, 204)
        << "logout without a session is fine";
}

TEST_F(StandinAuthTest, BrowserSignInHandsBackACodeThatWorksOnce)
{
    // Quote, angle brackets and ampersand in the state must come back HTML-escaped in the form,
    // never as live markup.
    const QString hostile = QStringLiteral("\"><script>alert(1)</script>&");
    const auto page = standin.send("GET",
                                   QStringLiteral("/login?handoff=desktop&state=")
                                       + QString::fromLatin1(QUrl::toPercentEncoding(hostile)),
                                   {}, {});
    ASSERT_EQ(page.status, 200);
    EXPECT_TRUE(page.headers.value("content-type").startsWith("text/html"));
    EXPECT_FALSE(page.raw.contains("<script>"));
    EXPECT_TRUE(page.raw.contains("value=\"&quot;&gt;&lt;script&gt;alert(1)&lt;/script&gt;&amp;\""));
    // Without handoff=desktop the page is refused with 400.
    EXPECT_EQ(standin.send("GET", QStringLiteral("/login?state=abc"), {}, {}).status, 400) << "not a desktop hand-off";

    auto submit = [this](const QString &email, const QString &password, const QString &state,
                         const QString &code = {}) {
        QUrlQuery form;
        form.addQueryItem(QStringLiteral("handoff"), QStringLiteral("desktop"));
        // State, email and password are percent-encoded before being added, so characters such as
        // '+', '/', '=', '&', spaces and non-ASCII letters survive the form; the code is added as
        // it is.
        form.addQueryItem(QStringLiteral("state"), QString::fromLatin1(QUrl::toPercentEncoding(state)));
        form.addQueryItem(QStringLiteral("email"), QString::fromLatin1(QUrl::toPercentEncoding(email)));
        form.addQueryItem(QStringLiteral("password"), QString::fromLatin1(QUrl::toPercentEncoding(password)));
        form.addQueryItem(QStringLiteral("code"), code);
        return standin.send("POST", QStringLiteral("/login"), form.query(QUrl::FullyEncoded).toUtf8(),
                            {{QByteArray("Content-Type"), QByteArray("application/x-www-form-urlencoded")}});
    };
    // Parses velmora://auth/handoff?code=…&state=… as the desktop does.
    auto linkOf = [](const StandinProcess::Reply &r) {
        // The redirect lands in the Location header; in the custom-scheme link "auth" is the host
        // and "/handoff" the path, hence the joined comparison, and query values are fully
        // decoded.
        const QUrl link(QString::fromUtf8(r.headers.value("location")));
        EXPECT_EQ(link.scheme(), QStringLiteral("velmora"));
        EXPECT_EQ(link.host() + link.path(), QStringLiteral("auth/handoff"));
        const QUrlQuery q(link);
        return std::pair{q.queryItemValue(QStringLiteral("code"), QUrl::FullyDecoded),
                         q.queryItemValue(QStringLiteral("state"), QUrl::FullyDecoded)};
    };
    auto exchange = [this](const QString &code, const QString &state) {
        // The exchange body pairs the one-time code with the state it was issued for, sent as the
        // desktop client.
        return post(QStringLiteral("/auth/handoff/exchange"), {{QStringLiteral("code"), code},
                                                               {QStringLiteral("state"), state},
                                                               {QStringLiteral("client"), QStringLiteral("desktop")}});
    };

    // Characters that are special in URLs and forms, plus a non-ASCII letter, check that the state
    // returns unchanged.
    const QString state = QStringLiteral("st+ate/with=odd&chars ü");
    const auto wrongPassword = submit(kDemo, QStringLiteral("nope"), state);
    EXPECT_EQ(wrongPassword.status, 400);
    // A failed page sign-in re-renders with a message containing "match" and gives no redirect.
    EXPECT_TRUE(wrongPassword.raw.contains("match")) << wrongPassword.raw.toStdString();
    EXPECT_FALSE(wrongPassword.headers.contains("location"));

    const auto done = submit(kDemo, QStringLiteral("velmora-demo"), state);
    ASSERT_EQ(done.status, 303) << done.raw.toStdString();
    const auto [code, linkState] = linkOf(done);
    EXPECT_EQ(linkState, state);
    ASSERT_FALSE(code.isEmpty());

    // A wrong state is refused and does not use up the code, since the exchange right after it
    // succeeds.
    EXPECT_EQ(field(exchange(code, QStringLiteral("other")), "error"), QStringLiteral("handoff_invalid"));
    const auto session = exchange(code, state);
    ASSERT_EQ(session.status, 200) << session.raw.toStdString();
    EXPECT_EQ(obj(session)[QStringLiteral("user")][QStringLiteral("email")].toString(), kDemo);
    EXPECT_EQ(get(QStringLiteral("/auth/me"), field(session, "token").toUtf8()).status, 200);
    const auto reused = exchange(code, state);
    EXPECT_EQ(reused.status, 400);
    EXPECT_EQ(field(reused, "error"), QStringLiteral("handoff_invalid"));
    EXPECT_EQ(exchange(QStringLiteral("made-up"), state).status, 400);

    // A code left too long is refused.
    const auto [late, lateState] = linkOf(submit(kDemo, QStringLiteral("velmora-demo"), QStringLiteral("s2")));
    // Three minutes are enough to make an unused hand-off code invalid.
    advance(3 * kMinute);
    EXPECT_EQ(field(exchange(late, lateState), "error"), QStringLiteral("handoff_invalid"));

    // A user with two-step passes it on the page; the desktop's session counts as checked.
    const auto needsCode = submit(kTotp, QStringLiteral("velmora-totp"), QStringLiteral("s3"));
    // The two-step user without a code gets the page back with 400 and no redirect.
    EXPECT_EQ(needsCode.status, 400);
    EXPECT_FALSE(needsCode.headers.contains("location"));
    const auto withCode = submit(kTotp, QStringLiteral("velmora-totp"), QStringLiteral("s3"), currentCode(kTotp));
    ASSERT_EQ(withCode.status, 303) << withCode.raw.toStdString();
    const auto [totpCode, totpState] = linkOf(withCode);
    const auto totpSession = exchange(totpCode, totpState);
    ASSERT_EQ(totpSession.status, 200);
    // A session from a page sign-in that passed the one-time code counts as verified.
    EXPECT_TRUE(get(QStringLiteral("/auth/mfa"), field(totpSession, "token").toUtf8())
                    .body[QStringLiteral("sessionVerified")]
                    .toBool());
}

TEST_F(StandinAuthTest, AnOrganisationPolicyDemandsSetUpAfterItsGraceDate)
{
    const QByteArray token = field(login(kPolicy, QStringLiteral("velmora-policy")), "token").toUtf8();
    const QString layoutPath = QStringLiteral("/api/v1/orgs/secure/layout");

    // Within the grace period: served, with the date in a header and in /auth/mfa.
    const auto early = get(layoutPath, token);
    ASSERT_EQ(early.status, 200) << early.raw.toStdString();
    // While the grace period lasts the layout is served, with the grace date in this response
    // header.
    const QByteArray graceHeader = early.headers.value("x-vl-mfa-grace-until");
    EXPECT_FALSE(graceHeader.isEmpty());
    const auto status = get(QStringLiteral("/auth/mfa"), token);
    ASSERT_EQ(status.status, 200);
    EXPECT_FALSE(status.body[QStringLiteral("enrolled")].toBool());
    const QJsonObject policy = status.body[QStringLiteral("orgPolicies")].toArray().at(0).toObject();
    EXPECT_EQ(policy[QStringLiteral("policy")].toString(), QStringLiteral("required"));
    EXPECT_FALSE(policy[QStringLiteral("satisfied")].toBool());
    // The date in the header equals the graceUntil of the organisation's policy in /auth/mfa.
    EXPECT_EQ(policy[QStringLiteral("graceUntil")].toString().toUtf8(), graceHeader);

    // Fifteen days put the user past the grace date; a fresh sign-in is used for the checks below.
    advance(15 * kDay);
    const QByteArray later = field(login(kPolicy, QStringLiteral("velmora-policy")), "token").toUtf8();
    const auto refused = get(layoutPath, later);
    EXPECT_EQ(refused.status, 403);
    EXPECT_EQ(field(refused, "error"), QStringLiteral("mfa_enrollment_required"));
    EXPECT_EQ(field(refused, "org"), QStringLiteral("secure"));
    // Only organisation routes are closed; /auth/me still answers 200.
    EXPECT_EQ(get(QStringLiteral("/auth/me"), later).status, 200) << "session routes stay open";

    // Set-up: password, key, code, recovery codes.
    const auto badPassword =
        post(QStringLiteral("/auth/mfa/enroll"), {{QStringLiteral("password"), QStringLiteral("nope")}}, later);
    EXPECT_EQ(badPassword.status, 400);
    EXPECT_EQ(field(badPassword, "error"), QStringLiteral("invalid_password"));
    const auto enrolment = post(QStringLiteral("/auth/mfa/enroll"),
                                {{QStringLiteral("password"), QStringLiteral("velmora-policy")}}, later);
    ASSERT_EQ(enrolment.status, 200);
    const QString secret = field(enrolment, "secret");
    // The enrolment secret is 32 characters and the same value appears in the otpauth URI's secret
    // parameter.
    EXPECT_EQ(secret.size(), 32);
    const QUrl uri(field(enrolment, "otpauthUri"));
    EXPECT_EQ(uri.scheme(), QStringLiteral("otpauth"));
    EXPECT_EQ(QUrlQuery(uri).queryItemValue(QStringLiteral("secret")), secret);

    const auto wrong =
        post(QStringLiteral("/auth/mfa/enroll/confirm"), {{QStringLiteral("code"), wrongCode(kPolicy)}}, later);
    EXPECT_EQ(field(wrong, "error"), QStringLiteral("invalid_code"));
    // Enrolment alone does not lift the block; only a confirmed code does.
    EXPECT_EQ(get(layoutPath, later).status, 403) << "not on before the code is confirmed";
    QString code = currentCode(kPolicy);
    // A space after the third digit, e.g. "123456" becomes "123 456", must still be accepted.
    code.insert(3, QLatin1Char(' '));
    const auto confirmed = post(QStringLiteral("/auth/mfa/enroll/confirm"),
                                {{QStringLiteral("code"), code}, {QStringLiteral("trustDevice"), true}}, later);
    ASSERT_EQ(confirmed.status, 200) << confirmed.raw.toStdString();
    // Confirming returns ten recovery codes and, with trustDevice set, a trust token.
    EXPECT_EQ(obj(confirmed)[QStringLiteral("recoveryCodes")].toArray().size(), 10);
    EXPECT_FALSE(field(confirmed, "mfaTrustToken").isEmpty());
    EXPECT_EQ(get(layoutPath, later).status, 200);
    // Once enrolled, the grace header is no longer sent.
    EXPECT_FALSE(get(layoutPath, later).headers.contains("x-vl-mfa-grace-until"));

    // From now on sign-in asks for the second step.
    EXPECT_EQ(field(login(kPolicy, QStringLiteral("velmora-policy")), "error"), QStringLiteral("mfa_required"));
}

TEST_F(StandinAuthTest, OrganisationRoutesAskForAFreshCheckOrASecondStep)
{
    const QString layoutPath = QStringLiteral("/api/v1/orgs/demo/layout");
    // The two-step user signs in with a code, so this session has passed the second step.
    const auto signedIn = verify(mfaToken(), {{QStringLiteral("code"), currentCode(kTotp)}});
    const QByteArray token = field(signedIn, "token").toUtf8();
    ASSERT_EQ(get(layoutPath, token).status, 200);

    // Step-up demanded: every organisation route answers 403 until verify-session.
    ASSERT_EQ(standin
                  .request("POST", QStringLiteral("/__standin/step-up"), QJsonObject{{QStringLiteral("email"), kTotp}})
                  .status,
              204);
    // Both organisation routes answer 403 mfa_step_up_required until the session is checked again.
    for (const QString &path : {layoutPath, QStringLiteral("/api/v1/orgs/demo/extensions")}) {
        const auto r = get(path, token);
        EXPECT_EQ(r.status, 403);
        EXPECT_EQ(field(r, "error"), QStringLiteral("mfa_step_up_required"));
    }
    EXPECT_EQ(field(post(QStringLiteral("/auth/mfa/verify-session"), {{QStringLiteral("code"), wrongCode(kTotp)}},
                         token),
                    "error"),
              QStringLiteral("invalid_code"));
    // A correct code through verify-session marks the session verified, and trustDevice adds a
    // trust token.
    const auto checked =
        post(QStringLiteral("/auth/mfa/verify-session"),
             {{QStringLiteral("code"), currentCode(kTotp)}, {QStringLiteral("trustDevice"), true}}, token);
    ASSERT_EQ(checked.status, 200) << checked.raw.toStdString();
    EXPECT_TRUE(obj(checked)[QStringLiteral("sessionVerified")].toBool());
    const QByteArray trust = field(checked, "mfaTrustToken").toUtf8();
    EXPECT_FALSE(trust.isEmpty());
    EXPECT_EQ(get(layoutPath, token).status, 200);

    // A "required" policy meets a session that never passed the second step: "mfa_required",
    // unless the request carries a trusted device.
    ASSERT_EQ(standin
                  .request("POST", QStringLiteral("/__standin/mfa-policy"),
                           QJsonObject{{QStringLiteral("slug"), QStringLiteral("demo")},
                                       {QStringLiteral("policy"), QStringLiteral("required")}})
                  .status,
              204);
    // A minted token comes from no sign-in, so its session never passed the second step.
    const QByteArray unchecked = standin.mintToken(kTotp).toUtf8();
    const auto refused = get(layoutPath, unchecked);
    EXPECT_EQ(refused.status, 403);
    EXPECT_EQ(field(refused, "error"), QStringLiteral("mfa_required"));
    // The same minted token is accepted when the trust token from verify-session rides along.
    EXPECT_EQ(get(layoutPath, unchecked, trust).status, 200);
    // The session verified earlier still passes under the required policy.
    EXPECT_EQ(get(layoutPath, token).status, 200);
    // No grace date: a user without two-step is refused at once.
    const auto demo = get(layoutPath, standin.mintToken(kDemo).toUtf8());
    // The demo user has no second step set up and, with no grace date, is refused at once.
    EXPECT_EQ(field(demo, "error"), QStringLiteral("mfa_enrollment_required"));
    // verify-session for a user without two-step explains itself.
    EXPECT_EQ(field(post(QStringLiteral("/auth/mfa/verify-session"),
                         {{QStringLiteral("code"), QStringLiteral("123456")}}, standin.mintToken(kDemo).toUtf8()),
                    "error"),
              QStringLiteral("mfa_not_enabled"));
}

TEST_F(StandinAuthTest, LayoutExtensionsAndCallerIdsForTheOrganisationStep)
{
    struct Case
    {
        const char *email;
        const char *slug;
        bool crm;
        const char *ownExtension; // empty: none owned
        QStringList orgs;
    };
    // ownExtension is empty for the user who owns no extension; orgs are the switchable slugs in
    // order.
    const Case cases[] = {
        {"demo@velmora.test", "demo", true, "101", {QStringLiteral("demo")}},
        {"agent@velmora.test", "acme", false, "201", {QStringLiteral("demo"), QStringLiteral("acme")}},
        {"noext@velmora.test", "demo", true, "", {QStringLiteral("demo")}},
        {"policy@velmora.test", "secure", true, "301", {QStringLiteral("secure")}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.email);
        // Tokens are minted directly, so these checks skip sign-in and any second step.
        const QByteArray token = standin.mintToken(QString::fromLatin1(c.email)).toUtf8();
        const QString base = QStringLiteral("/api/v1/orgs/%1").arg(QLatin1String(c.slug));
        const auto layout = get(base + QStringLiteral("/layout"), token);
        ASSERT_EQ(layout.status, 200) << layout.raw.toStdString();
        EXPECT_EQ(obj(layout)[QStringLiteral("crmEnabled")].toBool(), c.crm);
        QStringList switchable;
        for (const QJsonValue &o : obj(layout)[QStringLiteral("switchableOrgs")].toArray())
            switchable << o[QStringLiteral("slug")].toString();
        EXPECT_EQ(switchable, c.orgs);

        QString ownId;
        QStringList ids;
        for (const QJsonValue &e : obj(layout)[QStringLiteral("webrtcExtensions")].toArray()) {
            EXPECT_FALSE(e[QStringLiteral("id")].toString().isEmpty());
            EXPECT_FALSE(e[QStringLiteral("displayName")].toString().isEmpty());
            ids << e[QStringLiteral("id")].toString();
            if (e[QStringLiteral("ownedByUser")].toBool()) {
                EXPECT_EQ(e[QStringLiteral("extensionNumber")].toString(), QLatin1String(c.ownExtension));
                ownId = e[QStringLiteral("id")].toString();
            }
        }
        // An owned extension must be found exactly when one is expected.
        EXPECT_EQ(ownId.isEmpty(), QLatin1String(c.ownExtension).isEmpty());

        const auto list = get(base + QStringLiteral("/extensions"), token);
        ASSERT_EQ(list.status, 200);
        // The layout names only the extensions the user can use (every seeded one has an owner).
        QStringList usable;
        // Only extensions owned by the user are collected, compared in order with the layout's
        // list.
        for (const QJsonValue &e : obj(list)[QStringLiteral("extensions")].toArray()) {
            if (e[QStringLiteral("ownedByUser")].toBool())
                usable << e[QStringLiteral("id")].toString();
        }
        EXPECT_EQ(usable, ids);
        // A user with no own extension has no caller-id route to check.
        if (ownId.isEmpty())
            continue;
        const auto callerIds = get(base + QStringLiteral("/extensions/%1/caller-ids").arg(ownId), token);
        ASSERT_EQ(callerIds.status, 200);
        const QJsonArray numbers = obj(callerIds)[QStringLiteral("callerIds")].toArray();
        ASSERT_FALSE(numbers.isEmpty());
        // The first caller id is the primary one, its number starts with '+' and it carries a
        // phone id.
        EXPECT_TRUE(numbers.at(0)[QStringLiteral("isPrimary")].toBool());
        EXPECT_TRUE(numbers.at(0)[QStringLiteral("number")].toString().startsWith(QLatin1Char('+')));
        EXPECT_FALSE(numbers.at(0)[QStringLiteral("phoneId")].toString().isEmpty());
    }

    // An extension of another organisation is not found through this one; strangers are refused.
    const QByteArray agent = standin.mintToken(QStringLiteral("agent@velmora.test")).toUtf8();
    // The first extension in the acme layout is used for the cross-organisation check.
    const QString acmeExt =
        obj(get(QStringLiteral("/api/v1/orgs/acme/layout"), agent))[QStringLiteral("webrtcExtensions")]
            .toArray()
            .at(0)[QStringLiteral("id")]
            .toString();
    // Looked up under the demo organisation, the acme extension is not found (404), not refused.
    const auto crossed = get(QStringLiteral("/api/v1/orgs/demo/extensions/%1/caller-ids").arg(acmeExt), agent);
    EXPECT_EQ(crossed.status, 404);
    EXPECT_EQ(field(crossed, "error"), QStringLiteral("extension_not_found"));
    // An id that does not exist also gives 404.
    EXPECT_EQ(get(QStringLiteral("/api/v1/orgs/demo/extensions/abc/caller-ids"), agent).status, 404);
    // The demo user is not a member of acme, so its layout is refused with 403.
    EXPECT_EQ(get(QStringLiteral("/api/v1/orgs/acme/layout"), standin.mintToken(kDemo).toUtf8()).status, 403);
}

TEST_F(StandinAuthTest, NoSecretIsStoredOrLoggedInTheClear)
{
    const auto signedIn =
        verify(mfaToken(), {{QStringLiteral("code"), currentCode(kTotp)}, {QStringLiteral("trustDevice"), true}});
    ASSERT_EQ(signedIn.status, 200);
    const QByteArray token = field(signedIn, "token").toUtf8();
    const QByteArray trust = field(signedIn, "mfaTrustToken").toUtf8();
    // A challenge that is issued but never used, also checked for below.
    const QString challenge = mfaToken();
    // The test route returns a new set of ten recovery codes for the two-step user.
    const QJsonArray recovery =
        obj(standin.request("POST", QStringLiteral("/__standin/recovery-codes"),
                            QJsonObject{{QStringLiteral("email"), kTotp}}))[QStringLiteral("recoveryCodes")]
            .toArray();
    ASSERT_EQ(recovery.size(), 10);
    EXPECT_EQ(get(QStringLiteral("/auth/me"), token, trust).status, 200);
    standin.stop();

    QByteArray stored;
    for (const QString &name : QDir(standin.folder()).entryList(QDir::Files)) {
        QFile f(QDir(standin.folder()).absoluteFilePath(name));
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        stored += f.readAll();
    }
    ASSERT_FALSE(stored.isEmpty());
    // The plain password is searched for too, along with the tokens, the challenge and each
    // recovery code.
    QList<QByteArray> secrets{token, trust, challenge.toUtf8(), QByteArray("velmora-totp")};
    for (const QJsonValue &code : recovery)
        secrets << code.toString().toUtf8();
    for (const QByteArray &secret : secrets) {
        SCOPED_TRACE(secret.toStdString());
        EXPECT_FALSE(stored.contains(secret));
        EXPECT_FALSE(standin.stderrLog().toUtf8().contains(secret));
    }
}
