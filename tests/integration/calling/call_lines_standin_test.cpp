// The calls on the two lines against the stand-in's call simulator: real SIP over its WebSocket
// edge, real media negotiation on loopback. The engine's and the lines' timers run on virtual time.
#include "softphone_calls.h"
#include "softphone_engine.h"
#include "ws_transport.h"

#include "credentials_request.h"
#include "http_client.h"
#include "local_store.h"
#include "phone_api.h"

#include "calling_standin_suite.h"
#include "clock.h"
#include "standin_fixture.h"
#include "task_support.h"
#include "test_support.h"

#include <QtCore/QCoreApplication>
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

class CallLinesAgainstStandin : public vl::test::CallingStandinSuite
{
protected:
    void SetUp() override
    {
        setUpService();
        engine = std::make_unique<SoftphoneEngine>(clock, store.get(), nullptr);
        CallLinesConfig lc;
        lc.media.loopbackOnly = true;
        lc.media.endpoints = vl::media::MediaEndpoints::testTone(880);
        lines = std::make_unique<CallLines>(*engine, clock, lc);
        QObject::connect(lines.get(), &CallLines::callEvent, lines.get(), [this](const CallEvent &e) { events << e; });
        QObject::connect(lines.get(), &CallLines::inviteRefused, lines.get(),
                         [this](int status, const QByteArray &) { refusals << status; });
    }

    void TearDown() override
    {
        lines.reset();
        disconnectEngine(engine.get());
        engine.reset();
    }

    static QString simState(const QString &id) { return simCall(id).value(QStringLiteral("state")).toString(); }

    void goOnline() { connectEngine(*engine); }

    LineKind kind(LineId line) const { return lines->lineState(line).kind; }
    bool lineIs(LineId line, LineKind k)
    {
        return pump([&] { return kind(line) == k; });
    }
    // The types of the events raised so far, "type:state" for updates, "type:reason" for ends.
    QStringList trail() const
    {
        QStringList out;
        for (const CallEvent &e : events) {
            QString text = callEventName(e.type);
            if (e.type == CallEventType::Update)
                text += QLatin1Char(':') + lineKindName(e.state.kind);
            else if (e.type == CallEventType::Ended && e.reason)
                text += QLatin1Char(':') + endReasonName(*e.reason);
            out << text;
        }
        return out;
    }

    std::unique_ptr<SoftphoneEngine> engine;
    std::unique_ptr<CallLines> lines;
    QList<CallEvent> events;
    QList<int> refusals;
};

} // namespace

TEST_F(CallLinesAgainstStandin, IncomingRingIsAnsweredAndEndsWithTheFarEndsBye)
{
    goOnline();
    const QString id = ring({{"X-VL-Via", "Front+Desk"}, {"X-VL-Call-Ref", "42"}, {"X-Call-Sid", "v3:agent"}},
                            QStringLiteral("Front Desk: Jane Doe"));
    ASSERT_TRUE(lineIs(LineId::Primary, LineKind::RingingIn));
    EXPECT_EQ(trail(), (QStringList{"call.incoming", "call.update:ringing-in"}));
    const auto snap = lines->snapshot(LineId::Primary);
    ASSERT_TRUE(snap);
    EXPECT_EQ(snap->direction, CallDirection::Inbound);
    EXPECT_EQ(snap->peer, QStringLiteral("Jane Doe")) << "the display name without its via label";
    EXPECT_EQ(snap->remoteCallerName, QStringLiteral("Jane Doe"));
    EXPECT_EQ(snap->callControlId, QStringLiteral("v3:agent"));
    EXPECT_EQ(snap->connectionId, QStringLiteral("v3:agent"));
    ASSERT_TRUE(snap->ringContext);
    EXPECT_EQ(snap->ringContext->viaLabel, QStringLiteral("Front Desk"));
    EXPECT_EQ(snap->ringContext->callRef, 42);
    EXPECT_EQ(lines->activeLine(), LineId::Primary);
    EXPECT_TRUE(engine->hasCallUp());

    ASSERT_TRUE(lines->answer());
    ASSERT_TRUE(lineIs(LineId::Primary, LineKind::OnCall));
    EXPECT_TRUE(pump([&] { return simState(id) == QLatin1String("answered"); }));
    EXPECT_TRUE(lines->pressDigit(QLatin1Char('7')));
    EXPECT_TRUE(pump([&] { return simCall(id).value(QStringLiteral("digits")).toString() == QLatin1String("7"); }));
    EXPECT_TRUE(lines->toggleMute());
    EXPECT_TRUE(lines->muted());
    EXPECT_TRUE(lines->media(LineId::Primary)->isMuted());

    ASSERT_EQ(callControl("hangup", {{"callId", id}}).status, 204);
    ASSERT_TRUE(lineIs(LineId::Primary, LineKind::Idle));
    EXPECT_EQ(trail(), (QStringList{"call.incoming", "call.update:ringing-in", "call.update:on-call",
                                    "call.update:idle", "call.ended:remote-hangup"}));
    EXPECT_EQ(lines->callCount(), 0);
    EXPECT_FALSE(lines->activeLine());
    EXPECT_FALSE(lines->muted()) << "mute belongs to the call that ended";
    EXPECT_FALSE(engine->hasCallUp());
}

