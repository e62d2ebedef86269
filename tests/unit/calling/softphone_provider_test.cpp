// The calling service's timing rules on virtual time: the engine registers with our registrar
// over a real loopback WebSocket, the service's REST requests go to a small in-process answerer.
#include "softphone_provider.h"

#include "network_information.h"
#include "sp_diagnostics.h"

#include "http.h"
#include "local_store.h"
#include "phone_api.h"
#include "registrar.h"
#include "ws_edge.h"

#include "clock.h"
#include "test_support.h"

#include <QtCore/QJsonDocument>
#include <QtCore/QRegularExpression>
#include <QtCore/QTemporaryDir>

#include <gtest/gtest.h>

using namespace vl::calling;
using vl::base::ManualClock;
using vl::core::NetworkInformation;
using vl::test::waitFor;

namespace {

// The service's two phone routes: credentials for the loopback edge and presence reports.
class PhoneService final : public vl::core::Transport
{
public:
    // answer() runs to completion without suspending, so inFlight is back to zero before the
    // coroutine returns.
    QCoro::Task<vl::core::FetchResult> fetch(vl::core::HttpRequest request) override
    {
        ++inFlight;
        const vl::core::FetchResult result = answer(request);
        --inFlight;
        co_return result;
    }

    // Two routes are served; any other path fails as "offline", so a request the provider was not
    // expected to make shows up as a failure.
    vl::core::FetchResult answer(const vl::core::HttpRequest &request)
    {
        const QString path = request.url.path();
        vl::core::HttpResponse r;
        if (path.endsWith(QLatin1String("/webrtc-token"))) {
            // Counted before the offline check, so failed credential fetches still count; the
            // retry tests rely on this to see each attempt.
            ++credentialRequests;
            if (offline)
                return vl::core::FetchResult::fail(QStringLiteral("offline"));
            r.status = 200;
            r.body = QJsonDocument(credentials).toJson(QJsonDocument::Compact);
        } else if (path.endsWith(QLatin1String("/presence"))) {
            // Only the "connected" flag of each presence report is kept, in order, so tests
            // compare sequences such as {true, false}.
            presence << QJsonDocument::fromJson(request.body.value_or(QByteArray()))
                            .object()
                            .value(QStringLiteral("connected"))
                            .toBool();
            r.status = 204;
        } else {
            return vl::core::FetchResult::fail(QStringLiteral("offline"));
        }
        return vl::core::FetchResult::of(r);
    }

    int inFlight = 0;
    QJsonObject credentials;
    bool offline = false;
    int credentialRequests = 0;
    QList<bool> presence;
};

// Stands in for the network monitor: set() stores the value and emits onlineChanged, which is what
// the provider reacts to; it starts online.
class FakeNetwork final : public NetworkInformation
{
public:
    bool isOnline() const override { return online; }
    void set(bool value)
    {
        online = value;
        Q_EMIT onlineChanged(value);
    }
    bool online = true;
};

class ProviderTest : public ::testing::Test
{
protected:
    // The provider is not built here: each test calls makeProvider(), with desk-phone mode when
    // needed.
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        store = std::make_unique<vl::core::LocalStore>(dir.path(), clock);
        vl::sip::RegistrarOptions options;
        options.passwordFor = [](const QByteArray &user) -> std::optional<QString> {
            return user == "1001" ? std::optional<QString>(QStringLiteral("pw-1001")) : std::nullopt;
        };
        registrar = std::make_unique<vl::sip::Registrar>(options, clock);
        startEdge(0);
        vl::core::PhoneApi::Config config;
        config.baseUrl = QStringLiteral("http://api.invalid");
        config.slug = QStringLiteral("demo");
        config.getToken = [] { return QStringLiteral("token"); };
        config.transport = &service;
        config.clientId = QStringLiteral("install-1");
        api = std::make_unique<vl::core::PhoneApi>(config);
    }

    void TearDown() override
    {
        provider.reset();
        // Presence reports in flight finish before the API goes.
        EXPECT_TRUE(waitFor([&] { return service.inFlight == 0; }));
    }

