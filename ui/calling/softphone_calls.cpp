/*
 * Keeps up to two SIP calls, one per line, and ties each call's session signals to its media peer
 * connection. Incoming INVITEs reach a per-user-agent session manager through the engine's request
 * handler; decideIncoming rejects them, auto-accepts them or lets them ring, and the call is then
 * installed on a line. dial and placeInvite do the same for outgoing calls. m_lines holds the call
 * on each line and m_states holds what the line shows; install, setLine and freeLine change them
 * together with the audio routing, and each change is reported through callEvent. SDP work runs in
 * detached coroutines that check again, after every await, that the call and this object still
 * exist.
 */
#include "softphone_calls.h"

#include "calling_log.h"
#include "softphone_engine.h"
#include "tel_link.h"

#include "detach.h"

#include "session_manager.h"
#include "text_clean.h"
#include "user_agent.h"

#include <QtCore/QJsonDocument>
#include <QtCore/QUrl>
#include <QtCore/QUuid>

#include <QCoro/QCoroTask>

namespace vl::calling {

// One SIP session on a line with its media.
struct CallLines::Call
{
    QString id; // ours, random: the session comes later for our own INVITE
    qint64 startedAt = 0;
    CallDirection direction = CallDirection::Inbound;
    std::optional<CallDirection> displayDirection; // shown instead when set
    LineId line = LineId::Primary;
    QString callControlId;
    QString peerCallControlId;
    QString sessionId;
    QString connectionId;
    std::optional<RingContext> ringContext;
    QString parentCallSid;
    QString peer;
    QString remoteCallerName;
    // Set for the service's call taken by the arm; such a call never counts as ringing.
    bool autoAccepted = false;
    // Set once the call is finished; the signal handlers and the coroutines check it and then do
    // nothing.
    bool ended = false;
    // Set by acceptCall before any media exists, so a second answer is ignored and the call stops
    // counting as ringing.
    bool answering = false;
    // True from the sending of a hold re-INVITE until its answer or its failure; setHold refuses
    // while it is set, and reofferAnswered acts only while it is set.
    bool holdPending = false;
    // Our INVITE's far end sent its answer in a provisional response: its audio (a carrier's
    // announcement, its own ringback) plays while the call is unanswered, and that answer stands.
    QByteArray earlyAnswer;
    std::optional<CallEndReason> localReason; // declined / local hang-up: wins over what the session reports
    // Null until placeInvite has an offer for our own INVITE, and again once the session object is
    // destroyed.
    QPointer<sip::Session> session;
    // Owned by the call; it is made at dial or when answering, so a call that is only ringing has
    // none.
    std::unique_ptr<media::PeerConnection> media;

    bool ringingInbound() const
    {
        // 180 Ringing moves the session on to "establishing"; it rings until our final answer.
        return direction == CallDirection::Inbound && !autoAccepted && !ended && !answering && session
            && (session->state() == sip::Session::State::Initial
                || session->state() == sip::Session::State::Establishing);
    }
};

namespace {

// Index of the line in m_lines and m_states: Primary is 0, any other line is 1.
int slot(LineId line)
{
    return line == LineId::Primary ? 0 : 1;
}

// Primary comes first, so loops that stop at the first match, such as answer(), prefer the primary
// line.
constexpr LineId kLines[] = {LineId::Primary, LineId::Secondary};

// Every offer and answer of a call carries rtcp-mux in each media section, with that section's
// own line ending.
QByteArray withRtcpMux(const QByteArray &sdp)
{
    // Splitting on '\n' leaves each '\r' at the end of its piece, so joining with '\n' restores
    // the original line endings.
    QList<QByteArray> lines = sdp.split('\n');
    qsizetype section = -1; // index of the current m= line
    bool hasMux = false;
    // Closes the section that starts at section and ends before end: it inserts the attribute when
    // it is missing and returns end shifted by one for the inserted line.
    const auto close = [&](qsizetype end) {
        if (section < 0 || hasMux)
            return end;
        // After the section's last non-empty line (the final line ending leaves an empty piece).
        qsizetype at = end;
        // Example: pieces "m=audio\r", "a=x\r", "" with end 3; at steps back to 2, "a=rtcp-mux\r"
        // goes in at 2, and close returns 4.
        while (at > section + 1 && lines.at(at - 1).trimmed().isEmpty())
            --at;
        lines.insert(at, lines.at(section).endsWith('\r') ? QByteArray("a=rtcp-mux\r") : QByteArray("a=rtcp-mux"));
        return end + 1;
    };
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (lines.at(i).startsWith("m=")) {
            // The insertion happens before index i, so the returned value is the new index of this
            // m= line, which opens the next section.
            i = close(i);
            section = i;
            hasMux = false;
        } else if (section >= 0 && lines.at(i).trimmed() == "a=rtcp-mux") {
            hasMux = true;
        }
    }
    // The last section runs to the end of the list.
    close(lines.size());
    return lines.join('\n');
}

// P-Asserted-Identity: the caller name quoted, with backslash and quote escaped and control
// characters dropped, so no name can end the header or add one.
QByteArray assertedIdentity(const QString &callerName, const QString &callerNumber, const QString &domain)
{
    QByteArray out;
    const QString name = base::text::withoutControls(callerName);
    // A name that is blank once controls are dropped gives no display name, only the URI.
    if (!name.trimmed().isEmpty()) {
        QByteArray quoted;
        // Escaping byte by byte on UTF-8 is sound because the bytes for quote and backslash never
        // occur inside multi-byte sequences.
        for (const char c : name.toUtf8()) {
            if (c == '"' || c == '\\')
                quoted += '\\';
            quoted += c;
        }
        out += '"' + quoted + "\" ";
    }
    QString number = callerNumber;
    // Only letters, digits, '+', '*' and '#' stay; percent-encoding then keeps '+' and '*' and
    // encodes '#'. Example: "+1 (555) 0100#" becomes <sip:+15550100%23@domain>.
    number.removeIf([](QChar c) {
        return !(c.isLetterOrNumber() || c == QLatin1Char('+') || c == QLatin1Char('*') || c == QLatin1Char('#'));
    });
    out += "<sip:" + QUrl::toPercentEncoding(number, "+*") + '@' + domain.toUtf8() + '>';
    return out;
}

} // namespace

