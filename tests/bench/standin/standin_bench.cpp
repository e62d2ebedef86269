// Whole-process figures of velmora-standin on loopback: time from launch to "listening on …" with
// a fresh seeded database, and authenticated GETs per second (one at a time and eight in flight).
#include "standin_fixture.h"

#include <benchmark/benchmark.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QElapsedTimer>
#include <QtCore/QEventLoop>
#include <QtNetwork/QNetworkAccessManager>
#include <QtNetwork/QNetworkReply>

#include <memory>

using vl::test::StandinProcess;

namespace {

StandinProcess &sharedStandin()
{
    // Runs once; qFatal ends the whole program if the process fails to start, because every GET
    // benchmark depends on it.
    static std::unique_ptr<StandinProcess> standin = [] {
        auto s = std::make_unique<StandinProcess>();
        if (!s->start())
            qFatal("velmora-standin did not start: %s", qPrintable(s->stderrLog()));
        return s;
    }();
    return *standin;
}

void BM_StartToListening(benchmark::State &state)
{
    for (auto _ : state) {
        // A fresh process each iteration, destroyed when the iteration ends.
        StandinProcess standin;
        QElapsedTimer timer;
        timer.start();
        if (!standin.start()) {
            state.SkipWithError("velmora-standin did not start");
            return;
        }
        // Manual time counts only the start() span, leaving out the process shutdown when standin
        // goes out of scope.
        state.SetIterationTime(static_cast<double>(timer.nsecsElapsed()) / 1e9);
    }
}
// A fixed ten iterations, because each one launches a whole process.
BENCHMARK(BM_StartToListening)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_AuthenticatedGet(benchmark::State &state)
{
    StandinProcess &standin = sharedStandin();
    const QByteArray token = standin.mintToken().toUtf8();
    QNetworkAccessManager network;
    QNetworkRequest request(QUrl(standin.baseUrl().toString() + "/api/v1/orgs/demo/__echo"));
    request.setRawHeader("Authorization", "Bearer " + token);
    request.setRawHeader("Accept", "application/json");
    // 1 or 8, from the Arg calls below.
    const int inFlight = static_cast<int>(state.range(0));

    for (auto _ : state) {
        QEventLoop loop;
        // Counts down as replies finish; the loop quits on the last one, so with 8 in flight an
        // iteration lasts until the slowest reply.
        int pending = inFlight;
        bool failed = false;
        for (int i = 0; i < inFlight; ++i) {
            QNetworkReply *reply = network.get(request);
            QObject::connect(reply, &QNetworkReply::finished, &loop, [&, reply] {
                // An answer with no HTTP status reads as 0, so it also counts as a failure.
                failed |= reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() != 200;
                // Deferred deletion, because the reply is still emitting finished.
                reply->deleteLater();
                if (--pending == 0)
                    loop.quit();
            });
        }
        loop.exec();
        if (failed) {
            state.SkipWithError("a request failed");
            return;
        }
    }
    // One item per request; for example, 500 iterations at Arg(8) report 4000 requests.
    state.SetItemsProcessed(state.iterations() * inFlight);
}
// Real time, because the work happens in another process and over the network, where this thread's
// CPU time would not show it.
BENCHMARK(BM_AuthenticatedGet)->Arg(1)->Arg(8)->UseRealTime()->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char **argv)
{
    // Sets a default folder only when none is given; this must happen before the fixture first
    // starts a process.
    if (qEnvironmentVariableIsEmpty("VL_BIN_DIR"))
        qputenv("VL_BIN_DIR", VL_DEFAULT_BIN_DIR);
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
