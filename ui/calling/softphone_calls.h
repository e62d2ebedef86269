#pragma once

#include "call_lines.h"

#include "peer_connection.h"
#include "session.h"
#include "session_manager.h"
#include "user_agent.h"

#include "clock.h"

#include <QtCore/QJsonObject>
#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QVariant>

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <optional>

namespace vl::sip {
class UserAgent;
}

namespace vl::calling {

class SoftphoneEngine;

// What screens and follower windows see of a line's call. Without a call (a line still waiting
// for the service's call, or none) the screens get an invalid one.
struct CallSnapshot
{
    Q_GADGET
    Q_PROPERTY(bool valid READ isValid)
    Q_PROPERTY(QString id MEMBER id)
    Q_PROPERTY(QString peer MEMBER peer)
    Q_PROPERTY(vl::calling::CallDirection direction MEMBER direction)
    Q_PROPERTY(qint64 startedAt MEMBER startedAt)
    Q_PROPERTY(vl::calling::LineId line MEMBER line)
    Q_PROPERTY(QString callControlId MEMBER callControlId)
    Q_PROPERTY(QString peerCallControlId MEMBER peerCallControlId)
    Q_PROPERTY(QString connectionId MEMBER connectionId)
    Q_PROPERTY(QString sessionId MEMBER sessionId)
    Q_PROPERTY(QVariant ringContext READ ringContextValue)
    Q_PROPERTY(QString parentCallSid MEMBER parentCallSid)
    Q_PROPERTY(QString remoteCallerName MEMBER remoteCallerName)
    Q_PROPERTY(bool apiDialed MEMBER apiDialed)

public:
    QString id;
    QString peer;
    CallDirection direction = CallDirection::Inbound; // the display direction when one is set
    qint64 startedAt = 0;
    LineId line = LineId::Primary;
    QString callControlId;
    QString peerCallControlId;
    QString connectionId;
    QString sessionId;
    std::optional<RingContext> ringContext;
    QString parentCallSid;
    QString remoteCallerName;
    // The calling service placed this call through the service (its legs are the service's to
    // hang up); the lines never set it.
    bool apiDialed = false;

    bool isValid() const { return !id.isEmpty(); }
    // The ring context as a RingContext, or undefined.
    QVariant ringContextValue() const { return ringContext ? QVariant::fromValue(*ringContext) : QVariant(); }
    bool operator==(const CallSnapshot &) const = default;
};

// What the lines report. Every change of a line's state raises one, with the state before and
// after it: "Incoming" when a call starts ringing (an "Update" to ringing-in follows), "Update"
// when the state or the call's facts changed, "Ended" when the call left its line (after the
// "Update" that made the line idle; previous is then the state the call had, reason says why).
struct CallEvent
{
    CallEventType type = CallEventType::Update;
    LineId line = LineId::Primary;
    LineState state;
    LineState previous;
    std::optional<CallSnapshot> call;
    std::optional<CallEndReason> reason;
};

struct DialOptions
{
    QString destination;
    QString callerNumber;
    QString callerName;
    std::optional<QJsonObject> clientState;
    QString peerLabel;
    QString connectionId;
};

struct DialResult
{
    bool ok = false;
    QString callId;
    QString error;
};

struct ArmOptions
{
    qint64 timeoutMs = AutoAcceptArm::kDefaultTimeoutMs;
    std::optional<LineId> line;
    QString agentCallControlId;
    QString peerCallControlId;
    QString sessionId;
    QString connectionId;
    std::optional<CallDirection> direction;
};

struct CallLinesConfig
{
    // Media of every call: ICE servers are taken from the engine's credentials on top of these.
    media::PeerConnectionConfig media;
    // Used when the credentials carry no SIP domain.
    QString defaultSipDomain = QStringLiteral("velmora.test");
    // The SIP provider's domain written into P-Asserted-Identity.
    QString providerDomain = QStringLiteral("velmora.test");
};

// The calls on the engine's two lines, "primary" and "secondary": each a SIP session with its
// media, fed by the engine's INVITEs (ring, auto-answer of a call the service placed, refusal) and
// by our own dials. Every call is created on a line and freed from it exactly once; after it has
// ended, late SIP or media callbacks for it raise nothing. The engine's call-activity hook is kept
// in step, so an engine made unauthorized during a call disconnects once the last one ends.
// The lines are the one owner of each line's state: the calling service and what watches the
// calls read it here and follow the callEvent signal.
class CallLines : public QObject
{
    Q_OBJECT
public:
    static constexpr int kMaxLines = 2;

    CallLines(SoftphoneEngine &engine, base::Clock &clock, CallLinesConfig config = {}, QObject *parent = nullptr);
    ~CallLines() override;

    // Our own INVITE (emergency numbers, "tel:" links, SIP dial targets). Fails with
    // "Engine not connected — call connect() first." or "Invalid SIP URI: " + the URI.
    DialResult dial(const DialOptions &options);
    // A "tel:" link's payload, read by parseTelLink (an unusable number fails with its error). An
    // emergency number is dialled only when confirm() says so: a page must not place an emergency
    // call with one click. Nothing is dialled for an empty number.
    DialResult dialTelLink(const QString &payload, const std::function<bool(const QString &number)> &confirm);