// Declining answers 486, hanging up a ring 480; the far end giving up (CANCEL) ends the ring as a
// remote hang-up. None leaves a session or a line behind.
TEST_F(CallLinesAgainstStandin, RingsEndByDeclineHangUpOrTheCallersCancel)
{
    goOnline();
    struct Case
    {
        const char *name;
        std::function<void()> end;
        CallEndReason reason;
        int code; // what our side sent, 0 when the far end ended it
    };
    const Case cases[] = {
        {"decline", [&] { lines->rejectLine(LineId::Primary); }, CallEndReason::Declined, 486},
        {"hang up while ringing", [&] { lines->hangup(LineId::Primary); }, CallEndReason::Declined, 480},
        {"caller cancels", {}, CallEndReason::RemoteHangup, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        events.clear();
        const QString id = ring();
        ASSERT_TRUE(lineIs(LineId::Primary, LineKind::RingingIn));
        int sentCode = -1;
        QObject::connect(lines->session(LineId::Primary), &vl::sip::Session::terminated, lines.get(),
                         [&](vl::sip::Session::EndReason, int code) { sentCode = code; });
        if (c.end)
            c.end();
        else
            ASSERT_EQ(callControl("hangup", {{"callId", id}}).status, 204);
        ASSERT_TRUE(lineIs(LineId::Primary, LineKind::Idle));
        ASSERT_FALSE(events.isEmpty());
        EXPECT_EQ(events.last().type, CallEventType::Ended);
        EXPECT_EQ(events.last().reason, c.reason);
        EXPECT_EQ(events.last().previous.kind, LineKind::RingingIn);
        if (c.code) {
            EXPECT_EQ(sentCode, c.code);
        }
        EXPECT_TRUE(pump([&] { return simCall(id).isEmpty(); })) << "the simulator kept the call";
        EXPECT_EQ(lines->callCount(), 0);
    }
}

// A ring that can no longer be answered ends as failed at once and frees its line: the caller
// does not ring on, and neither Answer nor Decline is left pointing at a dead call.
// - Its connection drops, or goes silent (half-open: no close ever comes, only the keep-alive
//   finds out, within its interval and the pong wait): our answer could not go back on it, and
//   the caller's ACK would look for us on a flow that is gone. Nothing can be sent; the phone
//   registers again on a new connection.
// - Our media cannot answer its offer: the INVITE is refused with 488.
TEST_F(CallLinesAgainstStandin, ARingThatCanNoLongerBeAnsweredEndsAsFailedAndFreesTheLine)
{
    goOnline();
    struct Case
    {
        const char *name;
        bool unusableOffer;
        std::function<void()> fault;
        int code; // what our side sent, 0 when nothing could be
    };
    const auto silence = [&] {
        ASSERT_EQ(sipControl("POST", "silence").status, 200);
        constexpr qint64 kStepMs = 250;
        qint64 passed = 0;
        while (kind(LineId::Primary) != LineKind::Idle
               && passed <= vl::sip::WsTransport::kDefaultKeepAliveMs + vl::sip::WsTransport::kPongWaitMs) {
            clock.advance(kStepMs);
            passed += kStepMs;
            QCoreApplication::processEvents();
        }
    };
    const Case cases[] = {
        {"the connection drops", false, [] { ASSERT_EQ(sipControl("POST", "drop").status, 200); }, 0},
        {"the connection goes silent", false, silence, 0},
        {"the offer cannot be answered", true, [&] { ASSERT_TRUE(lines->answer()); }, 488},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        events.clear();
        const auto reply =
            callControl("ring", {{"user", kSipUser}, {"callerName", "Jane Doe"}, {"unusableOffer", c.unusableOffer}});
        ASSERT_EQ(reply.status, 200);
        const QString id = reply.body.toObject().value(QStringLiteral("callId")).toString();
        ASSERT_TRUE(lineIs(LineId::Primary, LineKind::RingingIn));
        int sentCode = -1;
        QObject::connect(lines->session(LineId::Primary), &vl::sip::Session::terminated, lines.get(),
                         [&](vl::sip::Session::EndReason, int code) { sentCode = code; });

        c.fault();
        ASSERT_TRUE(lineIs(LineId::Primary, LineKind::Idle));
        ASSERT_FALSE(events.isEmpty());
        EXPECT_EQ(events.last().type, CallEventType::Ended);
        EXPECT_EQ(events.last().reason, CallEndReason::Failed);
        EXPECT_EQ(events.last().previous.kind, LineKind::RingingIn);
        EXPECT_EQ(sentCode, c.code);
        EXPECT_EQ(lines->callCount(), 0);
        EXPECT_FALSE(lines->answer()) << "nothing is left to answer";
        EXPECT_TRUE(pump([&] { return simCall(id).isEmpty(); })) << "the caller still rings";
        ASSERT_TRUE(pump([&] { return engine->getStatus() == EngineStatus::Online; }));
    }
}

TEST_F(CallLinesAgainstStandin, ASecondCallRingsOnTheSecondaryLineAndAThirdGetsDeviceBusy)
{
    goOnline();
    const QString first = ring();
    ASSERT_TRUE(lineIs(LineId::Primary, LineKind::RingingIn));
    ASSERT_TRUE(lines->answer());
    ASSERT_TRUE(lineIs(LineId::Primary, LineKind::OnCall));
    const bool muted = lines->toggleMute();
    ASSERT_TRUE(muted);

    const QString second = ring();
    ASSERT_TRUE(lineIs(LineId::Secondary, LineKind::RingingIn));
    EXPECT_EQ(lines->activeLine(), LineId::Secondary) << "a new ring takes the microphone and the speaker";
    EXPECT_TRUE(lines->media(LineId::Primary)->isMuted());

    const QString third = ring();
    ASSERT_TRUE(pump([&] { return refusals == QList<int>{499}; }));
    EXPECT_TRUE(pump([&] { return simCall(third).isEmpty(); }));
    EXPECT_EQ(lines->callCount(), 2);

    // The ring ends: the first call gets the line back, still muted as the user left it.
    ASSERT_EQ(callControl("hangup", {{"callId", second}}).status, 204);
    ASSERT_TRUE(lineIs(LineId::Secondary, LineKind::Idle));
    EXPECT_EQ(lines->activeLine(), LineId::Primary);
    EXPECT_TRUE(lines->muted());
    EXPECT_TRUE(lines->media(LineId::Primary)->isMuted()) << "the mute shown and the microphone sent disagree";

    lines->hangup(LineId::Primary);
    EXPECT_EQ(events.last().reason, CallEndReason::LocalHangup);
    EXPECT_TRUE(pump([&] { return simCall(first).isEmpty(); }));
}

TEST_F(CallLinesAgainstStandin, AResentInviteForTheSameParentCallTakesOverTheRing)
{
    goOnline();
    const QString first = ring({{"X-VL-Parent-Call-Sid", "parent-1"}});
    ASSERT_TRUE(lineIs(LineId::Primary, LineKind::RingingIn));
    const QString firstCallId = lines->lineState(LineId::Primary).callId;
    const QString second = ring({{"X-VL-Parent-Call-Sid", "parent-1"}});
    ASSERT_TRUE(pump([&] { return lines->lineState(LineId::Primary).callId != firstCallId; }));
    EXPECT_EQ(kind(LineId::Primary), LineKind::RingingIn);
    EXPECT_TRUE(lines->lineState(LineId::Secondary).isIdle());
    EXPECT_TRUE(pump([&] { return simCall(first).isEmpty(); })) << "the superseded ring was left open";
    EXPECT_FALSE(simCall(second).isEmpty());
    lines->rejectLine(LineId::Primary);
    EXPECT_TRUE(pump([&] { return simCall(second).isEmpty(); }));
}

TEST_F(CallLinesAgainstStandin, AnInviteIsRefusedWith480WhileTheCredentialsAreRefused)
{
    ASSERT_EQ(sipControl("POST", "credentials", {{"mode", "token"}, {"lifetimeSeconds", 300}}).status, 204);
    goOnline();
    const QString up = ring();
    ASSERT_TRUE(lineIs(LineId::Primary, LineKind::RingingIn));
    ASSERT_TRUE(lines->answer());
    ASSERT_TRUE(lineIs(LineId::Primary, LineKind::OnCall));

    ASSERT_EQ(sipControl("POST", "credentials", {{"refuse", 401}}).status, 204);
    clock.advance(180'000);
    ASSERT_TRUE(pump([&] { return engine->isUnauthorized(); }));
    ASSERT_TRUE(engine->hasUserAgent()) << "the call up keeps the user agent";

    const QString refused = ring();
    EXPECT_TRUE(pump([&] { return simCall(refused).isEmpty(); }));
    EXPECT_TRUE(lines->lineState(LineId::Secondary).isIdle());
    EXPECT_EQ(kind(LineId::Primary), LineKind::OnCall);

    // The last call ends: the engine that lost its credentials goes offline.
    lines->hangup(LineId::Primary);
    EXPECT_TRUE(pump([&] { return !engine->hasUserAgent(); }));
    EXPECT_TRUE(pump([&] { return simCall(up).isEmpty(); }));
}

TEST_F(CallLinesAgainstStandin, AServerPlacedCallIsAnsweredByItselfWithTheDialsLegIds)
{
    goOnline();
    ArmOptions arm;
    arm.direction = CallDirection::Outbound;
    lines->armAutoAcceptInbound(QStringLiteral("+1 (555) 010-2030"), arm);
    EXPECT_EQ(kind(LineId::Primary), LineKind::Dialing);
    EXPECT_TRUE(lines->lineState(LineId::Primary).callId.startsWith(QLatin1String("pending-")));
    EXPECT_TRUE(engine->hasActiveWork());

    const auto reply = s_standin->request("POST", QStringLiteral("/api/v1/orgs/demo/calls/dial-outbound"),
                                          QJsonObject{{"fromExtensionId", kExtensionId}, {"target", "+15550102030"}},
                                          s_token.toUtf8());
    ASSERT_EQ(reply.status, 200) << reply.body.toVariant().toString().toStdString();
    const QString agent = reply.body.toObject().value(QStringLiteral("agentCallControlId")).toString();
    ASSERT_TRUE(lineIs(LineId::Primary, LineKind::OnCall));
    EXPECT_FALSE(lines->autoAcceptArmed()) << "the arm is used once";
    const auto snap = lines->snapshot(LineId::Primary);
    ASSERT_TRUE(snap);
    EXPECT_EQ(snap->direction, CallDirection::Outbound);
    EXPECT_EQ(snap->peer, QStringLiteral("+1 (555) 010-2030"));
    EXPECT_EQ(snap->callControlId, agent);
    EXPECT_EQ(snap->peerCallControlId, reply.body.toObject().value(QStringLiteral("destCallControlId")).toString());
    EXPECT_FALSE(snap->sessionId.isEmpty());
    QStringList t = trail();
    EXPECT_FALSE(t.contains(QStringLiteral("call.incoming"))) << "a server-placed call does not ring";
    EXPECT_EQ(t.last(), QStringLiteral("call.update:on-call"));

    lines->hangup(LineId::Primary);
    EXPECT_TRUE(lines->lineState(LineId::Primary).isIdle());
    EXPECT_EQ(events.last().reason, CallEndReason::LocalHangup);
}

TEST_F(CallLinesAgainstStandin, AServiceDialWhoseCallNeverComesEndsTheLineAsFailed)
{
    goOnline();
    lines->armAutoAcceptInbound(QStringLiteral("Ext 102"));
    ASSERT_EQ(kind(LineId::Primary), LineKind::Dialing);
    clock.advance(AutoAcceptArm::kDefaultTimeoutMs);
    EXPECT_TRUE(lines->lineState(LineId::Primary).isIdle());
    ASSERT_FALSE(events.isEmpty());
    EXPECT_EQ(events.last().type, CallEventType::Ended);
    EXPECT_EQ(events.last().reason, CallEndReason::Failed);
    EXPECT_EQ(events.last().previous.kind, LineKind::Dialing);
    EXPECT_FALSE(engine->hasActiveWork());

    // An ordinary call after that rings; it is not taken for the expired dial.
    ring();
    ASSERT_TRUE(lineIs(LineId::Primary, LineKind::RingingIn));
    EXPECT_EQ(lines->snapshot(LineId::Primary)->direction, CallDirection::Inbound);
}

TEST_F(CallLinesAgainstStandin, AnEmergencyTelLinkIsOurOwnInviteAndOnlyAfterConfirmation)
{
    DialOptions emergency;
    emergency.destination = QStringLiteral("911");
    EXPECT_EQ(lines->dial(emergency).error, QStringLiteral("Engine not connected — call connect() first."));
    goOnline();
    QStringList asked;
    const auto refuse = [&](const QString &n) {
        asked << n;
        return false;
    };
    EXPECT_FALSE(lines->dialTelLink(QStringLiteral("tel:9-1-1"), refuse).ok);
    EXPECT_EQ(asked, QStringList{QStringLiteral("911")});
    EXPECT_TRUE(lines->lineState(LineId::Primary).isIdle());
    EXPECT_TRUE(events.isEmpty());

    const DialResult placed = lines->dialTelLink(QStringLiteral("tel:%28911%29"), [](const QString &) { return true; });
    ASSERT_TRUE(placed.ok) << placed.error.toStdString();
    EXPECT_EQ(kind(LineId::Primary), LineKind::Dialing);
    ASSERT_TRUE(lineIs(LineId::Primary, LineKind::OnCall));
    vl::sip::Session *s = lines->session(LineId::Primary);
    ASSERT_TRUE(s);
    EXPECT_TRUE(s->inviteRequest().requestUri().startsWith("sip:911@"));
    EXPECT_TRUE(s->inviteRequest().header("P-Asserted-Identity").isEmpty());
    const QString callId = QString::fromLatin1(s->callId());
    EXPECT_EQ(simState(callId), QStringLiteral("answered"));

    lines->hangup(LineId::Primary);
    EXPECT_EQ(trail(), (QStringList{"call.update:dialing", "call.update:on-call", "call.update:idle",
                                    "call.ended:local-hangup"}));
    EXPECT_TRUE(pump([&] { return simCall(callId).isEmpty(); }));

    // A number the far end turns down: busy ends the dial as the far end's.
    ASSERT_EQ(callControl("answering", {{"answering", "busy"}}).status, 204);
    events.clear();
    ASSERT_TRUE(lines->dialTelLink(QStringLiteral("tel:+1-555-010-2030"), {}).ok);
    ASSERT_TRUE(lineIs(LineId::Primary, LineKind::Idle));
    EXPECT_EQ(trail(), (QStringList{"call.update:dialing", "call.update:idle", "call.ended:remote-hangup"}));
}

TEST_F(CallLinesAgainstStandin, HoldIsAgreedByReInviteAndResumeBringsTheCallBack)
{
    goOnline();
    const QString id = ring();
    ASSERT_TRUE(lineIs(LineId::Primary, LineKind::RingingIn));
    ASSERT_TRUE(lines->answer());
    ASSERT_TRUE(lineIs(LineId::Primary, LineKind::OnCall));
    ASSERT_TRUE(pump([&] { return simState(id) == QLatin1String("answered"); }));

    lines->setHold(LineId::Primary, true);
    ASSERT_TRUE(lineIs(LineId::Primary, LineKind::OnHold));
    EXPECT_TRUE(pump([&] { return simCall(id).value(QStringLiteral("remoteHold")).toBool(); }));
    lines->setHold(LineId::Primary, false);
    ASSERT_TRUE(lineIs(LineId::Primary, LineKind::OnCall));
    EXPECT_TRUE(pump([&] { return !simCall(id).value(QStringLiteral("remoteHold")).toBool(); }));
    lines->hangup(LineId::Primary);
    EXPECT_TRUE(pump([&] { return simCall(id).isEmpty(); }));
}
