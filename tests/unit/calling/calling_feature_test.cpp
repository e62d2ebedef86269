// Calling in the organisation shell, on virtual time over scripted answers: the connection banner
// and presence rules, what the feature shows without a calling service, the More rows and the
// status chip, phone links and the emergency question, the update-required restriction, and the
// organisation switch and sign-out waiting for the service to stop.
#include "calling_feature.h"
#include "emergency_dial_sheet_model.h"
#include "softphone_provider.h"

#include "clock.h"
#include "local_store.h"
#include "organisation_scope.h"
#include "organisation_shell.h"
#include "query_cache.h"
#include "store_file.h"

#include <QtCore/QJsonDocument>
#include <QtCore/QTemporaryDir>
#include <gtest/gtest.h>

#include "route_transport.h"
#include "test_support.h"

using namespace vl::calling;
using vl::base::ManualClock;
using vl::shell::Banner;
using vl::shell::OrganisationShell;

namespace {

// The rows pin the priority among the inputs. A desk phone (companion) or a call up hides the
// banner whatever the engine says. A lost network outranks the engine status, so even an Online
// engine shows "You’re offline". With the network up, Connecting gets an info tone and no action,
// while Offline and Error share one "Not connected" warning.
TEST(CallingRules, ConnectionBanner)
{
    struct Case
    {
        const char *name;
        EngineStatus status;
        bool networkOnline;
        bool companion;
        bool callUp;
        const char *title; // nullptr: no banner
        const char *message;
        const char *actionText;
        const char *tone;
    };
    const Case cases[] = {
        {"desk phone", EngineStatus::Offline, false, true, false, nullptr, "", "", ""},
        {"call up", EngineStatus::Offline, false, false, true, nullptr, "", "", ""},
        {"online", EngineStatus::Online, true, false, false, nullptr, "", "", ""},
        {"no network", EngineStatus::Online, false, false, false, "You’re offline", "Showing saved info", "",
         "warning"},
        {"no network while connecting", EngineStatus::Connecting, false, false, false, "You’re offline",
         "Showing saved info", "", "warning"},
        {"connecting", EngineStatus::Connecting, true, false, false, "Connecting…",
         "Calls ring here once you’re connected", "", "info"},
        {"offline", EngineStatus::Offline, true, false, false, "Not connected", "Calls won’t ring here", "Go online",
         "warning"},
        {"error", EngineStatus::Error, true, false, false, "Not connected", "Calls won’t ring here", "Go online",
         "warning"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<Banner> b = connectionBanner(c.status, c.networkOnline, c.companion, c.callUp);
        // A row whose title is nullptr expects no banner at all, and its remaining strings are
        // never read.
        ASSERT_EQ(b.has_value(), c.title != nullptr);
        if (!b)
            continue;
        // Every banner this produces carries the same id "offline". The fixture tests below look
        // it up by that id.
        EXPECT_EQ(b->id, "offline");
        EXPECT_EQ(b->title, QString::fromUtf8(c.title));
        EXPECT_EQ(b->message, QString::fromUtf8(c.message));
        EXPECT_EQ(b->actionText, QString::fromUtf8(c.actionText));
        // The action id is "go-online" exactly when there is action text. In the table that is
        // only the Offline and Error rows.
        EXPECT_EQ(b->action, b->actionText.isEmpty() ? QString() : QStringLiteral("go-online"));
        EXPECT_EQ(b->tone, QString::fromUtf8(c.tone));
        EXPECT_FALSE(b->closable);
    }
}

// presenceText answers "Desk phone" whenever companion is set. statusSubtitle does so only for
// Online and otherwise keeps the engine's word, with Error reading "Offline". A queue count
// follows a middle dot, singular for 1 and absent for 0.
TEST(CallingRules, PresenceAndStatusRow)
{
    struct Case
    {
        EngineStatus status;
        bool companion;
        int queues;
        const char *presence;
        const char *subtitle;
    };
    const Case cases[] = {
        {EngineStatus::Online, false, 0, "Available", "Available"},
        {EngineStatus::Online, false, 1, "Available", "Available · 1 queue"},
        {EngineStatus::Online, false, 3, "Available", "Available · 3 queues"},
        {EngineStatus::Online, true, 0, "Desk phone", "Desk phone"},
        {EngineStatus::Connecting, false, 0, "Connecting…", "Connecting…"},
        {EngineStatus::Connecting, true, 2, "Desk phone", "Connecting… · 2 queues"},
        {EngineStatus::Offline, false, 0, "Offline", "Offline"},
        {EngineStatus::Error, true, 0, "Desk phone", "Offline"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.subtitle);
        EXPECT_EQ(presenceText(c.status, c.companion), QString::fromUtf8(c.presence));
        EXPECT_EQ(statusSubtitle(c.status, c.companion, c.queues), QString::fromUtf8(c.subtitle));
    }
}

// Each test gets its own temporary store, virtual clock, query cache, scripted transport and a
// registry with the calling feature in it. The shell is built only when a test calls mount.
class CallingFeatureTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Text request state is class-wide, so it is reset or one test would leak into the next.
        OrganisationShell::resetTextRequestForTesting();
        store = std::make_unique<vl::core::LocalStore>(dir.path(), clock);
        // The feature goes into the registry before any mount, because mount hands this registry
        // to the shell.
        registerCallingFeature(features);
    }
    void TearDown() override
    {
        // The shell is destroyed before waiting out the cache. Each poll advances virtual time by
        // 500 ms.
        shell.reset();
        // Requests still on their way would land in the next test's transport.
        settle([&] {
            // An empty prefix covers every key in the cache, so any query still fetching keeps the
            // wait going.
            for (const vl::core::QueryKey &k : cache.keysUnder({}))
                if (cache.snapshot(k).fetching)
                    return false;
            return true;
        });
        // Store files are closed here, before the temporary directory is removed along with the
        // fixture.
        vl::core::StoreFile::closeAll();
    }
    // The scope is organisation "a" on an address nothing answers at, with token "t". The tests
    // show the calling provider exists only when withExtension is set.
    std::unique_ptr<OrganisationShell> mount(bool withExtension)
    {
        auto scope = std::make_shared<vl::core::OrganisationScope>(vl::core::OrganisationScope::Config{
            QStringLiteral("http://127.0.0.1:1"),
            QStringLiteral("a"),
            QStringLiteral("Alpha Dental"),
            [] { return QStringLiteral("t"); },
            &net,
            QStringLiteral("install"),
            {},
            {}});
        if (withExtension)
            scope->setExtension({QStringLiteral("7"), QStringLiteral("107"), QStringLiteral("Ada"), {}},
                                {{QStringLiteral("pn-1"), QStringLiteral("+15550100"), {}, true}});
        // Two organisations are listed so the test can switch to "b". The two callbacks record, at
        // the moment the shell calls them on a switch or sign-out, whether the calling service had
        // already stopped.
        OrganisationShell::Deps deps{cache,
                                     *store,
                                     clock,
                                     scope,
                                     {{"a", "Alpha Dental"}, {"b", "Beta Realty"}},
                                     QStringLiteral("http://127.0.0.1:1"),
                                     QStringLiteral("https://app.velmora.test"),
                                     QStringLiteral("ada@velmora.test"),
                                     QStringLiteral("1.1.5"),
                                     {},
                                     [this](const QString &) { stoppedFirst << calling()->stopped(); },
                                     [this] { stoppedFirst << calling()->stopped(); },
                                     {},
                                     false};
        // The shell keeps a pointer to this registry. features is declared before shell, so it is
        // destroyed after it.
        deps.features = &features;
        return std::make_unique<OrganisationShell>(std::move(deps));
    }
    // This dereferences shell, so it is valid only after mount.
    CallingFeature *calling() const { return shell->service<CallingFeature>(); }
    // Virtual time moves 500 ms before each check, so timers in the code under test fire while
    // waitFor keeps polling.
    bool settle(const std::function<bool()> &pred)
    {
        return vl::test::waitFor([&] {
            clock.advance(500);
            return pred();
        });
    }
    // Ids come back in menu order, which the relative-order checks below depend on.
    QStringList rowIds() const
    {
        QStringList ids;
        for (const auto &row : shell->moreMenu()->rows())
            ids << row.rowId;
        return ids;
    }

