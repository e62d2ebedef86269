// Registration over a real loopback WebSocket against our edge and registrar: the time from
// "connect" to an accepted REGISTER (digest: two round trips), and a refresh on an open socket.
#include "registerer.h"
#include "registrar.h"
#include "user_agent.h"
#include "ws_edge.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QEventLoop>

#include <benchmark/benchmark.h>

using namespace vl::sip;

namespace {

// The edge holds a raw pointer to the registrar, which is why the registrar is created first and
// declared first: members are destroyed in reverse order, so the edge goes before the registrar.
struct Server
{
    Server()
    {
        RegistrarOptions o;
        // Every user gets the password "pw", which matches what agentOptions gives the agent, so
        // digest authentication succeeds.
        o.passwordFor = [](const QByteArray &) -> std::optional<QString> { return QStringLiteral("pw"); };
        registrar = std::make_unique<Registrar>(o, vl::base::Clock::system());
        edge = std::make_unique<WsEdge>(registrar.get());
        edge->listen();
    }
    std::unique_ptr<Registrar> registrar;
    std::unique_ptr<WsEdge> edge;
};

Server &server()
{
    // A function-local static, built on first use while main's QCoreApplication exists, and shared
    // by every iteration of both benchmarks.
    static Server s;
    return s;
}

// Blocks in the event loop until an event arrives, then rechecks; the callbacks that make done()
// true run from that loop, so this never returns if no callback fires.
void spinUntil(const std::function<bool()> &done)
{
    while (!done())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

UserAgentOptions agentOptions()
{
    UserAgentOptions u;
    u.server = server().edge->url();
    u.aor = *Uri::parse("sip:1001@velmora.test");
    u.authorizationUser = "1001";
    u.password = QStringLiteral("pw");
    return u;
}

bool registerAndWait(Registerer &registerer)
{
    // Stays empty until an answer arrives, which separates a reject from no answer yet; both
    // digest round trips happen during the wait below.
    std::optional<bool> accepted;
    Registerer::RequestOptions o;
    o.onAccept = [&](const Message &) { accepted = true; };
    o.onReject = [&](const Message &) { accepted = false; };
    registerer.registerNow(o);
    spinUntil([&] { return accepted.has_value(); });
    return *accepted;
}

void BM_ConnectAndRegister(benchmark::State &state)
{
    for (auto _ : state) {
        // A new agent and registerer each iteration, so the time includes opening the socket as
        // well as both REGISTER round trips.
        UserAgent ua(agentOptions());
        RegistererOptions r;
        r.instanceId = "3f2a6c1e-6b1f-4c55-9a55-2b8f1d1f0a11";
        Registerer registerer(&ua, r);
        std::optional<bool> started;
        ua.start([&](bool ok, const QString &) { started = ok; });
        spinUntil([&] { return started.has_value(); });
        if (!*started || !registerAndWait(registerer))
            state.SkipWithError("registration failed");
        // Stopping is not timed; processEvents lets the close be handled before the next iteration
        // connects.
        state.PauseTiming();
        ua.stop();
        QCoreApplication::processEvents();
        state.ResumeTiming();
    }
}

void BM_RefreshOnOpenSocket(benchmark::State &state)
{
    // Connects once, outside the timed loop, so iterations measure only the REGISTER exchange on
    // an open socket.
    UserAgent ua(agentOptions());
    Registerer registerer(&ua, RegistererOptions{});
    std::optional<bool> started;
    ua.start([&](bool ok, const QString &) { started = ok; });
    spinUntil([&] { return started.has_value(); });
    for (auto _ : state) {
        if (!registerAndWait(registerer))
            state.SkipWithError("registration failed");
    }
}

} // namespace

BENCHMARK(BM_ConnectAndRegister)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RefreshOnOpenSocket)->Unit(benchmark::kMicrosecond);

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
