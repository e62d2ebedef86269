// The organisation shell over scripted answers on virtual time: the layout cache, the retry rule
// of its reads, optimistic app preferences, the organisation switch and the start-up text request,
// and what features contribute: services stopped before a switch, banners, badges, More rows, the
// status chip, screens and their view models.
#include "clock.h"
#include "grace_banner_model.h"
#include "local_store.h"
#include "organisation_scope.h"
#include "organisation_shell.h"
#include "pending_route.h"
#include "query_cache.h"
#include "shell_context.h"
#include "shell_contributions.h"
#include "store_file.h"

#include <QCoro/QCoroTimer>
#include <QtCore/QCoreApplication>
#include <QtCore/QFile>
#include <QtCore/QJsonDocument>
#include <QtCore/QTemporaryDir>
#include <QtCore/QTimeZone>
#include <gtest/gtest.h>

#include "route_transport.h"
#include "test_support.h"

using namespace vl::core;
using namespace vl::shell;

namespace {

using vl::test::RouteTransport;

// A layout with the records shell switched on, today and calendar modules, contacts relabelled
// "Patients", and one enabled ticket type whose plural label "Jobs" becomes the work tab's label
// in the first test.
const char *kCrmLayout = R"({"crmEnabled":true,"crmModules":{"today":true,"calendar":true,
    "labels":{"contacts":"Patients"}},"ticketTypes":[{"key":"job","label":"Job","pluralLabel":"Jobs","enabled":true}]})";
// A session context whose role grants work, inbox and message permissions; the first test expects
// the stored meta to record workView and inboxView as true from it.
const char *kContext = R"({"org":{"role":{"permissions":["work.view","inbox.view","messages.view","messages.send"]}}})";

// Holds updateAppPrefs in a coroutine so a test can keep the task alive while virtual time moves
// on; *into is written only once the await returns, so it stays empty until the service has
// answered, which is what change() and the rollback test poll for.
QCoro::Task<> runChange(OrganisationShell *shell, QJsonObject changes, std::optional<bool> *into)
{
    *into = co_await shell->updateAppPrefs(std::move(changes));
}

// Each test gets a fresh temporary directory, a manual clock, a query cache on that clock and a
// scripted transport. The cache and store outlive single mounts, so a later mount sees what an
// earlier one left behind unless the test clears them.
class OrganisationShellTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The start-up text request is honoured once per process (see the second mount in
        // StartTextRequestInTheRecordsShell), so it is re-armed here; otherwise whichever test ran
        // first would use it up.
        OrganisationShell::resetTextRequestForTesting();
        // The store writes under the temporary directory and takes its time from the manual clock,
        // so nothing it writes reaches the next test's directory.
        store = std::make_unique<LocalStore>(dir.path(), clock);
    }
    void TearDown() override
    {
        // The shell goes first so that no new reads start while the loop below waits for the ones
        // already sent.
        shell.reset();
        // Requests still on their way would land in the next test's transport.
        settle([&] {
            // An empty prefix covers every key in the cache; the loop is done only when no entry
            // is still fetching, with each poll moving the clock 500 ms so pending retry delays
            // can elapse.
            for (const QueryKey &k : cache.keysUnder({}))
                if (cache.snapshot(k).fetching)
                    return false;
            return true;
        });
        StoreFile::closeAll();
    }
    // Builds a fresh scope and shell for slug: start is the launch query, withExtension gives the
    // scope a phone extension, and features supplies services, screens and overlays. Only
    // organisations "a" and "b" are listed, so those are the switch targets the shell knows.
    std::unique_ptr<OrganisationShell> mount(const QString &slug = QStringLiteral("a"), QUrlQuery start = {},
                                             bool withExtension = false, const ShellRegistry *features = nullptr)
    {
        // Every request goes through &net to the scripted answers, not to the local address; the
        // token callback always yields the same string.
        auto scope = std::make_shared<OrganisationScope>(OrganisationScope::Config{QStringLiteral("http://127.0.0.1:1"),
                                                                                   slug,
                                                                                   QStringLiteral("Alpha Dental"),
                                                                                   [] { return QStringLiteral("t"); },
                                                                                   &net,
                                                                                   QStringLiteral("install"),
                                                                                   {},
                                                                                   {}});
        if (withExtension)
            scope->setExtension({QStringLiteral("7"), QStringLiteral("107"), QStringLiteral("Ada"), {}}, {});
        // The callbacks record what the shell does outward: URLs it opens, organisations it
        // switches to, and, at a switch or sign-out, whether all its services had already stopped.
        return std::make_unique<OrganisationShell>(OrganisationShell::Deps{
            cache,
            *store,
            clock,
            scope,
            {{"a", "Alpha Dental"}, {"b", "Beta Realty"}},
            QStringLiteral("http://127.0.0.1:1"),
            QStringLiteral("https://app.velmora.test"),
            QStringLiteral("ada@velmora.test"),
            QStringLiteral("1.1.5"),
            [this](const QUrl &url) { opened << url; },
            [this](const QString &s) {
                // Both callbacks read the fixture's shell member, so a switch or sign-out is only
                // recorded correctly when the mounted shell was stored in shell, as every test
                // does.
                switched << s;
                // Taken inside the callback, so it shows the state at the moment the shell hands
                // over, not after.
                stoppedFirst << shell->servicesStopped();
            },
            [this] { stoppedFirst << shell->servicesStopped(); },
            start,
            false,
            nullptr,
            nullptr,
            {},
            features});
    }
    void answer(const char *route, int status, const char *body)
    {
        // A second answer for the same route replaces the first:
        // AppPrefsChangeIsOptimisticAndRolledBack turns a failing PATCH into a succeeding one this
        // way.
        net.routes.insert(QString::fromUtf8(route), {status, body});
    }
    bool settle(const std::function<bool()> &pred)
    {
        // Every poll first moves virtual time 500 ms, so timers in the shell fire without real
        // waiting; a service stop that sleeps 1000 ms needs at least two polls. Returns whatever
        // waitFor returns when the predicate never holds.
        return vl::test::waitFor([&] {
            clock.advance(500);
            return pred();
        });
    }
    // Runs a change to the end: whether the service took it.
    std::optional<bool> change(QJsonObject changes)
    {
        std::optional<bool> out;
        // The task is kept in a local so the coroutine is not dropped before the answer arrives.
        auto task = runChange(shell.get(), std::move(changes), &out);
        settle([&] { return out.has_value(); });
        return out;
    }
    QStringList tabs() const { return shell->navigation()->tabs(); }

    QTemporaryDir dir;
    vl::base::ManualClock clock;
    // The cache reads the manual clock, so staleness and retry timing follow clock.advance rather
    // than real time.
    QueryCache cache{clock};
    RouteTransport net{true};
    std::unique_ptr<LocalStore> store;
    std::unique_ptr<OrganisationShell> shell;
    QList<QUrl> opened;
    QStringList switched;
    QList<bool> stoppedFirst; // at each switch or sign-out: had every service stopped?
};

} // namespace

