// The calling service's placing rules and the service-placed dial on virtual time: the engine
// registers with our registrar over a loopback WebSocket, the service's REST answers come from a
// small in-process answerer that can hold an answer back.
#include "softphone_provider.h"

#include "http.h"
#include "local_store.h"
#include "phone_api.h"
#include "registrar.h"
#include "ws_edge.h"

#include "clock.h"
#include "task_support.h"
#include "test_support.h"

#include <QCoro/QCoroSignal>

#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QTemporaryDir>
#include <QtQml/QQmlEngine>
#include <QtQml/QQmlExpression>

#include <gtest/gtest.h>

using namespace vl::calling;
using vl::base::ManualClock;
using vl::test::launch;
using vl::test::waitFor;

namespace {

// Leg identifiers the answerer returns on a successful dial; the held-dial test expects the
// hang-up request to carry exactly these two, agent first and destination second.
const QString kAgentLeg = QStringLiteral("v3:agent");
const QString kDestLeg = QStringLiteral("v3:dest");

// Credentials, presence, dial-outbound and hang-up. A held dial answers only on release().
class PhoneService final : public QObject, public vl::core::Transport
{
    Q_OBJECT
public:
    // Routes on the path's ending; an unmatched path, such as presence, falls through to a 204
    // with no body. A held dial suspends at the signal wait, so inFlight stays above zero until
    // released() is emitted.
    QCoro::Task<vl::core::FetchResult> fetch(vl::core::HttpRequest request) override
    {
        // Counted before any suspension and uncounted just before co_return, so TearDown can wait
        // for every answer, held ones included, to finish before the fixture's members go.
        ++inFlight;
        const QString path = request.url.path();
        // A request without a body parses as an empty object, so the hang-up branch reads an empty
        // array rather than failing.
        const QJsonObject body = QJsonDocument::fromJson(request.body.value_or(QByteArray())).object();
        vl::core::HttpResponse r;
        r.status = 204;
        if (path.endsWith(QLatin1String("/webrtc-token"))) {
            r.status = 200;
            r.body = QJsonDocument(credentials).toJson(QJsonDocument::Compact);
        } else if (path.endsWith(QLatin1String("/calls/dial-outbound"))) {
            // The body is recorded before any hold, so a test can pump until dials has one entry
            // while the answer is still held back.
            dials << body;
            // Sampled at the moment of the request: true only if the registrar holds a binding
            // then. This is how the offline-dial test proves the provider registered before asking
            // for the dial.
            registeredAtDial = registrar && registrar->bindingCount() > 0;
            if (holdDial)
                co_await qCoro(this, &PhoneService::released);
            r.status = dialStatus;
            // A 200 carries both leg identifiers; any other status carries a "detail" text, which
            // the failed-dial test expects to see verbatim as the provider's error.
            r.body = dialStatus == 200
                       ? QJsonDocument(QJsonObject{{"agentCallControlId", kAgentLeg}, {"destCallControlId", kDestLeg}})
                             .toJson()
                       : QJsonDocument(QJsonObject{{"detail", "The softphone is not registered."}}).toJson();
        } else if (path.endsWith(QLatin1String("/calls/hangup"))) {
            // Each hang-up request adds one array, so a single request for both legs shows up as
            // one entry.
            hangups << body.value(QStringLiteral("callControlIds")).toArray();
        }
        --inFlight;
        co_return vl::core::FetchResult::of(r);
    }

