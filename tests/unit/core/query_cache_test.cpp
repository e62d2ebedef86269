/*
 * Pins the query cache's rules on a manual clock: how long data stays fresh, the single retry
 * after a failure, shared running fetches, prefix invalidation, debounced refreshes, patches with
 * commit and rollback, removal by prefix, and collection of unobserved entries. Backend plays the
 * service side of one key. Each call is counted, and the answer comes from a script, from the call
 * count, or from a gate that the test settles later through release. Query objects register as
 * observers of a key. Being observed decides whether invalidation refetches at once and whether an
 * entry survives collection. fetchNow only suits fetches that finish synchronously, so tests with
 * held backends call cache.fetch or build a Query directly.
 */
#include "http.h"
#include "query.h"
#include "query_cache.h"

#include <QCoro/QCoroTask>
#include <gtest/gtest.h>

#include <QtCore/QJsonArray>
#include <QtCore/QJsonObject>

#include <deque>

using namespace vl::core;

namespace {

// The service side of a key: answers from a script, or holds the answer until the test releases it.
struct Backend
{
    // Counts every invocation of the fetch function, including held ones, so tests can check how
    // many requests the cache actually started.
    int calls = 0;
    std::deque<QueryResult> script;
    bool hold = false;
    // Each held call waits on its own gate, and release settles the gates oldest first, so
    // releases answer calls in the order they were made.
    std::deque<vl::base::SharedOutcome<QueryResult>> held;

    QueryFn fn()
    {
        // The lambda captures this, so every fetch made from it must finish or be dropped while
        // the Backend is alive; each test keeps its Backend for its whole body.
        return [this]() -> QCoro::Task<QueryResult> {
            ++calls;
            if (hold) {
                vl::base::SharedOutcome<QueryResult> gate;
                held.push_back(gate);
                co_return co_await gate;
            }
            // With an empty script the answer is the call count: the first call yields 1 and the
            // second yields 2. Freshness tests tell a cached answer from a new one this way.
            if (script.empty())
                co_return QueryResult::success(QJsonValue(calls));
            QueryResult next = script.front();
            script.pop_front();
            co_return next;
        };
    }

    void release(QueryResult result)
    {
        // ASSERT in a void helper only returns from release; the test goes on, with the failure
        // recorded.
        ASSERT_FALSE(held.empty());
        auto gate = held.front();
        held.pop_front();
        gate.settle(std::move(result));
    }
};

QueryResult ok(QJsonValue v)
{
    return QueryResult::success(std::move(v));
}

QueryResult fail(int status, const char *message)
{
    return QueryResult::failure(QueryError{status, {}, QString::fromLatin1(message)});
}

// Keys are segment lists. The first three share the first two segments, and the two inbox keys
// also share the third. kOtherOrgInbox differs in the second segment, so prefix operations on the
// first organisation must leave it alone.
const QueryKey kInboxList{"crm", "acme", "inbox", "list"};
const QueryKey kInboxCounts{"crm", "acme", "inbox", "counts"};
const QueryKey kToday{"crm", "acme", "today"};
const QueryKey kOtherOrgInbox{"crm", "other", "inbox"};

class QueryCacheTest : public ::testing::Test
{
protected:
    // Virtual time starts at 1,000,000 ms. Advancing the clock is what fires the cache's timers,
    // so retries, debounces and collection run without real waiting.
    vl::base::ManualClock clock{1'000'000};
    // Declared after clock so that it is built after the clock and destroyed before it.
    QueryCache cache{clock};

    // Runs a fetch to completion when it answers at once.
    QueryResult fetchNow(const QueryKey &key, Backend &backend, QueryOptions options = {})
    {
        std::optional<QueryResult> out;
        // then runs its continuation at once only if the task has already completed; otherwise out
        // stays empty and the EXPECT below reports it.
        cache.fetch(key, backend.fn(), options).then([&](QueryResult r) { out = std::move(r); });
        EXPECT_TRUE(out.has_value()) << "fetch did not finish at once";
        // value_or returns an empty result after a reported failure instead of throwing, so the
        // test can go on.
        return out.value_or(QueryResult{});
    }
};

} // namespace