TEST_F(OrganisationShellTest, LayoutCacheGivesTheRightTabsBeforeTheLayout)
{
    answer("GET /api/v1/orgs/a/layout", 200, kCrmLayout);
    answer("GET /api/v1/orgs/a/session-context", 200, kContext);
    answer("GET /api/v1/orgs/a/me/app-prefs", 200, R"({"pinnedWorkType":"job"})");
    // Nothing is in the store yet, so the first tabs cannot come from a cached layout.
    shell = mount();
    // No entry yet: the phone shell.
    EXPECT_FALSE(shell->crmShell());
    // Before any answer and with no stored meta, the shell shows the phone tab set.
    EXPECT_EQ(tabs(), (QStringList{"keypad", "recents", "inbox", "contacts", "more"}));
    // Waits for all three reads, so the layout, context and prefs have all shaped the tabs before
    // they are checked.
    ASSERT_TRUE(settle([&] {
        return shell->sessionContextKnown() && shell->layoutKnown() && shell->appPrefs().pinnedWorkType == "job";
    }));
    EXPECT_TRUE(shell->crmShell());
    // The records shell leads with work because prefs pin the "job" type; with no pin the first
    // tab is today (see the rollback test).
    EXPECT_EQ(tabs(), (QStringList{"work", "inbox", "phone", "contacts", "more"}));
    EXPECT_EQ(shell->navigation()->currentTab(), "work"); // the user had not navigated
    // The work tab takes the pinned ticket type's plural label, "Jobs"; contacts takes the
    // layout's label override.
    EXPECT_EQ(shell->tabLabelOf("work"), "Jobs");
    EXPECT_EQ(shell->tabLabelOf("contacts"), "Patients");

    // The meta is kept per organisation under "vl.shell.meta.<slug>" and merges all three reads:
    // crmEnabled from the layout, pinnedWorkType from the prefs, and workView and inboxView from
    // the context's permissions.
    const QJsonObject stored = QJsonDocument::fromJson(store->getItem("vl.shell.meta.a")->toUtf8()).object();
    EXPECT_EQ(stored.value("crmEnabled"), true);
    EXPECT_EQ(stored.value("pinnedWorkType"), "job");
    EXPECT_EQ(stored.value("workView"), true);
    EXPECT_EQ(stored.value("inboxView"), true);

    // The next mount, with the service unreachable, shows the same tabs at once.
    shell.reset();
    // With the cache emptied and no answers left, the store is the only source, so the tabs
    // checked next can only come from the stored meta.
    cache.clear();
    net.routes.clear();
    shell = mount();
    EXPECT_EQ(tabs(), (QStringList{"work", "inbox", "phone", "contacts", "more"}));
    EXPECT_EQ(shell->navigation()->currentTab(), "work");
}

