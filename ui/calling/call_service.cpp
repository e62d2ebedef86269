#include "call_service.h"

#include "call_enrichment.h"
#include "calling_log.h"
#include "incoming_call_alert.h"
#include "tel_link.h"
#include "tone_players.h"

#include "detach.h"
#include "phone_api.h"

#include <QtCore/QJsonArray>
#include <QtCore/QJsonObject>
#include <QtCore/QPointer>
#include <QtCore/QUuid>

namespace vl::calling {

namespace {

constexpr LineId kLines[] = {LineId::Primary, LineId::Secondary};

const QString &kCueAnswer = TonePlayer::kAnswerCue;
const QString &kCueHangup = TonePlayer::kHangupCue;
const QString &kCueBusy = TonePlayer::kBusyCue;
const QString &kCueMute = TonePlayer::kMuteCue;
const QString &kCueUnmute = TonePlayer::kUnmuteCue;

} // namespace

CallService::CallService(SoftphoneEngine &engine, SoftphoneConnection &connection, Options options, QObject *parent)
    : QObject(parent)
    , m_options(std::move(options))
    , m_clock(m_options.clock ? *m_options.clock : base::Clock::system())
    , m_engine(engine)
    , m_connection(connection)
{
    m_lines = std::make_unique<CallLines>(m_engine, m_clock, m_options.calls);
    if (m_options.host) {
        // A ring brings the window and the notification before anything else runs for it: the
        // ringtone's first start opens the sound device and can hold the event loop for a while.
        m_alert = std::make_unique<IncomingCallAlert>(m_clock, *m_options.host);
        m_alert->setExtensionLoaded(!m_options.extension.id.isEmpty());
        m_alert->setOwnUserId(m_options.userId);
        connect(m_lines.get(), &CallLines::callEvent, this, [this] { m_alert->linesChanged(*m_lines); });
    }
    connect(m_lines.get(), &CallLines::callEvent, this, &CallService::onCallEvent);
    m_lines->setInboundGate([this] { return inboundAllowed(); });
    m_enrichment = std::make_unique<CallEnrichment>(*m_lines, m_options.extension.id);
    m_mediaHealth = std::make_unique<CallMediaHealth>(*m_lines, m_clock);
    if (m_options.host) {
        m_ringEnd = std::make_unique<RingEnd>(m_clock, *m_options.host);
        connect(m_lines.get(), &CallLines::callEvent, m_ringEnd.get(), &RingEnd::onCallEvent);
        connect(m_ringEnd.get(), &RingEnd::outcome, this, &CallService::ringOutcome);
    }
}

CallService::~CallService()
{
    // The lines end their sessions while the engine's user agent is still whole; what watches
    // them goes first.
    m_mediaHealth.reset();
    m_enrichment.reset();
    m_ringEnd.reset();
    m_alert.reset();
    m_lines.reset();
}

void CallService::handleRealtime(const QJsonValue &envelope)
{
    if (stopped())
        return;
    m_enrichment->handle(envelope);
    if (m_ringEnd)
        m_ringEnd->onRealtime(envelope);
    if (m_alert)
        m_alert->onRealtime(envelope);
}

void CallService::endAll()
{
    if (m_alert)
        m_alert->setExtensionLoaded(false);
    // Nothing is parked here yet: server-controlled calls arrive with call control.
    m_lines->endAll();
    m_mediaHealth->stopAll();
    for (auto &record : m_apiRecords)
        record.reset();
    for (UserEnd &end : m_userEnd)
        end = UserEnd::None;
    m_activeLine.reset();
    Q_EMIT callStateChanged();
    Q_EMIT ringtoneRequested(false);
}

// ---- published state ----

std::optional<CallSnapshot> CallService::snapshot(LineId line) const
{
    auto s = m_lines->snapshot(line);
    if (s)
        s->apiDialed = apiDialed(line);
    return s;
}

// ---- settings ----

void CallService::setCallerId(const QString &number, const QString &phoneId)
{
    m_callerId = {number.trimmed(), phoneId};
}

bool CallService::inboundAllowed() const
{
    if (m_restriction.isEmpty())
        return true;
    // A call-back from emergency services still rings.
    return m_lastEmergencyCallAt && m_clock.now() - *m_lastEmergencyCallAt <= kEmergencyCallbackWindowMs;
}

// ---- the shown line ----

void CallService::makeActiveIfNone(LineId line)
{
    if (!m_activeLine)
        m_activeLine = line;
}

void CallService::chooseNextActiveLine()
{
    m_activeLine.reset();
    for (const LineId l : kLines) {
        if (!m_lines->lineState(l).isIdle()) {
            m_activeLine = l;
            break;
        }
    }
}

void CallService::lineWentIdle(LineId line)
{
    // The mute shown is the shown call's own: the ended call's mute goes with it.
    if (m_activeLine == line)
        chooseNextActiveLine();
}

void CallService::updateRingback()
{
    // Local ringback plays while a call we placed ourselves is unanswered, unless its far end
    // plays its own audio (early media); the service's calls bring their own. The user's hang-up
    // keeps it off until no such call is left.
    bool should = false;
    for (const LineId l : kLines) {
        const auto s = m_lines->snapshot(l);
        should = should
              || (m_lines->lineState(l).kind == LineKind::Dialing && s && m_ownInvites.contains(s->id)
                  && !m_lines->hasEarlyMedia(l));
    }
    if (!should)
        m_ringbackSilenced = false;
    else if (m_ringbackSilenced)
        should = false;
    if (should == m_ringback)
        return;
    m_ringback = should;
    Q_EMIT ringbackRequested(should);
}

// ---- the lines' events ----

void CallService::onCallEvent(const CallEvent &event)
{
    if (stopped())
        return;
    const LineId line = event.line;
    const int i = slot(line);
    switch (event.type) {
    case CallEventType::Incoming:
        if (!m_dnd)
            Q_EMIT ringtoneRequested(true);
        break;
    case CallEventType::Update:
        if (event.state.isIdle()) {
            Q_EMIT ringtoneRequested(false);
            // Our own call refused before it was answered, not by the user: the busy signal.
            if (event.previous.kind == LineKind::Dialing && event.call && m_ownInvites.contains(event.call->id)
                && m_userEnd[i] == UserEnd::None)
                Q_EMIT cueRequested(kCueBusy);
            lineWentIdle(line);
        } else {
            const LineKind kind = event.state.kind;
            if (kind == LineKind::OnCall) {
                Q_EMIT ringtoneRequested(false);
                if (event.previous.kind != LineKind::OnCall)
                    Q_EMIT cueRequested(kCueAnswer);
            }
            if (kind == LineKind::OnCall || kind == LineKind::RingingIn || kind == LineKind::Dialing)
                makeActiveIfNone(line);
        }
        break;
    case CallEventType::Ended: {
        // After the user's own hang-up the screens already showed the line idle: no ring-end note
        // and no tone follow.
        const UserEnd userEnd = std::exchange(m_userEnd[i], UserEnd::None);
        const LineState prior = userEnd == UserEnd::HungUp ? LineState{} : event.previous;
        const std::optional<CallEndReason> reason =
            userEnd == UserEnd::Declined ? CallEndReason::Declined : event.reason;
        if (prior.kind == LineKind::RingingIn)
            Q_EMIT ringEnded(line, prior, event.call.value_or(CallSnapshot{}), reason == CallEndReason::Declined);
        if (event.call)
            m_ownInvites.remove(event.call->id);
        m_apiRecords[i].reset();
        lineWentIdle(line);
        Q_EMIT ringtoneRequested(false);
        if (reason == CallEndReason::Failed && prior.kind == LineKind::Dialing)
            Q_EMIT cueRequested(kCueBusy);
        else if (!prior.isIdle())
            Q_EMIT cueRequested(kCueHangup);
        break;
    }
    }
    updateRingback();
    Q_EMIT callStateChanged();
    m_connection.callsChanged();
}

// ---- placing calls ----

QCoro::Task<CallResult> CallService::dial(QString target, CallDialOptions options)
{
    QPointer<CallService> self(this);
    if (stopped())
        co_return CallResult{false, SoftphoneConnection::kStopped, {}};
    if (!m_connection.isLeader())
        co_return CallResult{false, {}, {}}; // the leader places the call
    if (!m_connection.audioSinkMounted()) {
        setError(SoftphoneConnection::kAudioSinkMissing);
        co_return CallResult{false, SoftphoneConnection::kAudioSinkMissing, {}};
    }
    target = target.trimmed();
    const bool emergency = isEmergencyNumber(target);
    if (!m_restriction.isEmpty() && !emergency) {
        setError(m_restriction);
        co_return CallResult{false, m_restriction, {}};
    }
    QString destination = target;
    QString callerNumber;
    if (emergency) {
        // Opens the window in which a call-back rings even under a restriction.
        m_lastEmergencyCallAt = m_clock.now();
        destination = stripDialText(target);
    } else if (m_callerId.number.isEmpty()) {
        setError(kNoCallerId);
        co_return CallResult{false, kNoCallerId, {}};
    } else {
        callerNumber = m_callerId.number;
    }
    if (emergency && !m_engine.hasUserAgent() && m_options.deviceMode == DeviceMode::Softphone) {
        // An emergency call never fails for want of going online first.
        m_connection.trace(QStringLiteral("emergency dial: going online"));
        co_await m_connection.goOnline();
        if (!self || stopped())
            co_return CallResult{false, {}, {}};
    }
    setError({});
    QJsonObject clientState{{QStringLiteral("kind"), QStringLiteral("webrtc-out")},
                            {QStringLiteral("extensionId"), m_options.extension.id}};
    if (!options.targetExtensionId.isEmpty())
        clientState.insert(QStringLiteral("targetExtensionId"), options.targetExtensionId);
    DialOptions d;
    d.destination = destination;
    d.callerNumber = callerNumber;
    d.callerName = m_options.extension.displayName;
    d.clientState = clientState;
    d.peerLabel = options.peerLabel;
    d.connectionId = QUuid::createUuid().toString(QUuid::WithoutBraces);
    const DialResult placed = m_lines->dial(d);
    if (!placed.ok) {
        qCWarning(lcCalling) << "[softphone] dial failed:" << placed.error;
        setError(placed.error);
        co_return CallResult{false, placed.error, {}};
    }
    m_ownInvites.insert(placed.callId);
    for (const LineId l : kLines) {
        const auto s = m_lines->snapshot(l);
        if (s && s->id == placed.callId && m_lines->lineState(l).kind == LineKind::Dialing)
            m_activeLine = l;
    }
    updateRingback();
    Q_EMIT callStateChanged();
    co_return CallResult{true, {}, {}};
}

QCoro::Task<CallResult> CallService::placeCall(QString text, PlaceCallOptions options)
{
    const QString number = stripDialText(text);
    if (number.isEmpty())
        co_return CallResult{false, {}, {}};
    if (isEmergencyNumber(number))
        co_return co_await dial(number);
    // Numbers (and extensions: no directory here yet) are placed by the service. With a call on
    // the primary line the service's call to this phone lands on the secondary line.
    ApiDialOptions api;
    api.relatedCallSid = options.relatedCallSid;
    co_return co_await dialViaApi(number, {}, api);
}

void CallService::requestPlaceCall(const QString &text)
{
    base::detach(placeCall(text));
}

QCoro::Task<bool> CallService::bringOnlineForDial()
{
    QPointer<CallService> self(this);
    if (m_connection.goingOnline()) {
        co_await m_connection.goOnline(); // joins the run in progress
        if (!self)
            co_return false;
    }
    if (m_connection.status() == EngineStatus::Online)
        co_return true;
    if (m_engine.isReconnecting()) {
        const bool online = co_await m_engine.waitForOnline(kDialReconnectWaitMs);
        if (!self)
            co_return false;
        if (online)
            co_return true;
    }
    const EnsureResult check = co_await m_engine.ensureRegistered();
    if (!self)
        co_return false;
    if (check == EnsureResult::Refreshed)
        co_return true;
    const GoOnlineResult online = co_await m_connection.goOnline();
    const bool ok = self && online.ok;
    co_return ok;
}

QCoro::Task<CallResult> CallService::dialViaApi(QString target, QString peerLabel, ApiDialOptions options)
{
    QPointer<CallService> self(this);
    if (stopped())
        co_return CallResult{false, SoftphoneConnection::kStopped, {}};
    if (!m_connection.isLeader())
        co_return CallResult{false, {}, {}};
    target = target.trimmed();
    if (target.isEmpty())
        co_return CallResult{false, {}, {}};
    const bool emergency = isEmergencyNumber(target);
    if (!m_restriction.isEmpty() && !emergency) {
        setError(m_restriction);
        co_return CallResult{false, m_restriction, {}};
    }
    if (emergency || !m_options.api) {
        CallDialOptions direct;
        direct.peerLabel = peerLabel;
        co_return co_await dial(target, direct);
    }
    if (m_connection.status() != EngineStatus::Online && m_options.deviceMode == DeviceMode::Softphone) {
        m_connection.trace(QStringLiteral("dial via api: going online first"));
        const bool online = co_await bringOnlineForDial();
        if (!self || stopped())
            co_return CallResult{false, {}, {}};
        if (!online) {
            // The service would call a phone that cannot answer.
            if (m_connection.error().isEmpty())
                setError(SoftphoneEngine::kLostConnection);
            co_return CallResult{false, m_connection.error(), {}};
        }
    }

    setError({});
    const QString connectionId = QUuid::createUuid().toString(QUuid::WithoutBraces);
    const LineId line = m_lines->lineState(LineId::Primary).isIdle() && !m_lines->snapshot(LineId::Primary)
                          ? LineId::Primary
                          : LineId::Secondary;
    const int i = slot(line);
    if (!m_lines->lineState(line).isIdle()) {
        setError(kFinishCallFirst);
        co_return CallResult{false, kFinishCallFirst, {}};
    }
    const QString label = peerLabel.isEmpty() ? target : peerLabel;
    ArmOptions arm;
    arm.timeoutMs = AutoAcceptArm::kDefaultTimeoutMs;
    arm.line = line;
    arm.connectionId = connectionId;
    const quint64 generation = m_apiDialGeneration[i];
    ++m_apiDialsInFlight;
    m_lines->armAutoAcceptInbound(label, arm); // the line shows "dialing" (pending id)
    m_activeLine = line;
    Q_EMIT callStateChanged();

    QJsonObject body{{QStringLiteral("fromExtensionId"), m_options.extension.id},
                     {QStringLiteral("target"), target},
                     {QStringLiteral("clientId"), m_options.api->clientId()}};
    const auto &phoneIds = m_options.api->phoneIds();
    const QString phoneId =
        !options.callerIdPhoneId.isEmpty() && phoneIds && phoneIds->contains(options.callerIdPhoneId)
            ? options.callerIdPhoneId
            : m_callerId.phoneId;
    if (!phoneId.isEmpty())
        body.insert(QStringLiteral("callerIdPhoneId"), phoneId);
    if (!options.relatedCallSid.isEmpty())
        body.insert(QStringLiteral("relatedCallSid"), options.relatedCallSid);
    core::PhoneRequestOptions request;
    request.method = "POST";
    request.body = body;
    const core::PhoneResult answer = co_await m_options.api->request(QStringLiteral("/calls/dial-outbound"), request);
    if (!self)
        co_return CallResult{false, {}, {}};
    --m_apiDialsInFlight;
    const QJsonObject legs = answer.value.toObject();
    const QString agent = legs.value(QStringLiteral("agentCallControlId")).toString();
    const QString dest = legs.value(QStringLiteral("destCallControlId")).toString();
    if (stopped() || generation != m_apiDialGeneration[i]) {
        // The user hung up (or the service stopped) while the request was on its way: the
        // service must not go on calling both ends.
        if (answer.ok())
            hangupLegs({agent, dest});
        m_connection.callsChanged();
        co_return CallResult{false, {}, {}};
    }
    if (!answer.ok()) {
        const QString message = answer.error->message;
        qCInfo(lcCalling) << "dial-outbound failed:" << answer.error->status << message;
        if (!m_lines->snapshot(line))
            m_lines->hangup(line); // drops the arm; the line goes idle
        setError(message);
        m_connection.callsChanged();
        co_return CallResult{false, message, {}};
    }
    if (m_lines->lineState(line).isIdle()) {
        // The service's call came and went before its answer: nothing is left to record.
        m_connection.callsChanged();
        co_return CallResult{true, {}, {}};
    }
    m_apiRecords[i] = ApiRecord{agent, dest};
    m_lines->updateAutoAcceptInbound(line, agent, dest);
    Q_EMIT callStateChanged();
    m_connection.callsChanged();
    co_return CallResult{true, {}, {}};
}

void CallService::hangupLegs(const QStringList &ids)
{
    QJsonArray legs;
    for (const QString &id : ids)
        if (!id.isEmpty())
            legs.append(id);
    if (legs.isEmpty() || !m_options.api)
        return;
    core::PhoneRequestOptions request;
    request.method = "POST";
    request.body = QJsonObject{{QStringLiteral("callControlIds"), legs}};
    request.keepalive = true;
    base::detach(requestLegsHangup(std::move(request)));
}

QCoro::Task<> CallService::requestLegsHangup(core::PhoneRequestOptions request)
{
    QPointer<CallService> self(this);
    // The API outlives the service: the request finishes even when the service has gone.
    const core::PhoneApi *api = m_options.api;
    const core::PhoneResult r = co_await api->request(QStringLiteral("/calls/hangup"), request);
    if (r.ok())
        co_return;
    qCInfo(lcCalling) << "hang-up of the service's legs failed:" << r.error->message;
    if (self)
        setError(r.error->message);
}

// ---- answering, hanging up, keypad, mute ----

void CallService::answer()
{
    if (stopped() || !m_connection.isLeader())
        return;
    if (!m_lines->answer())
        qCInfo(lcCalling) << "[softphone] answer: no ringing line";
}

void CallService::hangup(std::optional<LineId> line, bool legsHungUp)
{
    if (stopped() || !m_connection.isLeader())
        return;
    if (!line)
        line = m_activeLine;
    if (!line)
        return;
    const int i = slot(*line);
    m_ringbackSilenced = true;
    // A server dial still on its way is given up: its legs are hung up when the answer comes.
    ++m_apiDialGeneration[i];
    if (const auto record = std::exchange(m_apiRecords[i], std::nullopt); record && !legsHungUp)
        hangupLegs({record->agentCallControlId, record->destCallControlId});
    const bool engineCall = m_lines->snapshot(*line).has_value();
    if (!engineCall && m_lines->lineState(*line).isIdle())
        return;
    // A ring is refused (480), our unanswered call cancelled, an established one gets BYE; a line
    // still waiting for the service's call just drops its arm. The lines report the line idle at
    // once; the user's own hang-up plays no tone and notes no ring end.
    m_userEnd[i] = UserEnd::HungUp;
    m_lines->hangup(*line);
    if (!engineCall)
        m_userEnd[i] = UserEnd::None; // no call, so no end of one follows
    m_connection.callsChanged();
}

void CallService::rejectCall(LineId line, int status)
{
    if (stopped() || !m_connection.isLeader())
        return;
    if (m_lines->lineState(line).kind != LineKind::RingingIn)
        return;
    m_userEnd[slot(line)] = UserEnd::Declined;
    m_lines->rejectLine(line, status);
}

void CallService::pressDigit(const QString &key)
{
    // The key tone always plays, with or without a call.
    Q_EMIT keyToneRequested(key);
    if (stopped() || !m_connection.isLeader() || key.size() != 1 || !m_activeLine)
        return;
    const LineKind kind = m_lines->lineState(*m_activeLine).kind;
    if (kind != LineKind::OnCall && kind != LineKind::Dialing)
        return;
    if (sip::Session *s = m_lines->session(*m_activeLine))
        s->sendDtmf(key.at(0));
}

void CallService::toggleMute()
{
    if (stopped() || !m_activeLine)
        return;
    const LineId line = *m_activeLine;
    const LineKind kind = m_lines->lineState(line).kind;
    if (kind != LineKind::OnCall && kind != LineKind::Dialing)
        return;
    const bool muted = !m_lines->isMuted(line);
    if (!m_lines->setMuted(line, muted))
        return; // no microphone on this call yet: the flag stays
    Q_EMIT cueRequested(muted ? kCueMute : kCueUnmute);
    Q_EMIT callStateChanged();
}

void CallService::setActiveLine(LineId line)
{
    if (m_lines->lineState(line).isIdle() || m_activeLine == line)
        return;
    m_activeLine = line;
    m_lines->setActiveLine(line);
    Q_EMIT callStateChanged();
}

// ---- "tel:" links ----

void CallService::dialTelLink(const QString &payload)
{
    const TelLinkNumber link = parseTelLink(payload);
    if (!link.error.isEmpty()) {
        setError(link.error);
        return;
    }
    if (link.number.isEmpty())
        return;
    if (isEmergencyNumber(link.number)) {
        m_pendingEmergencyNumber = link.number;
        Q_EMIT emergencyConfirmationRequested(link.number);
        return;
    }
    base::detach(dial(link.number));
}

void CallService::confirmEmergencyDial(const QString &number, bool confirmed)
{
    // Only the number the link asked for, and only once.
    if (m_pendingEmergencyNumber.isEmpty() || number != m_pendingEmergencyNumber)
        return;
    m_pendingEmergencyNumber.clear();
    if (confirmed)
        base::detach(dial(number));
}

} // namespace vl::calling