    // dir is declared first so it outlives the store and the shell that use files in it.
    QTemporaryDir dir;
    ManualClock clock;
    vl::core::QueryCache cache{clock};
    vl::test::RouteTransport net{true};
    std::unique_ptr<vl::core::LocalStore> store;
    vl::shell::ShellRegistry features;
    std::unique_ptr<OrganisationShell> shell;
    QList<bool> stoppedFirst; // at each switch or sign-out: had the calling service stopped?
};

} // namespace

// Without an extension there is no service, but the banner, the chip and the rows are there.
TEST_F(CallingFeatureTest, WithoutAServiceTheBannerAndRowsStillShow)
{
    shell = mount(false);
    ASSERT_TRUE(calling());
    // The feature is registered and reachable, but with no extension there is no provider.
    EXPECT_FALSE(calling()->provider());
    const auto offline = shell->banners()->find(QStringLiteral("offline"));
    ASSERT_TRUE(offline);
    EXPECT_EQ(offline->title, "Not connected");
    EXPECT_EQ(offline->actionText, "Go online");
    shell->banners()->activate(QStringLiteral("offline")); // nothing to bring online: nothing happens
    EXPECT_EQ(shell->statusText(), "Offline");
    EXPECT_EQ(shell->statusTone(), "");

    // The network goes: the banner says so; companion mode takes it away.
    shell->setNetworkOnline(false);
    // Same precedence as the table: no network wins over the engine's Offline.
    EXPECT_EQ(shell->banners()->find(QStringLiteral("offline"))->title, "You’re offline");
    calling()->setCompanion(true);
    EXPECT_FALSE(shell->banners()->find(QStringLiteral("offline")));
    EXPECT_EQ(shell->statusText(), "Desk phone");
    // The take-calls-on subtitle follows companion mode, reading "This computer" again once it is
    // off.
    EXPECT_EQ(shell->moreMenu()->row(QStringLiteral("take-calls-on"))->subtitle, "My desk phone");
    calling()->setCompanion(false);
    shell->setNetworkOnline(true);
    // A call up hides it too.
    shell->navigation()->setCallUp(true);
    EXPECT_FALSE(shell->banners()->find(QStringLiteral("offline")));
    shell->navigation()->setCallUp(false);
    // With the network back and no call up, the engine's Offline shows again.
    EXPECT_EQ(shell->banners()->find(QStringLiteral("offline"))->title, "Not connected");

    // Its rows in "Your phone" and "This device", between the shell's own.
    const QStringList ids = rowIds();
    for (const char *id : {"status", "caller-id", "ready-check", "take-calls-on"})
        EXPECT_TRUE(ids.contains(QLatin1String(id))) << id;
    EXPECT_LT(ids.indexOf("status"), ids.indexOf("caller-id"));
    EXPECT_LT(ids.indexOf("caller-id"), ids.indexOf("ready-check"));
    // take-calls-on sits after the shell's notifications row and before tray-shortcuts.
    EXPECT_LT(ids.indexOf("notifications"), ids.indexOf("take-calls-on"));
    EXPECT_LT(ids.indexOf("take-calls-on"), ids.indexOf("tray-shortcuts"));
    EXPECT_EQ(shell->moreMenu()->row(QStringLiteral("status"))->subtitle, "Offline");
    EXPECT_EQ(shell->moreMenu()->row(QStringLiteral("take-calls-on"))->subtitle, "This computer");
    // Activating the row pushes a "ready-check" route rather than acting in place.
    shell->moreMenu()->activate(QStringLiteral("ready-check"));
    EXPECT_EQ(shell->navigation()->topString(), "ready-check");

    // The emergency question lies over the shell; a link without a service is dropped.
    ASSERT_EQ(shell->overlays().size(), 1);
    EXPECT_EQ(shell->overlays().first()->property("model").value<QObject *>(), calling()->emergencyDial());
    // Even an emergency number opens nothing here; the next test shows the same link opening the
    // question once a provider exists.
    calling()->telLinkClicked(QStringLiteral("tel:911"));
    EXPECT_FALSE(calling()->emergencyDial()->isOpen());
}