CallLines::CallLines(SoftphoneEngine &engine, base::Clock &clock, CallLinesConfig config, QObject *parent)
    : QObject(parent)
    , m_engine(engine)
    , m_clock(clock)
    , m_config(std::move(config))
{
    // Media timing uses the same clock as the lines unless the config names its own.
    if (!m_config.media.clock)
        m_config.media.clock = &m_clock;
    // Every SIP request the engine receives is offered here; the return value tells the engine
    // whether a session manager took it.
    m_engine.setCallRequestHandler([this](const sip::Message &request) { return takeRequest(request); });
    // The engine asks through these for the number of calls, whether any call's session is
    // established, and whether the auto-accept arm is live.
    m_engine.setCallActivity({
        [this] { return callCount(); },
        [this] {
            for (const LineId l : kLines)
                if (const auto c = callOn(l);
                    c && c->session && c->session->state() == sip::Session::State::Established)
                    return true;
            return false;
        },
        [this] { return autoAcceptArmed(); },
    });
}

CallLines::~CallLines()
{
    // Cleared first, so the engine cannot call back into this object while it is being torn down.
    m_engine.setCallRequestHandler({});
    m_engine.setCallActivity({});
    m_clock.cancel(m_armTimer);
    for (const LineId l : kLines) {
        if (const auto c = m_lines[slot(l)]) {
            // Marked ended before hangup and close, so any handler from follow() that these reach
            // returns at once.
            c->ended = true;
            if (c->session)
                c->session->hangup();
            if (c->media)
                c->media->close();
        }
    }
    dropManager();
}

// ---- the SIP side ----

sip::SessionManager *CallLines::manager()
{
    // No user agent means no manager; a changed user agent gets a new manager in place of the old
    // one.
    sip::UserAgent *ua = m_engine.userAgent();
    if (!ua)
        return nullptr;
    if (m_manager && m_managerUa == ua)
        return m_manager;
    dropManager();
    // One manager per user agent; it goes when that user agent stops, while the agent is still
    // whole (the manager unhooks itself from it).
    m_managerUa = ua;
    m_manager = new sip::SessionManager(ua, this);
    connect(m_manager, &sip::SessionManager::incomingSession, this, &CallLines::onIncoming);
    // The manager is the context of this connection, so the connection goes away with that
    // manager.
    connect(ua, &sip::UserAgent::stopped, m_manager, [this] { dropManager(); });
    // A ring that came on a connection now gone can no longer be answered: answering it on the
    // next connection would give a call whose ACK never reaches us. It ends as failed.
    sip::SessionManager *m = m_manager;
    // The lambda captures this manager rather than reading m_manager, so it only ever reaches the
    // manager it was made for.
    connect(ua, &sip::UserAgent::transportDisconnected, m, [m] { m->connectionLost(); });
    return m_manager;
}

void CallLines::dropManager()
{
    if (!m_manager)
        return;
    sip::SessionManager *m = m_manager;
    // m_manager is cleared before deletion, so nothing reached during the deletion sees a manager
    // that is being deleted.
    m_manager = nullptr;
    // m_managerUa is null here only once its user agent is gone; in that case the manager is
    // detached from this object instead of deleted.
    if (m_managerUa)
        delete m;
    else
        m->setParent(nullptr); // its user agent is gone: unhooking from it would touch freed memory
    m_managerUa = nullptr;
}

bool CallLines::takeRequest(const sip::Message &request)
{
    sip::SessionManager *m = manager();
    // The manager is made on demand, so the first request after a change of user agent goes to a
    // fresh manager; with no manager the request is not taken.
    return m && m->handleRequest(request);
}

