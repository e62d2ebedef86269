// Realtime events the calling service reads, and which line they belong to.
#include "call_enrichment.h"

#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>

#include <gtest/gtest.h>

#include <limits>

using namespace vl::calling;

namespace {

// Builds a ringing line view whose call snapshot carries the given parent call id, other party's
// leg id and agent leg id; an empty argument leaves that id empty, so a case can give a line only
// the id it wants matched.
LineView ringing(LineId line, const char *parent = "", const char *peerLeg = "", const char *agentLeg = "")
{
    LineView v;
    v.line = line;
    v.state.kind = LineKind::RingingIn;
    v.call = CallSnapshot{};
    v.call->parentCallSid = QString::fromUtf8(parent);
    v.call->peerCallControlId = QString::fromUtf8(peerLeg);
    v.call->callControlId = QString::fromUtf8(agentLeg);
    return v;
}

// Reuses ringing() with no parent call id and only switches the kind to OnCall, so a call that is
// up still carries leg ids a matcher could compare against.
LineView onCall(LineId line, const char *peerLeg = "", const char *agentLeg = "")
{
    LineView v = ringing(line, "", peerLeg, agentLeg);
    v.state.kind = LineKind::OnCall;
    return v;
}

// Leaves state and call at their defaults; ringing() is the only helper here that fills a call
// snapshot.
LineView idle(LineId line)
{
    LineView v;
    v.line = line;
    return v;
}

} // namespace

TEST(CallingEnvelopes, CallRingingFieldsAreReadDefensively)
{
    // Every ring field is set. waitingSinceMs is 1.7e12 + 0.9 so the check below shows the
    // fraction is cut off, and from carries spaces and CR/LF so the check shows it is trimmed and
    // cleaned.
    const QJsonObject full{{"type", "call.ringing"}, {"userId", "u1"},        {"from", " Jane\r\n "},
                           {"callControlId", "p-1"}, {"viaLabel", "Sales"},   {"waitingSinceMs", 1.7e12 + 0.9},
                           {"callRef", 42},          {"transferredBy", "Bo"}, {"hop", 2},
                           {"voicemail", true},      {"recording", "1"},      {"callerName", "Jane Doe"},
                           {"callerCompany", "Acme"}};
    const auto e = parseCallRinging(full);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->userId, QStringLiteral("u1"));
    EXPECT_EQ(e->from, QStringLiteral("Jane")) << "control characters never reach the screen";
    EXPECT_EQ(e->callControlId, QStringLiteral("p-1"));
    EXPECT_TRUE(e->hasRingFields);
    EXPECT_EQ(e->ring.viaLabel, QStringLiteral("Sales"));
    // 1.7e12 + 0.9 reads back as exactly 1700000000000: the fraction is dropped, not rounded.
    EXPECT_EQ(e->ring.waitingSinceMs, qint64(1.7e12));
    EXPECT_EQ(e->ring.callRef, 42);
    EXPECT_EQ(e->ring.transferredBy, QStringLiteral("Bo"));
    EXPECT_EQ(e->ring.hop, 2);
    EXPECT_TRUE(e->ring.voicemail);
    EXPECT_TRUE(e->ring.recording);
    EXPECT_EQ(e->ring.callerName, QStringLiteral("Jane Doe"));
    EXPECT_EQ(e->ring.callerCompany, QStringLiteral("Acme"));

    // Numbers and flags of the wrong kind are absent, and with none left the event adds nothing.
    const QJsonObject wrong{{"type", "call.ringing"}, {"userId", "u1"},      {"waitingSinceMs", "1700000000000"},
                            {"callRef", 1e300},       {"hop", QJsonValue()}, {"voicemail", "yes"},
                            {"recording", 0}};
    // Here the string number, 1e300, null, "yes" and 0 each fail their own type check. The event
    // still has a valid user, so it parses; only hasRingFields stays false.
    const auto w = parseCallRinging(wrong);
    ASSERT_TRUE(w);
    EXPECT_FALSE(w->hasRingFields);
    // A missing callControlId reads as empty rather than failing the parse.
    EXPECT_TRUE(w->callControlId.isEmpty());

    // A ring without a valid user, or with texts and ids of the wrong kind, is malformed: dropped.
    const QJsonObject malformed[] = {
        {{"type", "call.ringing"}, {"from", "Jane"}},
        {{"type", "call.ringing"}, {"userId", QJsonObject{}}},
        {{"type", "call.ringing"}, {"userId", "u1/../x"}},
        {{"type", "call.ringing"}, {"userId", "u1"}, {"viaLabel", 5}},
        {{"type", "call.ringing"}, {"userId", "u1"}, {"transferredBy", QJsonArray{"x"}}},
        {{"type", "call.ringing"}, {"userId", "u1"}, {"callControlId", QJsonObject{}}},
        {{"type", "call.ringing"}, {"userId", "u1"}, {"from", QString(501, u'x')}},
    };
    // isEvent accepts each of these by type alone, so any rejection comes from parseCallRinging's
    // field checks: a missing, non-string or path-like userId, a numeric viaLabel, an array
    // transferredBy, an object callControlId, or a from of 501 characters.
    for (const QJsonObject &event : malformed) {
        EXPECT_TRUE(isEvent(event, kEventCallRinging));
        EXPECT_FALSE(parseCallRinging(event)) << QJsonDocument(event).toJson().constData();
    }

    // A bare string, null, an array holding a valid event, a numeric type, or a type with a
    // trailing space all give no event; the type must match exactly and an array is not unwrapped.
    for (const QJsonValue &notRinging :
         {QJsonValue(QStringLiteral("call.ringing")), QJsonValue(), QJsonValue(QJsonArray{full}),
          QJsonValue(QJsonObject{{"type", 1}}), QJsonValue(QJsonObject{{"type", "call.ringing "}})})
        EXPECT_FALSE(parseCallRinging(notRinging));
}

