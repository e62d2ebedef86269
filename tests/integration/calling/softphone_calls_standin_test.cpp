// The calling service's calls against the stand-in: the service places typed numbers and calls
// this softphone back, emergency numbers and links go out as our own INVITE, rings are answered,
// declined and ended by the far end, and the screens' state follows each step. Real SIP over the
// stand-in's WebSocket edge, real media on loopback; the service's own timers run on virtual time.
#include "softphone_provider.h"

#include "exit_gate.h"
#include "http_client.h"
#include "local_store.h"
#include "phone_api.h"

#include "pcm_probe.h"
#include "session_timer.h"
#include "sound_output.h"

#include "calling_standin_suite.h"
#include "clock.h"
#include "task_support.h"
#include "test_support.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonObject>
#include <QtCore/QTemporaryDir>
#include <QtQml/QQmlEngine>
#include <QtQml/QQmlExpression>

#include <gtest/gtest.h>

using namespace vl::calling;
using vl::base::ManualClock;
using vl::test::launch;
using vl::test::StandinProcess;
using vl::test::waitFor;

namespace {

class ProviderCallsAgainstStandin : public vl::test::CallingStandinSuite
{
protected:
    void SetUp() override
    {
        setUpService();
        provider = std::make_unique<SoftphoneProvider>(providerOptions());
        provider->setCallerId(QStringLiteral("+15550100001"), QStringLiteral("phone-1"));
        QObject::connect(provider.get(), &SoftphoneProvider::cueRequested, provider.get(),
                         [this](const QString &cue) { cues << cue; });
        QObject::connect(provider.get(), &SoftphoneProvider::ringtoneRequested, provider.get(),
                         [this](bool on) { ringtone = on; });
        QObject::connect(provider.get(), &SoftphoneProvider::ringEnded, provider.get(),
                         [this](LineId line, const LineState &state, const CallSnapshot &, bool declined) {
                             ringEnds << lineName(line) + QLatin1Char(':') + lineKindName(state.kind)
                                             + (declined ? QStringLiteral(":declined") : QString());
                         });
        QObject::connect(&provider->lines(), &CallLines::inviteRefused, provider.get(),
                         [this](int status, const QByteArray &) { refusals << status; });
    }

    void TearDown() override
    {
        if (provider) {
            auto done = launch(teardownTask());
            pump([&] { return done->has_value(); });
        }
        provider.reset();
        EXPECT_TRUE(requestsLanded()) << "presence reports still on their way when the API goes";
    }

    QCoro::Task<bool> teardownTask()
    {
        co_await provider->teardown();
        co_return true;
    }

    void goOnline()
    {
        const GoOnlineResult online = run(provider->goOnline());
        ASSERT_TRUE(online.ok) << online.error.toStdString();
    }

    // A ring answered here and established at the simulator; its simulator id.
    QString answeredCall()
    {
        goOnline();
        const QString id = ring();
        EXPECT_TRUE(lineIs(LineId::Primary, LineKind::RingingIn));
        provider->answer();
        EXPECT_TRUE(lineIs(LineId::Primary, LineKind::OnCall));
        EXPECT_TRUE(pump([&] {
            return simCall(id).value(QStringLiteral("state")).toString() == QLatin1String("answered");
        }));
        return id;
    }

    // The provider joined to the process's exit gate the way the calling feature joins it.
    std::function<void()> joinExitGate()
    {
        return vl::core::ExitGate::instance().join({[this] { return provider->engine().hasCallUp(); },
                                                    [this] { return provider->teardown(); }});
    }

    // What the edge received, as "METHOD" or "REGISTER expires=N".
    static QStringList receivedAtEdge()
    {
        QStringList out;
        const QJsonArray received =
            sipControl("GET", "state").body.toObject().value(QStringLiteral("received")).toArray();
        for (const QJsonValue &r : received) {
            const QJsonObject o = r.toObject();
            QString line = o.value(QStringLiteral("method")).toString();
            if (line == QLatin1String("REGISTER"))
                line += QStringLiteral(" expires=") + QString::number(o.value(QStringLiteral("expires")).toInt());
            out << line;
        }
        return out;
    }

