// The organisation shell over scripted answers on virtual time: the layout cache, the retry rule
// of its reads, optimistic app preferences, the organisation switch and the start-up text request.
#include "clock.h"
#include "grace_banner_model.h"
#include "local_store.h"
#include "organisation_scope.h"
#include "organisation_shell.h"
#include "pending_route.h"
#include "query_cache.h"
#include "store_file.h"

#include <QCoro/QCoroTimer>
#include <QtCore/QJsonDocument>
#include <QtCore/QTimeZone>
#include <QtCore/QTemporaryDir>
#include <gtest/gtest.h>

#include "test_support.h"

using namespace vl::core;
using namespace vl::shell;

namespace {

// Answers by method and path ("GET /api/v1/orgs/a/layout"); anything else fails like a network
// that is down.
class MethodTransport : public Transport
{
public:
    struct Answer
    {
        int status = 200;
        QByteArray body;
    };
    QHash<QString, Answer> routes;
    QStringList asked;
    QList<QByteArray> bodies;

    QCoro::Task<FetchResult> fetch(HttpRequest request) override
    {
        const std::weak_ptr<int> guard = alive;
        co_await QCoro::sleepFor(std::chrono::milliseconds(1));
        // A request still on its way when the test ended lands nowhere.
        if (guard.expired())
            co_return FetchResult::fail(QStringLiteral("gone"));
        const QString key = QString::fromLatin1(request.method) + QLatin1Char(' ') + request.url.path();
        asked.append(key);
        bodies.append(request.body.value_or(QByteArray()));
        const auto it = routes.constFind(key);
        if (it == routes.constEnd())
            co_return FetchResult::fail(QStringLiteral("offline"));
        HttpResponse r;
        r.status = it->status;
        r.body = it->body;
        co_return FetchResult::of(r);
    }
    int count(const QString &key) const { return int(asked.count(key)); }
    std::shared_ptr<int> alive = std::make_shared<int>(0);
};

const char *kCrmLayout = R"({"crmEnabled":true,"crmModules":{"today":true,"calendar":true,
    "labels":{"contacts":"Patients"}},"ticketTypes":[{"key":"job","label":"Job","pluralLabel":"Jobs","enabled":true}]})";
const char *kContext = R"({"org":{"role":{"permissions":["work.view","inbox.view","messages.view","messages.send"]}}})";

QCoro::Task<> runChange(OrganisationShell *shell, QJsonObject changes, std::optional<bool> *into)
{
    *into = co_await shell->updateAppPrefs(std::move(changes));
}

class OrganisationShellTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        OrganisationShell::resetTextRequestForTesting();
        store = std::make_unique<LocalStore>(dir.path(), clock);
    }
    void TearDown() override
    {
        shell.reset();
        // Requests still on their way would land in the next test's transport.
        settle([&] {
            for (const QueryKey &k : cache.keysUnder({}))
                if (cache.snapshot(k).fetching)
                    return false;
            return true;
        });
        StoreFile::closeAll();
    }
    std::unique_ptr<OrganisationShell> mount(const QString &slug = QStringLiteral("a"), QUrlQuery start = {},
                                             bool withExtension = false)
    {
        auto scope = std::make_shared<OrganisationScope>(OrganisationScope::Config{
            QStringLiteral("http://127.0.0.1:1"), slug, QStringLiteral("Alpha Dental"), [] { return QStringLiteral("t"); },
            &net, QStringLiteral("install"), {}, {}});
        if (withExtension)
            scope->setExtension({QStringLiteral("7"), QStringLiteral("107"), QStringLiteral("Ada"), {}}, {});
        return std::make_unique<OrganisationShell>(OrganisationShell::Deps{
            cache, *store, clock, scope, {{"a", "Alpha Dental"}, {"b", "Beta Realty"}}, QStringLiteral("http://127.0.0.1:1"),
            QStringLiteral("https://app.velmora.test"), QStringLiteral("ada@velmora.test"), QStringLiteral("1.1.5"),
            [this](const QUrl &url) { opened << url; },
            [this](const QString &s) {
                switched << s;
                callingStoppedFirst << shell->callingStopped();
            },
            [this] { callingStoppedFirst << shell->callingStopped(); }, start, false});
    }
    void answer(const char *route, int status, const char *body) { net.routes.insert(QString::fromUtf8(route), {status, body}); }
    bool settle(const std::function<bool()> &pred)
    {
        return vl::test::waitFor([&] {
            clock.advance(500);
            return pred();
        });
    }
    // Runs a change to the end: whether the service took it.
    std::optional<bool> change(QJsonObject changes)
    {
        std::optional<bool> out;
        auto task = runChange(shell.get(), std::move(changes), &out);
        settle([&] { return out.has_value(); });
        return out;
    }
    QStringList tabs() const { return shell->navigation()->tabs(); }

    QTemporaryDir dir;
    ManualClock clock;
    QueryCache cache{clock};
    MethodTransport net;
    std::unique_ptr<LocalStore> store;
    std::unique_ptr<OrganisationShell> shell;
    QList<QUrl> opened;
    QStringList switched;
    QList<bool> callingStoppedFirst; // at each switch or sign-out: had the calling service stopped?
};

} // namespace

