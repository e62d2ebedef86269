/*
 * Checks the SIP-side helpers of the calling code: reading ring context and leg ids from custom
 * INVITE headers, decoding header text, labelling the caller, spotting emergency numbers, building
 * dial URIs, choosing a line for an incoming call, deciding whether to ring, reject or
 * auto-accept, and sharing the microphone between two lines. Each INVITE is written as raw text
 * and passed through vl::sip::parseMessage, so every helper sees the same Message the parser
 * produces. Most tests are case tables, with SCOPED_TRACE naming the failing row.
 */
#include "call_lines.h"

#include "parser.h"

#include <gtest/gtest.h>

using namespace vl::calling;
using vl::sip::Message;

namespace {

// Builds a minimal INVITE with the given From value, to which ";tag=1" is appended. Each extra
// header goes on its own CRLF line, and a blank line closes the header block.
Message invite(const QByteArray &from, const QList<QPair<QByteArray, QByteArray>> &headers = {})
{
    QByteArray text = "INVITE sip:x@a.invalid SIP/2.0\r\nVia: SIP/2.0/WS e;branch=z9hG4bK1\r\nFrom: " + from
                    + ";tag=1\r\nTo: <sip:1001@velmora.test>\r\nCall-ID: c\r\nCSeq: 1 INVITE\r\n";
    for (const auto &h : headers)
        text += h.first + ": " + h.second + "\r\n";
    text += "\r\n";
    const auto parsed = vl::sip::parseMessage(text);
    // EXPECT_TRUE only records the parse failure, with the parser's error; the message is returned
    // either way.
    EXPECT_TRUE(parsed.ok) << parsed.error.constData();
    return parsed.message;
}

} // namespace

TEST(CallLines, RingContextDecodesTheServiceHeaders)
{
    // Header values are percent-decoded and trimmed, with "+" read as a space ("Front+Desk%20East"
    // becomes "Front Desk East"). The fractional waiting time is truncated, a non-numeric hop is
    // dropped, "1" sets a flag and "0" does not.
    const Message m = invite("<sip:+15551234567@velmora.test>", {{"X-VL-Via", " Front+Desk%20East "},
                                                                 {"X-VL-Waiting-Since", "1700000000000.9"},
                                                                 {"X-VL-Call-Ref", "42"},
                                                                 {"X-VL-Transferred-By", "100%"},
                                                                 {"X-VL-Hop", "not a number"},
                                                                 {"X-VL-Voicemail", "1"},
                                                                 {"X-VL-Recording", "0"}});
    const auto ctx = RingContext::fromInvite(m);
    ASSERT_TRUE(ctx);
    EXPECT_EQ(ctx->viaLabel, QStringLiteral("Front Desk East"));
    EXPECT_EQ(ctx->waitingSinceMs, 1700000000000);
    EXPECT_EQ(ctx->callRef, 42);
    EXPECT_EQ(ctx->transferredBy, QStringLiteral("100%")) << "an undecodable value is kept raw";
    EXPECT_FALSE(ctx->hop);
    EXPECT_TRUE(ctx->voicemail);
    EXPECT_FALSE(ctx->recording);

    // Every header here is blank or not "1", so no field is set and fromInvite returns no context
    // at all rather than an empty one.
    EXPECT_FALSE(RingContext::fromInvite(invite("<sip:a@b>", {{"X-VL-Via", "   "}, {"X-VL-Recording", "yes"}})))
        << "empty and non-\"1\" values are absent";
}