    LineKind kind(LineId line) const { return provider->lineState(line).kind; }
    bool lineIs(LineId line, LineKind k)
    {
        return pump([&] { return kind(line) == k; });
    }
    LineKind shown() const { return provider->callState().kind; }

    // What the tone player's and the ringtone's outputs play, heard at their probes.
    static bool hearsPair(const vl::media::SoundOutput *output, double a, double b)
    {
        if (!output)
            return false;
        const vl::media::PcmProbe &p = *output->probe();
        return p.rms(100) > 0.05 && p.toneShare(a, 100) + p.toneShare(b, 100) > 0.85;
    }
    static bool playing(const vl::media::SoundOutput *output) { return output && output->isPlaying(); }

    std::unique_ptr<SoftphoneProvider> provider;
    QStringList cues;
    QStringList ringEnds;
    QList<int> refusals;
    bool ringtone = false;
};

} // namespace

// A number typed on the keypad while the phone is offline: the phone goes online, the service is
// asked to dial the bare digits, its call to this phone is answered by itself, and hanging up
// ends the service's legs.
TEST_F(ProviderCallsAgainstStandin, AKeypadNumberIsPlacedByTheServiceAndItsLegsEndWithTheHangUp)
{
    ASSERT_EQ(provider->status(), EngineStatus::Offline);
    const CallResult placed = run(provider->placeCall(QStringLiteral("(555) 010-2000")));
    ASSERT_TRUE(placed.ok) << placed.error.toStdString();
    EXPECT_EQ(provider->status(), EngineStatus::Online);
    EXPECT_EQ(provider->activeLineName(), QStringLiteral("primary"));
    EXPECT_TRUE(provider->apiDialed(LineId::Primary));

    ASSERT_TRUE(lineIs(LineId::Primary, LineKind::OnCall));
    const QJsonArray calls = simCalls();
    ASSERT_EQ(calls.size(), 1);
    const QJsonObject sim = calls.first().toObject();
    EXPECT_EQ(sim.value(QStringLiteral("target")).toString(), QStringLiteral("5550102000"));
    const QJsonArray legs = sim.value(QStringLiteral("legs")).toArray();
    ASSERT_EQ(legs.size(), 2);
    EXPECT_TRUE(pump([&] {
        return simCall(sim.value(QStringLiteral("callId")).toString()).value(QStringLiteral("state")).toString()
            == QLatin1String("answered");
    }));

    EXPECT_EQ(shown(), LineKind::OnCall);
    const CallSnapshot active = provider->activeCall();
    EXPECT_EQ(active.peer, QStringLiteral("5550102000"));
    EXPECT_EQ(active.direction, CallDirection::Outbound);
    EXPECT_EQ(active.callControlId, legs.at(0).toString());
    EXPECT_EQ(active.peerCallControlId, legs.at(1).toString());
    EXPECT_TRUE(active.apiDialed);
    EXPECT_EQ(cues, QStringList{QStringLiteral("answer")});
    EXPECT_FALSE(provider->bannerVisible());

    provider->hangup();
    EXPECT_EQ(shown(), LineKind::Idle);
    EXPECT_EQ(provider->activeLineName(), QString());
    EXPECT_FALSE(provider->apiDialed(LineId::Primary));
    EXPECT_TRUE(pump([&] { return simState().value(QStringLiteral("hungUpLegs")).toArray() == legs; }))
        << "the service was not asked to end its legs";
    EXPECT_TRUE(pump([&] { return simCalls().isEmpty(); }));
    EXPECT_EQ(cues, QStringList{QStringLiteral("answer")}) << "the user's own hang-up plays no tone";
}