    // Can be called again to restart the edge; the lost-server test passes the old port so the
    // credentials' URL stays the same as before.
    void startEdge(quint16 port)
    {
        edge = std::make_unique<vl::sip::WsEdge>(registrar.get());
        ASSERT_TRUE(edge->listen(QHostAddress::LocalHost, port));
        // The credentials are rewritten from the new edge's URL, so they also reset a
        // "sipUsername" a test had broken.
        service.credentials = QJsonObject{{"sipUsername", "1001"},
                                          {"sipPassword", "pw-1001"},
                                          {"sipDomain", "velmora.test"},
                                          {"server", edge->url().toString()}};
        QObject::connect(edge.get(), &vl::sip::WsEdge::requestReceived, edge.get(),
                         [this](vl::sip::WsEdge::ConnectionId, const vl::sip::Message &m) {
                             // Counts REGISTER requests reaching the edge; the desk-phone test
                             // expects none.
                             registers += m.method() == "REGISTER";
                         });
    }

    void makeProvider(DeviceMode mode = DeviceMode::Softphone)
    {
        // Options are filled by position: clock, store, API, network, extension, device mode, then
        // defaults for the rest.
        provider = std::make_unique<SoftphoneProvider>(SoftphoneProvider::Options{
            &clock,
            store.get(),
            api.get(),
            &network,
            {QStringLiteral("e1"), QStringLiteral("101"), QStringLiteral("Ada")},
            mode,
            {}});
        QObject::connect(provider.get(), &SoftphoneProvider::traced, provider.get(),
                         [this](const QString &event, const QVariantMap &fields) {
                             // Each trace is kept as "event", or "event:trigger" when it has a
                             // trigger field, so tests can match "heal check:interval" and its
                             // kin.
                             traces << event
                                           + (fields.contains(QStringLiteral("trigger"))
                                                  ? QLatin1Char(':')
                                                        + fields.value(QStringLiteral("trigger")).toString()
                                                  : QString());
                         });
    }

    bool pump(const std::function<bool()> &pred, int timeoutMs = 5000)
    {
        return waitFor(
            [&] {
                clock.runDue();
                return pred();
            },
            timeoutMs);
    }

    GoOnlineResult goOnline()
    {
        // The result slot is shared with the coroutine, so it stays valid even if the coroutine
        // finishes after this function has returned on a timeout.
        auto out = std::make_shared<std::optional<GoOnlineResult>>();
        [](SoftphoneProvider *p, std::shared_ptr<std::optional<GoOnlineResult>> out) -> QCoro::Task<> {
            *out = co_await p->goOnline();
        }(provider.get(), out);
        // A timeout records a failure and returns a default GoOnlineResult.
        EXPECT_TRUE(pump([&] { return out->has_value(); }));
        return out->value_or(GoOnlineResult{});
    }

    void goOffline()
    {
        auto done = std::make_shared<bool>(false);
        [](SoftphoneProvider *p, std::shared_ptr<bool> done) -> QCoro::Task<> {
            co_await p->goOffline();
            *done = true;
        }(provider.get(), done);
        ASSERT_TRUE(pump([&] { return *done; }));
    }

    ManualClock clock;
    QTemporaryDir dir;
    std::unique_ptr<vl::core::LocalStore> store;
    std::unique_ptr<vl::sip::Registrar> registrar;
    std::unique_ptr<vl::sip::WsEdge> edge;
    PhoneService service;
    // Declared before the provider, which holds a pointer to it, so the provider is destroyed
    // first.
    FakeNetwork network;
    std::unique_ptr<vl::core::PhoneApi> api;
    std::unique_ptr<SoftphoneProvider> provider;
    int registers = 0;
    QStringList traces;
};

} // namespace

