// Refresh bindings, the holding refresh, the catalogue and the catch-up counter on virtual time.
#include "catch_up.h"
#include "event_catalogue.h"
#include "live_cache_sync.h"
#include "refresh_binding.h"

#include <gtest/gtest.h>

#include <QtCore/QJsonObject>

#include <algorithm>
#include <map>

using namespace vl::core;
using namespace vl::realtime;

namespace {

// Organisation slug used in every organisation key in these tests.
const QString kSlug = QStringLiteral("acme");

// Hands events to whoever subscribed, as the hub does.
struct Feed
{
    // Keyed by subscription id, so each unsubscribe erases only its own listener.
    std::map<int, RealtimeListener> listeners;
    int next = 0;
    SubscribeFn subscriber()
    {
        return [this](RealtimeListener l) -> Unsubscribe {
            const int id = next++;
            listeners[id] = std::move(l);
            return [this, id] { listeners.erase(id); };
        };
    }
    // "type" is inserted last, so the type argument overrides any type in fields.
    void send(const QString &type, QJsonObject fields = {})
    {
        fields.insert("type", type);
        // Iterating a copy lets a listener unsubscribe during delivery without invalidating the
        // loop.
        const auto copy = listeners;
        for (const auto &[id, l] : copy)
            l(fields);
    }
};

// A cache whose active queries count their fetches.
struct Cached
{
    vl::base::ManualClock clock;
    QueryCache cache{clock};
    std::map<QueryKey, int> fetches;