    int inFlight = 0;
    QJsonObject credentials;
    // Left null, registeredAtDial stays false; SetUp points it at the fixture's registrar.
    vl::sip::Registrar *registrar = nullptr;
    bool holdDial = false;
    // Status for the dial answer; the failed-dial test sets 409 to take the "detail" branch.
    int dialStatus = 200;
    bool registeredAtDial = false;
    QList<QJsonObject> dials;
    QList<QJsonArray> hangups;

Q_SIGNALS:
    // Emitted by tests to let a held dial answer, and again by TearDown so no answer is left
    // suspended.
    void released();
};

class ProviderCallsTest : public ::testing::Test
{
protected:
    // Order matters: the edge needs the registrar, the credentials need the edge's URL, which is
    // only known after listen(), and the provider needs the API, which routes every request to the
    // in-process service.
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        store = std::make_unique<vl::core::LocalStore>(dir.path(), clock);
        vl::sip::RegistrarOptions options;
        // The registrar knows one account, user 1001 with password pw-1001, matching the
        // credentials the service hands out below; any other user gets no password.
        options.passwordFor = [](const QByteArray &user) -> std::optional<QString> {
            return user == "1001" ? std::optional<QString>(QStringLiteral("pw-1001")) : std::nullopt;
        };
        registrar = std::make_unique<vl::sip::Registrar>(options, clock);
        edge = std::make_unique<vl::sip::WsEdge>(registrar.get());
        // Port 0 lets the system pick a free loopback port; the credentials' "server" is read from
        // the edge afterwards so it names that port.
        ASSERT_TRUE(edge->listen(QHostAddress::LocalHost, 0));
        service.registrar = registrar.get();
        service.credentials = QJsonObject{{"sipUsername", "1001"},
                                          {"sipPassword", "pw-1001"},
                                          {"sipDomain", "velmora.test"},
                                          {"server", edge->url().toString()}};
        vl::core::PhoneApi::Config config;
        // The base URL is never contacted: the transport below is the in-process service, so no
        // request leaves the process.
        config.baseUrl = QStringLiteral("http://api.invalid");
        config.slug = QStringLiteral("demo");
        config.getToken = [] { return QStringLiteral("token"); };
        config.transport = &service;
        // This client id comes back in the dial body's "clientId" field.
        config.clientId = QStringLiteral("install-1");
        api = std::make_unique<vl::core::PhoneApi>(config);
        SoftphoneProvider::Options o;
        o.clock = &clock;
        o.store = store.get();
        o.api = api.get();
        // The extension's first field, "e1", is what the dial body carries as "fromExtensionId".
        o.extension = {QStringLiteral("e1"), QStringLiteral("101"), QStringLiteral("Ada")};
        o.calls.media.loopbackOnly = true;
        provider = std::make_unique<SoftphoneProvider>(o);
        // Cues are collected in order; the offline-dial test expects a single "busy" after the
        // timeout, the held-dial test expects none after the user's own hang-up.
        QObject::connect(provider.get(), &SoftphoneProvider::cueRequested, provider.get(),
                         [this](const QString &cue) { cues << cue; });
    }

    void TearDown() override
    {
        // The provider goes first so the released answer below resumes with no provider to act on
        // it.
        provider.reset();
        Q_EMIT service.released(); // a held answer finishes into nothing
        // Waiting for inFlight to reach zero keeps a still-running fetch coroutine from outliving
        // the service member it writes to.
        EXPECT_TRUE(waitFor([&] { return service.inFlight == 0; }));
    }

    // The clock is virtual: each poll fires only the timers already due on the ManualClock and
    // then checks the predicate. Time moves forward only through advance() or setNow() in the
    // tests.
    bool pump(const std::function<bool()> &pred, int timeoutMs = 5000)
    {
        return waitFor(
            [&] {
                clock.runDue();
                return pred();
            },
            timeoutMs);
    }

    // Starts the task and pumps until it yields a value; on a timeout it records a failure and
    // returns a value-initialised T instead of hanging.
    template<typename T>
    T run(QCoro::Task<T> task)
    {
        auto out = launch(std::move(task));
        EXPECT_TRUE(pump([&] { return out->has_value(); })) << "the operation did not finish";
        return out->value_or(T{});
    }

    void goOnline() { ASSERT_TRUE(run(provider->goOnline()).ok); }
    LineKind kind(LineId line) const { return provider->lineState(line).kind; }