TEST_F(ProviderTest, StartsOfflineAndGoesOnlineAndOfflineOnRequest)
{
    makeProvider();
    EXPECT_EQ(provider->status(), EngineStatus::Offline);
    EXPECT_EQ(provider->bannerTitle(), QStringLiteral("Not connected"));
    EXPECT_EQ(provider->bannerAction(), QStringLiteral("Go online"));
    // Two full heal intervals pass with no credentials request: at start the provider never goes
    // online by itself.
    clock.advance(SoftphoneProvider::kHealIntervalMs * 2);
    EXPECT_EQ(service.credentialRequests, 0); // never online by itself at start

    int prefsEvents = 0;
    QObject::connect(&SoftphonePrefsEvents::instance(), &SoftphonePrefsEvents::changed, provider.get(),
                     [&](const QString &kind, const QString &subject) {
                         // Counts only change events of the softphone-prefs kind for this
                         // provider's extension "e1".
                         prefsEvents += kind == QLatin1String("vl-softphone-prefs") && subject == QLatin1String("e1");
                     });
    const GoOnlineResult online = goOnline();
    ASSERT_TRUE(online.ok) << online.error.toStdString();
    EXPECT_EQ(provider->status(), EngineStatus::Online);
    EXPECT_FALSE(provider->bannerVisible());
    EXPECT_EQ(provider->onlineButtonText(), QStringLiteral("Go offline"));
    EXPECT_EQ(service.presence, QList<bool>{true});
    EXPECT_TRUE(provider->onlineOnce());
    EXPECT_EQ(prefsEvents, 1);
    // Going online stores wantsOnline as true in the extension's prefs record.
    EXPECT_TRUE(
        store->getItem(QStringLiteral("vl.softphone.prefs.e1"))->contains(QLatin1String("\"wantsOnline\":true")));

    goOffline();
    EXPECT_EQ(provider->status(), EngineStatus::Offline);
    // The user's offline is remembered: the offline-by-choice flag is set, wantsOnline is saved as
    // false, a second prefs event fires, presence reports false and the registration is removed.
    EXPECT_TRUE(provider->offlineByChoice());
    EXPECT_FALSE(provider->prefs().prefs().wantsOnline);
    EXPECT_EQ(prefsEvents, 2);
    EXPECT_EQ(service.presence, (QList<bool>{true, false}));
    EXPECT_EQ(registrar->bindingCount(), 0);
}

TEST_F(ProviderTest, RefusedAudioSinkAndFailedCredentialsAreErrorsWithoutConnecting)
{
    makeProvider();
    // With the sink unmounted, going online fails before any credentials are fetched.
    provider->setAudioSinkMounted(false);
    EXPECT_FALSE(goOnline().ok);
    EXPECT_EQ(provider->error(), QStringLiteral("Remote audio sink not mounted yet."));
    EXPECT_EQ(service.credentialRequests, 0);

    provider->setAudioSinkMounted(true);
    service.offline = true;
    EXPECT_FALSE(goOnline().ok);
    EXPECT_FALSE(provider->error().isEmpty());
    // The fetch comes before connecting: the status stays as it was.
    EXPECT_EQ(provider->status(), EngineStatus::Offline);
    EXPECT_FALSE(provider->engine().hasUserAgent());
}

