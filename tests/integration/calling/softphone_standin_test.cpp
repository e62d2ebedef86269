// The softphone engine against the real velmora-standin: credentials from its webrtc-token route,
// REGISTERs over its SIP-over-WebSocket edge. The engine's own timers run on virtual time, so a
// 12 s REGISTER wait or a 3 minute token refresh take no real time; the stand-in runs on real time.
#include "credentials_request.h"
#include "softphone_engine.h"
#include "softphone_provider.h"

#include "http_client.h"
#include "local_store.h"
#include "phone_api.h"

#include "calling_standin_suite.h"
#include "clock.h"
#include "standin_fixture.h"
#include "task_support.h"
#include "test_support.h"

#include <QtCore/QJsonArray>
#include <QtCore/QJsonObject>
#include <QtCore/QTemporaryDir>

#include <gtest/gtest.h>

using namespace vl::calling;
using vl::base::ManualClock;
using vl::test::launch;
using vl::test::StandinProcess;
using vl::test::waitFor;

namespace {

const QString kAor = QStringLiteral("demo-101@velmora.test");

class SoftphoneAgainstStandin : public vl::test::CallingStandinSuite
{
protected:
    void SetUp() override
    {
        // Runs before the engine is built, because the engine is handed the suite's clock and
        // store.
        setUpService();
        engine = std::make_unique<SoftphoneEngine>(clock, store.get(), nullptr);
        // The engine is the context object for both connections, so Qt drops these lambdas when
        // the engine is destroyed and they never write to the lists after reset. Only the event
        // name is kept; the details map is ignored.
        QObject::connect(engine.get(), &SoftphoneEngine::traced, engine.get(),
                         [this](const QString &event, const QVariantMap &) { traces << event; });
        QObject::connect(engine.get(), &SoftphoneEngine::transportReplaced, engine.get(),
                         [this](const QString &reason) { replacements << reason; });
    }

    void TearDown() override
    {
        // The engine is disconnected before it is destroyed. Tests that already disconnected it
        // get a second call here.
        disconnectEngine(engine.get());
        engine.reset();
    }

    static QJsonArray bindings()
    {
        return sipControl("GET", "state").body.toObject().value(QStringLiteral("bindings")).toArray();
    }
    static int registersReceived()
    {
        return sipControl("GET", "state").body.toObject().value(QStringLiteral("registersReceived")).toInt();
    }

    // Runs the credentials request as a task and pumps until it settles. EXPECT and ADD_FAILURE
    // are used because gtest's ASSERT macros cannot return from a function that returns a value.
    // With no answer, or an answer without credentials, the failure records the error text and the
    // test goes on with default credentials.
    SipCredentials fetchCredentials()
    {
        auto fetched = launch(requestSipCredentials(*api, kExtensionId));
        EXPECT_TRUE(pump([&] { return fetched->has_value(); }));
        if (!fetched->has_value() || !(*fetched)->credentials) {
            ADD_FAILURE() << "no credentials: "
                          << (fetched->has_value() ? (*fetched)->error.toStdString() : "no answer");
            return {};
        }
        return *(*fetched)->credentials;
    }

    void goOnline(const SipCredentials &credentials)
    {
        // The second element is a source the engine can call to fetch fresh credentials from the
        // route; the token test relies on it for renewal. The identity is the extension id, the
        // number 101 and a display name.
        auto result = launch(engine->connect({credentials, sipCredentialSource(api.get(), kExtensionId)},
                                             {kExtensionId, QStringLiteral("101"), QStringLiteral("Dana Demo")}));
        // These ASSERTs end only this helper, not the calling test. gtest fatal failures return
        // from the current function, so the caller keeps running after a failed connect.
        ASSERT_TRUE(pump([&] { return result->has_value(); }));
        ASSERT_TRUE((*result)->ok) << (*result)->error.toStdString();
        ASSERT_EQ(engine->getStatus(), EngineStatus::Online);
    }

    std::unique_ptr<SoftphoneEngine> engine;
    QStringList traces;
    QStringList replacements;
};

} // namespace

