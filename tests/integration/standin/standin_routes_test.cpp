// What every route shares: the error conventions, access rules, and the public routes.
#include "standin_fixture.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtNetwork/QNetworkAccessManager>
#include <QtNetwork/QNetworkReply>

using vl::test::StandinProcess;

namespace {

class StandinRoutesTest : public ::testing::Test
{
protected:
    // Starts one process for every test in the suite, so launching happens once; a failed start
    // prints the process's captured stderr log with the assertion.
    static void SetUpTestSuite()
    {
        s_standin = new StandinProcess;
        ASSERT_TRUE(s_standin->start()) << s_standin->stderrLog().toStdString();
    }
    // Runs after the suite's last test: deletes the shared process and clears the pointer so
    // nothing later can reach a destroyed object.
    static void TearDownTestSuite()
    {
        delete s_standin;
        s_standin = nullptr;
    }
    // Because all tests share one process, each test first posts to the reset control route and
    // requires 204. Without this, tokens, a replaced desktop policy or other state from an earlier
    // test would carry into the next one.
    void SetUp() override
    {
        ASSERT_NE(s_standin, nullptr);
        ASSERT_EQ(s_standin->request("POST", QStringLiteral("/__standin/reset")).status, 204);
    }
    StandinProcess &standin() { return *s_standin; }

    // Owned by the suite: created in SetUpTestSuite and deleted in TearDownTestSuite; the null
    // check in SetUp catches a test that runs without it.
    static StandinProcess *s_standin;
};

StandinProcess *StandinRoutesTest::s_standin = nullptr;

} // namespace