TEST_F(ProviderTest, ErrorRetryWaitsOneThreeTenThenThirtySeconds)
{
    makeProvider();
    // The "<" makes the address unusable, so connecting fails at once, without any network, and
    // puts the provider into Error with a retry scheduled.
    service.credentials[QStringLiteral("sipUsername")] = QStringLiteral("bad<user"); // connect fails at once
    EXPECT_FALSE(goOnline().ok);
    ASSERT_EQ(provider->status(), EngineStatus::Error);
    EXPECT_EQ(provider->error(), QStringLiteral("Invalid AOR: sip:bad<user@velmora.test"));
    EXPECT_TRUE(provider->retryPending());

    // For each delay, one millisecond short of it there is no new request and at the delay there
    // is exactly one. The series 1 s, 3 s, 10 s, 30 s, 30 s shows that the wait stops growing at
    // thirty seconds.
    for (const qint64 delay : {1'000, 3'000, 10'000, 30'000, 30'000}) {
        const int before = service.credentialRequests;
        clock.advance(delay - 1);
        EXPECT_EQ(service.credentialRequests, before) << delay;
        clock.advance(1);
        ASSERT_TRUE(pump([&] { return service.credentialRequests == before + 1 && provider->retryPending(); }))
            << delay;
        EXPECT_EQ(provider->status(), EngineStatus::Error);
    }
    EXPECT_EQ(provider->errorRetries(), 5);

    // A retry whose credentials request fails leaves the status alone, and still tries again.
    service.offline = true;
    clock.advance(30'000);
    ASSERT_TRUE(pump([&] { return provider->retryPending() && provider->errorRetries() == 6; }));
    service.offline = false;
    service.credentials[QStringLiteral("sipUsername")] = QStringLiteral("1001");
    clock.advance(30'000);
    // With working credentials the next retry goes online and resets the retry count, the pending
    // retry and the error.
    ASSERT_TRUE(pump([&] { return provider->status() == EngineStatus::Online; }));
    EXPECT_EQ(provider->errorRetries(), 0);
    EXPECT_FALSE(provider->retryPending());
    EXPECT_TRUE(provider->error().isEmpty());
}

TEST_F(ProviderTest, LostServerGivesUpAfterSixtyAttemptsAndTheRetryComesBackOneSecondLater)
{
    makeProvider();
    ASSERT_TRUE(goOnline().ok);
    // The port is kept so the new edge listens where the old one did and the credentials' URL
    // still matches.
    const quint16 port = edge->port();
    edge->dropConnections();
    // Dropping connections and destroying the edge leaves the engine nothing to reconnect to, so
    // it moves to Connecting and starts its reconnect attempts.
    edge.reset();
    int failed = 0;
    QObject::connect(&provider->engine(), &SoftphoneEngine::traced, provider.get(),
                     [&](const QString &event) { failed += event == QLatin1String("reconnect attempt failed"); });
    ASSERT_TRUE(pump([&] { return provider->status() == EngineStatus::Connecting; }));
    // Each attempt must fail on its own before the clock moves the reconnect delay to the next
    // one; after the last, kMaxReconnectAttempts, the clock is not moved.
    for (int attempt = 1; attempt <= SoftphoneEngine::kMaxReconnectAttempts; ++attempt) {
        ASSERT_TRUE(pump([&] { return failed == attempt; })) << attempt;
        if (attempt < SoftphoneEngine::kMaxReconnectAttempts)
            clock.advance(SoftphoneEngine::kReconnectDelayMs);
    }
    ASSERT_TRUE(pump([&] { return provider->status() == EngineStatus::Error; }));
    EXPECT_EQ(provider->error(), QStringLiteral("Lost connection to the phone server."));
    EXPECT_TRUE(provider->retryPending());
    EXPECT_EQ(provider->bannerTitle(), QStringLiteral("Not connected"));

    // The first retry after the engine gave up comes one second later: at 999 ms there is no
    // request, at 1000 ms exactly one, and it goes online against the restarted edge.
    startEdge(port);
    const int before = service.credentialRequests;
    clock.advance(999);
    EXPECT_EQ(service.credentialRequests, before);
    clock.advance(1);
    ASSERT_TRUE(pump([&] { return provider->status() == EngineStatus::Online; }));
    EXPECT_EQ(service.credentialRequests, before + 1);
}

TEST_F(ProviderTest, GoingOfflineCancelsThePendingRetry)
{
    makeProvider();
    service.credentials[QStringLiteral("sipUsername")] = QStringLiteral("bad<user");
    goOnline();
    ASSERT_TRUE(provider->retryPending());
    goOffline();
    EXPECT_FALSE(provider->retryPending());
    const int before = service.credentialRequests;
    // Two minutes of virtual time pass with no new credentials request, so the cancelled retry
    // does not come back.
    clock.advance(120'000);
    EXPECT_EQ(service.credentialRequests, before);
}

TEST_F(ProviderTest, HealCheckRunsEveryThreeMinutesOnlyWhenItMayAct)
{
    makeProvider();
    // A provider that has never been online skips the interval heal check.
    clock.advance(SoftphoneProvider::kHealIntervalMs);
    EXPECT_FALSE(traces.contains(QStringLiteral("heal check:interval"))); // never online yet

    ASSERT_TRUE(goOnline().ok);
    clock.advance(SoftphoneProvider::kHealIntervalMs);
    // One interval brings exactly one check, and the pump waits until it has finished.
    ASSERT_TRUE(pump([&] {
        return traces.count(QStringLiteral("heal check:interval")) == 1 && !provider->healRunning();
    }));
    EXPECT_EQ(provider->status(), EngineStatus::Online);

    // Not while a call is up, not for a follower, not when the user does not want to be online.
    int calls = 1;
    // The first member reports the number of calls up; the lambda reads calls at each check, so
    // setting it to 0 later removes that block.
    provider->engine().setCallActivity({[&] { return calls; }, {}, {}});
    clock.advance(SoftphoneProvider::kHealIntervalMs);
    calls = 0;
    provider->setLeader(false);
    clock.advance(SoftphoneProvider::kHealIntervalMs);
    provider->setLeader(true);
    SoftphonePrefs prefs = provider->prefs().prefs();
    prefs.wantsOnline = false;
    provider->prefs().save(prefs);
    clock.advance(SoftphoneProvider::kHealIntervalMs);
    EXPECT_EQ(traces.count(QStringLiteral("heal check:interval")), 1);
}

TEST_F(ProviderTest, HealCheckFollowsTheWindowAndTheNetworkAndGoesOnlineWhenTheRegistrationIsGone)
{
    makeProvider();
    ASSERT_TRUE(goOnline().ok);

    // A check on becoming visible needs the window hidden for at least kHiddenBeforeHealMs; one
    // millisecond short triggers none.
    provider->windowVisibilityChanged(false);
    clock.advance(SoftphoneProvider::kHiddenBeforeHealMs - 1);
    provider->windowVisibilityChanged(true);
    EXPECT_FALSE(traces.contains(QStringLiteral("heal check:visible")));
    provider->windowVisibilityChanged(false);
    clock.advance(SoftphoneProvider::kHiddenBeforeHealMs);
    provider->windowVisibilityChanged(true);
    EXPECT_TRUE(traces.contains(QStringLiteral("heal check:visible")));
    ASSERT_TRUE(pump([&] { return !provider->healRunning(); }));

    // Losing the network shows the offline banner; getting it back hides the banner and runs a
    // check with the "online" trigger.
    network.set(false);
    EXPECT_EQ(provider->bannerTitle(), QStringLiteral("You’re offline"));
    network.set(true);
    EXPECT_FALSE(provider->bannerVisible());
    EXPECT_TRUE(traces.contains(QStringLiteral("heal check:online")));
    ASSERT_TRUE(pump([&] { return !provider->healRunning(); }));

    // The connection is gone without the user going offline: the check goes online again.
    provider->engine().abandon();
    ASSERT_EQ(provider->status(), EngineStatus::Offline);
    const int before = service.credentialRequests;
    provider->pageShownFromCache();
    ASSERT_TRUE(pump([&] { return provider->status() == EngineStatus::Online && !provider->healRunning(); }));
    EXPECT_TRUE(traces.contains(QStringLiteral("heal: going online")));
    EXPECT_EQ(service.credentialRequests, before + 1);

    // After the user went offline, nothing heals.
    goOffline();
    provider->pageShownFromCache();
    clock.advance(SoftphoneProvider::kHealIntervalMs);
    EXPECT_FALSE(provider->healRunning());
    EXPECT_EQ(provider->status(), EngineStatus::Offline);
    EXPECT_EQ(service.credentialRequests, before + 1);
}

TEST_F(ProviderTest, PresenceHeartbeatEveryFortyFiveSecondsWhileOnline)
{
    makeProvider();
    ASSERT_TRUE(goOnline().ok);
    // The first presence report comes from going online; the next is due exactly
    // PresenceHeartbeat::kIntervalMs later, not a millisecond before.
    ASSERT_TRUE(pump([&] { return service.presence.size() == 1; }));
    clock.advance(PresenceHeartbeat::kIntervalMs - 1);
    EXPECT_EQ(service.presence.size(), 1);
    clock.advance(1);
    ASSERT_TRUE(pump([&] { return service.presence.size() == 2; }));
    EXPECT_TRUE(provider->heartbeatRunning());

    // Offline stops it (the credentials stay unusable, so nothing comes back online meanwhile).
    service.credentials[QStringLiteral("sipUsername")] = QStringLiteral("bad<user");
    provider->engine().abandon();
    EXPECT_FALSE(provider->heartbeatRunning());
    const auto sent = service.presence.size();
    // Three intervals pass with no report after the heartbeat stopped.
    clock.advance(PresenceHeartbeat::kIntervalMs * 3);
    EXPECT_EQ(service.presence.size(), sent);

    auto done = std::make_shared<bool>(false);
    [](SoftphoneProvider *p, std::shared_ptr<bool> done) -> QCoro::Task<> {
        // Teardown sends one last presence report with connected false, even though the heartbeat
        // had already stopped.
        co_await p->teardown();
        *done = true;
    }(provider.get(), done);
    ASSERT_TRUE(pump([&] { return *done; }));
    ASSERT_TRUE(pump([&] { return service.presence.size() == sent + 1; }));
    EXPECT_FALSE(service.presence.last());
}

TEST_F(ProviderTest, DeskPhoneModeNeverRegisters)
{
    // In desk-phone mode going online succeeds without fetching credentials or sending a REGISTER,
    // and the banner stays hidden in both states.
    makeProvider(DeviceMode::DeskPhone);
    EXPECT_FALSE(provider->bannerVisible());
    ASSERT_TRUE(goOnline().ok);
    EXPECT_EQ(provider->status(), EngineStatus::Online);
    EXPECT_EQ(service.credentialRequests, 0);
    EXPECT_EQ(registers, 0);
    goOffline();
    EXPECT_EQ(provider->status(), EngineStatus::Offline);
    EXPECT_FALSE(provider->bannerVisible());
}

TEST(ConnectionBannerTest, TextsFollowModeCallsNetworkAndStatus)
{
    struct Case
    {
        const char *name;
        EngineStatus status;
        bool deskPhone, callUp, network;
        ConnectionBanner expected;
    };
    // ConnectionBanner is built by position: shown, title, detail, action text, tone, action; a
    // default-built one stands for no banner.
    const ConnectionBanner none;
    const ConnectionBanner notConnected{true,        "Not connected", "Calls won’t ring here",
                                        "Go online", "warning",       "go-online"};
    // The cases show the order in which inputs win: desk-phone mode hides the banner even in
    // Error, a call that is up hides it even without network, and no network beats Connecting.
    // Offline and Error read the same.
    const Case cases[] = {
        {"desk phone", EngineStatus::Error, true, false, true, none},
        {"call up", EngineStatus::Connecting, false, true, false, none},
        {"no network",
         EngineStatus::Connecting,
         false,
         false,
         false,
         {true, "You’re offline", "Showing saved info", {}, "warning", {}}},
        {"connecting",
         EngineStatus::Connecting,
         false,
         false,
         true,
         {true, "Connecting…", "Calls ring here once you’re connected", {}, "info", {}}},
        {"offline", EngineStatus::Offline, false, false, true, notConnected},
        {"error", EngineStatus::Error, false, false, true, notConnected},
        {"online", EngineStatus::Online, false, false, true, none},
    };
    for (const Case &c : cases)
        EXPECT_EQ(ConnectionBanner::of(c.status, c.deskPhone, c.callUp, c.network), c.expected) << c.name;

    // While connecting, the button shows "Connecting…" and is disabled; in Error it offers going
    // online.
    EXPECT_EQ(OnlineButton::of(EngineStatus::Connecting).text, QStringLiteral("Connecting…"));
    EXPECT_FALSE(OnlineButton::of(EngineStatus::Connecting).enabled);
    EXPECT_EQ(OnlineButton::of(EngineStatus::Online).text, QStringLiteral("Go offline"));
    EXPECT_EQ(OnlineButton::of(EngineStatus::Error).text, QStringLiteral("Go online"));
}

TEST(SoftphonePrefsTest, StoredRecordsMergeOverTheDefaultsFieldByField)
{
    const SoftphonePrefs defaults;
    // An empty object reads as exactly the defaults.
    EXPECT_EQ(SoftphonePrefs::fromJson({}), defaults);
    const SoftphonePrefs merged = SoftphonePrefs::fromJson(QJsonObject{{"ringtoneVolume", 0.3},
                                                                       {"tonesEnabled", "yes"},
                                                                       {"screenPopMode", "popup"},
                                                                       {"presenceMode", "dnd"},
                                                                       {"flyoutWidth", 420},
                                                                       {"flyoutHeight", -5},
                                                                       {"wantsOnline", false},
                                                                       {"unknown", 1}});
    // Each field is taken only if its stored value is usable: a wrong type keeps the default, a
    // mode outside its set falls back to "auto", a negative height reads as 640, and unknown keys
    // are ignored.
    EXPECT_DOUBLE_EQ(merged.ringtoneVolume, 0.3);
    EXPECT_TRUE(merged.tonesEnabled);                        // wrong kind: default
    EXPECT_EQ(merged.screenPopMode, QStringLiteral("auto")); // outside its set: "auto"
    EXPECT_EQ(merged.presenceMode, QStringLiteral("dnd"));
    EXPECT_EQ(merged.flyoutWidth, 420);
    EXPECT_EQ(merged.flyoutHeight, 640);
    EXPECT_FALSE(merged.wantsOnline);
    // Writing and reading back gives the same prefs.
    EXPECT_EQ(SoftphonePrefs::fromJson(merged.toJson()), merged);
}

TEST(SoftphonePrefsTest, ReadersReloadOnTheChangeEventAndUnreadableRecordsReadAsDefaults)
{
    ManualClock clock;
    QTemporaryDir dir;
    vl::core::LocalStore store(dir.path(), clock);
    // The record is stored as broken JSON first, so the store has to read it as defaults.
    store.setItem(QStringLiteral("vl.softphone.prefs.e7"), QStringLiteral("{not json"));
    SoftphonePrefsStore writer(&store, QStringLiteral("e7"));
    SoftphonePrefsStore reader(&store, QStringLiteral("e7"));
    SoftphonePrefsStore otherExtension(&store, QStringLiteral("e8"));
    EXPECT_EQ(reader.prefs(), SoftphonePrefs());

    int readerChanges = 0, otherChanges = 0;
    QObject::connect(&reader, &SoftphonePrefsStore::changed, [&] { ++readerChanges; });
    QObject::connect(&otherExtension, &SoftphonePrefsStore::changed, [&] { ++otherChanges; });
    SoftphonePrefs p;
    p.ringtoneId = QStringLiteral("chime");
    // Saving through one store notifies another store of the same extension once, and a store of a
    // different extension not at all.
    ASSERT_TRUE(writer.save(p));
    EXPECT_EQ(reader.prefs().ringtoneId, QStringLiteral("chime"));
    EXPECT_EQ(readerChanges, 1);
    EXPECT_EQ(otherChanges, 0);

    // Another window wrote the key: its storage event reaches readers of that extension only.
    p.ringtoneId = QStringLiteral("bell");
    store.setItem(QStringLiteral("vl.softphone.prefs.e7"), QString::fromUtf8(QJsonDocument(p.toJson()).toJson()));
    // Simulates another window writing the key: the event names the storage key, and only readers
    // of extension e7 reload.
    SoftphonePrefsEvents::instance().storageChanged(QStringLiteral("vl.softphone.prefs.e7"));
    EXPECT_EQ(reader.prefs().ringtoneId, QStringLiteral("bell"));
    EXPECT_EQ(otherChanges, 0);

    // Without usable storage the defaults stand and nothing fails.
    SoftphonePrefsStore none(nullptr, QStringLiteral("e9"));
    EXPECT_EQ(none.prefs(), SoftphonePrefs());
    EXPECT_FALSE(none.save(p));
}

TEST(SipTraceLogTest, EntriesCarryTheTimeOfDayAndStayBounded)
{
    // The time of day is taken from milliseconds within one day: 1,700,000,000,123 ms leaves
    // 80,000,123 ms past a whole day, which is 22 h, 13 min, 20.123 s.
    EXPECT_EQ(SipTraceLog::timeOfDay(0), QStringLiteral("00:00:00.000"));
    EXPECT_EQ(SipTraceLog::timeOfDay(1'700'000'000'123), QStringLiteral("22:13:20.123"));
    // No log is current before install() or after uninstall().
    EXPECT_FALSE(SipTraceLog::current());
    SipTraceLog &log = SipTraceLog::install();
    // Appending ten more than kMaxEntries drops the oldest ten, so the first kept entry is "e10";
    // its stack parts are joined with " | ".
    for (int i = 0; i < SipTraceLog::kMaxEntries + 10; ++i)
        log.append(i, QStringLiteral("e%1").arg(i), {}, {QStringLiteral("a"), QStringLiteral("b")});
    EXPECT_EQ(log.entries().size(), SipTraceLog::kMaxEntries);
    EXPECT_EQ(log.entries().first().event, QStringLiteral("e10"));
    EXPECT_EQ(log.entries().first().stack, QStringLiteral("a | b"));
    SipTraceLog::uninstall();
    EXPECT_FALSE(SipTraceLog::current());
}

TEST_F(ProviderTest, RefusedRegistrationEndsInErrorAndIsRetried)
{
    makeProvider();
    // The edge answers REGISTER with 403, so going online fails, the status becomes Error and a
    // retry is scheduled.
    edge->setRegisterRejection(403);
    EXPECT_FALSE(goOnline().ok);
    ASSERT_TRUE(pump([&] { return provider->status() == EngineStatus::Error && provider->retryPending(); }));
    // Zero lifts the rejection; the first retry, one second later, registers and goes online.
    edge->setRegisterRejection(0);
    clock.advance(1'000);
    ASSERT_TRUE(pump([&] { return provider->status() == EngineStatus::Online; }));
}