TEST_F(SoftphoneAgainstStandin, RegistersWithDigestCredentialsAndUnregistersOnTheWayOut)
{
    const SipCredentials credentials = fetchCredentials();
    EXPECT_EQ(credentials.sipUsername, QStringLiteral("demo-101"));
    EXPECT_FALSE(credentials.passwordIsToken());
    EXPECT_TRUE(credentials.server.startsWith(QLatin1String("ws://127.0.0.1:")));
    goOnline(credentials);
    EXPECT_FALSE(engine->tokenExpiresAt());

    const QJsonArray bound = bindings();
    ASSERT_EQ(bound.size(), 1);
    const QJsonObject b = bound.first().toObject();
    EXPECT_EQ(b.value(QStringLiteral("aor")).toString(), kAor);
    // The binding carries reg-id 1 and an instance id containing the engine's own, so a later
    // REGISTER from this engine updates the same binding instead of adding one.
    EXPECT_EQ(b.value(QStringLiteral("regId")).toString(), QStringLiteral("1"));
    EXPECT_TRUE(b.value(QStringLiteral("instanceId")).toString().contains(QString::fromLatin1(engine->instanceId())));

    disconnectEngine(engine.get());
    EXPECT_EQ(engine->getStatus(), EngineStatus::Offline);
    EXPECT_TRUE(waitFor([] { return bindings().isEmpty(); }));
}