// While an update is required only emergency numbers go out, as our own INVITE without a caller
// number; an emergency "tel:" link waits for the user's confirmation. Incoming calls are refused
// with 499, except a call-back after that emergency call.
TEST_F(ProviderCallsAgainstStandin, AnUpdateRequiredLeavesOnlyEmergencyCallsAndTheirCallBacks)
{
    provider->setCallingRestriction(SoftphoneProvider::kUpdateRequired);
    goOnline();

    const auto dials = [] {
        return s_standin->requestCount("POST", QStringLiteral("/api/v1/orgs/demo/calls/dial-outbound"));
    };
    const int dialsBefore = dials();
    const CallResult typed = run(provider->placeCall(QStringLiteral("(555) 010-2000")));
    EXPECT_FALSE(typed.ok);
    EXPECT_EQ(provider->error(), SoftphoneProvider::kUpdateRequired);
    EXPECT_EQ(dials(), dialsBefore);
    const CallResult linked = run(provider->dial(QStringLiteral("+15550102030")));
    EXPECT_EQ(linked.error, SoftphoneProvider::kUpdateRequired);
    EXPECT_TRUE(provider->lineState(LineId::Primary).isIdle());

    // Before any emergency call a ring is refused.
    const QString early = ring();
    ASSERT_TRUE(pump([&] { return refusals == QList<int>{499}; }));
    EXPECT_TRUE(pump([&] { return simCall(early).isEmpty(); }));

    QStringList asked;
    QObject::connect(provider.get(), &SoftphoneProvider::emergencyConfirmationRequested, provider.get(),
                     [&](const QString &number) { asked << number; });
    provider->dialTelLink(QStringLiteral("tel:9-1-1"));
    EXPECT_EQ(asked, QStringList{QStringLiteral("911")});
    EXPECT_TRUE(provider->lineState(LineId::Primary).isIdle()) << "a link placed an emergency call by itself";
    provider->confirmEmergencyDial(QStringLiteral("911"), true);
    ASSERT_TRUE(lineIs(LineId::Primary, LineKind::OnCall));
    EXPECT_TRUE(provider->error().isEmpty());
    vl::sip::Session *session = provider->lines().session(LineId::Primary);
    ASSERT_TRUE(session);
    EXPECT_TRUE(session->inviteRequest().requestUri().startsWith("sip:911@"));
    EXPECT_TRUE(session->inviteRequest().header("P-Asserted-Identity").isEmpty());
    EXPECT_FALSE(session->inviteRequest().header("X-Client-State").isEmpty());
    provider->hangup();
    EXPECT_TRUE(pump([&] { return simCalls().isEmpty(); }));

    // The call-back rings (the end of its window is checked on virtual time in the unit tests).
    const QString callBack = ring();
    ASSERT_TRUE(lineIs(LineId::Primary, LineKind::RingingIn));
    EXPECT_EQ(refusals, QList<int>{499});
    provider->rejectCall(QStringLiteral("primary"));
    EXPECT_TRUE(pump([&] { return simCall(callBack).isEmpty(); }));
}