    // Answers the first ringing line, primary before secondary; false when none rings.
    bool answer();
    // 486 by default; 499 carries "Device Busy". Only while the line's call still rings.
    void rejectLine(LineId line, int status = 486);
    // A ringing call is refused (480), an unanswered call of ours is cancelled, an established
    // one gets BYE; the line is cleared at once either way.
    void hangup(LineId line);
    // The active line's call in "on-call" or "dialing": returns the new muted flag.
    bool toggleMute();
    bool muted() const { return m_audio.muted(); }
    // Mute of one line's call, active or not (the calling service mutes the call it shows while
    // a ring on the other line has the microphone). False when the line's call has no media.
    bool setMuted(LineId line, bool muted);
    bool isMuted(LineId line) const { return m_audio.muted(line); }
    // The far end of the line's unanswered INVITE sends its own audio (early media).
    bool hasEarlyMedia(LineId line) const;
    void setActiveLine(LineId line);
    std::optional<LineId> activeLine() const { return m_audio.active(); }
    // Hold by re-INVITE on an established call; the line shows "on-hold" once the far end agreed.
    void setHold(LineId line, bool held);
    // A keypad digit on the active line's call ("on-call" or "dialing"), as SIP INFO.
    bool pressDigit(QChar key);

    void armAutoAcceptInbound(const QString &peerLabel, const ArmOptions &options = {});
    void clearAutoAcceptInbound();
    bool autoAcceptArmed() const;
    // Answers whether an incoming call may ring (an update required …); none: every call may.
    void setInboundGate(std::function<bool()> gate) { m_gate = std::move(gate); }

    // What the service tells about a call after its INVITE. Each raises "call.update" with the
    // line's state when it changed the call, so the screens show the new snapshot.
    // Adds to the ring context of the line's call: fields already known win. False when the line
    // holds no call or nothing changed.
    bool mergeRingContext(LineId line, const RingContext &context);
    // Sets the leg ids that are given (non-empty) on the line's call.
    bool setCallControlIds(LineId line, const QString &agent, const QString &peer);
    // The dial's answer names the legs: they fill the arm while it is still pending for that line,
    // else they go on the call already on the line (the session id only when it has none).
    bool updateAutoAcceptInbound(LineId line, const QString &agent, const QString &peer, const QString &session = {});
    // The arm waiting for the service's call, if any (for tests and diagnostics).
    std::optional<AutoAcceptArm> autoAcceptArm() const { return m_arm; }

    LineState lineState(LineId line) const;
    std::optional<CallSnapshot> snapshot(LineId line) const;
    // Some line is not idle (a call, or a line shown "dialing" for the service's call).
    bool anyLineBusy() const;
    int callCount() const;
    // The line's SIP session and media, for diagnostics and tests; nullptr when none.
    sip::Session *session(LineId line) const;
    media::PeerConnection *media(LineId line) const;

    // Ends every call (the engine is going away): "destroyed". A line still waiting for the
    // service's call goes idle as well.
    void endAll();

Q_SIGNALS:
    void callEvent(const vl::calling::CallEvent &event);
    // An INVITE refused before it rang (480, 499): status and reason phrase.
    void inviteRefused(int status, const QByteArray &reason);

private:
    struct Call;

    sip::SessionManager *manager();
    void dropManager();
    bool takeRequest(const sip::Message &request);
    void onIncoming(sip::Session *session);
    void follow(const std::shared_ptr<Call> &call);
    void install(LineId line, const std::shared_ptr<Call> &call);
    // Sets the line's kind (with the call's facts, else the line's own) and returns the state it
    // had before.
    LineState setLine(LineId line, LineKind kind);
    void acceptCall(std::shared_ptr<Call> call, bool automatic);
    QCoro::Task<> answerCall(std::shared_ptr<Call> call, bool automatic);
    QCoro::Task<> placeInvite(std::shared_ptr<Call> call, sip::OutgoingInvite invite);
    QCoro::Task<> takeAnswer(std::shared_ptr<Call> call, QString sdp);
    QCoro::Task<> takeHoldAnswer(std::shared_ptr<Call> call, QString sdp);
    QCoro::Task<> offerHold(std::shared_ptr<Call> call);
    QCoro::Task<> answerReoffer(std::shared_ptr<Call> call, QString sdp);
    QCoro::Task<> offerInAnswer(std::shared_ptr<Call> call);
    void onTerminated(const std::shared_ptr<Call> &call, sip::Session::EndReason reason);
    void endCall(const std::shared_ptr<Call> &call, CallEndReason reason);
    void freeLine(LineId line);
    void applyAudio();
    void expireArm();
    std::shared_ptr<Call> callOn(LineId line) const;
    CallSnapshot makeSnapshot(const Call &call) const;
    std::unique_ptr<media::PeerConnection> newMedia();
    // Raises the event with the line's state now and its call, if any.
    void emitEvent(CallEventType type, LineId line, const LineState &previous);

    SoftphoneEngine &m_engine;
    base::Clock &m_clock;
    CallLinesConfig m_config;
    QPointer<sip::SessionManager> m_manager;
    QPointer<sip::UserAgent> m_managerUa;
    std::shared_ptr<Call> m_lines[2];
    LineState m_states[2];
    LineAudio m_audio;
    std::optional<AutoAcceptArm> m_arm;
    base::Clock::TimerId m_armTimer = 0;
    bool m_armPending = false; // the arm's line shows "dialing" for the service's call
    std::function<bool()> m_gate;
};

} // namespace vl::calling
