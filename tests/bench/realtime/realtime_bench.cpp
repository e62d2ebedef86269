// How fast the realtime channel hands events on, and how long a change at the service takes to
// show as refreshed data (the 300 ms fold included) over loopback.
#include "crm_api_client.h"
#include "http_client.h"
#include "live_cache_sync.h"
#include "phone_api.h"
#include "query_cache.h"
#include "realtime_envelope.h"
#include "realtime_hub.h"

#include "bench_standin.h"
#include "test_support.h"

#include <benchmark/benchmark.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QElapsedTimer>
#include <QtCore/QJsonObject>

using namespace vl::core;
using namespace vl::realtime;

namespace {

// In process: parse one frame and run it through the catalogue into the cache's fold.
void BM_EnvelopeThroughCatalogue(benchmark::State &state)
{
    // The clock is never advanced, so no time passes on it while the loop runs; the measure covers
    // parsing and dispatch into the fold.
    vl::base::ManualClock clock;
    QueryCache cache(clock);
    RealtimeListener deliver;
    // The subscriber function given to LiveCacheSync keeps the listener it receives in deliver, so
    // the loop below calls it directly with no socket; the unsubscribe it returns does nothing.
    LiveCacheSync sync(
        [&deliver](RealtimeListener l) -> Unsubscribe {
            deliver = std::move(l);
            return [] {};
        },
        cache, clock, {QStringLiteral("demo"), QStringLiteral("201")});
    // The key carries the same number as the frame's fromE164, so each delivered event names an
    // entry that exists in the cache.
    cache.setData({"crm", "demo", "inbox", "sms-thread", "p1", "+15550001111"}, QJsonObject{});
    const QByteArray frame = R"({"type":"sms.received","fromE164":"+15550001111","body":"On my way"})";
    for (auto _ : state) {
        // A frame that failed to parse would skip deliver yet still count as an iteration.
        if (auto envelope = parseEnvelope(frame))
            deliver(*envelope);
    }
    // One frame per iteration, so items equal iterations.
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_EnvelopeThroughCatalogue);

struct Channel
{
    PhoneApi phone;
    RealtimeHub hub;
    // Counts channelOpened signals; the benchmarks wait until it reaches 1 before timing.
    int opened = 0;
    explicit Channel(vl::test::BenchStandin &s)
        : phone(PhoneApi::Config{s.standin.baseUrl().toString(),
                                 QStringLiteral("demo"),
                                 [&s] { return s.token; },
                                 QStringLiteral("desktop"),
                                 &s.http,
                                 {},
                                 {},
                                 {},
                                 {},
                                 {},
                                 {}})
        , hub(vl::base::Clock::system(), RealtimeHub::ticketsFrom(phone), s.standin.baseUrl().toString())
    {
        // The connection has no context object; it lives as long as hub, a member, so it ends with
        // the Channel that this refers to.
        QObject::connect(&hub, &RealtimeHub::channelOpened, [this] { ++opened; });
    }
};

// Over the socket: bursts of events from the stand-in to one listener.
void BM_SocketEventsDispatched(benchmark::State &state)
{
    auto &s = vl::test::BenchStandin::shared();
    if (!s.ok) {
        state.SkipWithError("the stand-in did not start");
        return;
    }
    Channel channel(s);
    qint64 heard = 0;
    auto unsubscribe = channel.hub.subscribe([&heard](const QJsonValue &) { ++heard; });
    vl::test::waitFor([&] { return channel.opened == 1; }, 10'000);
    // The burst size comes from Arg(1000).
    const int burst = static_cast<int>(state.range(0));
    const QJsonObject control{{"org", "demo"}, {"event", QJsonObject{{"type", "lead.new"}}}, {"times", burst}};
    for (auto _ : state) {
        // The target is set from the running count, so events heard in earlier iterations are not
        // counted again.
        const qint64 target = heard + burst;
        s.standin.request("POST", QStringLiteral("/__standin/realtime/emit"), control);
        vl::test::waitFor([&] { return heard >= target; }, 60'000);
    }
    // For example, 5 iterations of 1000 events report 5000 items.
    state.SetItemsProcessed(state.iterations() * burst);
    unsubscribe();
}
BENCHMARK(BM_SocketEventsDispatched)->Arg(1000)->UseRealTime()->Unit(benchmark::kMillisecond);

// A change at the service (an event it publishes) until the on-screen query holds refetched data:
// socket, catalogue, the 300 ms fold and the records request.
void BM_ChangeToRefreshedQuery(benchmark::State &state)
{
    auto &s = vl::test::BenchStandin::shared();
    if (!s.ok) {
        state.SkipWithError("the stand-in did not start");
        return;
    }
    Channel channel(s);
    QueryCache cache(vl::base::Clock::system());
    LiveCacheSync sync(channel.hub.subscriber(), cache, vl::base::Clock::system(), {QStringLiteral("demo"), {}});
    const CrmApiClient client(
        s.standin.baseUrl().toString(), QStringLiteral("demo"), [&s] { return s.token; }, s.http);
    int landed = 0;
    const QueryKey key{"crm", "demo", "today"};
    // Each completed records request raises landed, which the waits below use to tell that a
    // refetch has arrived.
    QueryFn fn = [&client, &landed]() -> QCoro::Task<QueryResult> {
        CrmResult r = co_await client.call("GET", QStringLiteral("/__echo"));
        ++landed;
        co_return r.ok() ? QueryResult::success(r.value) : QueryResult::failure(QueryError{});
    };
    // Observing marks the query as on screen; the explicit fetch loads it once before timing
    // starts.
    cache.observe(key, fn, {});
    cache.fetch(key, fn, {});
    vl::test::waitFor([&] { return channel.opened == 1 && landed == 1; }, 10'000);
    const QJsonObject control{{"org", "demo"}, {"event", QJsonObject{{"type", "lead.new"}}}};
    for (auto _ : state) {
        // Each iteration waits for exactly one more completed request than before.
        const int target = landed + 1;
        QElapsedTimer timer;
        timer.start();
        s.standin.request("POST", QStringLiteral("/__standin/realtime/emit"), control);
        // Also waiting for fetching to clear leaves the cache settled before the next emit.
        vl::test::waitFor([&] { return landed >= target && !cache.snapshot(key).fetching; }, 10'000);
        state.SetIterationTime(double(timer.nsecsElapsed()) / 1e9);
    }
    cache.unobserve(key);
}
// Only the timer's span counts; each iteration includes the 300 ms fold, so the count is fixed at
// 20.
BENCHMARK(BM_ChangeToRefreshedQuery)->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    // Set only when empty, so a value from the environment wins.
    if (qEnvironmentVariableIsEmpty("VL_BIN_DIR"))
        qputenv("VL_BIN_DIR", VL_BIN_DIR_DEFAULT);
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