// A ring, answered, ended by the far end: what the screens see at each step, with the tones.
TEST_F(ProviderCallsAgainstStandin, ARingIsAnsweredAndEndedByTheFarEndWithTheStateShownAtEachStep)
{
    goOnline();
    const QString id = ring({{"X-VL-Via", "Front+Desk"}, {"X-Call-Sid", "v3:agent-1"}});
    ASSERT_TRUE(lineIs(LineId::Primary, LineKind::RingingIn));
    EXPECT_EQ(shown(), LineKind::RingingIn);
    EXPECT_EQ(provider->activeLineName(), QStringLiteral("primary"));
    EXPECT_TRUE(ringtone);
    const CallSnapshot active = provider->activeCall();
    EXPECT_EQ(active.direction, CallDirection::Inbound);
    EXPECT_EQ(active.callControlId, QStringLiteral("v3:agent-1"));
    ASSERT_TRUE(active.ringContext);
    EXPECT_EQ(active.ringContext->viaLabel, QStringLiteral("Front Desk"));
    EXPECT_FALSE(active.apiDialed);
    EXPECT_FALSE(provider->secondaryCall().isValid());
    // The screens read the same through QML, the ring context too; absent fields are undefined.
    QQmlEngine qml;
    QQmlExpression inQml(qml.rootContext(), provider.get(),
                         QStringLiteral("[activeCall.valid, activeCall.peer, activeCall.ringContext.viaLabel,"
                                        " activeCall.ringContext.callRef === undefined, activeCall.line].join('|')"));
    EXPECT_EQ(inQml.evaluate().toString(),
              QStringLiteral("true|%1|Front Desk|true|%2").arg(active.peer).arg(int(LineId::Primary)));
    EXPECT_FALSE(inQml.hasError()) << inQml.error().toString().toStdString();
    EXPECT_FALSE(provider->bannerVisible());

    provider->answer();
    ASSERT_TRUE(lineIs(LineId::Primary, LineKind::OnCall));
    EXPECT_FALSE(ringtone);
    EXPECT_EQ(cues, QStringList{QStringLiteral("answer")});
    ASSERT_TRUE(pump([&] {
        return simCall(id).value(QStringLiteral("state")).toString() == QLatin1String("answered");
    }));
    provider->pressDigit(QStringLiteral("5"));
    EXPECT_TRUE(pump([&] { return simCall(id).value(QStringLiteral("digits")).toString() == QLatin1String("5"); }));

    ASSERT_EQ(callControl("hangup", {{"callId", id}}).status, 204);
    ASSERT_TRUE(lineIs(LineId::Primary, LineKind::Idle));
    EXPECT_EQ(shown(), LineKind::Idle);
    EXPECT_EQ(provider->activeLineName(), QString());
    EXPECT_FALSE(provider->activeCall().isValid());
    EXPECT_FALSE(provider->primaryCall().isValid());
    EXPECT_EQ(cues, (QStringList{QStringLiteral("answer"), QStringLiteral("hangup")}));
    EXPECT_TRUE(ringEnds.isEmpty()) << "an answered call is no ring that ended";
}