TEST(CallingEnvelopes, CallAttachedNeedsBothLegs)
{
    // The numeric extensionId 7 is accepted and comes back as the text "7".
    const auto ok = parseCallAttached(QJsonObject{{"type", "softphone.call_attached"},
                                                  {"agentCallControlId", "a"},
                                                  {"peerCallControlId", "p"},
                                                  {"extensionId", 7}});
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->extensionId, QStringLiteral("7")) << "a numeric extension id reads as its text";
    // Rejected: a missing or blank peer leg, a non-string or multi-line agent leg, a peer leg of
    // 200 characters, an array extensionId, and NaN where a leg id belongs.
    const QJsonObject broken[] = {
        {{"type", "softphone.call_attached"}, {"agentCallControlId", "a"}},
        {{"type", "softphone.call_attached"}, {"agentCallControlId", "a"}, {"peerCallControlId", "  "}},
        {{"type", "softphone.call_attached"}, {"agentCallControlId", true}, {"peerCallControlId", "p"}},
        {{"type", "softphone.call_attached"}, {"agentCallControlId", "a\nb"}, {"peerCallControlId", "p"}},
        {{"type", "softphone.call_attached"}, {"agentCallControlId", "a"}, {"peerCallControlId", QString(200, u'p')}},
        {{"type", "softphone.call_attached"},
         {"agentCallControlId", "a"},
         {"peerCallControlId", "p"},
         {"extensionId", QJsonArray{7}}},
        {{"type", "softphone.call_attached"},
         {"agentCallControlId", "a"},
         {"peerCallControlId", std::numeric_limits<double>::quiet_NaN()}},
    };
    for (const QJsonObject &o : broken)
        EXPECT_FALSE(parseCallAttached(o)) << QJsonDocument(o).toJson(QJsonDocument::Compact).constData();
}

TEST(CallEnrichmentMatch, CallRingingFindsItsRingingLine)
{
    struct Case
    {
        const char *name;
        LineViews lines;
        const char *callControlId;
        std::optional<LineId> expected;
    };
    // In "a call that is up is not ringing", onCall's second argument puts c-1 on the primary's
    // peer leg, so the id matches, yet no line is chosen because that line is not ringing. In "the
    // only ringing line", the sole ringing line is taken even for an unknown id; with two ringing
    // lines and no match nothing is taken.
    const Case cases[] = {
        {"by parent call",
         {ringing(LineId::Primary, "c-1"), ringing(LineId::Secondary, "c-2")},
         "c-2",
         LineId::Secondary},
        {"by other party's leg",
         {ringing(LineId::Primary, "", "leg-1"), ringing(LineId::Secondary, "", "leg-2")},
         "leg-1",
         LineId::Primary},
        {"the only ringing line",
         {onCall(LineId::Primary, "c-9"), ringing(LineId::Secondary)},
         "unknown",
         LineId::Secondary},
        {"two rings, no match",
         {ringing(LineId::Primary, "c-1"), ringing(LineId::Secondary, "c-2")},
         "c-3",
         std::nullopt},
        {"a call that is up is not ringing",
         {onCall(LineId::Primary, "c-1"), idle(LineId::Secondary)},
         "c-1",
         std::nullopt},
        {"no id, no ring", {idle(LineId::Primary), idle(LineId::Secondary)}, "", std::nullopt},
    };
    for (const Case &c : cases) {
        // SCOPED_TRACE tags any failing EXPECT in this iteration with the case name.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ringingLineFor(c.lines, QString::fromUtf8(c.callControlId)), c.expected);
    }
}

TEST(CallEnrichmentMatch, CallAttachedFindsItsLine)
{
    // Arguments follow CallAttachedEvent's field order: agent leg, peer leg, extension id.
    const auto attached = [](const char *agent, const char *peer, const char *ext) {
        return CallAttachedEvent{QString::fromUtf8(agent), QString::fromUtf8(peer), QString::fromUtf8(ext)};
    };
    struct Case
    {
        const char *name;
        LineViews lines;
        CallAttachedEvent event;
        std::optional<LineId> expected;
    };
    // A leg match on either side picks the line. "First line without ids": the primary's peer p-1
    // does not match p, and the secondary has no ids while the event names our extension "1", so
    // the secondary is chosen. In "another extension" the primary's peer leg p does match, yet
    // extension "2" still gives no line.
    const Case cases[] = {
        {"by other party's leg",
         {onCall(LineId::Primary, "p-1", "a-1"), onCall(LineId::Secondary, "p-2")},
         attached("a-x", "p-2", ""),
         LineId::Secondary},
        {"by agent leg",
         {onCall(LineId::Primary), onCall(LineId::Secondary, "", "a-2")},
         attached("a-2", "p-x", "1"),
         LineId::Secondary},
        {"first line without ids, own extension",
         {onCall(LineId::Primary, "p-1"), onCall(LineId::Secondary)},
         attached("a", "p", "1"),
         LineId::Secondary},
        {"no extension named: no fallback",
         {onCall(LineId::Primary), idle(LineId::Secondary)},
         attached("a", "p", ""),
         std::nullopt},
        {"another extension",
         {onCall(LineId::Primary, "p"), idle(LineId::Secondary)},
         attached("a", "p", "2"),
         std::nullopt},
        {"no call on a line", {idle(LineId::Primary), idle(LineId::Secondary)}, attached("a", "p", "1"), std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Our own extension is "1" in every case, so events naming "1" may use the fallback and
        // those naming "2" may not.
        EXPECT_EQ(attachedLineFor(c.lines, c.event, QStringLiteral("1")), c.expected);
    }
}