void CallLines::onIncoming(sip::Session *session)
{
    const sip::Message &invite = session->inviteRequest();
    IncomingFacts f;
    // Everything decideIncoming needs is gathered into IncomingFacts, so the decision reads no
    // state of this object.
    f.unauthorized = m_engine.isUnauthorized();
    f.gateAllows = !m_gate || m_gate();
    f.arm = m_arm;
    f.now = m_clock.now();
    f.ids = InviteIds::fromInvite(invite);
    f.maxLines = kMaxLines;
    for (const LineId l : kLines) {
        LineOccupancy &o = l == LineId::Primary ? f.primary : f.secondary;
        const auto c = callOn(l);
        // A line shown "dialing" for the service's call is taken as well.
        o.busy = c != nullptr || (m_armPending && m_arm && m_arm->line == l ? false : !m_states[slot(l)].isIdle());
        if (c) {
            o.ringingInbound = c->ringingInbound();
            o.parentCallSid = c->parentCallSid;
        }
    }
    IncomingDecision d = decideIncoming(f);
    // The line shown "dialing" for the service's call is free only for that call's INVITE.
    if (m_armPending && m_arm && d.kind != IncomingDecision::Kind::AutoAccept && d.line == m_arm->line) {
        (m_arm->line == LineId::Primary ? f.primary : f.secondary).busy = true;
        f.arm.reset();
        d = decideIncoming(f);
    }
    if (d.kind == IncomingDecision::Kind::Reject) {
        qCInfo(lcCalling) << "incoming INVITE refused" << d.status << d.reason;
        session->reject(d.status, d.reason);
        Q_EMIT inviteRefused(d.status, d.reason);
        return;
    }

    auto call = std::make_shared<Call>();
    // An incoming call takes the session's own id as its id.
    call->id = QString::fromLatin1(session->id());
    call->startedAt = m_clock.now();
    call->session = session;
    // *d.line is read without a check, so every decision other than Reject must name a line.
    call->line = *d.line;
    call->parentCallSid = f.ids.parentCallSid;

    if (d.kind == IncomingDecision::Kind::AutoAccept) {
        // Copied before clearAutoAcceptInbound resets m_arm.
        const AutoAcceptArm arm = *m_arm;
        clearAutoAcceptInbound();
        qCInfo(lcCalling) << "auto-accept fired on" << lineName(arm.line);
        // The service's call is recorded as outbound, so it never rings, and it is shown in the
        // arm's direction.
        call->direction = CallDirection::Outbound;
        call->displayDirection = arm.direction;
        call->autoAccepted = true;
        call->peer = arm.peerLabel;
        // Ids that the arm was given win over the INVITE's, except the session id, where the
        // INVITE's wins; the connection id falls back to the INVITE's agent call control id.
        call->callControlId = !arm.agentCallControlId.isEmpty() ? arm.agentCallControlId : f.ids.agentCallControlId;
        call->peerCallControlId = !arm.peerCallControlId.isEmpty() ? arm.peerCallControlId : f.ids.peerCallControlId;
        call->sessionId = !f.ids.sessionId.isEmpty() ? f.ids.sessionId : arm.sessionId;
        call->connectionId = !arm.connectionId.isEmpty() ? arm.connectionId : f.ids.agentCallControlId;
        // Installed and followed before the line turns Dialing and before acceptCall, so the
        // snapshot in the event and the session's signals already find the call.
        install(call->line, call);
        follow(call);
        const LineState was = setLine(call->line, LineKind::Dialing);
        emitEvent(CallEventType::Update, call->line, was);
        acceptCall(call, true);
        return;
    }

    if (d.supersedes) {
        // The re-sent INVITE takes the line; the ring it replaces is ended on the SIP side.
        if (const auto old = callOn(*d.line)) {
            qCInfo(lcCalling) << "fresh INVITE supersedes the ring on" << lineName(*d.line);
            old->ended = true;
            // 480 ends the old ring on the SIP side; its handlers ignore this because the old call
            // is marked ended and is no longer on the line.
            if (old->session)
                old->session->reject(480);
            if (old->media)
                old->media->close();
            m_lines[slot(*d.line)].reset();
            m_audio.removeCall(*d.line);
        }
    }
    call->direction = CallDirection::Inbound;
    call->ringContext = RingContext::fromInvite(invite);
    const std::optional<QString> via = call->ringContext ? call->ringContext->viaLabel : std::nullopt;
    call->peer = peerLabelFor(invite, via);
    call->remoteCallerName = remoteCallerName(invite, via);
    call->callControlId = f.ids.agentCallControlId;
    call->peerCallControlId = f.ids.peerCallControlId;
    call->sessionId = f.ids.sessionId;
    // Connection id: the agent call control id, else the session's call id, else a fresh UUID, so
    // it is never empty.
    call->connectionId = !f.ids.agentCallControlId.isEmpty() ? f.ids.agentCallControlId
                       : !session->callId().isEmpty()        ? QString::fromLatin1(session->callId())
                                                             : QUuid::createUuid().toString(QUuid::WithoutBraces);
    install(call->line, call);
    follow(call);
    session->ringing();
    const LineState was = setLine(call->line, LineKind::RingingIn);
    // Incoming goes out before Update, and both carry the same previous state.
    emitEvent(CallEventType::Incoming, call->line, was);
    emitEvent(CallEventType::Update, call->line, was);
}

