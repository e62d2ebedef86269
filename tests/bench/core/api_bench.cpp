// What a cache hit costs, and how many requests per second the records client gets through the
// host HTTP client to the stand-in on loopback.
#include "crm_api_client.h"
#include "http_client.h"
#include "query_cache.h"

#include "bench_standin.h"
#include "test_support.h"

#include <QCoro/QCoroTask>
#include <benchmark/benchmark.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonObject>

using namespace vl::core;

namespace {

// The function for cache hits. The key BM_CacheHitFetch reads is filled beforehand, so this only
// runs on a miss and then yields a null value.
QueryFn neverCalled()
{
    return []() -> QCoro::Task<QueryResult> { co_return QueryResult::success(QJsonValue()); };
}

// A cache holding `entries` keys of a few organisations, as after a while of use.
void fill(QueryCache &cache, int entries)
{
    const QJsonObject row{{"id", "c1"}, {"name", "Ada Lovelace"}, {"phone", "+15551234567"}};
    // Keys spread over org0 to org3 by i % 4. Entry 5 lands under org1 with id "5", the key both
    // cache benchmarks read, so it exists for both arguments.
    for (int i = 0; i < entries; ++i) {
        cache.setData({"crm", QStringLiteral("org%1").arg(i % 4), "contacts", QString::number(i)},
                      QJsonArray{row, row, row});
    }
}

void BM_CacheHitFetch(benchmark::State &state)
{
    QueryCache cache(vl::base::Clock::system());
    fill(cache, static_cast<int>(state.range(0)));
    const QueryKey key{"crm", "org1", "contacts", "5"};
    const QueryFn fn = neverCalled();
    for (auto _ : state) {
        QJsonValue got;
        // Reading the value through then() times the fetch together with its continuation.
        // DoNotOptimize keeps got from being discarded.
        cache.fetch(key, fn).then([&got](QueryResult r) { got = std::move(r.value); });
        benchmark::DoNotOptimize(got);
    }
}
// A small and a large cache, to show whether a hit's cost depends on the number of entries.
BENCHMARK(BM_CacheHitFetch)->Arg(10)->Arg(1000);

void BM_CacheSnapshot(benchmark::State &state)
{
    QueryCache cache(vl::base::Clock::system());
    fill(cache, static_cast<int>(state.range(0)));
    const QueryKey key{"crm", "org1", "contacts", "5"};
    for (auto _ : state)
        benchmark::DoNotOptimize(cache.snapshot(key));
}
BENCHMARK(BM_CacheSnapshot)->Arg(10)->Arg(1000);

void BM_RecordsClientRequests(benchmark::State &state)
{
    auto &s = vl::test::BenchStandin::shared();
    if (!s.ok) {
        state.SkipWithError("the stand-in did not start");
        return;
    }
    const CrmApiClient client(
        s.standin.baseUrl().toString(), QStringLiteral("demo"), [&s] { return s.token; }, s.http);
    // The argument is how many requests are in flight together. Each iteration sends them all,
    // then waits until every continuation has counted.
    const int inFlight = static_cast<int>(state.range(0));
    qint64 failures = 0;
    for (auto _ : state) {
        int done = 0;
        for (int i = 0; i < inFlight; ++i) {
            CrmCallOptions options;
            // Each request in a batch gets its own page query.
            options.query = {{"page", i}};
            client.call("GET", QStringLiteral("/__echo"), options).then([&done, &failures](CrmResult r) {
                ++done;
                failures += r.ok() ? 0 : 1;
            });
        }
        vl::test::waitFor([&] { return done == inFlight; }, 30'000);
    }
    // Items are iterations times requests per iteration, so the report shows requests per second.
    state.SetItemsProcessed(state.iterations() * inFlight);
    state.counters["failures"] = static_cast<double>(failures);
}
// Wall-clock time, since most of each iteration is spent waiting on the network and the event
// loop.
BENCHMARK(BM_RecordsClientRequests)->Arg(1)->Arg(6)->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    // The stand-in fixture finds the binary through VL_BIN_DIR, which CTest sets for tests.
    if (qEnvironmentVariableIsEmpty("VL_BIN_DIR"))
        qputenv("VL_BIN_DIR", VL_BIN_DIR_DEFAULT);
    // The Qt application object must exist before any benchmark runs, because the cache and HTTP
    // benchmarks depend on Qt's event processing.
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
