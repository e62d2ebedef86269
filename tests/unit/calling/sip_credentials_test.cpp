/*
 * Unit tests that pin down the credential helpers and the network watcher. tokenExpiry takes
 * expiresIn first, then expiresAt, then a five-minute default, and gives no expiry for a non-token
 * password. tokenNeedsRefresh flags an expiry within 60 s, and iceServersFrom filters a JSON array
 * down to STUN and TURN entries, with a fallback. SipCredentials::fromJson rejects each malformed
 * field with a message that names it, and SystemNetworkInformation turns reachability and
 * transport observations into networkChanged reasons. Table-driven cases stream their row name
 * into each failed expectation, so a failure shows which row broke.
 */
#include "network_information.h"
#include "sip_credentials.h"

#include <QtCore/QDateTime>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QTimeZone>
#include <QtTest/QSignalSpy>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace vl::calling;
using vl::core::NetworkInformation;
using vl::core::SystemNetworkInformation;

namespace {

// Fixed reference time in milliseconds since the epoch. Every expected expiry below is this value
// plus an offset in ms, so expiresIn is read as seconds: 30 becomes +30'000.
constexpr qint64 kNow = 1'700'000'000'000;

// Builds credentials whose password starts with kProviderTokenPrefix, so tokenExpiry treats them
// as a token. Only the two expiry fields vary between cases.
SipCredentials token(std::optional<double> expiresIn, QString expiresAt = {})
{
    SipCredentials c;
    c.sipUsername = QStringLiteral("1001");
    c.sipPassword = QString(kProviderTokenPrefix) + QStringLiteral("abc");
    c.sipDomain = QStringLiteral("velmora.test");
    c.server = QStringLiteral("wss://sip.velmora.test");
    c.expiresIn = expiresIn;
    c.expiresAt = std::move(expiresAt);
    return c;
}

} // namespace