void CallLines::follow(const std::shared_ptr<Call> &call)
{
    // Each handler below holds only a weak pointer and returns when the call is gone or ended, and
    // some also return when it has left its line, so signals from a replaced or finished session
    // change nothing.
    sip::Session *s = call->session;
    if (!s)
        return;
    std::weak_ptr<Call> weak = call;
    connect(s, &sip::Session::stateChanged, this, [this, weak](sip::Session::State state) {
        const auto c = weak.lock();
        if (!c || c->ended || callOn(c->line) != c)
            return;
        const LineKind kind = m_states[slot(c->line)].kind;
        // Established turns the line OnCall only from another kind, so later Established reports
        // do not overwrite a hold.
        if (state == sip::Session::State::Established && kind != LineKind::OnHold && kind != LineKind::OnCall) {
            const LineState was = setLine(c->line, LineKind::OnCall);
            emitEvent(CallEventType::Update, c->line, was);
            m_engine.callsChanged();
        }
    });
    connect(s, &sip::Session::progress, this, [this, weak](int, const QByteArray &, const QByteArray &sdp) {
        const auto c = weak.lock();
        // Only the first provisional SDP is taken, and only while the call has media; later ones
        // are ignored.
        if (!c || c->ended || !c->media || !c->earlyAnswer.isEmpty() || sdp.isEmpty() || callOn(c->line) != c)
            return;
        c->earlyAnswer = sdp;
        base::detach(takeAnswer(c, QString::fromUtf8(sdp)));
        // Nothing about the line changed but what is heard on it (ringback yields).
        emitEvent(CallEventType::Update, c->line, m_states[slot(c->line)]);
    });
    connect(s, &sip::Session::answered, this, [this, weak](const QByteArray &sdp) {
        const auto c = weak.lock();
        if (!c || c->ended || !c->media)
            return;
        // The early answer is the answer: a second one cannot be applied to the same offer.
        if (!c->earlyAnswer.isEmpty()) {
            if (!sdp.isEmpty() && sdp != c->earlyAnswer)
                qCInfo(lcCalling) << "the final answer differs from the early one; keeping the early one";
            return;
        }
        base::detach(takeAnswer(c, QString::fromUtf8(sdp)));
    });
    connect(s, &sip::Session::remoteReoffer, this, [this, weak](const QByteArray &sdp) {
        const auto c = weak.lock();
        if (!c || c->ended)
            return;
        // A re-offer that comes before the call has media cannot be answered and is refused with
        // 488.
        if (!c->media) {
            c->session->rejectReoffer(488);
            return;
        }
        base::detach(answerReoffer(c, QString::fromUtf8(sdp)));
    });
    // The far end asked us for the offer (an INVITE or re-INVITE without one): its answer comes in
    // the ACK and is applied like any answer; one that cannot be used ends the call.
    connect(s, &sip::Session::answerInAck, this, [this, weak](const QByteArray &sdp) {
        const auto c = weak.lock();
        if (!c || c->ended || !c->media)
            return;
        base::detach(takeAnswer(c, QString::fromUtf8(sdp)));
    });
    connect(s, &sip::Session::offerRequested, this, [this, weak] {
        const auto c = weak.lock();
        if (!c || c->ended)
            return;
        // With no media no offer can be made, so the request is refused with 488, as for a
        // re-offer.
        if (!c->media) {
            c->session->rejectReoffer(488);
            return;
        }
        base::detach(offerInAnswer(c));
    });
    connect(s, &sip::Session::reofferAnswered, this, [this, weak](bool ok, int, const QByteArray &sdp) {
        const auto c = weak.lock();
        // Only the answer to our own hold re-INVITE is handled here; without holdPending the
        // signal is ignored.
        if (!c || c->ended || !c->media || !c->holdPending)
            return;
        c->holdPending = false;
        if (!ok) {
            // The far end kept the call as it was.
            c->media->setHold(!c->media->isHeld());
            return;
        }
        base::detach(takeHoldAnswer(c, QString::fromUtf8(sdp)));
    });
    connect(s, &sip::Session::terminated, this, [this, weak](sip::Session::EndReason reason, int) {
        // onTerminated decides whether this end is reported or only recorded.
        if (const auto c = weak.lock())
            onTerminated(c, reason);
    });
    // The user agent went away with its sessions (disconnect): the call cannot go on.
    connect(s, &QObject::destroyed, this, [this, weak] {
        if (const auto c = weak.lock(); c && !c->ended)
            endCall(c, CallEndReason::Failed);
    });
}

bool CallLines::hasEarlyMedia(LineId line) const
{
    const auto c = callOn(line);
    // True only once a provisional answer was taken for an outgoing call.
    return c && !c->earlyAnswer.isEmpty();
}

QCoro::Task<> CallLines::takeAnswer(std::shared_ptr<Call> c, QString sdp)
{
    // self turns null if this object is destroyed during the await; the call is held alive by the
    // shared pointer. A success changes no line state here, because the session's Established
    // signal does that.
    QPointer<CallLines> self(this);
    const media::MediaResult r = co_await c->media->setRemoteAnswer(sdp);
    if (!self || c->ended || r.ok)
        co_return;
    qCWarning(lcCalling) << "the far end's answer is unusable:" << r.error;
    endCall(c, CallEndReason::Failed);
}

QCoro::Task<> CallLines::takeHoldAnswer(std::shared_ptr<Call> c, QString sdp)
{
    QPointer<CallLines> self(this);
    const media::MediaResult r = co_await c->media->setRemoteAnswer(sdp);
    // A call that has since left its line gets no line update.
    if (!self || c->ended || callOn(c->line) != c)
        co_return;
    if (!r.ok)
        qCWarning(lcCalling) << "hold answer unusable:" << r.error;
    // The line shows OnHold or OnCall from the media's hold flag, even when the answer could not
    // be applied.
    const LineState was = setLine(c->line, c->media->isHeld() ? LineKind::OnHold : LineKind::OnCall);
    emitEvent(CallEventType::Update, c->line, was);
}

std::unique_ptr<media::PeerConnection> CallLines::newMedia()
{
    media::PeerConnectionConfig config = m_config.media;
    // The engine's ICE servers are used only when the config names none and is not loopback-only.
    if (config.iceServers.isEmpty() && !config.loopbackOnly)
        for (const IceServer &s : m_engine.iceServers())
            config.iceServers.append(media::IceServer{s.urls, s.username, s.credential});
    return std::make_unique<media::PeerConnection>(config);
}

void CallLines::acceptCall(std::shared_ptr<Call> call, bool automatic)
{
    if (call->answering || call->ended || !call->session)
        return;
    // Set before media and the coroutine exist, so a second answer() or the auto-accept path
    // already finds the call no longer ringing.
    call->answering = true;
    call->media = newMedia();
    // The new media gets the line's mute and playback settings at once.
    applyAudio();
    base::detach(answerCall(call, automatic));
}