// An incoming call rings with our own ringtone, heard on the default output, until it is answered;
// "dnd" keeps it silent, and switching the tones off silences the answer cue but not the ringtone.
TEST_F(ProviderCallsAgainstStandin, ARingSoundsTheRingtoneUntilAnsweredUnlessDoNotDisturb)
{
    goOnline();
    const struct
    {
        const char *name;
        bool dnd;
        bool tonesEnabled;
    } cases[] = {{"ringing", false, true}, {"do not disturb", true, true}, {"tones off", false, false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        SoftphonePrefs prefs = provider->prefs().prefs();
        prefs.tonesEnabled = c.tonesEnabled;
        provider->prefs().save(prefs);
        EXPECT_EQ(provider->tones().enabled(), c.tonesEnabled);
        provider->setDoNotDisturb(c.dnd);

        const QString id = ring();
        ASSERT_TRUE(lineIs(LineId::Primary, LineKind::RingingIn));
        const vl::media::SoundOutput *ringtoneOut = provider->ringtone().output();
        if (c.dnd) {
            EXPECT_FALSE(playing(ringtoneOut));
        } else {
            ASSERT_TRUE(playing(ringtoneOut));
            // The ringtone's first note, E5.
            EXPECT_TRUE(pump([&] { return ringtoneOut->probe()->hears(659.25, 60); })) << "no ringtone heard";
        }

        // The answer cue, 660 then 880 Hz, heard chunk by chunk from the moment the output exists.
        bool answerHeard = false;
        QMetaObject::Connection listening;
        auto listen = [&] {
            const vl::media::SoundOutput *out = provider->tones().output();
            if (out && !listening)
                listening =
                    QObject::connect(out->probe(), &vl::media::PcmProbe::samplesArrived, provider.get(), [&, out] {
                        answerHeard = answerHeard || out->probe()->hears(660, 40) || out->probe()->hears(880, 40);
                    });
        };
        listen();
        provider->answer();
        ASSERT_TRUE(pump([&] {
            listen();
            return kind(LineId::Primary) == LineKind::OnCall;
        }));
        EXPECT_FALSE(playing(provider->ringtone().output())) << "the ringtone goes on after the answer";
        if (c.tonesEnabled) {
            EXPECT_TRUE(pump([&] {
                listen();
                return answerHeard;
            })) << "no answer cue heard";
        } else {
            EXPECT_FALSE(playing(provider->tones().output()));
        }
        QObject::disconnect(listening);

        provider->hangup();
        ASSERT_TRUE(lineIs(LineId::Primary, LineKind::Idle));
        EXPECT_TRUE(pump([&] { return simCall(id).isEmpty(); }));
    }
}

// How a ring can end: the user declines (486), hangs it up (480) or the caller gives up. Only
// the caller giving up is a ring the missed-call note hears of as not declined.
TEST_F(ProviderCallsAgainstStandin, RingsEndByDeclineHangUpOrTheCallerWithTheRightNote)
{
    goOnline();
    struct Case
    {
        const char *name;
        std::function<void(const QString &simId)> end;
        int sent; // our answer to the INVITE, 0 when the far end ended it
        QStringList ringEnds;
    };
    const Case cases[] = {
        {"decline",
         [&](const QString &) { provider->rejectCall(QStringLiteral("primary")); },
         486,
         {QStringLiteral("primary:ringing-in:declined")}},
        {"hang up while ringing", [&](const QString &) { provider->hangup(QStringLiteral("primary")); }, 480, {}},
        {"caller gives up",
         [&](const QString &simId) {
             ASSERT_EQ(callControl("hangup", {{"callId", simId}}).status, 204);
         },
         0,
         {QStringLiteral("primary:ringing-in")}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ringEnds.clear();
        const QString id = ring();
        ASSERT_TRUE(lineIs(LineId::Primary, LineKind::RingingIn));
        int sent = -1;
        QObject::connect(provider->lines().session(LineId::Primary), &vl::sip::Session::terminated, provider.get(),
                         [&](vl::sip::Session::EndReason, int code) { sent = code; });
        c.end(id);
        ASSERT_TRUE(lineIs(LineId::Primary, LineKind::Idle));
        if (c.sent) {
            EXPECT_EQ(sent, c.sent);
        }
        EXPECT_EQ(ringEnds, c.ringEnds);
        EXPECT_FALSE(ringtone);
        EXPECT_TRUE(pump([&] { return simCall(id).isEmpty(); })) << "the simulator kept the call";
    }
}

// A second ring takes the engine's microphone at once, but the screens stay on the call they
// show; when the ring ends that call is still muted as the user left it.
TEST_F(ProviderCallsAgainstStandin, TheShownLineStaysOnTheFirstCallWhileASecondRings)
{
    goOnline();
    const QString first = ring();
    ASSERT_TRUE(lineIs(LineId::Primary, LineKind::RingingIn));
    provider->answer();
    ASSERT_TRUE(lineIs(LineId::Primary, LineKind::OnCall));
    provider->toggleMute();
    EXPECT_TRUE(provider->muted());
    EXPECT_EQ(cues.last(), QStringLiteral("mute"));

    const QString second = ring();
    ASSERT_TRUE(lineIs(LineId::Secondary, LineKind::RingingIn));
    EXPECT_EQ(provider->activeLineName(), QStringLiteral("primary"));
    EXPECT_EQ(shown(), LineKind::OnCall);
    EXPECT_EQ(provider->lines().activeLine(), LineId::Secondary) << "the ring takes the engine's microphone";
    EXPECT_TRUE(provider->muted());
    EXPECT_TRUE(ringtone);
    EXPECT_EQ(provider->secondaryLine().kind, LineKind::RingingIn);

    ASSERT_EQ(callControl("hangup", {{"callId", second}}).status, 204);
    ASSERT_TRUE(lineIs(LineId::Secondary, LineKind::Idle));
    EXPECT_EQ(ringEnds, QStringList{QStringLiteral("secondary:ringing-in")});
    EXPECT_EQ(provider->activeLineName(), QStringLiteral("primary"));
    EXPECT_TRUE(provider->muted());
    EXPECT_TRUE(provider->lines().media(LineId::Primary)->isMuted())
        << "the mute shown and the microphone sent disagree";

    provider->toggleMute();
    EXPECT_FALSE(provider->muted());
    EXPECT_FALSE(provider->lines().media(LineId::Primary)->isMuted());
    provider->hangup();
    EXPECT_TRUE(pump([&] { return simCall(first).isEmpty(); }));
}

// A "tel:" link dials at once by our own INVITE with the caller ID; ringback plays while it is
// unanswered and yields to the far end's early media, and the far end's refusal gives the busy
// signal.
TEST_F(ProviderCallsAgainstStandin, ATelLinkIsOurOwnInviteWithTheCallerIdAndARefusalSoundsBusy)
{
    goOnline();
    QList<bool> ringback;
    QObject::connect(provider.get(), &SoftphoneProvider::ringbackRequested, provider.get(),
                     [&](bool on) { ringback << on; });
    ASSERT_EQ(callControl("answering", {{"answering", "ring"}}).status, 204);
    provider->dialTelLink(QStringLiteral("tel:+1-555-010-2030"));
    ASSERT_TRUE(lineIs(LineId::Primary, LineKind::Dialing));
    EXPECT_EQ(provider->activeLineName(), QStringLiteral("primary"));
    EXPECT_EQ(ringback, QList<bool>{true});
    EXPECT_TRUE(pump([&] { return hearsPair(provider->tones().output(), 440, 480); })) << "no ringback heard";
    ASSERT_TRUE(pump([&] { return provider->lines().session(LineId::Primary) != nullptr; }));
    const vl::sip::Message &invite = provider->lines().session(LineId::Primary)->inviteRequest();
    EXPECT_TRUE(invite.requestUri().startsWith("sip:+15550102030@"));
    EXPECT_EQ(invite.header("P-Asserted-Identity"), QByteArray("\"Dana Demo\" <sip:+15550100001@velmora.test>"));
    ASSERT_TRUE(pump([&] { return simCalls().size() == 1; }));
    provider->hangup();
    EXPECT_EQ(ringback, (QList<bool>{true, false}));
    EXPECT_FALSE(playing(provider->tones().output())) << "ringback goes on after the cancel";
    EXPECT_TRUE(pump([&] { return simCalls().isEmpty(); }));
    EXPECT_TRUE(cues.isEmpty()) << "the user's own cancel sounds no busy signal";

    ASSERT_EQ(callControl("answering", {{"answering", "busy"}}).status, 204);
    provider->dialTelLink(QStringLiteral("tel:+1-555-010-2030"));
    ASSERT_TRUE(lineIs(LineId::Primary, LineKind::Dialing));
    ASSERT_TRUE(lineIs(LineId::Primary, LineKind::Idle));
    EXPECT_EQ(cues, (QStringList{QStringLiteral("busy"), QStringLiteral("hangup")}));
    EXPECT_EQ(ringback.last(), false);
    // Withdrawing ringback does not cut the busy signal that replaced it.
    EXPECT_TRUE(pump([&] { return hearsPair(provider->tones().output(), 480, 620); })) << "no busy signal heard";
    EXPECT_TRUE(provider->error().isEmpty());

    // A far end with early media (a carrier's announcement) is heard instead of our ringback.
    ASSERT_EQ(callControl("answering", {{"answering", "early"}}).status, 204);
    ringback.clear();
    provider->dialTelLink(QStringLiteral("tel:+1-555-010-2040"));
    ASSERT_TRUE(lineIs(LineId::Primary, LineKind::Dialing));
    ASSERT_TRUE(pump([&] { return provider->lines().hasEarlyMedia(LineId::Primary); }));
    EXPECT_EQ(ringback, (QList<bool>{true, false}));
    EXPECT_EQ(provider->primaryLine().kind, LineKind::Dialing);
    ASSERT_TRUE(pump([&] { return simCalls().size() == 1; }));
    ASSERT_EQ(callControl("answer", {{"callId", simCalls().first().toObject().value("callId")}}).status, 204);
    ASSERT_TRUE(lineIs(LineId::Primary, LineKind::OnCall));
    EXPECT_EQ(ringback, (QList<bool>{true, false}));
    provider->hangup();
    ASSERT_TRUE(lineIs(LineId::Primary, LineKind::Idle));
}

// The service's hang-up request: legs it no longer has are no error; a body that names no legs is.
TEST_F(ProviderCallsAgainstStandin, TheServicesHangUpRouteTakesOnlyAListOfLegs)
{
    const QString path = QStringLiteral("/api/v1/orgs/demo/calls/hangup");
    struct Case
    {
        const char *name;
        QJsonValue body;
        int status;
    };
    const Case cases[] = {
        {"legs that are gone", QJsonObject{{"callControlIds", QJsonArray{"v3:gone"}}}, 204},
        {"no list", QJsonObject{{"callControlIds", "v3:gone"}}, 400},
        {"an empty list", QJsonObject{{"callControlIds", QJsonArray{}}}, 400},
        {"a leg that is no text", QJsonObject{{"callControlIds", QJsonArray{42}}}, 400},
        {"no object", QJsonArray{}, 400},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(s_standin->request("POST", path, c.body, s_token.toUtf8()).status, c.status);
    }
    EXPECT_EQ(s_standin->request("POST", path, QJsonObject{{"callControlIds", QJsonArray{"v3:x"}}}).status, 401);
}

// "Go offline" and Quit with a call up: the far end gets BYE and the registrar the un-REGISTER, in
// that order, before the operation completes (the registration or the process is gone then).
TEST_F(ProviderCallsAgainstStandin, LeavingWithACallUpSendsByeThenTheUnregisterBeforeItCompletes)
{
    struct Case
    {
        const char *name;
        std::function<QCoro::Task<bool>()> leave;
    };
    // Quit last: the provider is inert after it.
    const Case cases[] = {
        {"go offline",
         [this]() -> QCoro::Task<bool> {
             co_await provider->goOffline();
             co_return true;
         }},
        {"quit", [this] { return vl::core::ExitGate::instance().run(clock); }},
    };
    const std::function<void()> leaveGate = joinExitGate();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(sipControl("POST", "reset").status, 204);
        const QString id = answeredCall();
        EXPECT_TRUE(vl::core::ExitGate::instance().callUp());
        auto done = launch(c.leave());
        ASSERT_TRUE(pump([&] { return done->has_value(); }));
        EXPECT_TRUE(**done) << "the server answered; nothing had to wait for the bound";
        // Read at once: what the edge saw before the operation completed.
        const QStringList received = receivedAtEdge();
        const qsizetype bye = received.indexOf(QStringLiteral("BYE"));
        const qsizetype unregister = received.indexOf(QStringLiteral("REGISTER expires=0"));
        EXPECT_NE(bye, -1) << received.join(QLatin1Char(',')).toStdString();
        EXPECT_GT(unregister, bye) << received.join(QLatin1Char(',')).toStdString();
        EXPECT_TRUE(pump([&] { return simCall(id).isEmpty(); }));
        EXPECT_EQ(kind(LineId::Primary), LineKind::Idle);
        EXPECT_EQ(provider->status(), EngineStatus::Offline);
        EXPECT_FALSE(vl::core::ExitGate::instance().callUp());
    }
    leaveGate();
}

// A phone server that stops answering cannot hold Quit: the exit gate lets go at its bound.
TEST_F(ProviderCallsAgainstStandin, ASilentServerDoesNotHoldQuitPastTheBound)
{
    answeredCall();
    const std::function<void()> leaveGate = joinExitGate();
    ASSERT_EQ(sipControl("POST", "silence").status, 200);
    auto done = launch(vl::core::ExitGate::instance().run(clock));
    // The call ends at once; the un-REGISTER then waits for an answer that never comes.
    ASSERT_TRUE(lineIs(LineId::Primary, LineKind::Idle));
    EXPECT_FALSE(done->has_value());
    clock.advance(vl::core::ExitGate::kBoundMs - 1);
    EXPECT_FALSE(done->has_value());
    clock.advance(1);
    ASSERT_TRUE(pump([&] { return done->has_value(); }));
    EXPECT_FALSE(**done) << "the gate reports that it stopped waiting";
    EXPECT_FALSE(vl::core::ExitGate::instance().running());
    leaveGate();
}

// Session timers (RFC 4028) with a caller that keeps one. When we refresh, an UPDATE at half the
// interval keeps the call up well past several intervals; when the far end should refresh and
// does not, we end the call with BYE once the interval less a third has passed; an interval below
// our minimum is refused with 422 and our Min-SE, and the caller's second INVITE with it rings.
TEST_F(ProviderCallsAgainstStandin, SessionTimersKeepTheCallUpOrEndIt)
{
    goOnline();
    constexpr qint64 kStepMs = 1'000;
    // Virtual time a second at a time; after each second a round trip to the stand-in, during
    // which its answers to our keep-alives and refreshes arrive as they would in real time.
    const auto runFor = [&](qint64 ms, const std::function<bool()> &stopWhen) {
        qint64 passed = 0;
        while (passed < ms && !stopWhen()) {
            clock.advance(kStepMs);
            passed += kStepMs;
            QCoreApplication::processEvents();
            sipControl("GET", "state");
            QCoreApplication::processEvents();
        }
        return passed;
    };
    const auto count = [](const QString &method) { return int(receivedAtEdge().count(method)); };
    // The simulator rings with this Session-Expires; the simulator's call id.
    const auto ringWithTimer = [](const char *sessionExpires) {
        return callControl("ring", {{"user", kSipUser}, {"callerName", "Jane Doe"}, {"sessionExpires", sessionExpires}})
            .body.toObject()
            .value(QStringLiteral("callId"))
            .toString();
    };
    // Answers the ring on the primary line and waits until the simulator has the call.
    const auto answer = [&](const QString &id) {
        ASSERT_TRUE(lineIs(LineId::Primary, LineKind::RingingIn));
        provider->answer();
        ASSERT_TRUE(pump([&] {
            return simCall(id).value(QStringLiteral("state")).toString() == QLatin1String("answered");
        }));
    };

    {
        SCOPED_TRACE("we refresh");
        const QString id = ringWithTimer("90;refresher=uas");
        answer(id);
        if (HasFatalFailure())
            return;
        runFor(200'000, [&] { return kind(LineId::Primary) != LineKind::OnCall; });
        EXPECT_EQ(kind(LineId::Primary), LineKind::OnCall);
        EXPECT_EQ(simCall(id).value(QStringLiteral("state")).toString(), QStringLiteral("answered"));
        EXPECT_EQ(count(QStringLiteral("UPDATE")), 4) << "one refresh every 45 s";
        EXPECT_EQ(count(QStringLiteral("BYE")), 0);
        provider->hangup();
        ASSERT_TRUE(pump([&] { return simCall(id).isEmpty(); }));
    }
    {
        SCOPED_TRACE("the far end should refresh and does not");
        ASSERT_EQ(sipControl("POST", "reset").status, 204);
        const QString id = ringWithTimer("90;refresher=uac");
        answer(id);
        if (HasFatalFailure())
            return;
        const qint64 lasted = runFor(120'000, [&] { return kind(LineId::Primary) == LineKind::Idle; });
        // 90 s less a third (30 s), counted from our 200.
        EXPECT_GE(lasted, vl::sip::SessionTimer::expiryMs(90) - kStepMs);
        EXPECT_LE(lasted, vl::sip::SessionTimer::expiryMs(90) + kStepMs);
        EXPECT_TRUE(pump([&] { return simCall(id).isEmpty(); }));
        EXPECT_EQ(count(QStringLiteral("BYE")), 1);
        EXPECT_EQ(count(QStringLiteral("UPDATE")), 0);
    }
    {
        SCOPED_TRACE("an interval below our minimum");
        // Our 422 names our Min-SE; the caller asks again with it, and that INVITE rings.
        const QString id = ringWithTimer("30");
        ASSERT_FALSE(id.isEmpty());
        ASSERT_TRUE(lineIs(LineId::Primary, LineKind::RingingIn));
        EXPECT_EQ(simCall(id).value(QStringLiteral("state")).toString(), QStringLiteral("ringing"));
        provider->rejectCall(QStringLiteral("primary"));
        EXPECT_TRUE(pump([&] { return simCall(id).isEmpty(); }));
        EXPECT_EQ(kind(LineId::Primary), LineKind::Idle);
    }
}