    // One ManualClock is shared by the store, the registrar and the provider, so every timer in
    // the fixture runs on the same virtual time.
    ManualClock clock;
    QTemporaryDir dir;
    std::unique_ptr<vl::core::LocalStore> store;
    // Declared before the edge, which holds a pointer to it, so the edge is destroyed first.
    std::unique_ptr<vl::sip::Registrar> registrar;
    std::unique_ptr<vl::sip::WsEdge> edge;
    PhoneService service;
    // Declared after the service it uses as transport, so the API is destroyed before the service.
    std::unique_ptr<vl::core::PhoneApi> api;
    std::unique_ptr<SoftphoneProvider> provider;
    QStringList cues;
};

} // namespace

TEST_F(ProviderCallsTest, CallsThatMayNotBePlacedSayWhyAndPlaceNothing)
{
    struct Case
    {
        const char *name;
        QString restriction;
        QString callerId;
        // Built as a factory so the call is only made inside the loop, after the case's
        // restriction and caller ID are set.
        std::function<QCoro::Task<CallResult>()> place;
        QString error;
    };
    // In this order: a blank text changes nothing, not even the error shown.
    const Case cases[] = {
        {"blank keypad text",
         {},
         QStringLiteral("+15550100001"),
         [&] { return provider->placeCall(QStringLiteral(" ( ) - ")); },
         {}},
        {"own INVITE without caller ID",
         {},
         {},
         [&] { return provider->dial(QStringLiteral("+15550102030")); },
         SoftphoneProvider::kNoCallerId},
        {"own INVITE while an update is required", SoftphoneProvider::kUpdateRequired, QStringLiteral("+15550100001"),
         [&] { return provider->dial(QStringLiteral("+15550102030")); }, SoftphoneProvider::kUpdateRequired},
        {"typed number under another restriction", SoftphoneProvider::kRestricted, QStringLiteral("+15550100001"),
         [&] { return provider->placeCall(QStringLiteral("555 010 2030")); }, SoftphoneProvider::kRestricted},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Settings carry over from case to case; an empty QString clears the restriction.
        provider->setCallingRestriction(c.restriction);
        provider->setCallerId(c.callerId, QStringLiteral("phone-1"));
        const CallResult result = run(c.place());
        EXPECT_FALSE(result.ok);
        EXPECT_EQ(result.error, c.error);
        EXPECT_EQ(provider->error(), c.error);
        // No line was taken, no dial request reached the service, and the engine never created a
        // user agent, so a refused call leaves no trace besides the error.
        EXPECT_TRUE(provider->lineState(LineId::Primary).isIdle());
        EXPECT_TRUE(service.dials.isEmpty());
        EXPECT_FALSE(provider->engine().hasUserAgent()) << "went online for a call it would not place";
    }
}

// The thirty-minute window named here is SoftphoneProvider::kEmergencyCallbackWindowMs; the test
// checks both of its edges.
TEST_F(ProviderCallsTest, UnderARestrictionOnlyCallBacksWithinThirtyMinutesOfAnEmergencyCallRing)
{
    EXPECT_TRUE(provider->inboundAllowed());
    provider->setCallingRestriction(SoftphoneProvider::kUpdateRequired);
    // A restriction blocks incoming calls until an emergency call opens the window.
    EXPECT_FALSE(provider->inboundAllowed());

    // The emergency call goes online by itself; its time opens the window.
    const qint64 placedAt = clock.now();
    // The spaced "9 1 1" is still treated as an emergency number: it is dialled despite the
    // restriction and brings the provider online by itself.
    run(provider->dial(QStringLiteral("9 1 1")));
    EXPECT_EQ(provider->status(), EngineStatus::Online);
    EXPECT_TRUE(provider->inboundAllowed());
    // The window is inclusive: exactly kEmergencyCallbackWindowMs after the call, incoming calls
    // are still allowed; one millisecond later they are refused.
    clock.setNow(placedAt + SoftphoneProvider::kEmergencyCallbackWindowMs);
    EXPECT_TRUE(provider->inboundAllowed());
    clock.setNow(placedAt + SoftphoneProvider::kEmergencyCallbackWindowMs + 1);
    EXPECT_FALSE(provider->inboundAllowed());
    // Clearing the restriction allows incoming calls whether or not the window is open.
    provider->setCallingRestriction({});
    EXPECT_TRUE(provider->inboundAllowed());
}