TEST_F(SoftphoneAgainstStandin, RegistersWithABearerTokenAndRenewsItThroughTheRoute)
{
    // From now on the credentials route hands out bearer tokens valid for 300 s.
    ASSERT_EQ(sipControl("POST", "credentials", {{"mode", "token"}, {"lifetimeSeconds", 300}}).status, 204);
    const SipCredentials credentials = fetchCredentials();
    ASSERT_TRUE(credentials.passwordIsToken());
    ASSERT_EQ(credentials.expiresIn, 300.0);
    goOnline(credentials);
    ASSERT_TRUE(engine->tokenExpiresAt());
    // The expiry is kept in milliseconds on the virtual clock: now + 300 × 1000 = now + 300'000.
    EXPECT_EQ(*engine->tokenExpiresAt(), clock.now() + 300'000);
    ASSERT_EQ(bindings().size(), 1);

    // A token that the registrar never issued is refused.
    SipCredentials forged = credentials;
    forged.sipPassword = QStringLiteral("vlsip_tok_forged");
    // A second engine with no store and no credential source. It cannot fetch a replacement for
    // the forged token, so the registrar's refusal leaves it in Error.
    SoftphoneEngine other(clock, nullptr, nullptr);
    auto refused = launch(other.connect({forged, {}}, {kExtensionId, {}, {}}));
    ASSERT_TRUE(pump([&] { return refused->has_value(); }));
    EXPECT_FALSE((*refused)->ok);
    EXPECT_EQ(other.getStatus(), EngineStatus::Error);

    // 300 s token: renewed 180 s on (the upper bound), fetched from the route, sent as Bearer.
    const int issued = sipControl("GET", "state").body.toObject().value(QStringLiteral("credentialsIssued")).toInt();
    const int refusedBefore = sipControl("GET", "state").body.toObject().value(QStringLiteral("tokensRefused")).toInt();
    // The forged REGISTER above has been counted as refused. This baseline is later shown not to
    // grow.
    EXPECT_GE(refusedBefore, 1);
    const QString first = engine->credentials()->sipPassword;
    const int before = registersReceived();
    // 180'000 ms is the renewal point the comment above names for a 300 s token. Advancing exactly
    // that far makes the engine fetch a new token through the route.
    clock.advance(180'000);
    ASSERT_TRUE(pump([&] { return engine->credentials()->sipPassword != first; }));
    // Exactly one more credential issue: the renewal fetched once.
    EXPECT_EQ(sipControl("GET", "state").body.toObject().value(QStringLiteral("credentialsIssued")).toInt(),
              issued + 1);
    // The stack's own refresh is due at the same moment; ours goes out with the new token once
    // that one is answered (at most 250 ms later).
    clock.advance(SoftphoneEngine::kRegisterBusyRetryMs);
    // At least two new REGISTERs are expected: the stack's refresh and the engine's REGISTER
    // carrying the renewed token.
    ASSERT_TRUE(pump([&] { return registersReceived() >= before + 2 && engine->getStatus() == EngineStatus::Online; }));
    EXPECT_FALSE(engine->isUnauthorized());
    EXPECT_EQ(bindings().size(), 1);
    // Every REGISTER carried a token, and only the forged ones were refused.
    const QJsonObject state = sipControl("GET", "state").body.toObject();
    EXPECT_EQ(state.value(QStringLiteral("tokensRefused")).toInt(), refusedBefore);
    // Accepted plus the earlier refusals equals all REGISTERs received, so none sent after renewal
    // was refused.
    EXPECT_EQ(state.value(QStringLiteral("tokensAccepted")).toInt() + refusedBefore, registersReceived());
}

TEST_F(SoftphoneAgainstStandin, DroppedSocketReconnectsAndRegistersAgain)
{
    goOnline(fetchCredentials());
    const double connection = bindings().first().toObject().value(QStringLiteral("connection")).toDouble();
    const quint64 epoch = engine->transportEpoch();

    ASSERT_EQ(sipControl("POST", "drop").status, 200);
    // After the drop the engine must first pass through Connecting and then reach Online again.
    ASSERT_TRUE(pump([&] { return engine->getStatus() == EngineStatus::Connecting; }));
    ASSERT_TRUE(pump([&] { return engine->getStatus() == EngineStatus::Online; }));
    EXPECT_TRUE(traces.contains(QStringLiteral("transport connected; re-REGISTER")));
    EXPECT_GT(engine->transportEpoch(), epoch);
    // One reconnect attempt was enough. A plain dropped socket reconnects without being recorded
    // as a transport replacement.
    EXPECT_EQ(engine->reconnectAttempts(), 1);
    EXPECT_TRUE(replacements.isEmpty());
    // The binding now lives on the new socket.
    ASSERT_TRUE(waitFor([&] {
        const QJsonArray b = bindings();
        return b.size() == 1 && b.first().toObject().value(QStringLiteral("connection")).toDouble() != connection;
    }));
}

TEST_F(SoftphoneAgainstStandin, UnansweredRegisterReplacesTheTransportAfterTwelveSeconds)
{
    goOnline(fetchCredentials());
    const int calls = 1;
    // The call-activity hook reports one call up, which is what makes the ICE restart expected
    // after the transport is replaced.
    engine->setCallActivity({[&] { return calls; }, [] { return true; }, {}});

    // The edge stops answering REGISTERs, so the next one hangs until the engine's own timeout.
    ASSERT_EQ(sipControl("POST", "registers", {{"answer", false}}).status, 204);
    const int before = registersReceived();
    auto check = launch(engine->ensureRegistered());
    ASSERT_TRUE(pump([&] { return registersReceived() > before; }));
    // One millisecond short of the timeout: the check is still pending and the transport has not
    // been replaced yet.
    clock.advance(SoftphoneEngine::kRegisterTimeoutMs - 1);
    EXPECT_FALSE(check->has_value());
    EXPECT_TRUE(replacements.isEmpty());

    // The edge answers again; the REGISTER already sent stays unanswered for good.
    ASSERT_EQ(sipControl("POST", "registers", {{"answer", true}}).status, 204);
    // The last millisecond reaches the timeout. The engine gives up on the unanswered REGISTER,
    // replaces the transport with reason register-timeout, and registers again on the new one.
    clock.advance(1);
    ASSERT_EQ(replacements, QStringList{QStringLiteral("register-timeout")});
    EXPECT_TRUE(traces.contains(QStringLiteral("REGISTER unanswered: replacing the transport")));
    ASSERT_TRUE(pump([&] { return check->has_value(); }));
    EXPECT_EQ(**check, EnsureResult::Refreshed);
    EXPECT_EQ(engine->getStatus(), EngineStatus::Online);
    // A call was up: its media is restarted once the new transport is registered.
    EXPECT_TRUE(pump([&] { return traces.contains(QStringLiteral("ice restart")); }));
    EXPECT_EQ(bindings().size(), 1);
}

TEST_F(SoftphoneAgainstStandin, RefusedCredentialsWithACallUpKeepTheCallAndDisconnectAfterIt)
{
    // No INVITE reaches the engine yet: "a call up" is what the calling side reports through the
    // engine's call-activity hook.
    int calls = 1;
    // The hook captures calls by reference, so setting it to 0 later changes what the engine sees.
    engine->setCallActivity({[&] { return calls; }, [] { return true; }, {}});
    ASSERT_EQ(sipControl("POST", "credentials", {{"mode", "token"}, {"lifetimeSeconds", 300}}).status, 204);
    goOnline(fetchCredentials());
    int unauthorizedEvents = 0;
    engine->on([&](const EngineEvent &e) {
        if (e.type == EngineEventType::Unauthorized)
            ++unauthorizedEvents;
    });

    // The credentials route now answers 401, so the next renewal fetch is refused.
    ASSERT_EQ(sipControl("POST", "credentials", {{"refuse", 401}}).status, 204);
    // Reaches the 180 s renewal point for the 300 s token, triggering the fetch that gets the 401.
    clock.advance(180'000);
    ASSERT_TRUE(pump([&] { return engine->isUnauthorized(); }));
    // Exactly one Unauthorized event, even though the engine stays registered.
    EXPECT_EQ(unauthorizedEvents, 1);
    // The call goes on: still registered, the user agent kept (a disconnect would have closed the
    // connection at once).
    clock.runDue();
    EXPECT_FALSE(engine->closedByUs());
    EXPECT_TRUE(engine->hasUserAgent());
    EXPECT_EQ(bindings().size(), 1);

    calls = 0;
    // With the call count at 0, notifying the engine lets the held-back disconnect go through: the
    // engine goes Offline, drops its user agent and unregisters.
    engine->callsChanged();
    ASSERT_TRUE(pump([&] { return engine->getStatus() == EngineStatus::Offline && !engine->hasUserAgent(); }));
    EXPECT_TRUE(waitFor([] { return bindings().isEmpty(); }));
}

TEST_F(SoftphoneAgainstStandin, GoOnlineReportsPresenceAndGoOfflineUnregisters)
{
    // The provider is built from the suite's clock, store and api, plus the demo extension
    // identity, in softphone mode. It manages the engine and presence reporting itself.
    SoftphoneProvider provider({&clock,
                                store.get(),
                                api.get(),
                                nullptr,
                                {kExtensionId, QStringLiteral("101"), QStringLiteral("Dana Demo")},
                                DeviceMode::Softphone,
                                {}});
    auto online = launch(provider.goOnline());
    ASSERT_TRUE(pump([&] { return online->has_value(); }));
    ASSERT_TRUE((*online)->ok) << (*online)->error.toStdString();
    EXPECT_EQ(provider.statusText(), QStringLiteral("online"));
    EXPECT_EQ(bindings().size(), 1);
    const auto presence = [] {
        return sipControl("GET", "state")
            .body.toObject()
            .value(QStringLiteral("presence"))
            .toObject()
            .value(kExtensionId)
            .toObject();
    };
    // Going online sends one presence report with connected set to true.
    ASSERT_TRUE(waitFor([&] { return presence().value(QStringLiteral("reports")).toInt() == 1; }));
    EXPECT_TRUE(presence().value(QStringLiteral("connected")).toBool());
    // One heartbeat interval on the virtual clock produces the second report.
    clock.advance(PresenceHeartbeat::kIntervalMs);
    ASSERT_TRUE(waitFor([&] { return presence().value(QStringLiteral("reports")).toInt() == 2; }));

    // goOffline is awaited inside a coroutine that returns true, giving launch a value whose
    // arrival marks completion.
    auto offline = launch([](SoftphoneProvider &p) -> QCoro::Task<bool> {
        co_await p.goOffline();
        co_return true;
    }(provider));
    ASSERT_TRUE(pump([&] { return offline->has_value(); }));
    EXPECT_EQ(provider.statusText(), QStringLiteral("offline"));
    EXPECT_TRUE(waitFor([] { return bindings().isEmpty(); }));
    // Going offline sends a third report, this time with connected set to false.
    ASSERT_TRUE(waitFor([&] { return presence().value(QStringLiteral("reports")).toInt() == 3; }));
    EXPECT_FALSE(presence().value(QStringLiteral("connected")).toBool());
}

TEST_F(SoftphoneAgainstStandin, CredentialsOnlyForTheUsersOwnExtensionAndRefusalsSayWhy)
{
    struct Case
    {
        const char *name;
        QString extensionId;
        int status;
    };
    // Another user's extension in the same organisation gets 403. Everything else that is not the
    // user's own gets 404, including an id that is not a number.
    const Case cases[] = {
        {"someone else's extension", QStringLiteral("2"), 403},
        {"an extension of another organisation", QStringLiteral("4"), 404},
        {"no such extension", QStringLiteral("999"), 404},
        {"not a number", QStringLiteral("1%20OR%201=1"), 404},
    };
    for (const Case &c : cases) {
        auto fetched = launch(requestSipCredentials(*api, c.extensionId));
        ASSERT_TRUE(pump([&] { return fetched->has_value(); })) << c.name;
        EXPECT_FALSE((*fetched)->credentials) << c.name;
        EXPECT_EQ((*fetched)->httpStatus, c.status) << c.name;
    }

    // The route refuses with 403 for the next single request only. The following request must
    // succeed, which the second fetch checks.
    ASSERT_EQ(sipControl("POST", "credentials", {{"refuse", 403}, {"times", 1}}).status, 204);
    auto refused = launch(requestSipCredentials(*api, kExtensionId));
    ASSERT_TRUE(pump([&] { return refused->has_value(); }));
    EXPECT_EQ((*refused)->httpStatus, 403);
    EXPECT_FALSE((*refused)->error.isEmpty());
    auto again = launch(requestSipCredentials(*api, kExtensionId));
    ASSERT_TRUE(pump([&] { return again->has_value(); }));
    EXPECT_TRUE((*again)->credentials);

    // Posts straight to the presence route with the suite's token. connected must be a boolean and
    // the body must be an object; anything else is answered with 400.
    const auto presence = [&](const QJsonValue &body) {
        return s_standin
            ->request("POST", QStringLiteral("/api/v1/orgs/demo/extensions/1/presence"), body, s_token.toUtf8())
            .status;
    };
    EXPECT_EQ(presence(QJsonObject{{"connected", true}}), 204);
    EXPECT_EQ(presence(QJsonObject{{"connected", "yes"}}), 400);
    EXPECT_EQ(presence(QJsonArray{}), 400);
    // The credentials route without any token is answered with 401.
    EXPECT_EQ(
        s_standin->request("POST", QStringLiteral("/api/v1/orgs/demo/extensions/1/webrtc-token"), QJsonObject{}).status,
        401);
}

TEST(StandinThirdPartyEdge, CredentialsNameTheOtherEdge)
{
    StandinProcess standin({QStringLiteral("--test-controls"), QStringLiteral("--sip-edge"),
                            QStringLiteral("ws://127.0.0.1:5099"), QStringLiteral("--sip-password"),
                            QStringLiteral("kamailio-secret")});
    ASSERT_TRUE(standin.start()) << standin.stderrLog().toStdString();
    const QString token = standin.mintToken();
    const auto reply = standin.request("POST", QStringLiteral("/api/v1/orgs/demo/extensions/1/webrtc-token"),
                                       QJsonObject{}, token.toUtf8());
    ASSERT_EQ(reply.status, 200) << reply.raw.constData();
    const QJsonObject c = reply.body.toObject();
    EXPECT_EQ(c.value(QStringLiteral("server")).toString(), QStringLiteral("ws://127.0.0.1:5099"));
    // The SIP domain is the host part of the configured edge.
    EXPECT_EQ(c.value(QStringLiteral("sipDomain")).toString(), QStringLiteral("127.0.0.1"));
    EXPECT_EQ(c.value(QStringLiteral("sipUsername")).toString(), QStringLiteral("demo-101"));
    EXPECT_EQ(c.value(QStringLiteral("sipPassword")).toString(), QStringLiteral("kamailio-secret"));
    // The password never reaches the log.
    EXPECT_FALSE(standin.stderrLog().contains(QLatin1String("kamailio-secret")));

    // An edge given with an http scheme is rejected at start-up with exit code 2.
    StandinProcess wrong({QStringLiteral("--sip-edge"), QStringLiteral("http://127.0.0.1:5099"),
                          QStringLiteral("--sip-password"), QStringLiteral("x")});
    EXPECT_FALSE(wrong.start());
    EXPECT_EQ(wrong.exitCode(), 2);
}