QCoro::Task<> CallLines::answerCall(std::shared_ptr<Call> c, bool automatic)
{
    QPointer<CallLines> self(this);
    // An INVITE without an offer is answered with ours; the far end's answer comes in the ACK.
    const bool offering = c->session->awaitingOffer();
    media::SdpResult answer;
    if (offering)
        answer = co_await c->media->createOffer();
    else
        answer = co_await c->media->createAnswer(QString::fromUtf8(c->session->remoteSdp()));
    // The call may have ended or lost its session during the await; then nothing is sent.
    if (!self || c->ended || !c->session)
        co_return;
    // accept returning false is handled the same way as a media failure.
    if (!answer.ok || !c->session->accept(withRtcpMux(answer.sdp.toUtf8()))) {
        qCWarning(lcCalling) << (automatic ? "[softphone] auto-accept failed" : "[softphone] answer failed")
                             << answer.error;
        // A media failure must leave neither the far end ringing nor the line taken: refuse the
        // INVITE and end the call at once.
        c->localReason = CallEndReason::Failed;
        if (c->session && !c->session->isEnded())
            c->session->reject(488);
        endCall(c, CallEndReason::Failed);
        co_return;
    }
    // Applied again now that the session is accepted.
    applyAudio();
}

QCoro::Task<> CallLines::answerReoffer(std::shared_ptr<Call> c, QString sdp)
{
    QPointer<CallLines> self(this);
    // The far end's re-offer is answered from the current media; a failed answer refuses it with
    // 488 and leaves the call as it was.
    const media::SdpResult answer = co_await c->media->createAnswer(sdp);
    if (!self || c->ended || !c->session)
        co_return;
    if (!answer.ok) {
        c->session->rejectReoffer(488);
        co_return;
    }
    c->session->answerReoffer(withRtcpMux(answer.sdp.toUtf8()));
}

QCoro::Task<> CallLines::offerInAnswer(std::shared_ptr<Call> c)
{
    QPointer<CallLines> self(this);
    // Our offer goes out through answerReoffer as the reply to an INVITE that carried none; the
    // far end's answer then comes through answerInAck.
    const media::SdpResult offer = co_await c->media->createOffer();
    if (!self || c->ended || !c->session)
        co_return;
    if (!offer.ok) {
        qCWarning(lcCalling) << "no offer for the far end's re-INVITE:" << offer.error;
        c->session->rejectReoffer(488);
        co_return;
    }
    c->session->answerReoffer(withRtcpMux(offer.sdp.toUtf8()));
}

void CallLines::onTerminated(const std::shared_ptr<Call> &call, sip::Session::EndReason reason)
{
    // A call that is already ended, or that was replaced on its line, is only marked ended and
    // raises no events.
    if (call->ended || callOn(call->line) != call) {
        call->ended = true;
        return;
    }
    // A Failed session end is reported as Failed and any other as RemoteHangup, unless a local
    // reason overrides it in endCall.
    const bool neverUp = reason == sip::Session::EndReason::Failed;
    endCall(call, neverUp ? CallEndReason::Failed : CallEndReason::RemoteHangup);
}

void CallLines::endCall(const std::shared_ptr<Call> &call, CallEndReason reason)
{
    // Returns only when the call is both ended and off its line; an ended call that is still on
    // its line is still freed and reported.
    if (call->ended && callOn(call->line) != call)
        return;
    call->ended = true;
    if (call->session && !call->session->isEnded())
        call->session->hangup();
    // A call that is not on its line only has its media closed: it raises no events and frees no
    // line.
    if (callOn(call->line) != call) {
        if (call->media)
            call->media->close();
        return;
    }
    const LineId line = call->line;
    // A local reason (declined, local hang-up, failed answer) wins over the reason passed in.
    const CallEndReason why = call->localReason.value_or(reason);
    // The snapshot and the previous state are taken before freeLine clears the line.
    const CallSnapshot snap = makeSnapshot(*call);
    const LineState before = m_states[slot(line)];
    freeLine(line);
    // Two events go out, Update and then Ended, with the same previous state and snapshot; only
    // Ended carries the reason.
    CallEvent update;
    update.type = CallEventType::Update;
    update.line = line;
    update.previous = before;
    update.call = snap;
    Q_EMIT callEvent(update);
    CallEvent ended;
    ended.type = CallEventType::Ended;
    ended.line = line;
    ended.previous = before;
    ended.call = snap;
    ended.reason = why;
    Q_EMIT callEvent(ended);
    m_engine.callsChanged();
}

void CallLines::freeLine(LineId line)
{
    // Closes the media, drops the call, resets the shown state to idle, removes the line from
    // audio routing and applies audio again for the call that remains.
    if (const auto c = m_lines[slot(line)]) {
        if (c->media)
            c->media->close();
    }
    m_lines[slot(line)].reset();
    m_states[slot(line)] = LineState{};
    m_audio.removeCall(line);
    applyAudio();
}

// ---- lines ----

void CallLines::install(LineId line, const std::shared_ptr<Call> &call)
{
    // Keeps the call's line equal to its slot, which every callOn(c->line) != c check relies on.
    call->line = line;
    m_lines[slot(line)] = call;
    m_audio.addCall(line);
    applyAudio();
}

LineState CallLines::setLine(LineId line, LineKind kind)
{
    // The new state takes its id, peer and start time from the call on the line, or from the old
    // state when the line has no call; the old state is returned for the event.
    LineState s;
    s.kind = kind;
    if (const auto c = callOn(line)) {
        s.callId = c->id;
        s.peer = c->peer;
        s.startedAt = c->startedAt;
    } else {
        s.callId = m_states[slot(line)].callId;
        s.peer = m_states[slot(line)].peer;
        s.startedAt = m_states[slot(line)].startedAt;
    }
    return std::exchange(m_states[slot(line)], s);
}

