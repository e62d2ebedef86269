#pragma once

#include "call_state.h"

#include "message.h"

#include <QtCore/QString>
#include <QtCore/QVariant>

#include <optional>
#include <variant>

namespace vl::calling {

// The two call lines and what the engine reads from and writes into an INVITE. The rules here
// are pure: the engine and the calling service apply them to their sessions and screens.

// A line as the screens see it: idle, or dialing, ringing in, on a call or on hold with the call
// on it. The lines (CallLines) own it; everyone else reads it from them.
struct LineState
{
    Q_GADGET
    Q_PROPERTY(vl::calling::LineKind kind MEMBER kind)
    Q_PROPERTY(bool idle READ isIdle)
    Q_PROPERTY(QString callId MEMBER callId)
    Q_PROPERTY(QString peer MEMBER peer)
    Q_PROPERTY(qint64 startedAt MEMBER startedAt)

public:
    LineKind kind = LineKind::Idle;
    QString callId;
    QString peer;
    qint64 startedAt = 0;

    bool isIdle() const { return kind == LineKind::Idle; }
    bool operator==(const LineState &) const = default;
};

// What the service says about a ringing call in its "X-VL-*" headers (and later the realtime
// channel). Every field is optional; to QML an absent one is undefined.
struct RingContext
{
    Q_GADGET
    Q_PROPERTY(QVariant viaLabel READ viaLabelValue)
    Q_PROPERTY(QVariant waitingSinceMs READ waitingSinceValue)
    Q_PROPERTY(QVariant callRef READ callRefValue)
    Q_PROPERTY(QVariant transferredBy READ transferredByValue)
    Q_PROPERTY(QVariant hop READ hopValue)
    Q_PROPERTY(bool voicemail MEMBER voicemail)
    Q_PROPERTY(bool recording MEMBER recording)
    Q_PROPERTY(QVariant callerName READ callerNameValue)
    Q_PROPERTY(QVariant callerCompany READ callerCompanyValue)

public:
    std::optional<QString> viaLabel;
    std::optional<qint64> waitingSinceMs;
    std::optional<qint64> callRef;
    std::optional<QString> transferredBy;
    std::optional<qint64> hop;
    bool voicemail = false;
    bool recording = false;
    std::optional<QString> callerName;
    std::optional<QString> callerCompany;

    bool isEmpty() const;
    // Keeps every field of this one and takes the other's only where this one has none;
    // voicemail and recording are true if either is.
    void merge(const RingContext &other);
    bool operator==(const RingContext &) const = default;

    // From the INVITE's headers; nullopt when it carries none of them.
    static std::optional<RingContext> fromInvite(const sip::Message &invite);

    QVariant viaLabelValue() const { return viaLabel ? QVariant(*viaLabel) : QVariant(); }
    QVariant waitingSinceValue() const { return waitingSinceMs ? QVariant(*waitingSinceMs) : QVariant(); }
    QVariant callRefValue() const { return callRef ? QVariant(*callRef) : QVariant(); }
    QVariant transferredByValue() const { return transferredBy ? QVariant(*transferredBy) : QVariant(); }
    QVariant hopValue() const { return hop ? QVariant(*hop) : QVariant(); }
    QVariant callerNameValue() const { return callerName ? QVariant(*callerName) : QVariant(); }
    QVariant callerCompanyValue() const { return callerCompany ? QVariant(*callerCompany) : QVariant(); }
};

// A header value as the ring context reads it: trimmed, empty is absent, "+" is a blank and the
// value is percent-decoded (the raw trimmed value when that fails). Control characters never
// survive: the result is shown as plain text.
std::optional<QString> decodeRingText(const QByteArray &raw);
// The whole-number part of a finite number, else absent.
std::optional<qint64> decodeRingInteger(const QByteArray &raw);

// The leg ids and call facts the service puts on its INVITEs.
struct InviteIds
{
    QString agentCallControlId; // "X-Call-Sid", else "X-Call-Control-Id"
    QString peerCallControlId;  // "X-Velmora-Peer-Call-Sid", else "X-Peer-Call-Control-Id"
    QString sessionId;          // "X-Session-Id"
    QString parentCallSid;      // "X-VL-Parent-Call-Sid"

