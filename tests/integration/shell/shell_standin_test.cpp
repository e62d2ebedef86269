// The stand-in's shell reads as the desktop relies on them: the session context with the role's
// permissions and suspension, app preferences read and changed, the layout's work types and the
// extensions a user can use, all switchable through the test controls.
#include <QtCore/QJsonArray>
#include <QtCore/QJsonObject>
#include <gtest/gtest.h>

#include "standin_fixture.h"

namespace {

// Each test gets a fresh fixture object and so its own StandinProcess, started in SetUp, so a
// state change made through the /__standin/shell-state control in one test never reaches another.
class ShellStandinTest : public ::testing::Test
{
protected:
    // A failed start stops the test and prints the process's stderr, so a startup error shows in
    // the test log.
    void SetUp() override { ASSERT_TRUE(standin.start()) << standin.stderrLog().toStdString(); }
    // Sends a GET with an empty body, authenticated by a token freshly minted for the given user;
    // without a second argument the request is made as the default demo user.
    vl::test::StandinProcess::Reply get(const QString &path, const QString &email = QStringLiteral("demo@velmora.test"))
    {
        return standin.request("GET", path, {}, standin.mintToken(email).toUtf8());
    }
    vl::test::StandinProcess standin;
};

// Turns a JSON array of strings into a QStringList in order. A value that is not an array gives an
// empty list, so a missing permissions field reads as no permissions instead of failing.
QStringList strings(const QJsonValue &array)
{
    QStringList out;
    for (const QJsonValue &v : array.toArray())
        out << v.toString();
    return out;
}

} // namespace

TEST_F(ShellStandinTest, SessionContextFollowsRoleAndControls)
{
    // Made as the default user, who holds the admin role in demo.
    const auto admin = get("/api/v1/orgs/demo/session-context");
    ASSERT_EQ(admin.status, 200);
    const QJsonObject org = admin.body["org"].toObject();
    EXPECT_EQ(org["role"]["key"].toString(), "admin");
    EXPECT_TRUE(strings(org["role"]["permissions"]).contains("billing.view"));
    EXPECT_FALSE(strings(org["role"]["permissions"]).contains("billing.manage"));
    EXPECT_FALSE(org["suspended"].toBool());
    // The owner holds everything.
    EXPECT_TRUE(
        strings(get("/api/v1/orgs/acme/session-context", "agent@velmora.test").body["org"]["role"]["permissions"])
            .contains("billing.manage"));

    // The same organisation read as a second user: the role, and with it the permission list,
    // belongs to the user's membership and not to the organisation.
    const auto agent = get("/api/v1/orgs/demo/session-context", "agent@velmora.test");
    const QStringList agentPerms = strings(agent.body["org"]["role"]["permissions"]);
    EXPECT_TRUE(agentPerms.contains("messages.view"));
    EXPECT_FALSE(agentPerms.contains("billing.view"));

    // The control answers 204 with no body. The permissions given replace the role's list
    // outright, which the exact comparison below relies on.
    ASSERT_EQ(standin
                  .request("POST", "/__standin/shell-state",
                           QJsonObject{{"slug", "demo"},
                                       {"suspended", true},
                                       {"suspendedReason", "dunning"},
                                       {"permissions", QJsonArray{"billing.view"}},
                                       {"pastDueInvoiceUrl", "https://pay.velmora.test/1"}})
                  .status,
              204);
    const auto paused = get("/api/v1/orgs/demo/session-context");
    EXPECT_TRUE(paused.body["org"]["suspended"].toBool());
    EXPECT_EQ(paused.body["org"]["suspendedReason"].toString(), "dunning");
    EXPECT_EQ(strings(paused.body["org"]["role"]["permissions"]), QStringList{"billing.view"});
    // The past-due invoice link set through the control is served by the layout endpoint, not by
    // the session context.
    EXPECT_EQ(get("/api/v1/orgs/demo/layout").body["pastDueInvoiceUrl"].toString(), "https://pay.velmora.test/1");

    // An unknown field is refused as a whole with 400, and an unknown slug with 404, so a mistyped
    // control call fails loudly instead of silently changing nothing.
    EXPECT_EQ(standin.request("POST", "/__standin/shell-state", QJsonObject{{"slug", "demo"}, {"nonsense", 1}}).status,
              400);
    EXPECT_EQ(standin.request("POST", "/__standin/shell-state", QJsonObject{{"slug", "nowhere"}}).status, 404);
    // Only members read an organisation's context.
    EXPECT_EQ(get("/api/v1/orgs/acme/session-context").status, 403);
}

