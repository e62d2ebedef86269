// What the service says about a ring after its INVITE, applied to real calls on the lines: the
// stand-in's call simulator rings our softphone over its SIP edge; the realtime envelopes are fed
// in as the realtime hub would hand them on. The lines' timers run on virtual time.
#include "call_enrichment.h"
#include "incoming_call_alert.h"
#include "ring_end.h"
#include "softphone_calls.h"
#include "softphone_engine.h"

#include "credentials_request.h"
#include "http_client.h"
#include "local_store.h"
#include "phone_api.h"

#include "calling_standin_suite.h"
#include "clock.h"
#include "recording_host.h"
#include "task_support.h"
#include "test_support.h"

#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QTemporaryDir>

#include <gtest/gtest.h>

#include <limits>

using namespace vl::calling;
using vl::base::ManualClock;
using vl::test::RecordingHost;
using vl::test::StandinProcess;
using vl::test::waitFor;

namespace {

using vl::test::launch;

// Builds one softphone engine and its call lines, then an enrichment, a ring-end watch and an
// incoming-call alert on top of them, all sharing the fixture's virtual clock; the ring-end watch
// and the alert report to the same recording host, so a test reads every notification and raise
// from host.
class RingEnrichmentAgainstStandin : public vl::test::CallingStandinSuite
{
protected:
    void SetUp() override
    {
        setUpService();
        // The store and the clock come from setUpService, so this must run after it.
        engine = std::make_unique<SoftphoneEngine>(clock, store.get(), nullptr);
        CallLinesConfig lc;
        // Media stays on loopback with an 880 Hz test tone.
        lc.media.loopbackOnly = true;
        lc.media.endpoints = vl::media::MediaEndpoints::testTone(880);
        lines = std::make_unique<CallLines>(*engine, clock, lc);
        // The enrichment is bound to kExtensionId; an attach envelope naming any other extension,
        // or an extension id that is not a number, changes nothing.
        enrichment = std::make_unique<CallEnrichment>(*lines, kExtensionId);
        ringEnd = std::make_unique<RingEnd>(clock, host);
        alert = std::make_unique<IncomingCallAlert>(clock, host);
        alert->setExtensionLoaded(true);
        // Wired as the calling service does: every line event reaches the ring-end watch and the
        // alert.
        QObject::connect(lines.get(), &CallLines::callEvent, lines.get(), [this](const CallEvent &e) {
            // Each event is recorded before it is handed on, so a test can clear events and then
            // count exactly what one step emitted.
            events << e;
            ringEnd->onCallEvent(e);
            // The alert is given the whole set of lines, not just the event.
            alert->linesChanged(*lines);
        });
    }

    void TearDown() override
    {
        alert.reset();
        ringEnd.reset();
        enrichment.reset();
        lines.reset();
        disconnectEngine(engine.get());
        engine.reset();
    }

    void goOnline() { connectEngine(*engine); }

    bool lineIs(LineId line, LineKind k)
    {
        // Pumps the event loop until the line reaches the kind, and returns what pump returns.
        return pump([&] { return lines->lineState(line).kind == k; });
    }

    RecordingHost host;
    std::unique_ptr<SoftphoneEngine> engine;
    std::unique_ptr<CallLines> lines;
    std::unique_ptr<CallEnrichment> enrichment;
    std::unique_ptr<RingEnd> ringEnd;
    std::unique_ptr<IncomingCallAlert> alert;
    QList<CallEvent> events;
};

} // namespace