void CallLines::applyAudio()
{
    // Only the active line's call has the microphone and the speaker; its microphone stays off
    // while the user has it muted. The other call's far end is still received, just not played.
    for (const LineId l : kLines) {
        if (const auto c = callOn(l); c && c->media) {
            c->media->setMuted(!m_audio.micEnabled(l));
            c->media->setPlayback(m_audio.active() == l);
        }
    }
}

void CallLines::emitEvent(CallEventType type, LineId line, const LineState &previous)
{
    // The event carries the line's current state and the given previous one, and a snapshot only
    // while a call is on the line.
    CallEvent e;
    e.type = type;
    e.line = line;
    e.state = m_states[slot(line)];
    e.previous = previous;
    if (const auto c = callOn(line))
        e.call = makeSnapshot(*c);
    Q_EMIT callEvent(e);
}

std::shared_ptr<CallLines::Call> CallLines::callOn(LineId line) const
{
    return m_lines[slot(line)];
}

CallSnapshot CallLines::makeSnapshot(const Call &c) const
{
    CallSnapshot s;
    s.id = c.id;
    s.peer = c.peer;
    // displayDirection, set for auto-accepted calls, is the direction observers see.
    s.direction = c.displayDirection.value_or(c.direction);
    s.startedAt = c.startedAt;
    s.line = c.line;
    s.callControlId = c.callControlId;
    s.peerCallControlId = c.peerCallControlId;
    s.connectionId = c.connectionId;
    s.sessionId = c.sessionId;
    s.ringContext = c.ringContext;
    s.parentCallSid = c.parentCallSid;
    s.remoteCallerName = c.remoteCallerName;
    return s;
}

LineState CallLines::lineState(LineId line) const
{
    return m_states[slot(line)];
}

std::optional<CallSnapshot> CallLines::snapshot(LineId line) const
{
    if (const auto c = callOn(line))
        return makeSnapshot(*c);
    return std::nullopt;
}

bool CallLines::anyLineBusy() const
{
    // Reads the shown states, so a line that only shows the arm's pending dialing counts as busy
    // too.
    return !m_states[0].isIdle() || !m_states[1].isIdle();
}

int CallLines::callCount() const
{
    // Counts calls, not shown states, so a line that only shows the pending arm is not included.
    return int(bool(m_lines[0])) + int(bool(m_lines[1]));
}

sip::Session *CallLines::session(LineId line) const
{
    const auto c = callOn(line);
    return c ? c->session.data() : nullptr;
}

media::PeerConnection *CallLines::media(LineId line) const
{
    const auto c = callOn(line);
    return c ? c->media.get() : nullptr;
}

// ---- operations ----

DialResult CallLines::dial(const DialOptions &options)
{
    const auto &credentials = m_engine.credentials();
    sip::SessionManager *m = manager();
    if (!m || !credentials)
        return {false, {}, QStringLiteral("Engine not connected — call connect() first.")};
    // An empty domain in the credentials falls back to the configured default.
    const QString domain = credentials->sipDomain.isEmpty() ? m_config.defaultSipDomain : credentials->sipDomain;
    const auto target = dialTarget(options.destination, domain);
    // dialTarget gives either a URI or an error text.
    if (const QString *error = std::get_if<QString>(&target))
        return {false, {}, *error};

    sip::OutgoingInvite invite;
    invite.target = std::get<sip::Uri>(target);
    invite.displayName = options.callerName;
    if (credentials->passwordIsToken())
        invite.extraHeaders.append({"Authorization", "Bearer " + credentials->sipPassword.toUtf8()});
    if (options.clientState)
        invite.extraHeaders.append({"X-Client-State",
                                    QJsonDocument(*options.clientState).toJson(QJsonDocument::Compact).toBase64()});
    if (!options.callerNumber.isEmpty())
        invite.extraHeaders.append({"P-Asserted-Identity", assertedIdentity(options.callerName, options.callerNumber,
                                                                            m_config.providerDomain)});

    // Outgoing calls take the primary line when it is free, else the secondary one. A call still
    // there (a third call, possible only for emergency numbers) is ended on the SIP side first,
    // so no session is left without a line.
    const LineId line = callOn(LineId::Primary) ? LineId::Secondary : LineId::Primary;
    if (const auto old = callOn(line)) {
        // Set before endCall, so this reason wins over the one endCall is given.
        old->localReason = CallEndReason::LocalHangup;
        endCall(old, CallEndReason::LocalHangup);
    }
    auto call = std::make_shared<Call>();
    call->id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    call->startedAt = m_clock.now();
    call->direction = CallDirection::Outbound;
    call->peer = !options.peerLabel.isEmpty() ? options.peerLabel : options.destination.trimmed();
    call->connectionId = options.connectionId;
    // Media is made now, but the offer is made asynchronously in placeInvite, so the call has no
    // session until then.
    call->media = newMedia();
    install(line, call);
    const LineState was = setLine(line, LineKind::Dialing);
    emitEvent(CallEventType::Update, line, was);
    base::detach(placeInvite(call, invite));
    // Success here only means the call was set up locally; a later failure arrives as an Ended
    // event.
    return {true, call->id, {}};
}

