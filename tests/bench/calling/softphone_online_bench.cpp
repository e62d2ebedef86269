// "Go online" to "online" against the real stand-in on loopback, and the engine's memory while
// registered. Prints medians over the rounds:
//   go-online  the calling service's goOnline(): credentials request, WebSocket, digest REGISTER;
//   connect    the engine's connect() with credentials already fetched: WebSocket and REGISTER;
// then the resident memory the process gains per registered engine (averaged over N engines,
// each with its own WebSocket and registration).
#include "credentials_request.h"
#include "softphone_engine.h"
#include "softphone_provider.h"

#include "http_client.h"
#include "local_store.h"
#include "phone_api.h"

#include "clock.h"
#include "standin_fixture.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QElapsedTimer>
#include <QtCore/QEventLoop>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>

#include <algorithm>
#include <cstdio>

using namespace vl::calling;

namespace {

// Drives a coroutine task to its end from plain code: the continuation stores the value in the
// optional, and until then the event loop is pumped, blocking between events instead of spinning.
// A task that never completes keeps this loop running.
template<typename T>
T finish(QCoro::Task<T> task)
{
    std::optional<T> out;
    task.then([&out](T value) { out = std::move(value); });
    while (!out)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    return *out;
}

// The same for tasks without a value, with a flag set by the continuation ending the loop.
void finish(QCoro::Task<> task)
{
    bool done = false;
    task.then([&done] { done = true; });
    while (!done)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

// Keeps processing events for the given milliseconds, returning to the clock check at least every
// 10 ms, so work queued by earlier steps is handled before the next reading.
void drain(int ms)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

// Resident set size in kB from the Linux status file, or -1 when the file cannot be opened or has
// no VmRSS line. For "VmRSS:   51234 kB", mid(6) drops the label, trimming leaves "51234 kB" and
// the first field gives 51234.
qint64 rssKb()
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : f.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLongLong();
    }
    return -1;
}

// Upper median of a sorted copy: four values give index 2, the third. An empty list gives 0.
double median(QList<double> v)
{
    std::sort(v.begin(), v.end());
    return v.isEmpty() ? 0 : v.at(v.size() / 2);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // Both counts come from the arguments, each at least 1, with 20 as the default.
    const int rounds = argc > 1 ? std::max(1, atoi(argv[1])) : 20;
    const int engines = argc > 2 ? std::max(1, atoi(argv[2])) : 20;
    if (qEnvironmentVariableIsEmpty("VL_BIN_DIR"))
        qputenv("VL_BIN_DIR", VL_BUILD_DIR);

    vl::test::StandinProcess standin;
    if (!standin.start()) {
        std::fprintf(stderr, "the stand-in did not start: %s\n", qPrintable(standin.stderrLog()));
        return 1;
    }
    const QString token = standin.mintToken();
    QTemporaryDir dir;
    vl::core::LocalStore store(dir.path(), vl::base::Clock::system());
    vl::core::HttpClient http{vl::core::UrlScope({})};
    vl::core::PhoneApi::Config config;
    config.baseUrl = standin.baseUrl().toString();
    config.slug = QStringLiteral("demo");
    config.getToken = [token] { return token; };
    config.transport = &http;
    config.clientId = QStringLiteral("bench");
    vl::core::PhoneApi api(config);
    const ExtensionInfo extension{QStringLiteral("1"), QStringLiteral("101"), QStringLiteral("Dana Demo")};

    QList<double> goOnline, connect;
    // One round more than asked, because round 0 is only warm-up and is not recorded.
    for (int i = 0; i < rounds + 1; ++i) {
        // A fresh provider each round, so every goOnline starts with no registration of its own.
        SoftphoneProvider provider(
            {&vl::base::Clock::system(), &store, &api, nullptr, extension, DeviceMode::Softphone, {}});
        QElapsedTimer t;
        t.start();
        const GoOnlineResult r = finish(provider.goOnline());
        const double ms = t.nsecsElapsed() / 1e6;
        if (!r.ok) {
            std::fprintf(stderr, "go online failed: %s\n", qPrintable(r.error));
            return 1;
        }
        if (i > 0) // the first round warms up the connections and caches
            goOnline << ms;
        // Awaited before the provider leaves scope, so the next round starts with this
        // registration closed.
        finish(provider.teardown());
    }
    for (int i = 0; i < rounds + 1; ++i) {
        // Credentials are fetched before the timer starts, so the connect figure holds only the
        // WebSocket and REGISTER.
        const auto fetched = finish(requestSipCredentials(api, extension.id));
        if (!fetched.credentials)
            return 1;
        SoftphoneEngine engine(vl::base::Clock::system(), &store, nullptr);
        QElapsedTimer t;
        t.start();
        const ConnectResult r = finish(engine.connect({*fetched.credentials, {}}, extension));
        const double ms = t.nsecsElapsed() / 1e6;
        if (!r.ok)
            return 1;
        if (i > 0)
            connect << ms;
        finish(engine.disconnect());
    }
    // rounds is at least 1, so both lists hold rounds values and min_element and max_element point
    // at real elements.
    std::printf("go-online (credentials + register): median %.2f ms, min %.2f, max %.2f over %d\n", median(goOnline),
                *std::min_element(goOnline.begin(), goOnline.end()),
                *std::max_element(goOnline.begin(), goOnline.end()), int(goOnline.size()));
    std::printf("connect (credentials fetched):      median %.2f ms, min %.2f, max %.2f over %d\n", median(connect),
                *std::min_element(connect.begin(), connect.end()), *std::max_element(connect.begin(), connect.end()),
                int(connect.size()));

    // Lets the timed rounds' pending work settle before the baseline reading.
    drain(200);
    // One set of credentials serves every engine in the memory test.
    const auto fetched = finish(requestSipCredentials(api, extension.id));
    const qint64 before = rssKb();
    std::vector<std::unique_ptr<SoftphoneEngine>> registered;
    for (int i = 0; i < engines; ++i) {
        // Kept in the vector so all engines stay connected and registered when memory is read;
        // these engines get no store.
        auto engine = std::make_unique<SoftphoneEngine>(vl::base::Clock::system(), nullptr, nullptr);
        if (!finish(engine->connect({*fetched.credentials, {}}, extension)).ok)
            return 1;
        registered.push_back(std::move(engine));
    }
    drain(200);
    const qint64 after = rssKb();
    // With 50000 kB before, 52000 kB after and 20 engines, this prints 100.0 kB per engine.
    std::printf("memory: %lld kB resident before, %lld kB with %d registered engines: %.1f kB per engine\n",
                static_cast<long long>(before), static_cast<long long>(after), engines,
                double(after - before) / engines);
    for (auto &engine : registered)
        finish(engine->disconnect());
    return 0;
}