TEST_F(OrganisationShellTest, LayoutCacheGivesTheRightTabsBeforeTheLayout)
{
    answer("GET /api/v1/orgs/a/layout", 200, kCrmLayout);
    answer("GET /api/v1/orgs/a/session-context", 200, kContext);
    answer("GET /api/v1/orgs/a/me/app-prefs", 200, R"({"pinnedWorkType":"job"})");
    shell = mount();
    // No entry yet: the phone shell.
    EXPECT_FALSE(shell->crmShell());
    EXPECT_EQ(tabs(), (QStringList{"keypad", "recents", "inbox", "contacts", "more"}));
    ASSERT_TRUE(settle([&] { return shell->sessionContextKnown() && shell->layoutKnown() && shell->appPrefs().pinnedWorkType == "job"; }));
    EXPECT_TRUE(shell->crmShell());
    EXPECT_EQ(tabs(), (QStringList{"work", "inbox", "phone", "contacts", "more"}));
    EXPECT_EQ(shell->navigation()->currentTab(), "work"); // the user had not navigated
    EXPECT_EQ(shell->tabLabelOf("work"), "Jobs");
    EXPECT_EQ(shell->tabLabelOf("contacts"), "Patients");

    const QJsonObject stored = QJsonDocument::fromJson(store->getItem("vl.shell.meta.a")->toUtf8()).object();
    EXPECT_EQ(stored.value("crmEnabled"), true);
    EXPECT_EQ(stored.value("pinnedWorkType"), "job");
    EXPECT_EQ(stored.value("workView"), true);
    EXPECT_EQ(stored.value("inboxView"), true);

    // The next mount, with the service unreachable, shows the same tabs at once.
    shell.reset();
    cache.clear();
    net.routes.clear();
    shell = mount();
    EXPECT_EQ(tabs(), (QStringList{"work", "inbox", "phone", "contacts", "more"}));
    EXPECT_EQ(shell->navigation()->currentTab(), "work");
}

TEST_F(OrganisationShellTest, ReadsRetryOnlyAfterServerErrors)
{
    answer("GET /api/v1/orgs/a/layout", 503, "");
    answer("GET /api/v1/orgs/a/session-context", 403, R"({"error":"forbidden"})");
    answer("GET /api/v1/orgs/a/me/app-prefs", 404, R"({"error":"not_found"})");
    shell = mount();
    ASSERT_TRUE(settle([&] {
        return cache.snapshot({"crm", "a", "catalog", "layout"}).status == QueryStatus::Error
            && cache.snapshot({"crm", "a", "catalog", "session-context"}).status == QueryStatus::Error;
    }));
    EXPECT_EQ(net.count("GET /api/v1/orgs/a/layout"), 3);
    EXPECT_EQ(net.count("GET /api/v1/orgs/a/session-context"), 1);
    EXPECT_EQ(net.count("GET /api/v1/orgs/a/me/app-prefs"), 1);
    // No network at all counts like a server error.
    EXPECT_FALSE(shell->layoutKnown());
}