QCoro::Task<> CallLines::placeInvite(std::shared_ptr<Call> c, sip::OutgoingInvite invite)
{
    QPointer<CallLines> self(this);
    const media::SdpResult offer = co_await c->media->createOffer();
    if (!self || c->ended)
        co_return;
    // Fetched again after the await, since the user agent may have changed or stopped in the
    // meantime.
    sip::SessionManager *m = manager();
    if (!offer.ok || !m) {
        qCWarning(lcCalling) << "[softphone] invite failed" << offer.error;
        endCall(c, CallEndReason::Failed);
        co_return;
    }
    invite.offerSdp = withRtcpMux(offer.sdp.toUtf8());
    c->session = m->invite(invite);
    // Followed only now, once the session exists; the session's signals are not connected before
    // this.
    follow(c);
}

DialResult CallLines::dialTelLink(const QString &payload, const std::function<bool(const QString &)> &confirm)
{
    const TelLinkNumber link = parseTelLink(payload);
    if (!link.error.isEmpty())
        return {false, {}, link.error};
    // An empty number with no error fails with no message.
    if (link.number.isEmpty())
        return {false, {}, {}};
    // An emergency number needs the confirm callback to approve it; with no callback there is no
    // call.
    if (isEmergencyNumber(link.number) && !(confirm && confirm(link.number)))
        return {false, {}, {}};
    DialOptions o;
    o.destination = link.number;
    return dial(o);
}

bool CallLines::answer()
{
    // Answers the first ringing call, primary line first; returns false when no call rings.
    for (const LineId l : kLines) {
        if (const auto c = callOn(l); c && c->ringingInbound()) {
            acceptCall(c, false);
            return true;
        }
    }
    return false;
}

void CallLines::rejectLine(LineId line, int status)
{
    const auto c = callOn(line);
    if (!c || !c->ringingInbound())
        return;
    c->localReason = CallEndReason::Declined;
    // 499 goes with the reason phrase "Device Busy"; any other status goes with an empty phrase.
    c->session->reject(status, status == 499 ? QByteArray("Device Busy") : QByteArray());
    endCall(c, CallEndReason::Declined);
}

void CallLines::hangup(LineId line)
{
    const auto c = callOn(line);
    if (!c) {
        // The service's call that never came: just clear the line.
        if (m_armPending && m_arm && m_arm->line == line)
            clearAutoAcceptInbound();
        if (!m_states[slot(line)].isIdle()) {
            const LineState was = std::exchange(m_states[slot(line)], LineState{});
            emitEvent(CallEventType::Update, line, was);
        }
        return;
    }
    if (!c->localReason)
        c->localReason = c->ringingInbound() ? CallEndReason::Declined : CallEndReason::LocalHangup;
    endCall(c, *c->localReason);
}

bool CallLines::toggleMute()
{
    const auto active = m_audio.active();
    if (!active)
        return m_audio.muted();
    const auto c = callOn(*active);
    const LineKind kind = m_states[slot(*active)].kind;
    // Mute changes only while the active line has a call with media and is OnCall or Dialing;
    // otherwise the current mute state is returned unchanged.
    if (!c || !c->media || (kind != LineKind::OnCall && kind != LineKind::Dialing))
        return m_audio.muted();
    m_audio.setMuted(!m_audio.muted());
    applyAudio();
    return m_audio.muted();
}

void CallLines::setActiveLine(LineId line)
{
    m_audio.setActive(line);
    applyAudio();
}

void CallLines::setHold(LineId line, bool held)
{
    const auto c = callOn(line);
    // Refuses unless the session is established, no hold change is pending and the requested state
    // differs from the current one; the media's hold flips first and the re-INVITE offer is made
    // from it.
    if (!c || c->ended || !c->media || !c->session || c->holdPending
        || c->session->state() != sip::Session::State::Established || c->media->isHeld() == held)
        return;
    c->holdPending = true;
    c->media->setHold(held);
    base::detach(offerHold(c));
}

QCoro::Task<> CallLines::offerHold(std::shared_ptr<Call> c)
{
    QPointer<CallLines> self(this);
    const media::SdpResult offer = co_await c->media->createOffer();
    if (!self || c->ended || !c->session)
        co_return;
    if (!offer.ok || !c->session->reinvite(withRtcpMux(offer.sdp.toUtf8()))) {
        qCWarning(lcCalling) << "hold re-INVITE not sent" << offer.error;
        c->holdPending = false;
        // No re-INVITE went out, so the media's hold is flipped back and another hold can be asked
        // for.
        c->media->setHold(!c->media->isHeld());
    }
}

bool CallLines::pressDigit(QChar key)
{
    const auto active = m_audio.active();
    if (!active)
        return false;
    const auto c = callOn(*active);
    const LineKind kind = m_states[slot(*active)].kind;
    // Digits go out only on the active line, and only while it is OnCall or Dialing.
    if (!c || !c->session || (kind != LineKind::OnCall && kind != LineKind::Dialing))
        return false;
    return c->session->sendDtmf(key);
}

// ---- the auto-accept arm ----