TEST(SipCredentials, TokenExpiryFollowsTheFirstUsableSource)
{
    // An ISO timestamp 90 s after kNow, with milliseconds, so any case that reaches expiresAt must
    // yield exactly kNow + 90'000.
    const QString at = QDateTime::fromMSecsSinceEpoch(kNow + 90'000, Qt::UTC).toString(Qt::ISODateWithMs);
    struct Case
    {
        const char *name;
        SipCredentials credentials;
        std::optional<qint64> expected;
    };
    // Same lifetime as a token, but the password lacks the prefix. The expected nullopt shows that
    // the expiry fields are ignored for a digest password.
    SipCredentials password = token(30);
    password.sipPassword = QStringLiteral("plain-digest-password");
    // Order of preference: a positive, finite expiresIn first, then a parsable expiresAt, then
    // 300'000 ms. A zero, negative or infinite expiresIn is passed over instead of yielding kNow,
    // a past time or an overflow.
    const Case cases[] = {
        {"expiresIn wins", token(30, at), kNow + 30'000},
        {"zero expiresIn falls to expiresAt", token(0, at), kNow + 90'000},
        {"negative expiresIn falls to expiresAt", token(-5, at), kNow + 90'000},
        {"infinite expiresIn falls to expiresAt", token(std::numeric_limits<double>::infinity(), at), kNow + 90'000},
        {"unparsable expiresAt falls to five minutes", token(std::nullopt, QStringLiteral("soon")), kNow + 300'000},
        {"nothing given means five minutes", token(std::nullopt), kNow + 300'000},
        {"a password that is no token never expires", password, std::nullopt},
    };
    for (const Case &c : cases)
        EXPECT_EQ(tokenExpiry(c.credentials, kNow), c.expected) << c.name;
}

TEST(SipCredentials, RefreshIsDueWithinAMinuteOfExpiry)
{
    // Boundary: 60'000 ms left is due and 60'001 is not. An expiry already past is due, and no
    // expiry is never due.
    EXPECT_FALSE(tokenNeedsRefresh(std::nullopt, kNow));
    EXPECT_FALSE(tokenNeedsRefresh(kNow + 60'001, kNow));
    EXPECT_TRUE(tokenNeedsRefresh(kNow + 60'000, kNow));
    EXPECT_TRUE(tokenNeedsRefresh(kNow - 1, kNow));
}

TEST(SipCredentials, IceServersKeepOnlyStunAndTurnEntries)
{
    // Parses the text as a JSON array and hands it to iceServersFrom.
    const auto parse = [](const char *json) { return iceServersFrom(QJsonDocument::fromJson(json).array()); };
    const QList<IceServer> fallback{IceServer{{QString(kFallbackStunUrl)}, {}, {}}};
    // Pins the fallback to a single STUN URL ending in port 19302 without restating the whole URL.
    EXPECT_TRUE(fallback.first().urls.first().endsWith(QLatin1String(":19302")));

    EXPECT_EQ(parse("[]"), fallback);
    // A value that is not an array is treated like an empty list.
    EXPECT_EQ(iceServersFrom(QJsonValue()), fallback);
    // Every entry here is rejected: a foreign scheme, a list with no strings, a bare string
    // instead of an object, and an empty list. With nothing left, the fallback is returned.
    EXPECT_EQ(parse(R"([{"urls":"http://x"},{"urls":[1,2]},"stun:a",{"urls":[]}])"), fallback);
    // The scheme check ignores case, and the URL is kept exactly as given.
    EXPECT_EQ(parse(R"([{"urls":"STUN:a:3478"}])"), (QList<IceServer>{{{QStringLiteral("STUN:a:3478")}, {}, {}}}));
    // A list is filtered to its strings; one foreign scheme drops the entry.
    EXPECT_EQ(parse(R"([{"urls":["turns:t:443",7],"username":"u","credential":"c"},{"urls":["turn:x","https:y"]}])"),
              (QList<IceServer>{{{QStringLiteral("turns:t:443")}, QStringLiteral("u"), QStringLiteral("c")}}));
    // Non-string user names and credentials are not copied.
    EXPECT_EQ(parse(R"([{"urls":"turn:t","username":5,"credential":{}}])"),
              (QList<IceServer>{{{QStringLiteral("turn:t")}, {}, {}}}));
}

TEST(SipCredentials, EveryFieldIsChecked)
{
    QString error;
    EXPECT_FALSE(SipCredentials::fromJson(QJsonObject{{QStringLiteral("sipUsername"), QStringLiteral("1001")}},
                                          &error));
    // Only sipUsername is present, and the error names sipPassword.
    EXPECT_TRUE(error.contains(QLatin1String("sipPassword")));
    const QJsonObject valid =
        QJsonDocument::fromJson(
            R"({"sipUsername":"1001","sipPassword":"vlsip_tok_x","sipDomain":"sip.velmora.test","server":"ws://h:1","expiresIn":30})")
            .object();
    const auto c = SipCredentials::fromJson(valid);
    ASSERT_TRUE(c);
    // valid's password counts as a token, expiresIn comes through as a double, and the absent
    // expiresAt stays empty.
    EXPECT_TRUE(c->passwordIsToken());
    EXPECT_EQ(c->expiresIn, 30.0);
    EXPECT_TRUE(c->expiresAt.isEmpty());

    struct Case
    {
        const char *name;
        const char *field;
        QJsonValue value;
        const char *problem;
    };
    // Each row changes one field of valid, so any failure can only come from that field, and the
    // message must name both the field and the problem. The limits are 128 characters for a user
    // name and 2048 for a password.
    const Case cases[] = {
        {"user name of 1 MB", "sipUsername", QString(1024 * 1024, u'u'), "longer than 128"},
        {"user name a number", "sipUsername", 1001, "wrong type"},
        {"user name with a line break", "sipUsername", "1001\r\nVia: x", "not in the expected form"},
        {"password missing", "sipPassword", QJsonValue(QJsonValue::Undefined), "missing"},
        {"password oversized", "sipPassword", QString(2049, u'p'), "longer than 2048"},
        {"domain with a space", "sipDomain", "sip velmora", "not in the expected form"},
        {"domain null", "sipDomain", QJsonValue::Null, "missing"},
        {"server a list", "server", QJsonArray{"ws://h:1"}, "wrong type"},
        {"expiresIn as text", "expiresIn", "30", "wrong type"},
        {"expiresAt a number", "expiresAt", 7, "wrong type"},
    };
    for (const Case &row : cases) {
        QJsonObject json = valid;
        // Undefined marks a row whose field is removed instead of set. Removal and null both
        // report "missing".
        if (row.value.isUndefined())
            json.remove(QLatin1String(row.field));
        else
            json.insert(QLatin1String(row.field), row.value);
        QString why;
        EXPECT_FALSE(SipCredentials::fromJson(json, &why)) << row.name;
        EXPECT_TRUE(why.contains(QLatin1String(row.field)) && why.contains(QLatin1String(row.problem)))
            << row.name << ": " << why.toStdString();
    }
}

TEST(NetworkInformation, ReportsOnlineAfterOfflineAndTypeChanges)
{
    vl::core::SystemNetworkInformation info;
    QSignalSpy changes(&info, &vl::core::NetworkInformation::networkChanged);
    info.observeReachability(true); // online without a preceding offline: nothing
    info.observeReachability(false);
    info.observeReachability(true);
    // A repeated wifi observation is expected to add nothing. The change to ethernet must end the
    // list with a reason naming both types.
    info.observeTransport(QStringLiteral("none"));
    info.observeTransport(QStringLiteral("wifi"));
    info.observeTransport(QStringLiteral("wifi"));
    info.observeTransport(QStringLiteral("ethernet"));
    QStringList reasons;
    for (const auto &args : changes)
        reasons << args.at(0).toString();
    // Only the first and last reasons are pinned, so whether none to wifi also emits is left open.
    ASSERT_GE(reasons.size(), 2);
    EXPECT_EQ(reasons.first(), QStringLiteral("online"));
    EXPECT_EQ(reasons.last(), QStringLiteral("type:wifi->ethernet"));
}