TEST_F(CallingFeatureTest, TheServiceFollowsLinksAndTheRestriction)
{
    shell = mount(true);
    ASSERT_TRUE(calling());
    SoftphoneProvider *provider = calling()->provider();
    ASSERT_TRUE(provider);
    // Extension "7" and the caller id below both come from what mount put on the scope.
    EXPECT_EQ(provider->extension().id, "7");
    EXPECT_EQ(shell->statusText(), "Offline"); // not online by itself
    EXPECT_EQ(shell->moreMenu()->row(QStringLiteral("caller-id"))->subtitle, "+15550100");

    // An emergency number from a link asks first; blanks around a link are dropped, a blank link
    // is nothing.
    calling()->telLinkClicked(QStringLiteral("   "));
    EXPECT_FALSE(calling()->emergencyDial()->isOpen());
    // Blanks are trimmed and the tel: scheme removed, leaving "911" as the number asked about.
    calling()->telLinkClicked(QStringLiteral("  tel:911 "));
    EXPECT_TRUE(calling()->emergencyDial()->isOpen());
    EXPECT_EQ(calling()->emergencyDial()->number(), "911");

    // While an update is required calling is restricted to emergency numbers.
    calling()->setUpdateRequired(true);
    // The restriction follows the flag both ways, clearing to an empty string.
    EXPECT_EQ(provider->callingRestriction(), SoftphoneProvider::kUpdateRequired);
    calling()->setUpdateRequired(false);
    EXPECT_EQ(provider->callingRestriction(), QString());

    // The stop answers the open question "no".
    bool stopped = false;
    auto task = [](OrganisationShell *s, bool *done) -> QCoro::Task<> {
        co_await s->shutdown();
        *done = true;
    }(shell.get(), &stopped);
    // Virtual time is driven until the shutdown coroutine resumes past its await and sets stopped.
    ASSERT_TRUE(settle([&] { return stopped; }));
    EXPECT_FALSE(calling()->emergencyDial()->isOpen());
    EXPECT_TRUE(calling()->stopped());
}