// Each row is one request with the status it must get. Failures must answer a JSON object with an
// "error" code and a string "detail"; successes must be an object with no "error" key.
TEST_F(StandinRoutesTest, FailuresFollowTheErrorConventions)
{
    // The default mintToken identity is a member of the demo organisation (the echo test reads it
    // back as the request's user); the second token is a member of acme.
    const QByteArray demo = standin().mintToken().toUtf8();
    const QByteArray agent = standin().mintToken(QStringLiteral("agent@velmora.test")).toUtf8();
    // The token control route is given a negative ttlSeconds, so the token it returns has already
    // expired when it is used; accessToken is read straight from the reply body.
    const QByteArray expired = standin()
                                   .request("POST", QStringLiteral("/__standin/token"),
                                            QJsonObject{{QStringLiteral("email"), QStringLiteral("demo@velmora.test")},
                                                        {QStringLiteral("ttlSeconds"), -1}})
                                   .body[QStringLiteral("accessToken")]
                                   .toString()
                                   .toUtf8();
    // An empty token would be sent as no token at all, so the made-up and expired cases would pass
    // for the wrong reason.
    ASSERT_FALSE(demo.isEmpty());
    ASSERT_FALSE(agent.isEmpty());
    ASSERT_FALSE(expired.isEmpty());

    struct Case
    {
        const char *name;
        QByteArray method;
        QString path;
        QByteArray bearer;
        int status;
        // Compared against the reply's "error" field with QLatin1String.
        const char *error; // nullptr: a success
    };
    // The rows separate checks that give similar statuses: an unknown organisation gives 404
    // org_not_found, while a known one the user does not belong to gives 403. Both module rows
    // answer 404 module_disabled, whether the module is switched off in acme or was never enabled
    // in demo. The last two rows show the same routes succeed once token, membership and module
    // are all in place, and that POST works as well as GET.
    const Case cases[] = {
        {"unknown route", "GET", QStringLiteral("/api/v1/nothing-here"), {}, 404, "not_found"},
        {"known path, wrong method",
         "DELETE",
         QStringLiteral("/api/v1/public/desktop-policy"),
         {},
         405,
         "method_not_allowed"},
        {"no token", "GET", QStringLiteral("/api/v1/orgs/demo/__echo"), {}, 401, "unauthorized"},
        {"made-up token", "GET", QStringLiteral("/api/v1/orgs/demo/__echo"), "not-a-token", 401, "unauthorized"},
        {"expired token", "GET", QStringLiteral("/api/v1/orgs/demo/__echo"), expired, 401, "unauthorized"},
        {"unknown organisation", "GET", QStringLiteral("/api/v1/orgs/nowhere/__echo"), demo, 404, "org_not_found"},
        {"not a member", "GET", QStringLiteral("/api/v1/orgs/acme/__echo"), demo, 403, "forbidden"},
        {"module switched off", "GET", QStringLiteral("/api/v1/orgs/acme/__echo/crm"), agent, 404, "module_disabled"},
        {"module never enabled", "GET", QStringLiteral("/api/v1/orgs/demo/__echo/telepathy"), demo, 404,
         "module_disabled"},
        {"module on", "GET", QStringLiteral("/api/v1/orgs/acme/__echo/phone"), agent, 200, nullptr},
        {"member with a token", "POST", QStringLiteral("/api/v1/orgs/demo/__echo"), demo, 200, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Every request goes out with an empty body; for the first three rows the bearer is empty,
        // so no Authorization is sent.
        const auto reply = standin().request(c.method, c.path, {}, c.bearer);
        EXPECT_EQ(reply.status, c.status) << reply.raw.toStdString();
        // ASSERT inside the loop ends the whole test at the first non-object reply, so later rows
        // are not run after that.
        ASSERT_TRUE(reply.body.isObject()) << "not a JSON object: " << reply.raw.toStdString();
        if (c.error) {
            EXPECT_EQ(reply.body[QStringLiteral("error")].toString(), QLatin1String(c.error));
            EXPECT_TRUE(reply.body[QStringLiteral("detail")].isString());
        } else {
            EXPECT_FALSE(reply.body.toObject().contains(QStringLiteral("error")));
        }
    }
}

TEST_F(StandinRoutesTest, AnswersAreBareJsonWithTheirTypeAndLength)
{
    // Uses QNetworkAccessManager directly instead of the fixture's request helper, so the raw
    // headers and body bytes can be inspected.
    QNetworkAccessManager network;
    std::unique_ptr<QNetworkReply> reply(network.get(QNetworkRequest(QUrl(standin().baseUrl().toString()
                                                                          + "/api/v1/nothing-here"))));
    // The reply is only read after it has finished; the test fails if waitFor gives up first.
    ASSERT_TRUE(vl::test::waitFor([&] { return reply->isFinished(); }));
    EXPECT_EQ(reply->header(QNetworkRequest::ContentTypeHeader).toString(), QStringLiteral("application/json"));
    const QByteArray body = reply->readAll();
    // Content-Length must match the bytes actually received; a body of 40 bytes must announce
    // exactly 40.
    EXPECT_EQ(reply->header(QNetworkRequest::ContentLengthHeader).toLongLong(), body.size());
    // The body starts with `{"`, so the JSON object is sent on its own, with no leading whitespace
    // and no wrapping around it.
    EXPECT_TRUE(body.startsWith("{\"")) << body.toStdString();

    // A 204 answer must carry no body bytes at all.
    const auto empty = standin().request("POST", QStringLiteral("/__standin/reset"));
    EXPECT_EQ(empty.status, 204);
    EXPECT_TRUE(empty.raw.isEmpty());
}

TEST_F(StandinRoutesTest, DesktopPolicyIsPublicAndCanBeReplaced)
{
    // Fetched right after the fixture's reset, so this is the default policy; the end of the test
    // compares against it.
    const auto policy = standin().request("GET", QStringLiteral("/api/v1/public/desktop-policy"));
    ASSERT_EQ(policy.status, 200);
    EXPECT_TRUE(policy.body[QStringLiteral("minVersion")].isString());
    EXPECT_TRUE(policy.body[QStringLiteral("recommendedVersion")].isString());
    EXPECT_TRUE(policy.body[QStringLiteral("blockedVersions")].isArray());
    EXPECT_TRUE(policy.body.toObject().contains(QStringLiteral("message")));
    EXPECT_TRUE(policy.body[QStringLiteral("notesUrl")].toString().startsWith(QLatin1String("https://")));
    EXPECT_TRUE(policy.body[QStringLiteral("downloadUrl")].toString().startsWith(QLatin1String("https://")));

    // The replacement has only two fields. The equality check below shows that the public route
    // returns exactly what was stored and does not merge it with the defaults.
    const QJsonObject strict{{QStringLiteral("minVersion"), QStringLiteral("1.2.0")},
                             {QStringLiteral("blockedVersions"), QJsonArray{QStringLiteral("1.1.5")}}};
    ASSERT_EQ(standin().request("PUT", QStringLiteral("/__standin/desktop-policy"), strict).status, 204);
    EXPECT_EQ(standin().request("GET", QStringLiteral("/api/v1/public/desktop-policy")).body, QJsonValue(strict));
    // Not even an object: clients must cope with whatever the service sends.
    ASSERT_EQ(standin().request("PUT", QStringLiteral("/__standin/desktop-policy"), QJsonValue(42)).status, 204);
    EXPECT_EQ(standin().request("GET", QStringLiteral("/api/v1/public/desktop-policy")).body, QJsonValue(42));

    // Deleting the override brings back the default policy exactly as it was first fetched.
    ASSERT_EQ(standin().request("DELETE", QStringLiteral("/__standin/desktop-policy")).status, 204);
    EXPECT_EQ(standin().request("GET", QStringLiteral("/api/v1/public/desktop-policy")).body, policy.body);
}

TEST_F(StandinRoutesTest, EchoShowsTheRequestAsReceived)
{
    const QByteArray token = standin().mintToken().toUtf8();
    QNetworkAccessManager network;
    // The query holds a percent-encoded comma and an empty value; the echo must give the query
    // back still encoded, as it was sent.
    QNetworkRequest request(QUrl(standin().baseUrl().toString() + "/api/v1/orgs/demo/__echo?list=x%2Cy&n=0&e="));
    request.setRawHeader("Authorization", "Bearer " + token);
    request.setRawHeader("Accept", "application/json");
    request.setRawHeader("Content-Type", "application/json");
    // This custom header checks that header names come back with their original case under
    // "headers". The same name is also listed in lower case under "headerNames".
    request.setRawHeader("X-VL-MFA-Trust", "trust-me");
    // PATCH goes through sendCustomRequest with a literal JSON body; the echo shows this body both
    // as raw text ("body") and parsed ("json").
    std::unique_ptr<QNetworkReply> reply(network.sendCustomRequest(request, "PATCH", R"({"name":"Ada"})"));
    ASSERT_TRUE(vl::test::waitFor([&] { return reply->isFinished(); }));
    ASSERT_EQ(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 200);
    const QJsonObject echo = QJsonDocument::fromJson(reply->readAll()).object();

    EXPECT_EQ(echo[QStringLiteral("method")].toString(), QStringLiteral("PATCH"));
    EXPECT_EQ(echo[QStringLiteral("path")].toString(), QStringLiteral("/api/v1/orgs/demo/__echo"));
    EXPECT_EQ(echo[QStringLiteral("query")].toString(), QStringLiteral("list=x%2Cy&n=0&e="));
    const QJsonObject headers = echo[QStringLiteral("headers")].toObject();
    EXPECT_EQ(headers[QStringLiteral("Authorization")].toString(), QString::fromLatin1("Bearer " + token));
    EXPECT_EQ(headers[QStringLiteral("Accept")].toString(), QStringLiteral("application/json"));
    EXPECT_EQ(headers[QStringLiteral("Content-Type")].toString(), QStringLiteral("application/json"));
    EXPECT_EQ(headers[QStringLiteral("X-VL-MFA-Trust")].toString(), QStringLiteral("trust-me"));
    EXPECT_TRUE(echo[QStringLiteral("headerNames")].toArray().contains(QStringLiteral("x-vl-mfa-trust")));
    EXPECT_EQ(echo[QStringLiteral("body")].toString(), QStringLiteral(R"({"name":"Ada"})"));
    EXPECT_EQ(echo[QStringLiteral("json")].toObject()[QStringLiteral("name")].toString(), QStringLiteral("Ada"));
    // The user field is the identity inside the bearer token, which here is the default one from
    // mintToken.
    EXPECT_EQ(echo[QStringLiteral("user")].toString(), QStringLiteral("demo@velmora.test"));

    // Absent headers are null, not empty.
    const auto bare = standin().request("GET", QStringLiteral("/api/v1/orgs/demo/__echo"), {}, token);
    EXPECT_TRUE(bare.body[QStringLiteral("headers")][QStringLiteral("X-VL-MFA-Trust")].isNull());
    EXPECT_TRUE(bare.body[QStringLiteral("headers")][QStringLiteral("Content-Type")].isNull());
    // toString() on a null value also gives an empty QString, so this check accepts either an
    // empty string or a null body.
    EXPECT_EQ(bare.body[QStringLiteral("body")].toString(), QString());
}

// Builds its own process with an empty argument list instead of the fixture's default
// construction. Without that switch, every control route and the echo route must look exactly like
// an unknown route.
TEST(StandinControlsOffTest, NothingUnderStandinOrEchoWithoutTheSwitch)
{
    StandinProcess standin(QStringList{});
    ASSERT_TRUE(standin.start()) << standin.stderrLog().toStdString();
    // One row for each control route the other tests use, plus the echo route.
    const std::pair<QByteArray, QString> routes[] = {
        {"POST", QStringLiteral("/__standin/token")},       {"POST", QStringLiteral("/__standin/next-response")},
        {"POST", QStringLiteral("/__standin/reset")},       {"GET", QStringLiteral("/__standin/requests?path=/")},
        {"GET", QStringLiteral("/__standin/blob?size=10")}, {"GET", QStringLiteral("/api/v1/orgs/demo/__echo")},
    };
    for (const auto &[method, path] : routes) {
        SCOPED_TRACE(path.toStdString());
        // Each request carries the body a token request would need, so a 404 cannot come from a
        // missing body.
        const auto reply =
            standin.request(method, path, QJsonObject{{QStringLiteral("email"), QStringLiteral("demo@velmora.test")}});
        EXPECT_EQ(reply.status, 404);
        EXPECT_EQ(reply.body[QStringLiteral("error")].toString(), QStringLiteral("not_found"));
    }
    // The public route must still answer when the control routes are off.
    EXPECT_EQ(standin.request("GET", QStringLiteral("/api/v1/public/desktop-policy")).status, 200);
}

TEST_F(StandinRoutesTest, ContactSuggestionsByNumberOrNameWithinTheOrganisation)
{
    const QByteArray demo = standin().mintToken().toUtf8();
    const QByteArray agent = standin().mintToken(QStringLiteral("agent@velmora.test")).toUtf8();
    // Returns the displayName of each suggestion in reply order. For a non-200 reply it returns a
    // single "status N" entry instead, e.g. {"status 403"}, so a wrong status shows up in the list
    // comparison.
    auto names = [&](const char *org, const char *query, const QByteArray &token) {
        const auto reply = standin().request(
            "GET", QStringLiteral("/api/v1/orgs/%1/contacts/suggest?%2").arg(QLatin1String(org), QLatin1String(query)),
            {}, token);
        QStringList out;
        for (const QJsonValue &s : reply.body[QStringLiteral("suggestions")].toArray())
            out << s[QStringLiteral("displayName")].toString();
        return reply.status == 200 ? out : QStringList{QStringLiteral("status %1").arg(reply.status)};
    };
    struct Case
    {
        const char *query;
        QStringList names;
    };
    // Expected lists are compared in order. A case with limit=3 gets the first three of a longer
    // match list, and limit=0 still gives one name.
    const Case cases[] = {
        // "+", blanks and "#" arrive as typed when encoded; the number's digits are what match.
        {"q=%2B1%20(555)%20010-2000", {"Maya Okafor"}},
        {"q=5550102000%23", {"Maya Okafor"}},
        {"q=0118", {"Maya Okafor"}},
        {"q=555-01&limit=3", {"Ana-Sofía García", "Cher", "José Álvarez-Núñez"}},
        // Names and companies, without regard to case or accents.
        {"q=jose", {"José Álvarez-Núñez"}},
        {"q=%C3%81LVAREZ", {"José Álvarez-Núñez"}},
        {"q=harbor", {"Maya Okafor", "Siobhán O'Connor"}},
        {"q=o'", {"Mark O'Brien", "Siobhán O'Connor"}},
        {"q=nobody", {}},
        {"q=", {}},
        // The limit stays within 1 to 20.
        {"q=555&limit=0", {"Ana-Sofía García"}},
        {"q=555&limit=x",
         {"Ana-Sofía García", "Cher", "José Álvarez-Núñez", "Mark O'Brien", "Maya Okafor", "Nguyễn Thị Lan",
          "Priya Raghunathan", "Siobhán O'Connor"}},
    };
    // Every case runs against demo with the demo token; the failure message shows the query.
    for (const Case &c : cases)
        EXPECT_EQ(names("demo", c.query, demo), c.names) << c.query;
    // Each organisation sees its own.
    EXPECT_EQ(names("acme", "q=rosa", agent), QStringList{"Rosa Delgado"});
    EXPECT_EQ(names("acme", "q=maya", agent), QStringList{});
    EXPECT_EQ(names("acme", "q=rosa", demo), QStringList{"status 403"});

    // A contact's numbers in their order, with their labels.
    const auto priya = standin().request("GET", QStringLiteral("/api/v1/orgs/demo/contacts/suggest?q=priya"), {}, demo);
    // The whole numbers array must match exactly: three entries in stored order, each with only a
    // label and an E.164 number.
    EXPECT_EQ(
        priya.body[QStringLiteral("suggestions")][0][QStringLiteral("numbers")],
        QJsonDocument::fromJson(R"([{"label":"work","e164":"+13125550188"},{"label":"mobile","e164":"+13125550189"},
                                         {"label":"home","e164":"+13125550190"}])")
            .array());
}