    static InviteIds fromInvite(const sip::Message &invite);
};

// The label of an incoming call's other party: a phone-number-looking user part (an optional "+",
// digits, parentheses, dashes, points and blanks, 7 to 15 digits) as written; else the display
// name without a leading via label + ": " (the whole name when nothing would remain); else the
// user part; else the whole URI.
QString peerLabelFor(const sip::Message &invite, const std::optional<QString> &viaLabel);
// The caller's display name with a leading via label + ": " removed (incoming calls), or empty.
QString remoteCallerName(const sip::Message &invite, const std::optional<QString> &viaLabel);

// Blanks, parentheses and dashes removed, as the placing rule compares and dials numbers.
QString stripDialText(const QString &text);
// "911", "933", "988", "711", each also with "+1" or "9" in front, after stripping.
bool isEmergencyNumber(const QString &text);
// "911" and "933" in those forms: numbers no call may be transferred to.
bool isNonTransferableEmergency(const QString &text);

// The engine's dial destination: a "sip:"/"sips:" URI as given, else "sip:" + value + "@" + domain.
// The error is "Invalid SIP URI: " + the URI when it does not parse.
std::variant<sip::Uri, QString> dialTarget(const QString &destination, const QString &sipDomain);

// Line choice for an incoming call that no arm takes: the line a ringing call with the same
// parent call holds (a re-sent INVITE supersedes that ring), else none when maxLines calls are
// up, else primary if free, else secondary if free, else none.
struct LineOccupancy
{
    bool busy = false;
    // The call on the line is an incoming, not auto-answered, not ended one still ringing.
    bool ringingInbound = false;
    QString parentCallSid;
};
struct IncomingLineChoice
{
    std::optional<LineId> line;
    bool supersedes = false; // the line's ringing call gives way to this INVITE
};
IncomingLineChoice chooseIncomingLine(const LineOccupancy &primary, const LineOccupancy &secondary,
                                      const QString &parentCallSid, int maxLines = 2);

// The engine's arm to answer the next INVITE by itself: set before the service is asked to dial,
// so the service's call to this softphone is answered without a ring.
struct AutoAcceptArm
{
    static constexpr qint64 kDefaultTimeoutMs = 30'000;
    static constexpr qint64 kMoveTimeoutMs = 25'000;

    QString peerLabel;
    qint64 expiresAt = 0;
    LineId line = LineId::Primary;
    QString agentCallControlId;
    QString peerCallControlId;
    QString sessionId;
    QString connectionId;
    std::optional<CallDirection> direction; // shown instead of the call's own when set

    bool isLive(qint64 now) const { return now < expiresAt; }
};

// What becomes of an incoming INVITE.
struct IncomingFacts
{
    bool unauthorized = false; // the SIP credentials were refused: 480
    bool gateAllows = true;    // the inbound gate (update required …): 499 when it refuses
    std::optional<AutoAcceptArm> arm;
    qint64 now = 0;
    LineOccupancy primary;
    LineOccupancy secondary;
    InviteIds ids;
    int maxLines = 2;
};
struct IncomingDecision
{
    enum class Kind { AutoAccept, Ring, Reject };
    Kind kind = Kind::Reject;
    std::optional<LineId> line;
    bool supersedes = false; // the line's ringing call is ended on the SIP side and replaced
    bool consumesArm = false;
    int status = 0; // for Reject
    QByteArray reason;
};
// The order matters: the 480 and 499 gates come before the arm, so a server-placed call never
// slips past them; the arm takes only an INVITE whose agent leg id matches the dial's answer when
// both are known, and only onto its line while that line is free (it never replaces a call); an
// INVITE that finds no line is refused with 499 "Device Busy", never left open.
IncomingDecision decideIncoming(const IncomingFacts &facts);

// Which call has the microphone. Mute belongs to the call the user muted: when a ring on the
// other line takes the microphone and then ends, the first call gets it back only if it was not
// muted, so the mute shown and the microphone sent never disagree.
class LineAudio
{
public:
    void addCall(LineId line);              // a call arrives on the line and becomes active
    void removeCall(LineId line);           // the active line moves to primary, else secondary
    void setActive(LineId line);            // ignored for a line without a call
    void setMuted(bool muted);              // the active line's call
    void setMuted(LineId line, bool muted); // that line's call, active or not
    bool muted(LineId line) const;
    std::optional<LineId> active() const { return m_active; }
    // What the screens show: the active call's mute.
    bool muted() const;
    bool micEnabled(LineId line) const;

private:
    bool m_has[2] = {false, false};
    bool m_muted[2] = {false, false};
    std::optional<LineId> m_active;
};

} // namespace vl::calling