TEST_F(OrganisationShellTest, ReadsRetryOnlyAfterServerErrors)
{
    // Three failure kinds: a server error on the layout, a refusal on the context and a missing
    // prefs resource.
    answer("GET /api/v1/orgs/a/layout", 503, "");
    answer("GET /api/v1/orgs/a/session-context", 403, R"({"error":"forbidden"})");
    answer("GET /api/v1/orgs/a/me/app-prefs", 404, R"({"error":"not_found"})");
    shell = mount();
    // Cache keys take the form {"crm", slug, "catalog", name}; the prefs entry is not awaited
    // here.
    ASSERT_TRUE(settle([&] {
        return cache.snapshot({"crm", "a", "catalog", "layout"}).status == QueryStatus::Error
            && cache.snapshot({"crm", "a", "catalog", "session-context"}).status == QueryStatus::Error;
    }));
    // The 503 is retried: one first try plus two retries gives 3 requests, while the 403 and 404
    // are asked once each.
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
    // Deactivating and reactivating the window is what prompts the shell to re-read entries that
    // have gone stale.
    shell->setWindowActive(false);
    clock.advance(61'000); // the context is stale, the layout is not
    shell->setWindowActive(true);
    // The second context request shows focus re-read it; the single layout request shows that 61 s
    // had not made the layout stale.
    ASSERT_TRUE(settle([&] { return net.count("GET /api/v1/orgs/a/session-context") == 2; }));
    EXPECT_EQ(net.count("GET /api/v1/orgs/a/layout"), 1);
}

TEST_F(OrganisationShellTest, AppPrefsChangeIsOptimisticAndRolledBack)
{
    answer("GET /api/v1/orgs/a/layout", 200, kCrmLayout);
    answer("GET /api/v1/orgs/a/session-context", 200, kContext);
    // A null pin means no pinned type, so the records shell leads with today.
    answer("GET /api/v1/orgs/a/me/app-prefs", 200, R"({"pinnedWorkType":null,"pushPreviews":true})");
    // The change will fail on the server, to show the rollback.
    answer("PATCH /api/v1/orgs/a/me/app-prefs", 500, "");
    shell = mount();
    ASSERT_TRUE(settle([&] { return shell->sessionContextKnown() && shell->layoutKnown() && shell->crmShell(); }));
    EXPECT_EQ(tabs().first(), "today");

    std::optional<bool> taken;
    auto task = runChange(shell.get(), QJsonObject{{QStringLiteral("pinnedWorkType"), QStringLiteral("job")}}, &taken);
    // The new value shows before any answer: the tab order changes in the same turn.
    EXPECT_EQ(shell->appPrefs().pinnedWorkType, "job"); // at once
    EXPECT_EQ(tabs().first(), "work");
    ASSERT_TRUE(settle([&] { return taken.has_value(); }));
    // false means the service refused the change; the optional being set at all means the call
    // finished.
    EXPECT_FALSE(*taken);
    // The PATCH body carries only the changed field, not the whole preferences object.
    EXPECT_EQ(net.bodies.at(net.asked.indexOf("PATCH /api/v1/orgs/a/me/app-prefs")), R"({"pinnedWorkType":"job"})");
    // After the refusal the shell re-reads prefs (a second GET), and the server's null pin comes
    // back as an empty string, putting today first again.
    ASSERT_TRUE(settle([&] { return net.count("GET /api/v1/orgs/a/me/app-prefs") == 2; }));
    EXPECT_EQ(shell->appPrefs().pinnedWorkType, "");
    EXPECT_EQ(tabs().first(), "today");

    answer("PATCH /api/v1/orgs/a/me/app-prefs", 200, R"({"pinnedWorkType":"job","pushPreviews":true})");
    EXPECT_EQ(change(QJsonObject{{QStringLiteral("pinnedWorkType"), QStringLiteral("job")}}),
              std::optional<bool>(true));
    EXPECT_EQ(shell->appPrefs().pinnedWorkType, "job");
}

TEST_F(OrganisationShellTest, SwitchRemovesTheOldOrganisationsEntriesFirst)
{
    // Only the layout is answered; the switch does not depend on the other reads.
    answer("GET /api/v1/orgs/a/layout", 200, "{}");
    shell = mount();
    ASSERT_TRUE(settle([&] { return shell->layoutKnown(); }));
    // Entries for both organisations, to show that only the one being left is removed.
    cache.setData({"crm", "b", "contacts"}, QJsonArray{});
    cache.setData({"crm", "a", "contacts"}, QJsonArray{});
    // Switching to the organisation already shown does nothing, and the switched callback never
    // fires.
    shell->switchOrganisation(QStringLiteral("a")); // the same: nothing
    EXPECT_TRUE(switched.isEmpty());
    shell->switchOrganisation(QStringLiteral("b"));
    // The old organisation's entries are gone as soon as switchOrganisation returns, while
    // switched is still empty.
    EXPECT_TRUE(cache.keysUnder({"crm", "a"}).isEmpty()); // before the session switches
    EXPECT_TRUE(switched.isEmpty());
    // Plain waitFor with no clock advance: with no services to stop, the switch needs no virtual
    // time to finish.
    ASSERT_TRUE(vl::test::waitFor([&] { return !switched.isEmpty(); }));
    EXPECT_EQ(switched, QStringList{"b"});
    EXPECT_TRUE(cache.contains({"crm", "b", "contacts"}));
}

TEST_F(OrganisationShellTest, StartTextRequestInTheRecordsShell)
{
    // Stored meta with crmEnabled lets the first mount come up in the records shell before any
    // layout read.
    store->setItem("vl.shell.meta.a", R"({"crmEnabled":true})");
    answer("GET /api/v1/orgs/a/session-context", 200, kContext);
    // peer decodes to "+15550100"; phoneId names the number to text from.
    shell = mount("a", QUrlQuery("peer=%2B15550100&phoneId=PN7"));
    // The inbox is chosen at mount, before the context arrives.
    EXPECT_EQ(shell->navigation()->currentTab(), "inbox");
    ASSERT_TRUE(settle([&] { return shell->sessionContextKnown(); }));
    EXPECT_EQ(shell->navigation()->currentTab(), "inbox");
    ASSERT_EQ(shell->navigation()->depth("inbox"), 1);
    // The conversation id joins "sms", the phone id lower-cased ("PN7" to "pn7") and the peer with
    // its plus sign.
    EXPECT_EQ(shell->navigation()->top().param("conversationId"), "sms:pn7:+15550100");
    // The start route has been used up, not left pending for later.
    EXPECT_TRUE(PendingRoute::instance().empty());

    // Once per process: the next shell does not open it again.
    shell = mount("a", QUrlQuery("peer=%2B15550100&phoneId=PN7"));
    ASSERT_TRUE(settle([&] { return shell->sessionContextKnown(); }));
    // With the request already used once in this process, the second shell pushes nothing onto the
    // inbox.
    EXPECT_EQ(shell->navigation()->depth("inbox"), 0);
}

TEST_F(OrganisationShellTest, StartTextRequestInThePhoneShell)
{
    // No stored meta and no answers, so this is the phone shell; the sms parameter asks for a text
    // to that number.
    shell = mount("a", QUrlQuery("sms=5550100&phoneId=PN7"));
    EXPECT_EQ(shell->navigation()->currentTab(), "inbox");
    EXPECT_EQ(shell->navigation()->inboxSegment(), "texts");
    // Here the phone id keeps its case, unlike the conversation id in the records shell.
    EXPECT_EQ(shell->navigation()->topString(), "phone-text/PN7/5550100");
}

TEST_F(OrganisationShellTest, BannersFollowTheAccount)
{
    answer("GET /api/v1/orgs/a/layout", 200, R"({"pastDueInvoiceUrl":"https://pay.velmora.test/inv/1"})");
    // A suspension for unpaid billing, seen by someone allowed to manage billing, gives the
    // account banner a "Pay now" action.
    answer("GET /api/v1/orgs/a/session-context", 200,
           R"({"org":{"suspended":true,"suspendedReason":"dunning","role":{"permissions":["billing.manage"]}}})");
    shell = mount();
    ASSERT_TRUE(settle([&] { return shell->layoutKnown() && shell->banners()->find("account"); }));
    EXPECT_EQ(shell->banners()->find("account")->actionText, "Pay now");
    // Activating the banner hands the layout's invoice link to the open callback.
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
    // An invoice link with a file scheme.
    answer("GET /api/v1/orgs/a/layout", 200, R"({"pastDueInvoiceUrl":"file:///etc/passwd"})");
    answer("GET /api/v1/orgs/a/session-context", 200,
           R"({"org":{"suspended":true,"suspendedReason":"dunning","role":{"permissions":["billing.manage"]}}})");
    shell = mount();
    ASSERT_TRUE(settle([&] { return shell->layoutKnown() && shell->banners()->find("account"); }));
    shell->banners()->activate("account");
    // Something is still opened, but on the web origin over https, never the file link; the case
    // table below shows it is the billing page.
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
    // Four outcomes: a suspension for any other reason opens support; dunning without a usable
    // https invoice link opens the organisation's billing setup page, and so does dunning seen
    // with only billing.view.
    const Case cases[] = {
        {"suspended", "{}", R"({"org":{"suspended":true,"suspendedReason":"abuse"}})",
         QUrl("https://app.velmora.test/support")},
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
        // Each case starts from an empty cache and fresh answers, so one case's layout and context
        // never leak into the next; assigning shell drops the previous mount.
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
    // Of these three paths only the one beginning with a single slash is opened, appended to the
    // web origin; the other two open nothing at all.
    shell->openWeb(QStringLiteral("/downloads"));
    shell->openWeb(QStringLiteral("@evil.test/downloads"));
    shell->openWeb(QStringLiteral("//evil.test/downloads"));
    EXPECT_EQ(opened, QList<QUrl>{QUrl("https://app.velmora.test/downloads")});
}

TEST_F(OrganisationShellTest, TwoFactorBannerFollowsTheGraceReminder)
{
    // The grace model runs on the manual clock with a fixed US English locale, so its title does
    // not depend on the computer's settings.
    GraceBannerModel grace(clock, QLocale(QLocale::English, QLocale::UnitedStates));
    shell = mount();
    shell->setGraceBanner(&grace);
    // With no grace date offered, the shell shows no two-factor banner.
    EXPECT_FALSE(shell->banners()->find("two-factor"));

    // A grace date ahead: the banner shows with its set-up action and a close button.
    grace.offerDate(
        QDateTime::fromMSecsSinceEpoch(clock.now() + 10LL * 24 * 3600 * 1000, QTimeZone::utc()).toString(Qt::ISODate));
    const auto banner = shell->banners()->find("two-factor");
    ASSERT_TRUE(banner);
    EXPECT_EQ(banner->title, grace.title());
    EXPECT_TRUE(banner->title.startsWith("Two-factor sign-in by "));
    EXPECT_EQ(banner->message, "Your organization requires it");
    EXPECT_EQ(banner->actionText, "Set up");
    EXPECT_TRUE(banner->closable);

    int setUps = 0;
    // The banner's action reaches the grace model's own signal, not an open callback.
    QObject::connect(&grace, &GraceBannerModel::setUpRequested, [&] { ++setUps; });
    shell->banners()->activate("two-factor");
    EXPECT_EQ(setUps, 1);

    // Closing hides it for the session; other banners have no close button to press.
    shell->banners()->setBanner(QStringLiteral("service"), QStringLiteral("Service notice"), {});
    // This banner is not closable, so close leaves it in place.
    shell->banners()->close("service");
    EXPECT_TRUE(shell->banners()->find("service"));
    // Closing the two-factor banner also hides the grace model, and with it the banner.
    shell->banners()->close("two-factor");
    EXPECT_FALSE(grace.visible());
    EXPECT_FALSE(shell->banners()->find("two-factor"));
    // The shell was given &grace, so it is dropped here, before grace goes out of scope at the end
    // of the test body.
    shell.reset();
}

namespace {

// A feature as the shell sees one: a service whose stop takes a while, with a banner, badges, More
// rows and the status chip.
class TestService final : public OrganisationService,
                          public BannerSource,
                          public BadgeSource,
                          public MoreRowSource,
                          public StatusSource
{
    Q_OBJECT

public:
    // Registers as badge, more-row and status source on construction; as the status source is set
    // again by each new service, the one made last holds the chip. Its banners are set through
    // ShellContext::setBanner instead. Window and network changes are written to the log.
    TestService(ShellContext &org, QString name, QStringList *log)
        : m_org(org)
        , m_name(std::move(name))
        , m_log(log)
    {
        m_org.addBadgeSource(*this);
        m_org.addMoreRowSource(*this);
        m_org.setStatusSource(*this);
        connect(&m_org, &ShellContext::windowVisibleChanged, this, [this](bool v) { note(v ? "shown" : "hidden"); });
        connect(&m_org, &ShellContext::networkOnlineChanged, this, [this](bool v) { note(v ? "online" : "offline"); });
    }

    // The stop takes 1000 ms of virtual time, so the log shows whether the shell waits for one
    // service to finish before stopping the next.
    QCoro::Task<> stop() override
    {
        note("stopping");
        co_await m_org.clock().sleep(1'000);
        note("stopped");
    }

    void bannerAction(const QString &id, const QString &action) override { note("banner " + id + " " + action); }
    // A tab missing from badges counts 0; the dot is on only for tabs in dots.
    TabBadge tabBadge(const QString &tab) const override { return {badges.value(tab), dots.contains(tab)}; }
    // One row per service in the Phone section, titled and identified by the service's name and
    // placed by order; activating it logs "row".
    QList<MoreRow> moreRows() const override
    {
        MoreRow row;
        row.rowId = m_name;
        row.section = MoreSection::Phone;
        row.order = order;
        row.title = m_name;
        row.activate = [this] { note("row"); };
        return {row};
    }
    StatusChip statusChip() const override { return chip; }
    void statusPressed() override { note("status"); }

    void note(const QString &what) const
    {
        // With no log nothing is written; entries read "<name> <what>".
        if (m_log)
            m_log->append(m_name + QLatin1Char(' ') + what);
    }

    ShellContext &m_org;
    QString m_name;
    QStringList *m_log;
    QHash<QString, int> badges;
    QSet<QString> dots;
    // Both services start at the same order; ContributionsReachTheShell shows ties keep the order
    // the services were made in.
    int order = 10;
    StatusChip chip;
};

// A screen's view model.
class TestScreenModel final : public QObject
{
    Q_OBJECT

public:
    explicit TestScreenModel(QString route)
        : route(std::move(route))
    {
    }
    QString route;
};

} // namespace

TEST_F(OrganisationShellTest, SwitchAndSignOutGoOnlyOnceEveryServiceStopped)
{
    QStringList log;
    ShellRegistry features;
    for (const char *name : {"first", "second"}) {
        // The registry holds factories; each mount builds its own pair of services from them.
        features.addService([&log, name](ShellContext &org) {
            return std::make_unique<TestService>(org, QString::fromLatin1(name), &log);
        });
    }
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
        SCOPED_TRACE(c.name);
        stoppedFirst.clear();
        log.clear();
        shell = mount(QStringLiteral("a"), {}, false, &features);
        // Mounting with the registry has made the services, and lookup by type finds one.
        ASSERT_TRUE(shell->service<TestService>());
        c.leave(*shell);
        // Two stops of 1000 ms each need at least 2000 ms of virtual time, four polls of settle.
        ASSERT_TRUE(settle([&] { return !stoppedFirst.isEmpty(); }));
        // Exactly one handover, and at that moment every service had stopped.
        EXPECT_EQ(stoppedFirst, QList<bool>{true});
        // One after the other, in the order they were made.
        EXPECT_EQ(log, (QStringList{"first stopping", "first stopped", "second stopping", "second stopped"}));
        // A second stop waits for nothing and stops nothing again.
        bool again = false;
        // After the first shutdown the coroutine completes without suspending: again is already
        // true right after the call, without any clock movement, and the log is not added to.
        auto task = [](OrganisationShell *s, bool *done) -> QCoro::Task<> {
            co_await s->shutdown();
            *done = true;
        }(shell.get(), &again);
        EXPECT_TRUE(again);
        EXPECT_EQ(log.size(), 4);
    }
}

TEST_F(OrganisationShellTest, ContributionsReachTheShell)
{
    QStringList log;
    QList<TestService *> made;
    ShellRegistry features;
    for (const char *name : {"one", "two"}) {
        // Raw pointers are kept only to reach the services; the shell owns them.
        features.addService([&log, &made, name](ShellContext &org) {
            auto service = std::make_unique<TestService>(org, QString::fromLatin1(name), &log);
            made.append(service.get());
            return service;
        });
    }
    shell = mount(QStringLiteral("a"), {}, false, &features);
    ASSERT_EQ(made.size(), 2);
    TestService &one = *made[0];
    TestService &two = *made[1];
    ShellContext &org = one.m_org;
    // Lookup by type gives the first service made, through the shell and through the context
    // alike.
    EXPECT_EQ(shell->service<TestService>(), &one); // by type: the first made
    EXPECT_EQ(org.service<TestService>(), &one);

    // Badges: a tab shows the sum of every source's count and a dot when any asks for one; More's
    // dot shows on About too.
    one.badges = {{"recents", 3}};
    two.badges = {{"recents", 4}, {"inbox", 1}};
    one.dots = {"more"};
    // Changing a source's fields shows nothing until the context announces the change; the shell
    // then asks every source again.
    org.contributionsChanged();
    const auto tab = [&](const char *id) {
        for (const TabBarModel::Tab &t : shell->tabBar()->tabs()) {
            if (t.id == QLatin1String(id))
                return t;
        }
        return TabBarModel::Tab{};
    };
    // Counts from all sources add up: 3 from one and 4 from two give 7.
    EXPECT_EQ(tab("recents").badge, 7);
    EXPECT_EQ(tab("inbox").badge, 1);
    EXPECT_TRUE(tab("more").dot);
    EXPECT_FALSE(tab("inbox").dot);
    EXPECT_TRUE(shell->moreMenu()->row(QStringLiteral("about"))->dot);

    // More rows take their place by order and do what their source says.
    QStringList ids;
    auto rowIds = [&] {
        QStringList out;
        for (const MoreRow &r : shell->moreMenu()->rows())
            out << r.rowId;
        return out;
    };
    ids = rowIds();
    // Both rows have order 10, so they stay in the order the services were made.
    EXPECT_LT(ids.indexOf("one"), ids.indexOf("two"));
    // Raising one's order to 20 moves it after two but still before the built-in notifications
    // row.
    one.order = 20;
    org.contributionsChanged();
    ids = rowIds();
    EXPECT_LT(ids.indexOf("two"), ids.indexOf("one"));
    EXPECT_LT(ids.indexOf("one"), ids.indexOf("notifications"));
    shell->moreMenu()->activate(QStringLiteral("one"));
    EXPECT_EQ(log.last(), "one row");

    // The status chip is the one of the source set last.
    two.chip = {QStringLiteral("Available"), QStringLiteral("success")};
    org.contributionsChanged();
    EXPECT_EQ(shell->statusText(), "Available");
    EXPECT_EQ(shell->statusTone(), "success");
    shell->pressStatus();
    EXPECT_EQ(log.last(), "two status");

    // A banner's button reaches the source that set it.
    Banner banner;
    banner.id = QStringLiteral("service");
    banner.actionText = QStringLiteral("Fix");
    banner.action = QStringLiteral("fix");
    // The banner remembers its source, so activation calls one's bannerAction with the banner id
    // and action.
    org.setBanner(one, banner);
    shell->banners()->activate(QStringLiteral("service"));
    EXPECT_EQ(log.last(), "one banner service fix");
    org.clearBanner(QStringLiteral("service"));
    EXPECT_FALSE(shell->banners()->find(QStringLiteral("service")));

    // The shell's state reaches the services.
    log.clear();
    shell->setWindowVisible(false);
    shell->setNetworkOnline(false);
    // Each change reaches the services in the order they were made, and all visibility notes come
    // before the network ones because the calls were made in that order.
    EXPECT_EQ(log, (QStringList{"one hidden", "two hidden", "one offline", "two offline"}));
    EXPECT_FALSE(org.networkOnline());
    EXPECT_FALSE(org.windowVisible());
    // Without the realtime channel a subscription hears nothing and can still be dropped.
    const auto unsubscribe = org.subscribe([](const QJsonValue &) {});
    unsubscribe();
}

TEST_F(OrganisationShellTest, ScreensOverlaysAndSheetsComeFromTheFeatures)
{
    // The component paths point into an empty directory; no file is created for them.
    QTemporaryDir components;
    const QUrl screen = QUrl::fromLocalFile(components.filePath(QStringLiteral("AboutScreen.qml")));
    const QUrl overlay = QUrl::fromLocalFile(components.filePath(QStringLiteral("Overlay.qml")));
    QObject owner;
    QObject &lentModel = *new QObject(&owner); // a model its feature owns
    ShellRegistry features;
    // A new model per call of the factory, carrying the route it was made for.
    features.addScreen({QStringLiteral("about"), screen,
                        [](const ScreenRequest &r) -> QObject * { return new TestScreenModel(r.route.toString()); }});
    // A root registered for the phone shell's contacts tab, which rootUrl("contacts") returns,
    // with a model the feature owns.
    features.addRoot({QStringLiteral("phone-contacts"), screen,
                      [&lentModel](const ScreenRequest &) -> QObject * { return &lentModel; }});
    features.addOverlay({overlay, [&lentModel](ShellContext &) -> QObject * { return &lentModel; }});
    // An overlay whose factory yields no model for this organisation; it is left out, so one
    // overlay remains.
    features.addOverlay({overlay, [](ShellContext &) -> QObject * { return nullptr; }});
    // Opening the sheet "device-help" shows the route "help-contact".
    features.addSheetRoute(QStringLiteral("device-help"), QStringLiteral("help-contact"));
    shell = mount(QStringLiteral("a"), {}, false, &features);

    EXPECT_EQ(shell->screenUrl(QStringLiteral("about")), screen);
    // A route with no registered screen gets an empty URL.
    EXPECT_EQ(shell->screenUrl(QStringLiteral("help")), QUrl()); // "Not available yet"
    EXPECT_EQ(shell->rootUrl(QStringLiteral("contacts")), screen);
    // With no root registered for More, the built-in menu screen is used.
    EXPECT_EQ(shell->rootUrl(QStringLiteral("more")), QUrl(QStringLiteral("qrc:/Velmora/Shell/qml/MoreScreen.qml")));

    // A screen's model belongs to its frame, once per route.
    QObject frame;
    // The model is made for the frame and parented to it.
    QObject *model = shell->screenModel(&frame, QStringLiteral("about"), {});
    ASSERT_TRUE(qobject_cast<TestScreenModel *>(model));
    EXPECT_EQ(model->parent(), &frame);
    // Asking again for the same route in the same frame returns the model already made.
    EXPECT_EQ(shell->screenModel(&frame, QStringLiteral("about"), {}), model);
    QPointer<QObject> old = model;
    // Moving the frame to a route with no screen returns null and detaches the old model, which is
    // then deleted later.
    EXPECT_EQ(shell->screenModel(&frame, QStringLiteral("help"), {}), nullptr);
    EXPECT_EQ(old->parent(), nullptr); // on its way out, once the screen that showed it is gone
    // Deferred deletes are run by hand, since no event loop runs here.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(old.isNull());
    // A root's model lent by its feature stays where it is; More's is the menu.
    EXPECT_EQ(shell->screenModel(&frame, {}, {}, QStringLiteral("contacts")), &lentModel);
    EXPECT_EQ(lentModel.parent(), &owner);
    EXPECT_EQ(shell->screenModel(&frame, {}, {}, QStringLiteral("more")), shell->moreMenu());

    // Overlays with a model for this organisation.
    ASSERT_EQ(shell->overlays().size(), 1);
    // Each overlay is an object carrying its component and model as properties.
    EXPECT_EQ(shell->overlays().first()->property("source").toUrl(), overlay);
    EXPECT_EQ(shell->overlays().first()->property("model").value<QObject *>(), &lentModel);

    shell->navigation()->openSheet(QStringLiteral("device-help"));
    EXPECT_EQ(shell->navigation()->topString(), "help-contact");
}

TEST(ShellRegistryTest, ReportsWhatIsWrong)
{
    QTemporaryDir dir;
    // The file is created empty, so the component check finds it; its content is never read.
    const QUrl present = QUrl::fromLocalFile(dir.filePath(QStringLiteral("Present.qml")));
    {
        QFile file(present.toLocalFile());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    // The factory yields nothing; only its presence is checked.
    const ScreenModelFactory model = [](const ScreenRequest &) -> QObject * { return nullptr; };
    struct Case
    {
        const char *name;
        std::function<void(ShellRegistry &)> add;
        const char *problem; // nullptr: none
    };
    const Case cases[] = {
        {"a screen for a route",
         [&](ShellRegistry &r) {
             r.addScreen({QStringLiteral("about"), present, model});
         },
         nullptr},
        {"a route id nobody defines",
         [&](ShellRegistry &r) {
             // An id close to "about" that no route defines.
             r.addScreen({QStringLiteral("abuot"), present, model});
         },
         "screen \"abuot\": no route has this id"},
        {"a route that shows no screen",
         [&](ShellRegistry &r) {
             // The route exists but is not one that shows a screen.
             r.addScreen({QStringLiteral("settings"), present, model});
         },
         "screen \"settings\": the route shows no screen in this program"},
        {"two screens for one route",
         [&](ShellRegistry &r) {
             r.addScreen({QStringLiteral("about"), present, model});
             r.addScreen({QStringLiteral("about"), present, model});
         },
         "screen \"about\": registered twice"},
        {"no view model",
         [&](ShellRegistry &r) {
             r.addScreen({QStringLiteral("about"), present, {}});
         },
         "screen \"about\": no view model"},
        {"a component not in the program",
         [&](ShellRegistry &r) {
             r.addScreen({QStringLiteral("about"), QUrl(QStringLiteral("qrc:/Nowhere/About.qml")), model});
         },
         "screen \"about\": its component qrc:/Nowhere/About.qml is not in the program"},
        {"a root without its component",
         [&](ShellRegistry &r) {
             // Gone.qml is never created, so this root's component is missing from disk.
             r.addRoot({QStringLiteral("today"), QUrl::fromLocalFile(dir.filePath("Gone.qml")), model});
         },
         "tab root \"today\": its component"},
        {"a sheet for an unknown route",
         [&](ShellRegistry &r) { r.addSheetRoute(QStringLiteral("x"), QStringLiteral("nowhere")); },
         "sheet \"x\": no route has the id \"nowhere\""},
        {"an overlay without a model",
         [&](ShellRegistry &r) {
             r.addOverlay({present, {}});
         },
         "no view model"},
        {"a route taken by another shape",
         [&](ShellRegistry &r) {
             // Defining "about" again with a parameter clashes with the existing definition.
             r.addRoute({QStringLiteral("about"), QStringLiteral("about"), {QStringLiteral("x")}});
         },
         "route \"about\" is already defined with another shape"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh registry each case, so only that case's problem is reported.
        ShellRegistry registry;
        c.add(registry);
        const QStringList problems = registry.problems();
        if (!c.problem) {
            EXPECT_TRUE(problems.isEmpty()) << problems.join(u'\n').toStdString();
            continue;
        }
        ASSERT_EQ(problems.size(), 1) << problems.join(u'\n').toStdString();
        // A prefix or a substring is enough, so short texts such as "no view model" match without
        // the full message.
        EXPECT_TRUE(problems.first().startsWith(QString::fromUtf8(c.problem))
                    || problems.first().contains(QString::fromUtf8(c.problem)))
            << problems.first().toStdString();
    }
}

#include "organisation_shell_test.moc"

// Times are shown in the zone the session context names, when it is one the computer knows.
TEST_F(OrganisationShellTest, TimesFollowTheSessionContextsTimeZone)
{
    struct Row
    {
        const char *context;
        QByteArray zone; // empty: the computer's
    };
    // A known IANA name is used as it is; an unknown name, null or a number falls back to the
    // computer's zone.
    const Row rows[] = {
        {R"({"org":{},"effectiveTimeZone":"America/Chicago"})", "America/Chicago"},
        {R"({"org":{},"effectiveTimeZone":"Mars/Olympus_Mons"})", {}},
        {R"({"org":{},"effectiveTimeZone":null})", {}},
        {R"({"org":{},"effectiveTimeZone":7})", {}},
    };
    for (const Row &row : rows) {
        // The shell, cache and answers are reset for each row, so each mount reads only that row's
        // context.
        shell.reset();
        cache.clear();
        net.routes.clear();
        answer("GET /api/v1/orgs/a/layout", 200, kCrmLayout);
        answer("GET /api/v1/orgs/a/session-context", 200, row.context);
        answer("GET /api/v1/orgs/a/me/app-prefs", 200, "{}");
        shell = mount();
        ASSERT_TRUE(settle([&] { return shell->sessionContextKnown(); })) << row.context;
        // An empty zone in the row stands for the system zone.
        const QTimeZone expected = row.zone.isEmpty() ? QTimeZone::systemTimeZone() : QTimeZone(row.zone);
        EXPECT_EQ(shell->timeZone(), expected) << row.context;
    }
}
