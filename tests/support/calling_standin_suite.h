#pragma once

#include "credentials_request.h"
#include "http_client.h"
#include "local_store.h"
#include "phone_api.h"
#include "softphone_engine.h"
#include "softphone_provider.h"

#include "clock.h"
#include "standin_suite.h"
#include "task_support.h"
#include "test_support.h"

#include <QtCore/QJsonArray>
#include <QtCore/QJsonObject>
#include <QtCore/QTemporaryDir>

#include <memory>

namespace vl::test {

// The host HTTP client, counting the requests still on their way: a test lets them land before
// the API they belong to goes.
class CountingTransport final : public core::Transport
{
public:
    explicit CountingTransport(core::Transport &inner)
        : m_inner(inner)
    {
    }

    QCoro::Task<core::FetchResult> fetch(core::HttpRequest request) override
    {
        ++m_inFlight;
        core::FetchResult result = co_await m_inner.fetch(std::move(request));
        --m_inFlight;
        co_return result;
    }

    int inFlight() const { return m_inFlight; }

private:
    core::Transport &m_inner;
    int m_inFlight = 0;
};

// Calling tests against one shared stand-in: the demo user's extension 101, its phone API with
// the suite's token, a local store, the simulator's controls, and the event loop pumped with the
// test's virtual clock. Header only: the tests link the calling libraries themselves.
class CallingStandinSuite : public StandinSuite
{
protected:
    static inline const QString kExtensionId = QStringLiteral("1"); // demo's own extension 101
    static inline const QString kSipUser = QStringLiteral("demo-101");

    // The SIP edge and simulator forgotten, calls answered by the simulator, store and API made.
    void setUpService()
    {
        ASSERT_TRUE(s_standin);
        ASSERT_EQ(sipControl("POST", "reset").status, 204);
        ASSERT_EQ(callControl("answering", {{"answering", "answer"}}).status, 204);
        ASSERT_TRUE(dir.isValid());
        store = std::make_unique<core::LocalStore>(dir.path(), clock);
        core::PhoneApi::Config config;
        config.baseUrl = s_standin->baseUrl().toString();
        config.slug = QStringLiteral("demo");
        config.getToken = [] { return s_token; };
        config.transport = &transport;
        config.clientId = QStringLiteral("install-1");
        api = std::make_unique<core::PhoneApi>(config);
    }

    // A softphone for the demo's extension 101 on this suite's service and virtual clock: a test
    // tone for a microphone, probes for speakers, loopback media only.
    calling::SoftphoneProvider::Options providerOptions()
    {
        calling::SoftphoneProvider::Options options;
        options.clock = &clock;
        options.store = store.get();
        options.api = api.get();
        options.extension = {kExtensionId, QStringLiteral("101"), QStringLiteral("Dana Demo")};
        options.calls.media.loopbackOnly = true;
        options.calls.media.endpoints = media::MediaEndpoints::testTone(880);
        options.sounds.sink = media::MediaEndpoints::Sink::Probe;
        return options;
    }

    static StandinProcess::Reply sipControl(const QByteArray &method, const char *what, const QJsonObject &body = {})
    {
        return s_standin->request(method, QStringLiteral("/__standin/sip/") + QLatin1String(what),
                                  body.isEmpty() && method == "GET" ? QJsonValue() : QJsonValue(body));
    }
    static StandinProcess::Reply callControl(const char *what, const QJsonObject &body)
    {
        return s_standin->request("POST", QStringLiteral("/__standin/calls/") + QLatin1String(what), body);
    }
    // Rings our softphone from the simulator; the simulator's call id.
    static QString ring(const QJsonObject &headers = {}, const QString &callerName = QStringLiteral("Jane Doe"))
    {
        const auto reply = callControl("ring", {{"user", kSipUser}, {"callerName", callerName}, {"headers", headers}});
        EXPECT_EQ(reply.status, 200);
        return reply.body.toObject().value(QStringLiteral("callId")).toString();
    }
    static int simHangup(const QString &id) { return callControl("hangup", {{"callId", id}}).status; }
    static QJsonObject simState()
    {
        return s_standin->request("GET", QStringLiteral("/__standin/calls")).body.toObject();
    }
    static QJsonArray simCalls() { return simState().value(QStringLiteral("calls")).toArray(); }
    // The simulator's view of a call; empty once it is over.
    static QJsonObject simCall(const QString &id)
    {
        for (const QJsonValue &c : simCalls())
            if (c.toObject().value(QStringLiteral("callId")).toString() == id)
                return c.toObject();
        return {};
    }

    // Runs the event loop, firing the timers due on the virtual clock, until pred() holds.
    bool pump(const std::function<bool()> &pred, int timeoutMs = 10'000)
    {
        return waitFor(
            [&] {
                clock.runDue();
                return pred();
            },
            timeoutMs);
    }
    template<typename T>
    T run(QCoro::Task<T> task)
    {
        auto out = launch(std::move(task));
        EXPECT_TRUE(pump([&] { return out->has_value(); })) << "the operation did not finish";
        return out->value_or(T{});
    }

    // Registers the engine with the extension's credentials from the service.
    void connectEngine(calling::SoftphoneEngine &engine)
    {
        auto fetched = launch(calling::requestSipCredentials(*api, kExtensionId));
        ASSERT_TRUE(pump([&] { return fetched->has_value(); }));
        ASSERT_TRUE((*fetched)->credentials) << (*fetched)->error.toStdString();
        auto result =
            launch(engine.connect({*(*fetched)->credentials, calling::sipCredentialSource(api.get(), kExtensionId)},
                                  {kExtensionId, QStringLiteral("101"), QStringLiteral("Dana Demo")}));
        ASSERT_TRUE(pump([&] { return result->has_value(); }));
        ASSERT_TRUE((*result)->ok) << (*result)->error.toStdString();
    }
    // Waits until no request of the API is on its way (presence reports sent while stopping).
    bool requestsLanded()
    {
        return pump([&] { return transport.inFlight() == 0; });
    }
    // Un-registers the engine, when it is connected, before it goes.
    void disconnectEngine(calling::SoftphoneEngine *engine)
    {
        if (!engine || !engine->hasUserAgent())
            return;
        auto done = launch([](calling::SoftphoneEngine &e) -> QCoro::Task<bool> {
            co_await e.disconnect();
            co_return true;
        }(*engine));
        pump([&] { return done->has_value(); });
    }

    base::ManualClock clock;
    QTemporaryDir dir;
    core::HttpClient http{core::UrlScope({})};
    CountingTransport transport{http};
    std::unique_ptr<core::LocalStore> store;
    std::unique_ptr<core::PhoneApi> api;
};

} // namespace vl::test