    // Observes the key, making its query active, and fetches it once, so every watched key starts
    // at one fetch.
    void watch(const QueryKey &key)
    {
        QueryFn fn = [this, key]() -> QCoro::Task<QueryResult> {
            ++fetches[key];
            co_return QueryResult::success(QJsonObject{});
        };
        QueryOptions options;
        options.staleTimeMs = -1;
        cache.observe(key, fn, options);
        cache.fetch(key, fn, options);
    }
    // Subtracts watch's initial fetch, so 0 means no event-driven refetch.
    int refetches(const QueryKey &key) { return fetches[key] - 1; }
};

// Organisation keys start with "crm" and the slug: crm({"today"}) is {"crm", "acme", "today"}.
QueryKey crm(QStringList rest)
{
    return QStringList{"crm", kSlug} + rest;
}

TEST(RefreshBinding, ABurstInsideTheFoldIsOneRefetchPerKey)
{
    Cached c;
    Feed feed;
    c.watch(crm({"today"}));
    c.watch(crm({"inbox", "list", "all"}));
    QStringList seen;
    // Keys act as prefixes, so crm({"inbox"}) also covers the watched inbox list. The second
    // option is onEvent, and true starts the binding enabled.
    RefreshBinding binding(feed.subscriber(), c.cache, {"lead.new", "ticket.created"}, {crm({"today"}), crm({"inbox"})},
                           {{}, [&](const QJsonObject &e) { seen << e["type"].toString(); }, true});

    // 50 rounds of 5 ms span 250 ms, all within the 300 ms fold opened by the first event.
    for (int i = 0; i < 50; ++i) {
        feed.send("lead.new");
        feed.send("ticket.created");
        feed.send("lead.stage_changed"); // not in the list
        c.clock.advance(5);
    }
    // 50 rounds times two listed types gives 100; lead.stage_changed is ignored.
    EXPECT_EQ(seen.size(), 100) << "onEvent runs at once for every accepted event";
    EXPECT_EQ(c.refetches(crm({"today"})), 0) << "nothing before the fold ends";
    // The remaining 50 ms reach 300 ms after the first event and close the fold; each key
    // refetches once for the whole burst.
    c.clock.advance(300 - 250);
    EXPECT_EQ(c.refetches(crm({"today"})), 1);
    EXPECT_EQ(c.refetches(crm({"inbox", "list", "all"})), 1);

    // The new fold is timed from this event: 299 ms is not enough, and the 300th millisecond
    // refetches.
    feed.send("lead.new");
    c.clock.advance(299);
    EXPECT_EQ(c.refetches(crm({"today"})), 1);
    c.clock.advance(1);
    EXPECT_EQ(c.refetches(crm({"today"})), 2) << "a later event opens a new fold";
}

TEST(RefreshBinding, FilterEnabledAndChangedListsAreHonoured)
{
    Cached c;
    Feed feed;
    c.watch(crm({"timeline2", "contact", "7"}));
    c.watch(crm({"timeline2", "contact", "8"}));
    int events = 0;
    // The filter accepts only recordId "7", and false leaves the binding disabled at construction.
    RefreshBinding binding(feed.subscriber(), c.cache, {"task.created"}, {crm({"timeline2", "contact", "7"})},
                           {[](const QJsonObject &e) { return e["recordId"] == "7"; },
                            [&](const QJsonObject &) { ++events; }, false});
    // A disabled binding holds no subscription on the feed.
    EXPECT_TRUE(feed.listeners.empty()) << "disabled: not subscribed";
    binding.setEnabled(true);

    feed.send("task.created", {{"recordId", "8"}});
    c.clock.advance(300);
    // A rejected event neither reaches onEvent nor schedules a refetch.
    EXPECT_EQ(events, 0) << "the filter runs before onEvent";
    EXPECT_EQ(c.refetches(crm({"timeline2", "contact", "7"})), 0);

    // The new keys and the cleared filter apply from the next event on.
    binding.setKeys({crm({"timeline2", "contact", "8"})});
    binding.setFilter({});
    feed.send("task.created", {{"recordId", "8"}});
    c.clock.advance(300);
    EXPECT_EQ(events, 1);
    EXPECT_EQ(c.refetches(crm({"timeline2", "contact", "8"})), 1) << "the latest keys are used";
    EXPECT_EQ(c.refetches(crm({"timeline2", "contact", "7"})), 0);

    // Disabling removes the subscription again.
    binding.setEnabled(false);
    EXPECT_TRUE(feed.listeners.empty());
}

TEST(HoldingRefresh, AHoldingListIsLeftAloneWhileTheRestOfTheInboxRefreshes)
{
    Cached c;
    Feed feed;
    const QueryKey list = crm({"inbox", "list", "all"});
    const QueryKey counts = crm({"inbox", "counts"});
    const QueryKey conversation = crm({"inbox", "conversation", "c1"});
    for (const QueryKey &k : {list, counts, conversation})
        c.watch(k);
    bool holding = true;
    int held = 0;
    // The first callback reports whether the inbox list is being held; the second runs for a fold
    // that skipped the list.
    HoldingRefresh refresh(feed.subscriber(), c.cache, c.clock, kSlug, {"message.received"},
                           {[&] { return holding; }, [&] { ++held; }});

    for (int i = 0; i < 10; ++i)
        feed.send("message.received");
    // Ten events fold into one refresh: counts and conversation refetch, the list is skipped, and
    // held runs once.
    c.clock.advance(300);
    EXPECT_EQ(held, 1);
    EXPECT_EQ(c.refetches(list), 0) << "the list does not move under the user";
    EXPECT_EQ(c.refetches(counts), 1);
    EXPECT_EQ(c.refetches(conversation), 1);

    // Once nothing holds it, the next fold refreshes the list as well and held is not called.
    holding = false;
    feed.send("message.received");
    c.clock.advance(300);
    EXPECT_EQ(held, 1);
    EXPECT_EQ(c.refetches(list), 1);
    EXPECT_EQ(c.refetches(counts), 2);
}

TEST(EventCatalogue, EveryTypeHasOneRowAndKnownFamilies)
{
    QSet<QString> types;
    // Each type must belong to exactly one row, and catalogueRow must return that same row's
    // address.
    for (const EventRow *row : eventCatalogue()) {
        for (const char *type : row->types) {
            EXPECT_FALSE(types.contains(QString::fromLatin1(type))) << type << " is in two rows";
            types.insert(QString::fromLatin1(type));
            EXPECT_EQ(catalogueRow(QString::fromLatin1(type)), row);
        }
    }
    // A lower bound rather than an exact count, so adding rows keeps this passing.
    EXPECT_GE(types.size(), 32) << "every event type that touches the organisation's cache";
    EXPECT_EQ(catalogueRow("no.such.event"), nullptr);
    // Phone family keys are built from the extension alone: PhoneRecents for "201" is {"recents",
    // "201"}, with no slug.
    EXPECT_EQ(familyKey(Family::PhoneRecents, {kSlug, "201"}), QStringList({"recents", "201"}));
}

// A feature's rows join the catalogue once; rows naming a type that already has a row are refused.
TEST(EventCatalogue, FeaturesAddTheirOwnRows)
{
    // Static storage, because catalogueRow afterwards returns pointers into these arrays, as the
    // address comparison below relies on.
    static constexpr const char *kOwn[] = {"test.own_event"};
    static constexpr const char *kTaken[] = {"call.hangup", "test.other_event"};
    static const EventRow ownRows[] = {{kOwn, {}, "field"}};
    static const EventRow takenRows[] = {{kTaken, {}, ""}};
    const EventRow *hangup = catalogueRow("call.hangup");
    ASSERT_NE(hangup, nullptr);

    EXPECT_TRUE(addCatalogueRows(ownRows));
    // Adding the same rows again still succeeds and does not duplicate them, as the count below
    // checks.
    EXPECT_TRUE(addCatalogueRows(ownRows)); // again: nothing changes
    EXPECT_EQ(catalogueRow("test.own_event"), &ownRows[0]);
    const std::vector<const EventRow *> rows = eventCatalogue();
    EXPECT_EQ(std::count(rows.begin(), rows.end(), &ownRows[0]), 1);

    // One taken type refuses the whole set: test.other_event, though free, is not added, and
    // call.hangup keeps its row.
    EXPECT_FALSE(addCatalogueRows(takenRows));
    EXPECT_EQ(catalogueRow("call.hangup"), hangup);
    EXPECT_EQ(catalogueRow("test.other_event"), nullptr);
}

struct SyncFixture : ::testing::Test
{
    Cached c;
    Feed feed;
    // Scope is the slug plus extension "201", from which the phone family keys are built.
    LiveCacheSync sync{feed.subscriber(), c.cache, c.clock, {kSlug, "201"}};
};

TEST_F(SyncFixture, EventsRefreshWhatTheCatalogueNames)
{
    const QueryKey today = crm({"today"});
    const QueryKey counts = crm({"inbox", "counts"});
    const QueryKey catalogLayout = crm({"catalog", "layout"});
    const QueryKey fields = crm({"catalog", "fields"});
    const QueryKey recents{"recents", "201"};
    const QueryKey threads{"threads", "201"};
    for (const QueryKey &k : {today, counts, catalogLayout, fields, recents, threads})
        c.watch(k);

    struct Case
    {
        QString type;
        std::map<QueryKey, int> now;   // refetches at once
        std::map<QueryKey, int> after; // refetches once the fold ended (cumulative)
    };
    // Deltas are measured from the snapshot taken before each send, so "after" includes the "now"
    // refetches.
    const Case cases[] = {
        {"call.hangup",
         {{recents, 1}, {counts, 1}, {today, 0}},
         {{recents, 1}, {counts, 2}, {today, 0}}}, // counts: at once, then with the inbox
        {"lead.new", {{today, 0}}, {{today, 1}, {counts, 0}}},
        {"message.received", {{threads, 1}, {counts, 1}, {today, 0}}, {{threads, 1}, {today, 1}}},
        {"org.layout_changed", {{catalogLayout, 1}, {counts, 1}, {fields, 0}}, {{catalogLayout, 2}, {fields, 1}}},
        {"extension.presence", {}, {}},
        {"something.new", {}, {}},
    };
    int layoutChanged = 0;
    QObject::connect(&sync, &LiveCacheSync::layoutChanged, [&] { ++layoutChanged; });
    for (const Case &k : cases) {
        std::map<QueryKey, int> before = c.fetches;
        feed.send(k.type);
        for (const auto &[key, n] : k.now)
            EXPECT_EQ(c.fetches[key] - before[key], n)
                << k.type.toStdString() << " at once: " << key.join('/').toStdString();
        // 300 ms closes any fold this event opened, so the next case starts fresh.
        c.clock.advance(300);
        for (const auto &[key, n] : k.after)
            EXPECT_EQ(c.fetches[key] - before[key], n)
                << k.type.toStdString() << " after: " << key.join('/').toStdString();
    }
    // Across all cases, only org.layout_changed emits layoutChanged.
    EXPECT_EQ(layoutChanged, 1);
}

TEST_F(SyncFixture, ThreadsRefreshOnlyForTheirPeerUnlessEveryThreadIsMeant)
{
    // Thread keys end with the peer's number, which sms.updated events must match.
    const QueryKey alice = crm({"inbox", "sms-thread", "p1", "+15550000001"});
    const QueryKey bob = crm({"inbox", "sms-thread", "p1", "+15550000002"});
    c.watch(alice);
    c.watch(bob);

    // Unwatched peers, a non-string peer and a missing peer all refresh no thread.
    feed.send("sms.updated", {{"peerE164", "+15550000009"}});
    feed.send("sms.updated", {{"peerE164", "+15550000008"}});
    feed.send("sms.updated", {{"peerE164", 5}});
    feed.send("sms.updated");
    c.clock.advance(300);
    EXPECT_EQ(c.refetches(alice), 0);
    EXPECT_EQ(c.refetches(bob), 0);

    feed.send("sms.updated", {{"peerE164", "+15550000002"}});
    c.clock.advance(300);
    EXPECT_EQ(c.refetches(alice), 0);
    EXPECT_EQ(c.refetches(bob), 1);

    // message.received refreshes every thread whatever its peer.
    feed.send("message.received");
    c.clock.advance(300);
    EXPECT_EQ(c.refetches(alice), 1);
    EXPECT_EQ(c.refetches(bob), 2);
}

TEST_F(SyncFixture, WithoutAnExtensionThePhoneFamiliesAreLeftAlone)
{
    // With an empty extension, the phone family key would be {"recents", ""}, which the sync
    // leaves untouched.
    sync.setScope({kSlug, {}});
    c.watch({"recents", ""});
    feed.send("call.answered");
    EXPECT_EQ(c.refetches({"recents", ""}), 0);
}

TEST(CatchUp, HiddenMoreThanAMinuteOrComingOnlineRefreshesTheOrganisation)
{
    Cached c;
    Feed feed;
    c.watch(crm({"today"}));
    c.watch({"recents", "201"});
    LiveCacheSync sync(feed.subscriber(), c.cache, c.clock, {kSlug, "201"});
    // CatchUp times hidden periods on the same virtual clock.
    CatchUp catchUp(c.clock);
    sync.watchCatchUp(catchUp);

    catchUp.hidden();
    // 59 s hidden is under a minute, so there is no new epoch and no refresh.
    c.clock.advance(59'000);
    catchUp.shown();
    EXPECT_EQ(catchUp.reconnectEpoch(), 0);
    EXPECT_EQ(c.refetches(crm({"today"})), 0);

    catchUp.hidden();
    c.clock.advance(30'000);
    // A repeated hidden keeps the first moment: 30 s + 31 s = 61 s, over the minute.
    catchUp.hidden(); // still hidden: the first moment counts
    c.clock.advance(31'000);
    catchUp.shown();
    // The epoch rises by one, and only the organisation family refetches.
    EXPECT_EQ(catchUp.reconnectEpoch(), 1);
    EXPECT_EQ(c.refetches(crm({"today"})), 1);
    EXPECT_EQ(c.refetches({"recents", "201"}), 0) << "outside the organisation family";

    // Being shown without first being hidden changes nothing.
    catchUp.shown(); // shown without having been hidden
    EXPECT_EQ(catchUp.reconnectEpoch(), 1);
    // Coming online raises the epoch without any hidden period and refreshes the organisation
    // again.
    catchUp.online();
    EXPECT_EQ(catchUp.reconnectEpoch(), 2);
    EXPECT_EQ(c.refetches(crm({"today"})), 2);
}

} // namespace