void CallLines::armAutoAcceptInbound(const QString &peerLabel, const ArmOptions &options)
{
    // Any earlier arm and its timer are removed first, so only one arm exists at a time.
    clearAutoAcceptInbound();
    AutoAcceptArm arm;
    arm.peerLabel = peerLabel;
    arm.expiresAt = m_clock.now() + options.timeoutMs;
    // Without a line given, the arm takes the primary line when it has no call, else the secondary
    // one.
    arm.line = options.line.value_or(callOn(LineId::Primary) ? LineId::Secondary : LineId::Primary);
    arm.agentCallControlId = options.agentCallControlId;
    arm.peerCallControlId = options.peerCallControlId;
    arm.sessionId = options.sessionId;
    arm.connectionId = options.connectionId;
    arm.direction = options.direction;
    m_arm = arm;
    m_armTimer = m_clock.after(options.timeoutMs, this, [this] {
        // Zeroed before expireArm, so clearAutoAcceptInbound does not cancel the timer that is
        // firing.
        m_armTimer = 0;
        expireArm();
    });
    // The line shows the service's call as "dialing" until its INVITE comes.
    if (!callOn(arm.line) && m_states[slot(arm.line)].isIdle()) {
        m_armPending = true;
        LineState s;
        s.kind = LineKind::Dialing;
        // The placeholder id is built from the clock time.
        s.callId = QStringLiteral("pending-") + QString::number(m_clock.now());
        s.peer = peerLabel;
        s.startedAt = m_clock.now();
        const LineState was = std::exchange(m_states[slot(arm.line)], s);
        emitEvent(CallEventType::Update, arm.line, was);
    }
}

bool CallLines::setMuted(LineId line, bool muted)
{
    // Per-line mute; returns false when the line has no call with media.
    const auto c = callOn(line);
    if (!c || !c->media)
        return false;
    m_audio.setMuted(line, muted);
    applyAudio();
    return true;
}

void CallLines::clearAutoAcceptInbound()
{
    m_clock.cancel(m_armTimer);
    m_armTimer = 0;
    m_arm.reset();
    // Clearing the arm leaves the line's shown Dialing state; expireArm, hangup and endAll reset
    // that themselves.
    m_armPending = false;
}

bool CallLines::autoAcceptArmed() const
{
    // Live only while the arm exists and its expiry has not passed.
    return m_arm && m_arm->isLive(m_clock.now());
}

void CallLines::expireArm()
{
    if (!m_arm)
        return;
    const LineId line = m_arm->line;
    // Read before clearAutoAcceptInbound resets it.
    const bool pending = m_armPending;
    clearAutoAcceptInbound();
    // The service never called: the line does not stay "dialing".
    if (pending && !callOn(line) && m_states[slot(line)].kind == LineKind::Dialing) {
        qCInfo(lcCalling) << "the service's call never arrived on" << lineName(line);
        const LineState was = std::exchange(m_states[slot(line)], LineState{});
        emitEvent(CallEventType::Update, line, was);
        // Ended goes out without a call snapshot, since no call ever existed on the line.
        CallEvent ended;
        ended.type = CallEventType::Ended;
        ended.line = line;
        ended.previous = was;
        ended.reason = CallEndReason::Failed;
        Q_EMIT callEvent(ended);
        m_engine.callsChanged();
    }
}

void CallLines::endAll()
{
    // Each call ends as Destroyed, and a line that only showed a pending state is reset to idle.
    clearAutoAcceptInbound();
    for (const LineId l : kLines) {
        if (const auto c = callOn(l)) {
            endCall(c, CallEndReason::Destroyed);
        } else if (!m_states[slot(l)].isIdle()) {
            // The line waited for the service's call: nothing comes now.
            const LineState was = std::exchange(m_states[slot(l)], LineState{});
            emitEvent(CallEventType::Update, l, was);
        }
    }
}

// ---- what the service tells after the INVITE ----

bool CallLines::mergeRingContext(LineId line, const RingContext &context)
{
    const auto c = callOn(line);
    // An empty context, or one that leaves the merged context unchanged, raises no event and
    // returns false.
    if (!c || c->ended || context.isEmpty())
        return false;
    RingContext merged = c->ringContext.value_or(RingContext{});
    merged.merge(context);
    if (c->ringContext && merged == *c->ringContext)
        return false;
    c->ringContext = merged;
    // The line's kind is unchanged, so the current state is also given as the previous one.
    emitEvent(CallEventType::Update, line, m_states[slot(line)]);
    return true;
}

bool CallLines::setCallControlIds(LineId line, const QString &agent, const QString &peer)
{
    const auto c = callOn(line);
    if (!c || c->ended)
        return false;
    bool changed = false;
    // An empty id never overwrites a known one.
    if (!agent.isEmpty() && c->callControlId != agent) {
        c->callControlId = agent;
        changed = true;
    }
    if (!peer.isEmpty() && c->peerCallControlId != peer) {
        c->peerCallControlId = peer;
        changed = true;
    }
    if (changed)
        emitEvent(CallEventType::Update, line, m_states[slot(line)]);
    return changed;
}

bool CallLines::updateAutoAcceptInbound(LineId line, const QString &agent, const QString &peer, const QString &session)
{
    // While a live arm sits on this line, the ids are stored in the arm for the coming INVITE and
    // true is returned; otherwise they go to the call on the line.
    if (m_arm && m_arm->line == line && m_arm->isLive(m_clock.now())) {
        if (!agent.isEmpty())
            m_arm->agentCallControlId = agent;
        if (!peer.isEmpty())
            m_arm->peerCallControlId = peer;
        if (!session.isEmpty())
            m_arm->sessionId = session;
        return true;
    }
    const auto c = callOn(line);
    if (!c || c->ended)
        return false;
    bool changed = false;
    // The session id is set only when the call has none yet, unlike the control ids, which are
    // replaced.
    if (!session.isEmpty() && c->sessionId.isEmpty()) {
        c->sessionId = session;
        changed = true;
    }
    // setCallControlIds raises the update itself when the ids changed.
    if (setCallControlIds(line, agent, peer))
        return true;
    // Reached only when the control ids were unchanged, so a new session id alone raises the
    // update here.
    if (changed)
        emitEvent(CallEventType::Update, line, m_states[slot(line)]);
    return changed;
}

} // namespace vl::calling