TEST_F(RingEnrichmentAgainstStandin, RealtimeEventsAddToTheRingingCall)
{
    goOnline();
    // The Via value is form-encoded, and the line holds it as "Front Desk". The parent call sid is
    // what the call.ringing envelope below names, and the call sid is what the attach envelope
    // names as the agent leg.
    ring({{"X-VL-Via", "Front+Desk"}, {"X-Call-Sid", "v3:agent"}, {"X-VL-Parent-Call-Sid", "v3:parent"}});
    ASSERT_TRUE(lineIs(LineId::Primary, LineKind::RingingIn));
    // The ring alone produced one "Incoming call" notification and one raise before any envelope.
    EXPECT_EQ(host.notifications.value(0), (QPair<QString, QString>{"Incoming call", "Jane Doe"}));
    EXPECT_EQ(host.raised, 1);

    // Cleared so that only the update caused by the envelope is counted.
    events.clear();
    // The envelope's callControlId matches the ring's parent call sid, which is how handle finds
    // the primary line; it returns the line it changed.
    const auto changed = enrichment->handle(QJsonObject{{"type", "call.ringing"},
                                                        {"userId", "u1"},
                                                        {"callControlId", "v3:parent"},
                                                        {"viaLabel", "Back Office"},
                                                        {"callRef", 77},
                                                        {"voicemail", true},
                                                        {"callerCompany", "Acme"}});
    EXPECT_EQ(changed, LineId::Primary);
    auto snap = lines->snapshot(LineId::Primary);
    ASSERT_TRUE(snap && snap->ringContext);
    // The envelope says "Back Office", but a label already set from the INVITE is not overwritten;
    // the fields the INVITE lacked are filled.
    EXPECT_EQ(snap->ringContext->viaLabel, QStringLiteral("Front Desk")) << "what the INVITE said wins";
    EXPECT_EQ(snap->ringContext->callRef, 77);
    EXPECT_TRUE(snap->ringContext->voicemail);
    EXPECT_EQ(snap->ringContext->callerCompany, QStringLiteral("Acme"));
    // One Update event, still ringing, carrying the same ring context as the snapshot.
    ASSERT_EQ(events.size(), 1);
    EXPECT_EQ(events[0].type, CallEventType::Update);
    EXPECT_EQ(events[0].state.kind, LineKind::RingingIn);
    EXPECT_EQ(events[0].call->ringContext, snap->ringContext);

    // Matched by the agent leg, which equals the X-Call-Sid header; the extension id must equal
    // the one the enrichment was built with.
    EXPECT_EQ(enrichment->handle(QJsonObject{{"type", "softphone.call_attached"},
                                             {"agentCallControlId", "v3:agent"},
                                             {"peerCallControlId", "v3:customer"},
                                             {"extensionId", kExtensionId}}),
              LineId::Primary);
    snap = lines->snapshot(LineId::Primary);
    EXPECT_EQ(snap->callControlId, QStringLiteral("v3:agent"));
    EXPECT_EQ(snap->peerCallControlId, QStringLiteral("v3:customer"));
    // The connection id follows the agent leg.
    EXPECT_EQ(snap->connectionId, QStringLiteral("v3:agent"));

    // The same facts again change nothing and refresh nothing.
    events.clear();
    // Facts the call already has make handle return no line and emit no event.
    EXPECT_FALSE(enrichment->handle(QJsonObject{
        {"type", "call.ringing"}, {"callControlId", "v3:parent"}, {"callRef", 77}}));
    EXPECT_TRUE(events.isEmpty());
}