TEST_F(OrganisationShellTest, FocusRereadsStaleLayoutAndContext)
{
    answer("GET /api/v1/orgs/a/layout", 200, "{}");
    answer("GET /api/v1/orgs/a/session-context", 200, "{}");
    answer("GET /api/v1/orgs/a/me/app-prefs", 200, "{}");
    shell = mount();
    ASSERT_TRUE(settle([&] { return shell->layoutKnown() && shell->sessionContextKnown(); }));
    shell->setWindowActive(false);
    clock.advance(61'000); // the context is stale, the layout is not
    shell->setWindowActive(true);
    ASSERT_TRUE(settle([&] { return net.count("GET /api/v1/orgs/a/session-context") == 2; }));
    EXPECT_EQ(net.count("GET /api/v1/orgs/a/layout"), 1);
}

TEST_F(OrganisationShellTest, AppPrefsChangeIsOptimisticAndRolledBack)
{
    answer("GET /api/v1/orgs/a/layout", 200, kCrmLayout);
    answer("GET /api/v1/orgs/a/session-context", 200, kContext);
    answer("GET /api/v1/orgs/a/me/app-prefs", 200, R"({"pinnedWorkType":null,"pushPreviews":true})");
    answer("PATCH /api/v1/orgs/a/me/app-prefs", 500, "");
    shell = mount();
    ASSERT_TRUE(settle([&] { return shell->sessionContextKnown() && shell->layoutKnown() && shell->crmShell(); }));
    EXPECT_EQ(tabs().first(), "today");

    std::optional<bool> taken;
    auto task = runChange(shell.get(), QJsonObject{{QStringLiteral("pinnedWorkType"), QStringLiteral("job")}}, &taken);
    EXPECT_EQ(shell->appPrefs().pinnedWorkType, "job"); // at once
    EXPECT_EQ(tabs().first(), "work");
    ASSERT_TRUE(settle([&] { return taken.has_value(); }));
    EXPECT_FALSE(*taken);
    EXPECT_EQ(net.bodies.at(net.asked.indexOf("PATCH /api/v1/orgs/a/me/app-prefs")), R"({"pinnedWorkType":"job"})");
    ASSERT_TRUE(settle([&] { return net.count("GET /api/v1/orgs/a/me/app-prefs") == 2; }));
    EXPECT_EQ(shell->appPrefs().pinnedWorkType, "");
    EXPECT_EQ(tabs().first(), "today");

    answer("PATCH /api/v1/orgs/a/me/app-prefs", 200, R"({"pinnedWorkType":"job","pushPreviews":true})");
    EXPECT_EQ(change(QJsonObject{{QStringLiteral("pinnedWorkType"), QStringLiteral("job")}}), std::optional<bool>(true));
    EXPECT_EQ(shell->appPrefs().pinnedWorkType, "job");
}

TEST_F(OrganisationShellTest, SwitchRemovesTheOldOrganisationsEntriesFirst)
{
    answer("GET /api/v1/orgs/a/layout", 200, "{}");
    shell = mount();
    ASSERT_TRUE(settle([&] { return shell->layoutKnown(); }));
    cache.setData({"crm", "b", "contacts"}, QJsonArray{});
    cache.setData({"crm", "a", "contacts"}, QJsonArray{});
    shell->switchOrganisation(QStringLiteral("a")); // the same: nothing
    EXPECT_TRUE(switched.isEmpty());
    shell->switchOrganisation(QStringLiteral("b"));
    EXPECT_TRUE(cache.keysUnder({"crm", "a"}).isEmpty()); // before the session switches
    EXPECT_TRUE(switched.isEmpty());
    ASSERT_TRUE(vl::test::waitFor([&] { return !switched.isEmpty(); }));
    EXPECT_EQ(switched, QStringList{"b"});
    EXPECT_TRUE(cache.contains({"crm", "b", "contacts"}));
}

TEST_F(OrganisationShellTest, StartTextRequestInTheRecordsShell)
{
    store->setItem("vl.shell.meta.a", R"({"crmEnabled":true})");
    answer("GET /api/v1/orgs/a/session-context", 200, kContext);
    shell = mount("a", QUrlQuery("peer=%2B15550100&phoneId=PN7"));
    EXPECT_EQ(shell->navigation()->currentTab(), "inbox");
    ASSERT_TRUE(settle([&] { return shell->sessionContextKnown(); }));
    EXPECT_EQ(shell->navigation()->currentTab(), "inbox");
    ASSERT_EQ(shell->navigation()->depth("inbox"), 1);
    EXPECT_EQ(shell->navigation()->top().param("conversationId"), "sms:pn7:+15550100");
    EXPECT_TRUE(PendingRoute::instance().empty());

    // Once per process: the next shell does not open it again.
    shell = mount("a", QUrlQuery("peer=%2B15550100&phoneId=PN7"));
    ASSERT_TRUE(settle([&] { return shell->sessionContextKnown(); }));
    EXPECT_EQ(shell->navigation()->depth("inbox"), 0);
}

TEST_F(OrganisationShellTest, StartTextRequestInThePhoneShell)
{
    shell = mount("a", QUrlQuery("sms=5550100&phoneId=PN7"));
    EXPECT_EQ(shell->navigation()->currentTab(), "inbox");
    EXPECT_EQ(shell->navigation()->inboxSegment(), "texts");
    EXPECT_EQ(shell->navigation()->topString(), "phone-text/PN7/5550100");
}

TEST_F(OrganisationShellTest, BannersFollowTheSoftphoneAndTheAccount)
{
    answer("GET /api/v1/orgs/a/layout", 200, R"({"pastDueInvoiceUrl":"https://pay.velmora.test/inv/1"})");
    answer("GET /api/v1/orgs/a/session-context", 200,
           R"({"org":{"suspended":true,"suspendedReason":"dunning","role":{"permissions":["billing.manage"]}}})");
    shell = mount();
    EXPECT_EQ(shell->banners()->find("offline")->title, "Not connected");
    shell->setSoftphoneStatus("online");
    EXPECT_FALSE(shell->banners()->find("offline"));
    shell->setNetworkOnline(false);
    EXPECT_EQ(shell->banners()->find("offline")->title, "You’re offline");
    ASSERT_TRUE(settle([&] { return shell->layoutKnown() && shell->banners()->find("account"); }));
    EXPECT_EQ(shell->banners()->find("account")->actionText, "Pay now");
    shell->banners()->activate("account");
    EXPECT_EQ(opened, QList<QUrl>{QUrl("https://pay.velmora.test/inv/1")});

    // Over a pushed screen the account banner steps aside.
    shell->navigation()->push(Route::of("about"));
    EXPECT_FALSE(shell->banners()->rowCount() > 0 && shell->banners()->shown().first().id == "account");
    QStringList shownIds;
    for (const Banner &b : shell->banners()->shown())
        shownIds << b.id;
    EXPECT_FALSE(shownIds.contains("account"));
}

TEST_F(OrganisationShellTest, PayNowNeverHandsOnOtherSchemes)
{
    answer("GET /api/v1/orgs/a/layout", 200, R"({"pastDueInvoiceUrl":"file:///etc/passwd"})");
    answer("GET /api/v1/orgs/a/session-context", 200,
           R"({"org":{"suspended":true,"suspendedReason":"dunning","role":{"permissions":["billing.manage"]}}})");
    shell = mount();
    ASSERT_TRUE(settle([&] { return shell->layoutKnown() && shell->banners()->find("account"); }));
    shell->banners()->activate("account");
    ASSERT_EQ(opened.size(), 1);
    EXPECT_EQ(opened.first().scheme(), "https");
    EXPECT_EQ(opened.first().host(), "app.velmora.test");
}

TEST_F(OrganisationShellTest, AccountBannerOpensTheConsolePages)
{
    struct Case
    {
        const char *name;
        const char *layout;
        const char *context;
        QUrl opens;
    };
    const Case cases[] = {
        {"suspended", "{}", R"({"org":{"suspended":true,"suspendedReason":"abuse"}})", QUrl("https://app.velmora.test/support")},
        {"pay now without an invoice link", "{}",
         R"({"org":{"suspended":true,"suspendedReason":"dunning","role":{"permissions":["billing.manage"]}}})",
         QUrl("https://app.velmora.test/orgs/a/setup/billing")},
        {"pay now with a link of another scheme", R"({"pastDueInvoiceUrl":"file:///etc/passwd"})",
         R"({"org":{"suspended":true,"suspendedReason":"dunning","role":{"permissions":["billing.manage"]}}})",
         QUrl("https://app.velmora.test/orgs/a/setup/billing")},
        {"see the invoice", "{}",
         R"({"org":{"suspended":true,"suspendedReason":"dunning","role":{"permissions":["billing.view"]}}})",
         QUrl("https://app.velmora.test/orgs/a/setup/billing")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        cache.clear();
        opened.clear();
        answer("GET /api/v1/orgs/a/layout", 200, c.layout);
        answer("GET /api/v1/orgs/a/session-context", 200, c.context);
        shell = mount();
        ASSERT_TRUE(settle([&] { return shell->layoutKnown() && shell->banners()->find("account"); }));
        shell->banners()->activate("account");
        EXPECT_EQ(opened, QList<QUrl>{c.opens});
    }
    // A web path from a screen cannot leave the web origin.
    opened.clear();
    shell->openWeb(QStringLiteral("/downloads"));
    shell->openWeb(QStringLiteral("@evil.test/downloads"));
    shell->openWeb(QStringLiteral("//evil.test/downloads"));
    EXPECT_EQ(opened, QList<QUrl>{QUrl("https://app.velmora.test/downloads")});
}

TEST_F(OrganisationShellTest, TwoFactorBannerFollowsTheGraceReminder)
{
    GraceBannerModel grace(clock, QLocale(QLocale::English, QLocale::UnitedStates));
    shell = mount();
    shell->setGraceBanner(&grace);
    EXPECT_FALSE(shell->banners()->find("two-factor"));

    // A grace date ahead: the banner shows with its set-up action and a close button.
    grace.offerDate(QDateTime::fromMSecsSinceEpoch(clock.now() + 10LL * 24 * 3600 * 1000, QTimeZone::utc()).toString(Qt::ISODate));
    const auto banner = shell->banners()->find("two-factor");
    ASSERT_TRUE(banner);
    EXPECT_EQ(banner->title, grace.title());
    EXPECT_TRUE(banner->title.startsWith("Two-factor sign-in by "));
    EXPECT_EQ(banner->message, "Your organization requires it");
    EXPECT_EQ(banner->actionText, "Set up");
    EXPECT_TRUE(banner->closable);

    int setUps = 0;
    QObject::connect(&grace, &GraceBannerModel::setUpRequested, [&] { ++setUps; });
    shell->banners()->activate("two-factor");
    EXPECT_EQ(setUps, 1);

    // Closing hides it for the session; other banners have no close button to press.
    shell->banners()->close("offline");
    EXPECT_TRUE(shell->banners()->find("offline"));
    shell->banners()->close("two-factor");
    EXPECT_FALSE(grace.visible());
    EXPECT_FALSE(shell->banners()->find("two-factor"));
    shell.reset();
}

TEST_F(OrganisationShellTest, SwitchAndSignOutGoOnlyOnceTheCallingServiceStopped)
{
    const QString presence = QStringLiteral("POST /api/v1/orgs/a/extensions/7/presence");
    struct Case
    {
        const char *name;
        std::function<void(OrganisationShell &)> leave;
    };
    const Case cases[] = {
        {"organisation switch", [](OrganisationShell &s) { s.switchOrganisation(QStringLiteral("b")); }},
        {"sign-out", [](OrganisationShell &s) { s.logout(); }},
    };
    for (const Case &c : cases) {
        callingStoppedFirst.clear();
        net.asked.clear();
        net.bodies.clear();
        shell = mount(QStringLiteral("a"), {}, true);
        ASSERT_TRUE(shell->calling()) << c.name;
        EXPECT_EQ(shell->softphoneStatus(), "offline") << c.name; // not online by itself
        c.leave(*shell);
        ASSERT_TRUE(settle([&] { return !callingStoppedFirst.isEmpty(); })) << c.name;
        EXPECT_EQ(callingStoppedFirst, QList<bool>{true}) << c.name;
        EXPECT_FALSE(shell->calling()->heartbeatRunning()) << c.name;
        // The service said so: presence "not connected".
        ASSERT_TRUE(settle([&] { return net.count(presence) == 1; })) << c.name;
        const qsizetype at = net.asked.indexOf(presence);
        EXPECT_EQ(QJsonDocument::fromJson(net.bodies.at(at)).object().value(QStringLiteral("connected")), QJsonValue(false)) << c.name;
        // A second stop waits for nothing and asks nothing more; phone links are dropped.
        bool again = false;
        auto task = [](OrganisationShell *s, bool *done) -> QCoro::Task<> {
            co_await s->shutdown();
            *done = true;
        }(shell.get(), &again);
        EXPECT_TRUE(again) << c.name;
        shell->telLinkClicked(QStringLiteral("+15550100"));
        settle([] { return true; });
        EXPECT_EQ(net.count(presence), 1) << c.name;
    }
}