TEST_F(CallingFeatureTest, SwitchAndSignOutGoOnlyOnceTheCallingServiceStopped)
{
    // The transport records requests as method plus path, here organisation "a" and extension "7".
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
    // Each case clears the recorders and mounts a fresh shell. Reassigning shell destroys the
    // previous one.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        stoppedFirst.clear();
        net.asked.clear();
        net.bodies.clear();
        shell = mount(true);
        ASSERT_TRUE(calling()->provider());
        EXPECT_EQ(calling()->status(), EngineStatus::Offline); // not online by itself
        c.leave(*shell);
        // This waits until the shell has called the switch or sign-out callback.
        ASSERT_TRUE(settle([&] { return !stoppedFirst.isEmpty(); }));
        // The callback ran exactly once, and the service had stopped before it.
        EXPECT_EQ(stoppedFirst, QList<bool>{true});
        EXPECT_FALSE(calling()->provider()->heartbeatRunning());
        // The service said so: presence "not connected".
        ASSERT_TRUE(settle([&] { return net.count(presence) == 1; }));
        // bodies is indexed like asked, so this reads the body of the first presence request.
        const qsizetype at = net.asked.indexOf(presence);
        EXPECT_EQ(QJsonDocument::fromJson(net.bodies.at(at)).object().value(QStringLiteral("connected")),
                  QJsonValue(false));
        // Phone links are dropped afterwards.
        calling()->telLinkClicked(QStringLiteral("+15550100"));
        // An always-true predicate moves the clock one 500 ms step, giving any request the link
        // might start a chance to go out.
        settle([] { return true; });
        EXPECT_EQ(net.count(presence), 1);
    }
}