TEST_F(QueryCacheTest, DataStaysFreshForThirtySecondsThenIsFetchedAgain)
{
    Backend backend;
    // Worked example: the first fetch yields 1. At 29,999 ms it is still served from the cache
    // with one call. At 30,000 ms it is stale, a fetch yields 2, and updatedAt moves to the new
    // time.
    EXPECT_EQ(fetchNow(kToday, backend).value, QJsonValue(1));
    clock.advance(29'999);
    EXPECT_EQ(fetchNow(kToday, backend).value, QJsonValue(1));
    EXPECT_EQ(backend.calls, 1);
    EXPECT_FALSE(cache.snapshot(kToday).stale);
    // The boundary sits exactly at 30,000 ms of age: one millisecond earlier the entry was fresh.
    clock.advance(1);
    EXPECT_TRUE(cache.snapshot(kToday).stale);
    EXPECT_EQ(fetchNow(kToday, backend).value, QJsonValue(2));
    EXPECT_EQ(backend.calls, 2);
    EXPECT_EQ(cache.snapshot(kToday).updatedAt, clock.now());
}

TEST_F(QueryCacheTest, AQueryCanKeepItsDataFreshLonger)
{
    Backend backend;
    QueryOptions tenMinutes;
    tenMinutes.staleTimeMs = 600'000;
    // Constructing the Query fetches at once (call 1) with a 600,000 ms window. At 599,000 ms a
    // fetch with the same options still hits the cache. At 600,000 ms it calls again.
    Query onScreen(cache, kToday, backend.fn(), tenMinutes);
    clock.advance(599'000);
    fetchNow(kToday, backend, tenMinutes);
    EXPECT_EQ(backend.calls, 1);
    clock.advance(1'000);
    fetchNow(kToday, backend, tenMinutes);
    EXPECT_EQ(backend.calls, 2);
}

TEST_F(QueryCacheTest, AFailureIsRetriedOnceAfterADelay)
{
    Backend backend;
    backend.script = {fail(503, "busy"), ok(QJsonValue("fine"))};
    // The Query's first fetch gets the scripted 503. The retry waits 1,000 ms: at 999 ms there is
    // still one call, at 1,000 ms the second call returns "fine". Status stays loading in between,
    // not error.
    Query query(cache, kToday, backend.fn());
    EXPECT_EQ(backend.calls, 1);
    EXPECT_EQ(query.status(), "loading"); // the retry is still to come
    clock.advance(999);
    EXPECT_EQ(backend.calls, 1);
    clock.advance(1);
    EXPECT_EQ(backend.calls, 2);
    EXPECT_EQ(query.status(), "success");
    EXPECT_EQ(query.data(), QJsonValue("fine"));
    EXPECT_TRUE(query.error().isEmpty());
}

TEST_F(QueryCacheTest, ASecondFailureIsReportedAndNotRetriedAgain)
{
    Backend backend;
    backend.script = {fail(500, "first"), QueryResult::failure(QueryError{404, "module_disabled", "module_disabled"})};
    Query query(cache, kToday, backend.fn());
    // A whole minute passes, yet there are only two calls, so exactly one retry. The reported
    // code, message and status come from the second failure, not the first.
    clock.advance(60'000);
    EXPECT_EQ(backend.calls, 2);
    EXPECT_EQ(query.status(), "error");
    EXPECT_EQ(query.error(), "module_disabled");
    EXPECT_EQ(query.errorCode(), "module_disabled");
    EXPECT_EQ(query.errorStatus(), 404);
}

TEST_F(QueryCacheTest, AFailedRefetchKeepsTheDataItHad)
{
    Backend backend;
    Query query(cache, kToday, backend.fn());
    ASSERT_EQ(query.data(), QJsonValue(1));
    // Both the refetch and its retry fail. Status turns to error with the last message, while data
    // keeps the 1 from the first successful fetch.
    backend.script = {fail(500, "down"), fail(500, "still down")};
    query.refetch();
    clock.advance(1'000);
    EXPECT_EQ(query.status(), "error");
    EXPECT_EQ(query.error(), "still down");
    EXPECT_EQ(query.data(), QJsonValue(1));
}

TEST_F(QueryCacheTest, ACancelledFetchIsNotRetried)
{
    Backend backend;
    // A failure whose message is kRequestCancelled is final: 10 s later there is still one call.
    backend.script = {QueryResult::failure(QueryError{0, {}, vl::core::kRequestCancelled})};
    Query query(cache, kToday, backend.fn());
    clock.advance(10'000);
    EXPECT_EQ(backend.calls, 1);
    EXPECT_EQ(query.error(), "Request cancelled");
}

TEST_F(QueryCacheTest, CallersOfOneKeyShareTheRunningFetch)
{
    Backend backend;
    // With hold set, the first call waits. The three cache.fetch calls, the Query's own fetch and
    // its refetch all join it, so one release answers all of them with the same array.
    backend.hold = true;
    std::vector<QJsonValue> got;
    for (int i = 0; i < 3; ++i)
        cache.fetch(kInboxList, backend.fn()).then([&](QueryResult r) { got.push_back(r.value); });
    Query query(cache, kInboxList, backend.fn());
    query.refetch(); // joins as well
    EXPECT_EQ(backend.calls, 1);
    EXPECT_TRUE(query.fetching());
    backend.release(ok(QJsonArray{1, 2}));
    EXPECT_EQ(got, std::vector<QJsonValue>(3, QJsonArray{1, 2}));
    EXPECT_EQ(query.data(), QJsonValue(QJsonArray{1, 2}));
    EXPECT_FALSE(query.fetching());
}

TEST_F(QueryCacheTest, InvalidatingAPrefixRefetchesActiveQueriesAndMarksTheRestStale)
{
    Backend list, counts, today, other;
    // Only kInboxList has an observer; the other three keys were fetched without a Query.
    // Invalidating the three-segment prefix refetches the observed key at once, only marks
    // kInboxCounts stale, and leaves keys outside the prefix fresh.
    Query onScreen(cache, kInboxList, list.fn());
    fetchNow(kInboxCounts, counts);
    fetchNow(kToday, today);
    fetchNow(kOtherOrgInbox, other);

    cache.invalidate({"crm", "acme", "inbox"});
    EXPECT_EQ(list.calls, 2);   // on screen: at once
    EXPECT_EQ(counts.calls, 1); // not on screen: on next use
    EXPECT_TRUE(cache.snapshot(kInboxCounts).stale);
    EXPECT_FALSE(cache.snapshot(kToday).stale);
    EXPECT_FALSE(cache.snapshot(kOtherOrgInbox).stale);

    // The stale key is fetched on its next use (two calls), while the untouched key is still
    // served from the cache (one call).
    fetchNow(kInboxCounts, counts);
    fetchNow(kToday, today);
    EXPECT_EQ(counts.calls, 2);
    EXPECT_EQ(today.calls, 1);
    EXPECT_EQ(other.calls, 1);
}

TEST_F(QueryCacheTest, InvalidatingDuringAFetchFetchesAgainAfterIt)
{
    Backend backend;
    backend.hold = true;
    Query query(cache, kToday, backend.fn());
    // Invalidating while the fetch is held starts no second call at once. When the first answer
    // lands, the cache fetches again, and the second answer becomes the data and is fresh.
    cache.invalidate(kToday); // the running answer may predate the change
    EXPECT_EQ(backend.calls, 1);
    backend.release(ok(QJsonValue("old")));
    EXPECT_EQ(backend.calls, 2);
    backend.release(ok(QJsonValue("new")));
    EXPECT_EQ(query.data(), QJsonValue("new"));
    EXPECT_FALSE(cache.snapshot(kToday).stale);
}

TEST_F(QueryCacheTest, ManyRefreshRequestsWithinThreeHundredMillisecondsCauseOneRefetch)
{
    Backend backend;
    Query query(cache, kInboxList, backend.fn());
    // Twenty requests 14 ms apart cover 0 to 280 ms. The refetch fires at 300 ms, counted from the
    // first request of the burst. If each request pushed the timer back, it would fire at 566 ms.
    for (int i = 0; i < 20; ++i) {
        cache.scheduleRefresh(kInboxList);
        clock.advance(14);
    }
    EXPECT_EQ(backend.calls, 1);
    clock.advance(300 - 20 * 14);
    EXPECT_EQ(backend.calls, 2);
    EXPECT_FALSE(cache.refreshPending(kInboxList));
    // Once the burst has fired, nothing more happens: 10 s later there are still two calls.
    clock.advance(10'000);
    EXPECT_EQ(backend.calls, 2);

    cache.scheduleRefresh(kInboxList); // a later burst gets its own refetch
    cache.scheduleRefresh(kInboxList);
    clock.advance(300);
    EXPECT_EQ(backend.calls, 3);
}

TEST_F(QueryCacheTest, RefreshTimersArePerKey)
{
    // kInboxList is scheduled at 0 ms and fires at 300 ms. kToday is scheduled at 200 ms and fires
    // at 500 ms. The two timers do not share a deadline.
    Backend a, b;
    Query qa(cache, kInboxList, a.fn());
    Query qb(cache, kToday, b.fn());
    cache.scheduleRefresh(kInboxList);
    clock.advance(200);
    cache.scheduleRefresh(kToday);
    clock.advance(100);
    EXPECT_EQ(a.calls, 2);
    EXPECT_EQ(b.calls, 1);
    clock.advance(200);
    EXPECT_EQ(b.calls, 2);
}

TEST_F(QueryCacheTest, RollbackRestoresTheDataBeforeThePatch)
{
    Backend backend;
    backend.script = {ok(QJsonObject{{"name", "Ada"}, {"starred", false}})};
    Query query(cache, kToday, backend.fn());
    auto star = [](const QJsonValue &v) {
        QJsonObject o = v.toObject();
        o["starred"] = true;
        return QJsonValue(o);
    };
    auto rename = [](const QJsonValue &v) {
        QJsonObject o = v.toObject();
        o["name"] = "Grace";
        return QJsonValue(o);
    };
    // Each patch applies its function to the cached value and returns a token, and the patches
    // stack in order. Rolling back the first patch keeps the second one's rename, so the data
    // equals the fetched value with the remaining patches applied. Rolling back both gives the
    // fetched value again.
    const auto starToken = cache.patch(kToday, star);
    const auto renameToken = cache.patch(kToday, rename);
    EXPECT_EQ(query.data(), QJsonValue(QJsonObject{{"name", "Grace"}, {"starred", true}}));

    cache.rollback(starToken); // the first change failed; the second stays
    EXPECT_EQ(query.data(), QJsonValue(QJsonObject{{"name", "Grace"}, {"starred", false}}));
    cache.rollback(renameToken);
    EXPECT_EQ(query.data(), QJsonValue(QJsonObject{{"name", "Ada"}, {"starred", false}}));
    // A token that was already rolled back changes nothing, and neither patches nor rollbacks call
    // the service.
    cache.rollback(renameToken); // twice is harmless
    EXPECT_EQ(backend.calls, 1);
}

TEST_F(QueryCacheTest, APendingPatchSurvivesDataThatArrivesBeforeTheChangeIsSettled)
{
    Backend backend;
    backend.hold = true;
    Query query(cache, kToday, backend.fn());
    // The first answer is ["a"]. The patch appends "b" only when it is absent, so applying it
    // again does not duplicate it.
    backend.release(ok(QJsonArray{"a"}));
    const auto token = cache.patch(kToday, [](const QJsonValue &v) {
        QJsonArray a = v.toArray();
        if (!a.contains("b"))
            a.append("b");
        return QJsonValue(a);
    });
    // This refetch started while the patch was pending, so the patch is applied on top of its
    // answer: ["a","x"] becomes ["a","x","b"].
    query.refetch(); // started before the service has the change
    backend.release(ok(QJsonArray{"a", "x"}));
    EXPECT_EQ(query.data(), QJsonValue(QJsonArray{"a", "x", "b"}));

    cache.commit(token);
    EXPECT_EQ(query.data(), QJsonValue(QJsonArray{"a", "x", "b"}));
    // The answer is taken as sent, ["b"], and the rollback of the committed token then leaves it
    // as is.
    query.refetch(); // started after the commit: the service's answer replaces the patch
    backend.release(ok(QJsonArray{"b"}));
    EXPECT_EQ(query.data(), QJsonValue(QJsonArray{"b"}));
    cache.rollback(token); // too late to matter
    EXPECT_EQ(query.data(), QJsonValue(QJsonArray{"b"}));
}

TEST_F(QueryCacheTest, RemovingAnOrganisationDropsItsEntriesAndLateAnswers)
{
    Backend acme, other;
    acme.hold = true;
    // Two held fetches and a pending refresh belong to the first organisation. removeByPrefix
    // drops both entries and the refresh, and keeps the other organisation's entry.
    cache.fetch(kInboxList, acme.fn());
    cache.fetch(kToday, acme.fn());
    fetchNow(kOtherOrgInbox, other);
    cache.scheduleRefresh(kToday);

    cache.removeByPrefix({"crm", "acme"});
    EXPECT_FALSE(cache.contains(kInboxList));
    EXPECT_FALSE(cache.contains(kToday));
    EXPECT_TRUE(cache.contains(kOtherOrgInbox));
    EXPECT_FALSE(cache.refreshPending(kToday));

    // These answers arrive after the removal. They do not bring the entries back, and snapshot
    // reports Idle for the missing key.
    acme.release(ok(QJsonValue("late")));
    acme.release(ok(QJsonValue("late")));
    EXPECT_FALSE(cache.contains(kInboxList));
    EXPECT_EQ(cache.snapshot(kInboxList).status, QueryStatus::Idle);
}

TEST_F(QueryCacheTest, UnobservedEntriesAreCollectedAfterFiveMinutes)
{
    Backend a, b;
    fetchNow(kToday, a);
    // kToday has no observer and is dropped once 5 minutes pass, while the observed kInboxList
    // stays. After the Query is reset the entry is still there 4 minutes later, so the 5 minutes
    // are not counted from the fetch. A new observer then keeps it through 10 more minutes.
    auto onScreen = std::make_unique<Query>(cache, kInboxList, b.fn());
    clock.advance(5 * 60'000);
    EXPECT_FALSE(cache.contains(kToday));
    EXPECT_TRUE(cache.contains(kInboxList));

    onScreen.reset();
    clock.advance(4 * 60'000);
    EXPECT_TRUE(cache.contains(kInboxList));
    Query back(cache, kInboxList, b.fn()); // observed again in time: kept as long as it is observed
    clock.advance(10 * 60'000);
    EXPECT_TRUE(cache.contains(kInboxList));
}

TEST_F(QueryCacheTest, AQueryFollowsItsKey)
{
    Backend a, b;
    // With an empty key and no function, the Query stays idle and fetches nothing. setKey fetches
    // for the new key and moves its observer registration from the old key to the new one.
    Query query(cache, {}, nullptr);
    EXPECT_EQ(query.status(), "idle");
    query.setKey(kToday, a.fn());
    EXPECT_EQ(query.status(), "success");
    EXPECT_EQ(cache.observerCount(kToday), 1);
    query.setKey(kInboxList, b.fn());
    EXPECT_EQ(cache.observerCount(kToday), 0);
    EXPECT_EQ(cache.observerCount(kInboxList), 1);
    EXPECT_EQ(b.calls, 1);
}

TEST_F(QueryCacheTest, SetDataServesFromTheCache)
{
    Backend backend;
    // setData fills the entry as fresh, so the fetch below is answered with zero calls.
    cache.setData(kToday, QJsonObject{{"items", 0}});
    EXPECT_EQ(fetchNow(kToday, backend).value, QJsonValue(QJsonObject{{"items", 0}}));
    EXPECT_EQ(backend.calls, 0);
}

TEST_F(QueryCacheTest, AQueryWhoseEntryWasDroppedFetchesAgainOnRefetch)
{
    Backend backend;
    Query query(cache, kToday, backend.fn());
    // Removing an observed entry leaves the Query idle with undefined data. refetch recreates it
    // (call 2). The Query still observes the key, so invalidate refetches at once (call 3).
    cache.removeByPrefix({"crm", "acme"});
    EXPECT_EQ(query.status(), "idle");
    EXPECT_TRUE(query.data().isUndefined());
    query.refetch();
    EXPECT_EQ(backend.calls, 2);
    EXPECT_EQ(query.status(), "success");
    cache.invalidate(kToday); // still observed: refetched at once
    EXPECT_EQ(backend.calls, 3);
}