// Malformed envelopes of both kinds leave the call exactly as it was and raise nothing.
TEST_F(RingEnrichmentAgainstStandin, MalformedEnvelopesChangeNothing)
{
    goOnline();
    // The call ref header gives the call a ring context before any envelope, so the comparison
    // below is against a non-empty context.
    ring({{"X-VL-Call-Ref", "5"}});
    ASSERT_TRUE(lineIs(LineId::Primary, LineKind::RingingIn));
    const auto before = lines->snapshot(LineId::Primary);
    ASSERT_TRUE(before);
    events.clear();
    // NaN and infinity go into numeric fields.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // Non-objects, a bare type, wrong-typed fields, a whitespace-only label and attach envelopes
    // missing or mistyping a leg or the extension; each must return no line.
    const QJsonValue cases[] = {
        QJsonValue(),
        QJsonValue(QStringLiteral("call.ringing")),
        QJsonValue(QJsonArray{QJsonObject{{"type", "call.ringing"}, {"viaLabel", "x"}}}),
        QJsonObject{{"type", "call.ringing"}},
        QJsonObject{{"type", "call.ringing"}, {"viaLabel", 12}, {"hop", "3"}, {"callRef", nan}},
        QJsonObject{{"type", "call.ringing"}, {"waitingSinceMs", inf}, {"transferredBy", QJsonObject{}}},
        QJsonObject{{"type", "call.ringing"}, {"callRef", 1e300}, {"voicemail", "true"}, {"recording", 2}},
        QJsonObject{{"type", "call.ringing"}, {"viaLabel", "\r\n\t "}},
        QJsonObject{{"type", "call.ringing"}, {"callerName", "only a name"}},
        QJsonObject{{"type", QJsonArray{}}, {"viaLabel", "x"}},
        QJsonObject{{"type", "softphone.call_attached"}, {"agentCallControlId", "a"}},
        QJsonObject{
            {"type", "softphone.call_attached"}, {"agentCallControlId", QJsonArray{}}, {"peerCallControlId", "p"}},
        QJsonObject{{"type", "softphone.call_attached"}, {"agentCallControlId", "a"}, {"peerCallControlId", nan}},
        QJsonObject{{"type", "softphone.call_attached"},
                    {"agentCallControlId", "a"},
                    {"peerCallControlId", "p"},
                    {"extensionId", "2"}},
        QJsonObject{{"type", "softphone.call_attached"},
                    {"agentCallControlId", "a"},
                    {"peerCallControlId", "p"},
                    {"extensionId", 1e300}},
    };
    for (const QJsonValue &c : cases) {
        // Names the failing case in the output as compact JSON.
        SCOPED_TRACE(QJsonDocument::fromVariant(c.toVariant()).toJson(QJsonDocument::Compact).toStdString());
        EXPECT_FALSE(enrichment->handle(c));
        const auto after = lines->snapshot(LineId::Primary);
        ASSERT_TRUE(after);
        EXPECT_EQ(after->ringContext, before->ringContext);
        EXPECT_EQ(after->callControlId, before->callControlId);
        EXPECT_EQ(after->peerCallControlId, before->peerCallControlId);
    }
    // Checked once after all cases: none of them emitted an event.
    EXPECT_TRUE(events.isEmpty());
}

// The dial's answer names the legs: they fill a pending arm, else go on the call on the line,
// where a session id already known is kept.
TEST_F(RingEnrichmentAgainstStandin, UpdateAutoAcceptFillsTheArmElseTheCall)
{
    goOnline();
    // Arms auto-accept with a formatted number; the arm then names the line it will use.
    lines->armAutoAcceptInbound(QStringLiteral("(555) 123-4567"), {});
    ASSERT_TRUE(lines->autoAcceptArm());
    const LineId armLine = lines->autoAcceptArm()->line;
    // With an arm pending, the ids go onto the arm, not onto a call.
    EXPECT_TRUE(lines->updateAutoAcceptInbound(armLine, QStringLiteral("a-1"), QStringLiteral("p-1"),
                                               QStringLiteral("s-1")));
    EXPECT_EQ(lines->autoAcceptArm()->agentCallControlId, QStringLiteral("a-1"));
    EXPECT_EQ(lines->autoAcceptArm()->peerCallControlId, QStringLiteral("p-1"));
    EXPECT_EQ(lines->autoAcceptArm()->sessionId, QStringLiteral("s-1"));
    // The arm is cleared and its line hung up before the ring, so the update below meets no arm
    // and goes onto the ringing call.
    lines->clearAutoAcceptInbound();
    lines->hangup(armLine);

    ring({{"X-Session-Id", "s-invite"}});
    ASSERT_TRUE(lineIs(LineId::Primary, LineKind::RingingIn));
    events.clear();
    // The peer leg is given empty and the session id "s-late", while the call already has
    // "s-invite" from its X-Session-Id header.
    EXPECT_TRUE(lines->updateAutoAcceptInbound(LineId::Primary, QStringLiteral("a-2"), {}, QStringLiteral("s-late")));
    auto snap = lines->snapshot(LineId::Primary);
    EXPECT_EQ(snap->callControlId, QStringLiteral("a-2"));
    EXPECT_TRUE(snap->peerCallControlId.isEmpty()) << "only the ids that are given are set";
    EXPECT_EQ(snap->sessionId, QStringLiteral("s-invite")) << "a session id the call has is kept";
    // Exactly one event, already carrying the new agent leg.
    ASSERT_EQ(events.size(), 1);
    EXPECT_EQ(events[0].call->callControlId, QStringLiteral("a-2"));

    // An empty agent leg keeps "a-2"; only the peer leg is set.
    EXPECT_TRUE(lines->setCallControlIds(LineId::Primary, {}, QStringLiteral("p-2")));
    EXPECT_EQ(lines->snapshot(LineId::Primary)->callControlId, QStringLiteral("a-2"));
    EXPECT_EQ(lines->snapshot(LineId::Primary)->peerCallControlId, QStringLiteral("p-2"));
    // The secondary line has no call, so nothing is set and the result is false.
    EXPECT_FALSE(lines->setCallControlIds(LineId::Secondary, QStringLiteral("x"), QStringLiteral("y")))
        << "no call there";
}