TEST(CallLines, RingTextFromTheNetworkIsPlainText)
{
    struct Case
    {
        const char *name;
        QByteArray raw;
        std::optional<QString> expected;
    };
    // decodeRingText percent-decodes, then removes control characters. Invalid UTF-8 after
    // decoding keeps the raw text, a result left empty becomes nullopt, and decoded angle brackets
    // stay plain characters.
    const Case cases[] = {
        {"encoded line break", "Eve%0D%0AX-Evil", QStringLiteral("EveX-Evil")},
        {"bad UTF-8 kept raw", "caf%C3", QStringLiteral("caf%C3")},
        {"only controls", "%07%08", std::nullopt},
        {"rich text stays text", "%3Cb%3EBoss%3C%2Fb%3E", QStringLiteral("<b>Boss</b>")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(decodeRingText(c.raw), c.expected);
    }
    // decodeRingInteger rejects infinity and 1e300 and truncates toward zero, so -3.7 gives -3,
    // not -4.
    EXPECT_FALSE(decodeRingInteger("inf"));
    EXPECT_FALSE(decodeRingInteger("1e300"));
    EXPECT_EQ(decodeRingInteger("-3.7"), -3);
}

TEST(CallLines, MergingRingContextsKeepsTheFirstsFields)
{
    RingContext a;
    a.viaLabel = QStringLiteral("Sales");
    a.recording = true;
    RingContext b;
    b.viaLabel = QStringLiteral("Support");
    b.callRef = 7;
    b.voicemail = true;
    // merge fills only a's unset fields: a's viaLabel "Sales" survives b's "Support", b's callRef
    // 7 and voicemail fill a's gaps, and a's recording stays true.
    a.merge(b);
    EXPECT_EQ(a.viaLabel, QStringLiteral("Sales"));
    EXPECT_EQ(a.callRef, 7);
    EXPECT_TRUE(a.voicemail);
    EXPECT_TRUE(a.recording);
}

TEST(CallLines, PeerLabelOfAnIncomingCall)
{
    struct Case
    {
        const char *name;
        QByteArray from;
        std::optional<QString> via;
        QString peer;
        QString callerName;
    };
    // The first row's user part is percent-decoded into a number with punctuation, and the quoted
    // display name becomes the caller name. In the second, a display name that starts with the via
    // label and ": " loses that prefix. When nothing follows the prefix, the trimmed display name
    // is kept whole. A five-digit user is shown as is, with no caller name. With no user part, the
    // whole URI becomes the label.
    const Case cases[] = {
        {"number written with punctuation",
         "\"Someone\" <sip:+1%20(555)%20123-4567@velmora.test>",
         {},
         QStringLiteral("+1 (555) 123-4567"),
         QStringLiteral("Someone")},
        {"via label prefix removed", "\"Front Desk: Jane Doe\" <sip:agent-7@velmora.test>",
         QStringLiteral("Front Desk"), QStringLiteral("Jane Doe"), QStringLiteral("Jane Doe")},
        {"nothing after the prefix", "\"Front Desk: \" <sip:agent-7@velmora.test>", QStringLiteral("Front Desk"),
         QStringLiteral("Front Desk:"), QStringLiteral("Front Desk:")},
        {"too few digits is a name", "<sip:12345@velmora.test>", {}, QStringLiteral("12345"), {}},
        {"no user part", "<sip:velmora.test>", {}, QStringLiteral("sip:velmora.test"), {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const Message m = invite(c.from);
        EXPECT_EQ(peerLabelFor(m, c.via), c.peer);
        EXPECT_EQ(remoteCallerName(m, c.via), c.callerName);
    }
}

TEST(CallLines, LegIdsPreferTheirFirstHeader)
{
    // Both X-Call-Control-Id and X-Call-Sid are sent, and the agent leg comes out as the
    // X-Call-Sid value.
    const auto ids = InviteIds::fromInvite(invite("<sip:a@b>", {{"X-Call-Control-Id", "old"},
                                                                {"X-Call-Sid", "agent"},
                                                                {"X-Peer-Call-Control-Id", "peer"},
                                                                {"X-Session-Id", "s"},
                                                                {"X-VL-Parent-Call-Sid", "parent"}}));
    EXPECT_EQ(ids.agentCallControlId, QStringLiteral("agent"));
    EXPECT_EQ(ids.peerCallControlId, QStringLiteral("peer"));
    EXPECT_EQ(ids.sessionId, QStringLiteral("s"));
    EXPECT_EQ(ids.parentCallSid, QStringLiteral("parent"));
}

TEST(CallLines, EmergencyNumbersInEveryForm)
{
    // Accepted forms: bare, with +1, with a leading 9, and with spaces, parentheses or hyphens,
    // for 911, 933, 988 and 711. A bare leading 1, an extra digit, another country code, a
    // two-digit number and empty text are all rejected.
    for (const char *n : {"911", "+1911", "9911", " 9 1 1 ", "(911)", "933", "988", "711", "+1-711"})
        EXPECT_TRUE(isEmergencyNumber(QLatin1String(n))) << n;
    for (const char *n : {"91", "1911", "9111", "+44911", "5551234567", ""})
        EXPECT_FALSE(isEmergencyNumber(QLatin1String(n))) << n;
    // +1933 is an emergency number that may not be transferred; 988 is an emergency number that
    // may.
    EXPECT_TRUE(isNonTransferableEmergency(QStringLiteral("+1933")));
    EXPECT_FALSE(isNonTransferableEmergency(QStringLiteral("988")));
    // Spaces, parentheses and the hyphen are removed, leaving only the digits.
    EXPECT_EQ(stripDialText(QStringLiteral(" (555) 123-4567 ")), QStringLiteral("5551234567"));
}

TEST(CallLines, DialTargetBecomesASipUri)
{
    // A plain number is trimmed and becomes the user part at the given domain. A full URI keeps
    // its own host, and its scheme is matched without regard to case ("SIPS:"). A URI with nothing
    // after the scheme returns the error text instead of a Uri.
    const auto plain = dialTarget(QStringLiteral(" 911 "), QStringLiteral("velmora.test"));
    ASSERT_TRUE(std::holds_alternative<vl::sip::Uri>(plain));
    EXPECT_EQ(std::get<vl::sip::Uri>(plain).toString(), "sip:911@velmora.test");
    const auto given = dialTarget(QStringLiteral("SIPS:ops@edge.velmora.test"), QStringLiteral("velmora.test"));
    ASSERT_TRUE(std::holds_alternative<vl::sip::Uri>(given));
    EXPECT_EQ(std::get<vl::sip::Uri>(given).host, "edge.velmora.test");
    const auto bad = dialTarget(QStringLiteral("sip:"), QStringLiteral("velmora.test"));
    ASSERT_TRUE(std::holds_alternative<QString>(bad));
    EXPECT_EQ(std::get<QString>(bad), QStringLiteral("Invalid SIP URI: sip:"));
}

TEST(CallLines, IncomingLineChoice)
{
    // talking and ringing differ only in their second field, and both carry the parent "p1".
    const LineOccupancy free;
    const LineOccupancy talking{true, false, QStringLiteral("p1")};
    const LineOccupancy ringing{true, true, QStringLiteral("p1")};
    struct Case
    {
        const char *name;
        LineOccupancy primary, secondary;
        QString parent;
        std::optional<LineId> line;
        bool supersedes;
    };
    // The primary is taken when it is free. A re-sent INVITE whose parent matches the ringing line
    // takes that line and supersedes its ring. The same parent on a line that is talking does not,
    // and a different parent rings on the free line.
    const Case cases[] = {
        {"both free", free, free, {}, LineId::Primary, false},
        {"primary talking", talking, free, {}, LineId::Secondary, false},
        {"both taken: no line (499)", talking, talking, {}, std::nullopt, false},
        {"re-sent INVITE takes the ringing line", talking, ringing, QStringLiteral("p1"), LineId::Secondary, true},
        {"same parent but talking: not superseded", talking, talking, QStringLiteral("p1"), std::nullopt, false},
        {"other parent rings on", ringing, free, QStringLiteral("p2"), LineId::Secondary, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const IncomingLineChoice choice = chooseIncomingLine(c.primary, c.secondary, c.parent);
        EXPECT_EQ(choice.line, c.line);
        EXPECT_EQ(choice.supersedes, c.supersedes);
    }
    // The fourth argument caps how many lines may be used. With 1, a busy primary leaves no line
    // even though the secondary is free.
    EXPECT_FALSE(chooseIncomingLine(talking, free, {}, 1).line) << "one line allowed";
}

TEST(CallLines, IncomingDecisionKeepsTheGatesAndTheArmsPromises)
{
    const qint64 now = 1'000'000;
    AutoAcceptArm arm;
    arm.peerLabel = QStringLiteral("(555) 123-4567");
    arm.expiresAt = now + AutoAcceptArm::kDefaultTimeoutMs;
    arm.agentCallControlId = QStringLiteral("agent-1");
    const LineOccupancy talking{true, false, {}};
    // Each case starts from an unexpired arm and an INVITE whose agent leg equals the arm's; the
    // lambda then changes only what the case is about.
    const auto facts = [&](auto change) {
        IncomingFacts f;
        f.now = now;
        f.arm = arm;
        f.ids.agentCallControlId = QStringLiteral("agent-1");
        change(f);
        return f;
    };
    using K = IncomingDecision::Kind;
    struct Case
    {
        const char *name;
        IncomingFacts facts;
        K kind;
        int status;
        std::optional<LineId> line;
    };
    // Precedence the cases fix: unauthorized gives 480 and a closed gate gives 499 before the arm
    // is looked at. The arm is already expired when now equals expiresAt. An INVITE with another
    // agent leg rings, and one with no leg id auto-accepts. An arm holding only a connection id
    // accepts any agent leg. A busy primary makes the call ring on the secondary instead, and two
    // busy lines give 499.
    const Case cases[] = {
        {"armed and matching", facts([](IncomingFacts &) {}), K::AutoAccept, 0, LineId::Primary},
        {"unauthorized beats the arm", facts([](IncomingFacts &f) { f.unauthorized = true; }), K::Reject, 480, {}},
        {"the gate beats the arm", facts([](IncomingFacts &f) { f.gateAllows = false; }), K::Reject, 499, {}},
        {"expired arm rings", facts([&](IncomingFacts &f) { f.now = arm.expiresAt; }), K::Ring, 0, LineId::Primary},
        {"another leg's INVITE rings",
         facts([](IncomingFacts &f) { f.ids.agentCallControlId = QStringLiteral("other"); }), K::Ring, 0,
         LineId::Primary},
        {"INVITE without leg id is the dial's", facts([](IncomingFacts &f) { f.ids.agentCallControlId.clear(); }),
         K::AutoAccept, 0, LineId::Primary},
        {"an arm with only our connection id takes the service's INVITE", facts([](IncomingFacts &f) {
             f.arm->agentCallControlId.clear();
             f.arm->connectionId = QStringLiteral("3f0c2a7e-our-own-id");
             f.ids.agentCallControlId = QStringLiteral("v3:agent");
         }),
         K::AutoAccept, 0, LineId::Primary},
        {"arm never replaces a call", facts([&](IncomingFacts &f) { f.primary = talking; }), K::Ring, 0,
         LineId::Secondary},
        {"no line left: 499", facts([&](IncomingFacts &f) { f.primary = f.secondary = talking; }), K::Reject, 499, {}},
        {"no arm", facts([](IncomingFacts &f) { f.arm.reset(); }), K::Ring, 0, LineId::Primary},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const IncomingDecision d = decideIncoming(c.facts);
        EXPECT_EQ(d.kind, c.kind);
        EXPECT_EQ(d.status, c.status);
        EXPECT_EQ(d.line, c.line);
        // The arm is consumed exactly when the decision is AutoAccept.
        EXPECT_EQ(d.consumesArm, c.kind == K::AutoAccept);
        if (c.status == 499) {
            EXPECT_EQ(d.reason, "Device Busy");
        }
    }
}

TEST(CallLines, TheMicrophoneComesBackAfterARingOnlyIfTheCallWasNotMuted)
{
    // Runs once with the first call unmuted and once muted, so the restore is checked both ways.
    for (const bool mutedFirst : {false, true}) {
        SCOPED_TRACE(mutedFirst ? "muted" : "not muted");
        LineAudio audio;
        audio.addCall(LineId::Primary);
        audio.setMuted(mutedFirst);
        EXPECT_EQ(audio.micEnabled(LineId::Primary), !mutedFirst);

        // A ring on the other line takes the microphone and the speaker.
        audio.addCall(LineId::Secondary);
        EXPECT_FALSE(audio.micEnabled(LineId::Primary));
        EXPECT_TRUE(audio.micEnabled(LineId::Secondary));
        // muted() reports the active line, now the ringing one, so it reads false even in the
        // muted run.
        EXPECT_FALSE(audio.muted());

        // It stops ringing: the first call is active again with the mute the user gave it.
        audio.removeCall(LineId::Secondary);
        EXPECT_EQ(audio.active(), LineId::Primary);
        EXPECT_EQ(audio.muted(), mutedFirst);
        EXPECT_EQ(audio.micEnabled(LineId::Primary), !audio.muted()) << "the mute shown and the microphone disagree";
    }
    // With no call on any line, setActive and setMuted leave nothing active and nothing muted.
    LineAudio empty;
    empty.setActive(LineId::Secondary);
    EXPECT_FALSE(empty.active());
    empty.setMuted(true);
    EXPECT_FALSE(empty.muted());
}