TEST_F(ProviderCallsTest, AServiceDialWhileOfflineGoesOnlineFirstAndSendsTheDialsFields)
{
    provider->setCallerId(QStringLiteral("+15550100001"), QStringLiteral("phone-1"));
    // The second argument becomes the dial body's "relatedCallSid".
    const CallResult placed =
        run(provider->placeCall(QStringLiteral("(555) 010-2000"), {QStringLiteral("CA-related")}));
    ASSERT_TRUE(placed.ok) << placed.error.toStdString();
    EXPECT_TRUE(service.registeredAtDial) << "the service was asked to call a phone that is not registered";
    ASSERT_EQ(service.dials.size(), 1);
    // "(555) 010-2000" is sent as "5550102000", punctuation stripped and no country code added.
    // "callerIdPhoneId" comes from setCallerId's second argument.
    EXPECT_EQ(service.dials.first(), (QJsonObject{{"fromExtensionId", "e1"},
                                                  {"target", "5550102000"},
                                                  {"clientId", "install-1"},
                                                  {"callerIdPhoneId", "phone-1"},
                                                  {"relatedCallSid", "CA-related"}}));
    EXPECT_EQ(kind(LineId::Primary), LineKind::Dialing);
    // Until the service's call arrives, the line carries a placeholder call id starting with
    // "pending-", and its peer is the stripped number.
    EXPECT_TRUE(provider->lineState(LineId::Primary).callId.startsWith(QLatin1String("pending-")));
    EXPECT_EQ(provider->lineState(LineId::Primary).peer, QStringLiteral("5550102000"));
    EXPECT_EQ(provider->activeLineName(), QStringLiteral("primary"));
    EXPECT_TRUE(provider->apiDialed(LineId::Primary));
    EXPECT_FALSE(provider->bannerVisible());

    // The service's call never comes: the line does not stay "dialing".
    clock.advance(AutoAcceptArm::kDefaultTimeoutMs);
    EXPECT_TRUE(provider->lineState(LineId::Primary).isIdle());
    EXPECT_FALSE(provider->apiDialed(LineId::Primary));
    EXPECT_EQ(provider->activeLineName(), QString());
    EXPECT_EQ(cues, QStringList{QStringLiteral("busy")});
}

TEST_F(ProviderCallsTest, AFailedServiceDialPutsTheLineBackAndShowsTheServicesText)
{
    goOnline();
    // A 409 makes the answerer send the "detail" text instead of the legs.
    service.dialStatus = 409;
    const CallResult placed = run(provider->dialViaApi(QStringLiteral("+15550102030")));
    EXPECT_FALSE(placed.ok);
    EXPECT_EQ(placed.error, QStringLiteral("The softphone is not registered."));
    EXPECT_EQ(provider->error(), placed.error);
    EXPECT_TRUE(provider->lineState(LineId::Primary).isIdle());
    // The failed dial must also disarm auto-accept, or a later incoming call could be answered on
    // its own.
    EXPECT_FALSE(provider->lines().autoAcceptArmed());
    EXPECT_FALSE(provider->apiDialed(LineId::Primary));
    EXPECT_EQ(provider->activeLineName(), QString());
}