// A ring the caller gives up on is a missed call 1200 ms later; one a colleague took is
// "answered elsewhere"; one the user declined is nothing.
TEST_F(RingEnrichmentAgainstStandin, TheEndOfARingOnRealCalls)
{
    goOnline();
    QList<RingOutcome> outcomes;
    // Outcomes are collected only after connecting, so each case starts from an empty list.
    QObject::connect(ringEnd.get(), &RingEnd::outcome, ringEnd.get(), [&](const RingOutcome &o) { outcomes << o; });
    // notice empty means none is sent; kind null means no outcome is expected; missedBody null
    // means no notification is expected.
    struct Case
    {
        const char *name;
        bool userDeclines;
        QJsonObject notice; // empty: none
        const char *kind;   // nullptr: no outcome
        const char *missedBody;
    };
    const Case cases[] = {
        {"caller gave up", false, {}, "missed", "Jane Doe · via Sales"},
        {"colleague answered",
         false,
         {{"type", "call.offer_cancelled"}, {"callSid", "v3:p"}, {"reason", "answered_elsewhere"}},
         "answered-elsewhere",
         nullptr},
        {"offer withdrawn",
         false,
         {{"type", "call.offer_cancelled"}, {"callSid", "v3:p"}, {"reason", "withdrawn"}},
         nullptr,
         nullptr},
        {"declined", true, {}, nullptr, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        outcomes.clear();
        host.notifications.clear();
        // Advancing by kThrottleMs before each ring lets every case expect its own incoming-call
        // notification.
        clock.advance(IncomingCallAlert::kThrottleMs);
        // The parent call sid is the callSid the cancel notices name.
        const QString id = ring({{"X-VL-Via", "Sales"}, {"X-VL-Parent-Call-Sid", "v3:p"}});
        ASSERT_TRUE(lineIs(LineId::Primary, LineKind::RingingIn));
        ASSERT_EQ(host.notifications.size(), 1);
        // Cleared so that only what the end of the ring raises is checked.
        host.notifications.clear();
        // The notice reaches the ring-end watch before the call ends.
        if (!c.notice.isEmpty())
            ringEnd->onRealtime(c.notice);
        if (c.userDeclines)
            lines->rejectLine(LineId::Primary);
        else
            ASSERT_EQ(simHangup(id), 204);
        ASSERT_TRUE(lineIs(LineId::Primary, LineKind::Idle));
        // The outcome is checked only after the settle time has passed on virtual time.
        clock.advance(RingEnd::kSettleMs);
        // A withdrawn offer and a user decline both end with no outcome.
        ASSERT_EQ(outcomes.size(), c.kind ? 1 : 0);
        if (c.kind) {
            EXPECT_EQ(outcomes[0].kind, QLatin1String(c.kind));
        }
        if (c.missedBody) {
            EXPECT_EQ(host.notifications,
                      (QList<QPair<QString, QString>>{{"Missed call", QString::fromUtf8(c.missedBody)}}));
        } else {
            EXPECT_TRUE(host.notifications.isEmpty());
        }
    }
}