TEST_F(ShellStandinTest, AppPrefsReadAndChanged)
{
    // One token is reused for every request, so all reads and writes address the same user's
    // preferences.
    const QByteArray token = standin.mintToken().toUtf8();
    const auto fresh = standin.request("GET", "/api/v1/orgs/demo/me/app-prefs", {}, token);
    ASSERT_EQ(fresh.status, 200);
    // Before any change, pinnedWorkType is JSON null rather than an empty string, and pushPreviews
    // starts true.
    EXPECT_TRUE(fresh.body["pinnedWorkType"].isNull());
    EXPECT_TRUE(fresh.body["pushPreviews"].toBool());

    // A PATCH carries only the fields it changes. The reply is the whole stored record, so the
    // untouched pushPreviews is still checked as true.
    const auto changed =
        standin.request("PATCH", "/api/v1/orgs/demo/me/app-prefs", QJsonObject{{"pinnedWorkType", "job"}}, token);
    ASSERT_EQ(changed.status, 200);
    EXPECT_EQ(changed.body["pinnedWorkType"].toString(), "job");
    EXPECT_TRUE(changed.body["pushPreviews"].toBool());
    EXPECT_EQ(standin.request("GET", "/api/v1/orgs/demo/me/app-prefs", {}, token).body["pinnedWorkType"].toString(),
              "job");

    // Refused changes leave what was stored.
    for (const QJsonObject &bad :
         {QJsonObject{{"pushPreviews", "yes"}}, QJsonObject{{"pinnedWorkType", 5}}, QJsonObject{{"theme", "dark"}}}) {
        // A wrong type for a known field and an unknown field each give 400.
        EXPECT_EQ(standin.request("PATCH", "/api/v1/orgs/demo/me/app-prefs", bad, token).status, 400);
    }
    EXPECT_EQ(standin.request("GET", "/api/v1/orgs/demo/me/app-prefs", {}, token).body["pinnedWorkType"].toString(),
              "job");
    // Preferences are per organisation.
    EXPECT_TRUE(get("/api/v1/orgs/acme/me/app-prefs", "agent@velmora.test").body["pinnedWorkType"].isNull());
}

TEST_F(ShellStandinTest, LayoutCarriesWorkTypesAndOnlyUsableExtensions)
{
    // Read as the default user, whose single extension is 101.
    const auto demo = get("/api/v1/orgs/demo/layout");
    ASSERT_EQ(demo.status, 200);
    EXPECT_TRUE(demo.body["crmEnabled"].toBool());
    EXPECT_EQ(demo.body["ticketTypes"].toArray().size(), 2);
    EXPECT_TRUE(demo.body["crmModules"]["today"].toBool());
    const QJsonArray own = demo.body["webrtcExtensions"].toArray();
    ASSERT_EQ(own.size(), 1);
    EXPECT_EQ(own.at(0)["extensionNumber"].toString(), "101");

    // The user without an extension sees none, not somebody else's.
    EXPECT_TRUE(get("/api/v1/orgs/demo/layout", "noext@velmora.test").body["webrtcExtensions"].toArray().isEmpty());

    // acme read by its owner: CRM is off there and it has no ticket types.
    const auto acme = get("/api/v1/orgs/acme/layout", "agent@velmora.test");
    EXPECT_FALSE(acme.body["crmEnabled"].toBool());
    EXPECT_TRUE(acme.body["ticketTypes"].toArray().isEmpty());

    // today turns off one CRM module, and ticketTypes replaces the whole list, so afterwards the
    // list's first entry is the one given here.
    ASSERT_EQ(standin
                  .request("POST", "/__standin/shell-state",
                           QJsonObject{{"slug", "demo"},
                                       {"today", false},
                                       {"ticketTypes", QJsonArray{QJsonObject{{"key", "visit"}, {"enabled", false}}}}})
                  .status,
              204);
    const auto changed = get("/api/v1/orgs/demo/layout");
    EXPECT_FALSE(changed.body["crmModules"]["today"].toBool());
    EXPECT_EQ(changed.body["ticketTypes"].toArray().at(0)["key"].toString(), "visit");
}