// The user hangs up while the dial request is on its way: when the service's answer comes, its
// legs are hung up at once instead of being left to call both ends.
TEST_F(ProviderCallsTest, HangingUpBeforeTheServiceAnswersTheDialHangsUpItsLegsWhenTheAnswerComes)
{
    goOnline();
    service.holdDial = true;
    // The second argument is a display name; the line shows "Pat" as its peer instead of the
    // number.
    auto placed = launch(provider->dialViaApi(QStringLiteral("+15550102030"), QStringLiteral("Pat")));
    ASSERT_TRUE(pump([&] { return service.dials.size() == 1; }));
    EXPECT_EQ(kind(LineId::Primary), LineKind::Dialing);
    EXPECT_EQ(provider->lineState(LineId::Primary).peer, QStringLiteral("Pat"));

    // The line goes idle at once, but no hang-up request can be sent yet because the legs'
    // identifiers are only in the answer still held back.
    provider->hangup();
    EXPECT_TRUE(provider->lineState(LineId::Primary).isIdle());
    EXPECT_FALSE(provider->lines().autoAcceptArmed());
    EXPECT_TRUE(service.hangups.isEmpty());

    // Once the answer arrives, the dial reports not-ok with an empty error, since the user ended
    // it, and both legs go out in one hang-up request.
    Q_EMIT service.released();
    ASSERT_TRUE(pump([&] { return placed->has_value(); }));
    EXPECT_FALSE((*placed)->ok);
    EXPECT_TRUE((*placed)->error.isEmpty());
    ASSERT_TRUE(pump([&] { return service.hangups.size() == 1; }));
    EXPECT_EQ(service.hangups.first(), (QJsonArray{kAgentLeg, kDestLeg}));
    EXPECT_TRUE(provider->lineState(LineId::Primary).isIdle());
    EXPECT_FALSE(provider->apiDialed(LineId::Primary));
    EXPECT_TRUE(provider->error().isEmpty());
    EXPECT_TRUE(cues.isEmpty()) << "the user's own hang-up plays no tone";
}

// The screens read the lines and the calls as value types, and follow them as they change.
TEST_F(ProviderCallsTest, QmlReadsTheLinesAndTheShownCall)
{
    goOnline();
    service.holdDial = true;
    auto placed = launch(provider->dialViaApi(QStringLiteral("+15550102030"), QStringLiteral("Pat")));
    ASSERT_TRUE(pump([&] { return service.dials.size() == 1; }));

    QQmlEngine engine;
    // The expression runs with the provider as its context object, so each name it reads must be a
    // property the provider exposes to QML.
    QQmlExpression shown(
        engine.rootContext(), provider.get(),
        QStringLiteral("[activeLine, callState.kind, callState.peer, primaryLine.callId.startsWith('pending-'),"
                       " primaryLine.idle, secondaryLine.idle, activeCall.valid, primaryCall.valid,"
                       " muted].join('|')"));
    // With notification on, valueChanged fires when a property the expression read signals a
    // change; the count below checks that hangup() signals.
    shown.setNotifyOnValueChanged(true);
    int changes = 0;
    QObject::connect(&shown, &QQmlExpression::valueChanged, provider.get(), [&] { ++changes; });
    // Fields in order: active line, kind as an integer, peer, pending call id, primary idle,
    // secondary idle, active call valid, primary call valid, muted. During a held service dial the
    // primary line is dialing but neither call value is valid yet.
    EXPECT_EQ(shown.evaluate().toString(),
              QStringLiteral("primary|%1|Pat|true|false|true|false|false|false").arg(int(LineKind::Dialing)));
    EXPECT_FALSE(shown.hasError()) << shown.error().toString().toStdString();

    provider->hangup();
    EXPECT_GT(changes, 0) << "the screens were not told";
    EXPECT_EQ(shown.evaluate().toString(),
              QStringLiteral("|%1||false|true|true|false|false|false").arg(int(LineKind::Idle)));
    // The held answer is released here so the dial finishes inside the test.
    Q_EMIT service.released();
    ASSERT_TRUE(pump([&] { return placed->has_value(); }));
}

TEST_F(ProviderCallsTest, AnEmergencyTelLinkDialsOnlyTheNumberTheUserConfirmed)
{
    provider->setCallerId(QStringLiteral("+15550100001"), QStringLiteral("phone-1"));
    QStringList asked;
    QObject::connect(provider.get(), &SoftphoneProvider::emergencyConfirmationRequested, provider.get(),
                     [&](const QString &number) { asked << number; });

    // "%2B1%20911" decodes to "+1 911"; the space is dropped, so the confirmation asks about
    // "+1911" and nothing is dialled yet.
    provider->dialTelLink(QStringLiteral("tel:%2B1%20911"));
    EXPECT_EQ(asked, QStringList{QStringLiteral("+1911")});
    // Three answers that must not dial: a number other than the one asked about, a refusal, and a
    // second "yes" after the question has already been answered.
    provider->confirmEmergencyDial(QStringLiteral("911"), true); // not the number asked about
    provider->confirmEmergencyDial(QStringLiteral("+1911"), false);
    provider->confirmEmergencyDial(QStringLiteral("+1911"), true); // already answered
    // A dial would have gone online at once (an emergency call does): nothing did.
    EXPECT_TRUE(provider->lineState(LineId::Primary).isIdle());
    EXPECT_FALSE(provider->engine().hasUserAgent());

    // The ";x=<b>" parameter is cut off, leaving "555", which is not an emergency number: it is
    // dialled without asking and fails because the engine is offline.
    provider->dialTelLink(QStringLiteral("tel:555;x=<b>")); // parameters are not part of the number
    EXPECT_EQ(provider->error(), QStringLiteral("Engine not connected — call connect() first."));
    // The dashes are dropped, so "call-me-maybe" becomes "callmemaybe", which fails as a SIP
    // target and asks nothing.
    provider->dialTelLink(QStringLiteral("tel:call-me-maybe"));
    EXPECT_EQ(provider->error(), QStringLiteral("Invalid SIP URI: callmemaybe"));
    // Across all five links only the first asked for confirmation.
    EXPECT_TRUE(asked.size() == 1);
}

// However a page writes an emergency number, its link only asks: nothing goes out and the phone
// does not go online for it. Other scripts' digits are refused, not dialled.
TEST_F(ProviderCallsTest, EveryWritingOfAnEmergencyNumberInALinkAsksFirst)
{
    provider->setCallerId(QStringLiteral("+15550100001"), QStringLiteral("phone-1"));
    QStringList asked;
    QObject::connect(provider.get(), &SoftphoneProvider::emergencyConfirmationRequested, provider.get(),
                     [&](const QString &number) { asked << number; });
    struct Case
    {
        const char *name;
        QString link;
        // An empty asks means the link must raise no confirmation question.
        QString asks;  // empty: no question
        QString error; // what the service shows
    };
    const Case cases[] = {
        {"points", QStringLiteral("tel:9.1.1"), QStringLiteral("911"), {}},
        {"dashes", QStringLiteral("tel:9-1-1"), QStringLiteral("911"), {}},
        {"percent-encoded digits", QStringLiteral("tel:%39%31%31"), QStringLiteral("911"), {}},
        {"percent-encoded points", QStringLiteral("tel:9%2E3%2E3"), QStringLiteral("933"), {}},
        {"country code and points", QStringLiteral("tel:+1.9.1.1"), QStringLiteral("+1911"), {}},
        {"Arabic-Indic digits",
         QStringLiteral("tel:\u0669\u0661\u0661"),
         {},
         QStringLiteral("Invalid SIP URI: \u0669\u0661\u0661")},
        {"full-width digits",
         QStringLiteral("tel:%EF%BC%99%EF%BC%91%EF%BC%91"),
         {},
         QStringLiteral("Invalid SIP URI: \uFF19\uFF11\uFF11")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        asked.clear();
        provider->dialTelLink(c.link);
        // A link that asks must ask exactly once, about the normalised number.
        EXPECT_EQ(asked, c.asks.isEmpty() ? QStringList() : QStringList{c.asks});
        EXPECT_EQ(provider->error(), c.error);
        EXPECT_TRUE(provider->lineState(LineId::Primary).isIdle()) << "the link dialled by itself";
        EXPECT_FALSE(provider->engine().hasUserAgent()) << "the link went online by itself";
        // Declining clears the pending question so it cannot carry into the next case.
        if (!c.asks.isEmpty())
            provider->confirmEmergencyDial(c.asks, false);
    }
}

#include "softphone_provider_calls_test.moc"
