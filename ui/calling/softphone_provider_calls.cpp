// The call half of the calling service: placing calls (our own INVITE or through the service),
// answering, declining, hanging up, keypad and mute, and what the screens see of the two lines.
#include "softphone_provider.h"

#include "calling_log.h"
#include "tel_link.h"

#include "detach.h"
#include "phone_api.h"

#include <QtCore/QJsonArray>
#include <QtCore/QJsonObject>
#include <QtCore/QUuid>

namespace vl::calling {

namespace {

// The order every loop here walks the lines, so Primary is checked first, e.g.
// chooseNextActiveLine prefers it when both lines are busy.
constexpr LineId kLines[] = {LineId::Primary, LineId::Secondary};

// Maps a line to its index in the two-entry per-line arrays; any value other than Primary lands on
// index 1.
int slot(LineId line)
{
    return line == LineId::Primary ? 0 : 1;
}

// Only the exact lowercase names match; anything else gives nullopt, which the callers treat as a
// request to do nothing.
std::optional<LineId> lineFrom(const QString &name)
{
    if (name == QLatin1String("primary"))
        return LineId::Primary;
    if (name == QLatin1String("secondary"))
        return LineId::Secondary;
    return std::nullopt;
}

// The line kinds here are compared against LineState::kind; declined and local-hangup are not line
// kinds but the reasons kept in m_localReason for the user's own ends.
const QString kIdle = QStringLiteral("idle");
const QString kDialing = QStringLiteral("dialing");
const QString kRingingIn = QStringLiteral("ringing-in");
const QString kOnCall = QStringLiteral("on-call");
const QString kOnHold = QStringLiteral("on-hold");
const QString kDeclined = QStringLiteral("declined");
const QString kLocalHangup = QStringLiteral("local-hangup");

// An idle line publishes only its kind, so the screens never see the ids of a call that has gone;
// any other state carries call id, peer and start time.
QVariantMap stateMap(const LineState &s)
{
    if (s.isIdle())
        return {{QStringLiteral("kind"), kIdle}};
    return {{QStringLiteral("kind"), s.kind},
            {QStringLiteral("callId"), s.callId},
            {QStringLiteral("peer"), s.peer},
            {QStringLiteral("startedAt"), s.startedAt}};
}

// Only the details that are present become keys; voicemail and recording appear as true when set
// and are absent otherwise, so the screens test for the key.
QVariantMap ringMap(const RingContext &r)
{
    QVariantMap m;
    if (r.viaLabel)
        m.insert(QStringLiteral("viaLabel"), *r.viaLabel);
    if (r.waitingSinceMs)
        m.insert(QStringLiteral("waitingSinceMs"), *r.waitingSinceMs);
    if (r.callRef)
        m.insert(QStringLiteral("callRef"), *r.callRef);
    if (r.transferredBy)
        m.insert(QStringLiteral("transferredBy"), *r.transferredBy);
    if (r.hop)
        m.insert(QStringLiteral("hop"), *r.hop);
    if (r.voicemail)
        m.insert(QStringLiteral("voicemail"), true);
    if (r.recording)
        m.insert(QStringLiteral("recording"), true);
    if (r.callerName)
        m.insert(QStringLiteral("callerName"), *r.callerName);
    if (r.callerCompany)
        m.insert(QStringLiteral("callerCompany"), *r.callerCompany);
    return m;
}

// Whether the service placed the call is passed in because the snapshot does not hold it;
// ringContext and remoteCallerName are added only when present.
QVariantMap callMap(const CallSnapshot &c, bool apiDialed)
{
    QVariantMap m{{QStringLiteral("id"), c.id},
                  {QStringLiteral("peer"), c.peer},
                  {QStringLiteral("direction"), c.direction},
                  {QStringLiteral("startedAt"), c.startedAt},
                  {QStringLiteral("line"), c.line},
                  {QStringLiteral("callControlId"), c.callControlId},
                  {QStringLiteral("peerCallControlId"), c.peerCallControlId},
                  {QStringLiteral("connectionId"), c.connectionId},
                  {QStringLiteral("sessionId"), c.sessionId},
                  {QStringLiteral("parentCallSid"), c.parentCallSid},
                  {QStringLiteral("apiDialed"), apiDialed}};
    if (c.ringContext)
        m.insert(QStringLiteral("ringContext"), ringMap(*c.ringContext));
    if (!c.remoteCallerName.isEmpty())
        m.insert(QStringLiteral("remoteCallerName"), c.remoteCallerName);
    return m;
}

} // namespace

// ---- published state ----

LineState SoftphoneProvider::lineState(LineId line) const
{
    return m_lineStates[slot(line)];
}

std::optional<CallSnapshot> SoftphoneProvider::snapshot(LineId line) const
{
    return m_snapshots[slot(line)];
}

// True while the service's two leg ids are recorded for the line: set in dialViaApi once the
// service answers, cleared by hangup and by call.ended.
bool SoftphoneProvider::apiDialed(LineId line) const
{
    return m_apiRecords[slot(line)].has_value();
}

QVariantMap SoftphoneProvider::snapshotMap(LineId line) const
{
    const auto &s = m_snapshots[slot(line)];
    // A line without a snapshot gives an empty map.
    return s ? callMap(*s, apiDialed(line)) : QVariantMap{};
}

QVariantMap SoftphoneProvider::callState() const
{
    // With no active line the screens get the idle map.
    return m_activeLine ? stateMap(m_lineStates[slot(*m_activeLine)]) : stateMap(LineState{});
}

QVariantMap SoftphoneProvider::activeCall() const
{
    return m_activeLine ? snapshotMap(*m_activeLine) : QVariantMap{};
}

QVariantMap SoftphoneProvider::calls() const
{
    QVariantMap out;
    for (const LineId l : kLines)
        out.insert(lineName(l), m_snapshots[slot(l)] ? QVariant(snapshotMap(l)) : QVariant());
    out.insert(QStringLiteral("merged"), QVariant());  // conferences stay on the server
    return out;
}

QVariantMap SoftphoneProvider::primaryLineState() const
{
    return stateMap(m_lineStates[0]);
}

QVariantMap SoftphoneProvider::secondaryLineState() const
{
    return stateMap(m_lineStates[1]);
}

bool SoftphoneProvider::anyLineBusy() const
{
    // True when either line's published state is not idle.
    return !m_lineStates[0].isIdle() || !m_lineStates[1].isIdle();
}

// ---- settings of the call half ----

void SoftphoneProvider::setCallingRestriction(const QString &reason)
{
    m_restriction = reason;
}

void SoftphoneProvider::setCallerId(const QString &number, const QString &phoneId)
{
    // The number is trimmed; an empty number makes dial refuse with kNoCallerId except for
    // emergency numbers.
    m_callerId = {number.trimmed(), phoneId};
}

bool SoftphoneProvider::inboundAllowed() const
{
    // With no restriction everything rings; under one, only within kEmergencyCallbackWindowMs of
    // the last emergency dial, e.g. a dial at t=1000 with window W lets a call in up to t=1000+W
    // and none a millisecond later.
    if (m_restriction.isEmpty())
        return true;
    // A call-back from emergency services still rings.
    return m_lastEmergencyCallAt && m_clock.now() - *m_lastEmergencyCallAt <= kEmergencyCallbackWindowMs;
}

// ---- active line and mute ----

void SoftphoneProvider::setMutedFlag(bool muted)
{
    // Only stores the flag; callers emit callStateChanged when the screens must see it.
    m_muted = muted;
}

void SoftphoneProvider::makeActiveIfNone(LineId line)
{
    // A line already active keeps the screen, so a second call does not take it from the first.
    if (m_activeLine)
        return;
    m_activeLine = line;
    setMutedFlag(m_lines->isMuted(line));
}

void SoftphoneProvider::chooseNextActiveLine()
{
    // Reset first so that with both lines idle nothing stays active and the mute flag ends false.
    m_activeLine.reset();
    for (const LineId l : kLines) {
        if (!m_lineStates[slot(l)].isIdle()) {
            m_activeLine = l;
            break;
        }
    }
    // The mute shown is the shown call's own: the ended call's mute goes with it.
    setMutedFlag(m_activeLine && m_lines->isMuted(*m_activeLine));
}

void SoftphoneProvider::clearLine(LineId line)
{
    // Clears only the published state and snapshot; m_apiRecords, m_localReason and m_ownInvites
    // stay for the call.ended handling.
    const int i = slot(line);
    m_lineStates[i] = LineState{};
    m_snapshots[i].reset();
    // Losing the active line hands the screen to the other line if it is busy.
    if (m_activeLine == line)
        chooseNextActiveLine();
}

void SoftphoneProvider::updateRingback()
{
    // Local ringback plays while a call we placed ourselves is unanswered; the service's calls
    // bring their own. The user's hang-up keeps it off until no such call is left.
    bool should = false;
    for (const LineId l : kLines) {
        const auto &s = m_snapshots[slot(l)];
        // Only lines showing dialing with a call id we placed ourselves count; a service-placed
        // call also shows dialing but its id is never in m_ownInvites.
        should = should || (m_lineStates[slot(l)].kind == kDialing && s && m_ownInvites.contains(s->id));
    }
    // The silenced flag resets only once no such call is left, so after a hang-up on one line an
    // own dialing call on the other line stays silent.
    if (!should)
        m_ringbackSilenced = false;
    else if (m_ringbackSilenced)
        should = false;
    // The signal fires only on a change, not on every event.
    if (should == m_ringback)
        return;
    m_ringback = should;
    Q_EMIT ringbackRequested(should);
}

// ---- engine events ----

void SoftphoneProvider::onCallEvent(const CallEvent &event)
{
    // After teardown the engine's late events are dropped.
    if (m_tornDown)
        return;
    const LineId line = event.line;
    const int i = slot(line);
    // A ring takes state and snapshot straight from the event; the ringtone is asked for unless
    // do-not-disturb is on.
    if (event.type == QLatin1String("call.incoming")) {
        m_lineStates[i] = event.state;
        m_snapshots[i] = event.call;
        if (!m_dnd)
            Q_EMIT ringtoneRequested(true);
    } else if (event.type == QLatin1String("call.update")) {
        const LineState was = m_lineStates[i];
        const QString &kind = event.state.kind;
        if (event.state.isIdle()) {
            // Kept so the later call.ended judges the call by what it was, since clearLine below
            // makes the line idle first.
            m_stateBeforeIdle[i] = was;
            Q_EMIT ringtoneRequested(false);
            // Our own call refused before it was answered, not by the user: the busy signal.
            if (was.kind == kDialing && event.call && m_ownInvites.contains(event.call->id) && m_localReason[i].isEmpty())
                Q_EMIT cueRequested(QStringLiteral("busy"));
            clearLine(line);
        } else {
            // Any non-idle update cancels a remembered pre-idle state.
            m_stateBeforeIdle[i].reset();
            m_lineStates[i] = event.state;
            // An update without call data keeps the snapshot already held.
            if (event.call)
                m_snapshots[i] = event.call;
            if (kind == kOnCall) {
                Q_EMIT ringtoneRequested(false);
                // The answer cue plays only when the line was not already on-call, so repeated
                // on-call updates stay silent.
                if (was.kind != kOnCall)
                    Q_EMIT cueRequested(QStringLiteral("answer"));
            }
            // An on-hold line never claims the active line here.
            if (kind == kOnCall || kind == kRingingIn || kind == kDialing)
                makeActiveIfNone(line);
        }
    } else if (event.type == QLatin1String("call.ended")) {
        // The state that counts is the one before the engine reported the call idle; after the
        // user's own hang-up it is already idle, so no ring-end note and no tone follow.
        const LineState prior = m_stateBeforeIdle[i].value_or(m_lineStates[i]);
        m_stateBeforeIdle[i].reset();
        // A local reason wins over the engine's, so the user's decline is reported as declined
        // whatever the engine says.
        const QString reason = m_localReason[i].isEmpty() ? event.reason : m_localReason[i];
        // ringEnded is sent only for incoming rings, with true when the ring was declined.
        if (prior.kind == kRingingIn)
            Q_EMIT ringEnded(lineName(line), stateMap(prior), event.call ? callMap(*event.call, false) : QVariantMap{},
                             reason == kDeclined);
        if (event.call)
            m_ownInvites.remove(event.call->id);
        // The per-line records of the call are dropped together with the line itself.
        m_apiRecords[i].reset();
        m_localReason[i].clear();
        clearLine(line);
        Q_EMIT ringtoneRequested(false);
        // Example: an own INVITE failing while dialing gives busy; the other side ending an
        // on-call line gives hangup; after the user's own hang-up prior is idle and no cue plays.
        if (reason == QLatin1String("failed") && prior.kind == kDialing)
            Q_EMIT cueRequested(QStringLiteral("busy"));
        else if (prior.kind == kDialing || prior.kind == kRingingIn || prior.kind == kOnCall || prior.kind == kOnHold)
            Q_EMIT cueRequested(QStringLiteral("hangup"));
    }
    // Every event ends the same way: ringback re-judged, screens notified, banner refreshed.
    updateRingback();
    Q_EMIT callStateChanged();
    updateBanner();
}

// ---- placing calls ----

QCoro::Task<CallResult> SoftphoneProvider::dial(QString target, CallDialOptions options)
{
    // Guards the provider across each co_await; it is checked after every suspension.
    QPointer<SoftphoneProvider> self(this);
    if (m_tornDown)
        co_return CallResult{false, QStringLiteral("The calling service has stopped."), {}};
    if (!m_leader)
        co_return CallResult{false, {}, {}};  // the leader places the call
    // Without a mounted audio sink the call would have no sound, so the error is shown and the
    // dial refused.
    if (!m_audioSinkMounted) {
        setError(kAudioSinkMissing);
        co_return CallResult{false, kAudioSinkMissing, {}};
    }
    target = target.trimmed();
    const bool emergency = isEmergencyNumber(target);
    // A restriction blocks every number but an emergency one.
    if (!m_restriction.isEmpty() && !emergency) {
        setError(m_restriction);
        co_return CallResult{false, m_restriction, {}};
    }
    QString destination = target;
    QString callerNumber;
    // An emergency dial skips the caller-ID check and sends no caller number.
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
    // Only when the engine has no user agent and the device is a softphone.
    if (emergency && !m_engine->hasUserAgent() && m_options.deviceMode == DeviceMode::Softphone) {
        // An emergency call never fails for want of going online first.
        trace(QStringLiteral("emergency dial: going online"));
        co_await goOnline();
        if (!self || m_tornDown)
            co_return CallResult{false, {}, {}};
    }
    setError({});
    // Tags the call as an outgoing browser call from this extension.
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
    // A fresh connection id for each dial.
    d.connectionId = QUuid::createUuid().toString(QUuid::WithoutBraces);
    const DialResult placed = m_lines->dial(d);
    if (!placed.ok) {
        qCWarning(lcCalling) << "[softphone] dial failed:" << placed.error;
        setError(placed.error);
        co_return CallResult{false, placed.error, {}};
    }
    // Marks the call as ours so ringback and the busy cue treat it as our own INVITE; call.ended
    // removes it.
    m_ownInvites.insert(placed.callId);
    // If the line already shows this call dialing, it becomes active even over another active
    // line, unlike makeActiveIfNone.
    for (const LineId l : kLines) {
        const auto &s = m_snapshots[slot(l)];
        if (s && s->id == placed.callId && m_lineStates[slot(l)].kind == kDialing) {
            m_activeLine = l;
            setMutedFlag(m_lines->isMuted(l));
        }
    }
    updateRingback();
    Q_EMIT callStateChanged();
    co_return CallResult{true, {}, {}};
}

QCoro::Task<CallResult> SoftphoneProvider::placeCall(QString text, PlaceCallOptions options)
{
    // Text that strips to nothing fails with no message.
    const QString number = stripDialText(text);
    if (number.isEmpty())
        co_return CallResult{false, {}, {}};
    // Emergency numbers never go through the service but straight to our own INVITE.
    if (isEmergencyNumber(number))
        co_return co_await dial(number);
    // Numbers (and extensions: no directory here yet) are placed by the service. With a call on
    // the primary line the service's call to this phone lands on the secondary line.
    ApiDialOptions api;
    // Only relatedCallSid is passed on; the peer label stays empty, so the line shows the number.
    api.relatedCallSid = options.relatedCallSid;
    co_return co_await dialViaApi(number, {}, api);
}

void SoftphoneProvider::requestPlaceCall(const QString &text)
{
    // The result is discarded; failures reach the screens through setError.
    base::detach(placeCall(text));
}

QCoro::Task<bool> SoftphoneProvider::bringOnlineForDial()
{
    QPointer<SoftphoneProvider> self(this);
    // A go-online run already under way is waited for before the status is read.
    if (m_goOnlineFlight.running()) {
        co_await goOnline();  // joins the run in progress
        if (!self)
            co_return false;
    }
    if (m_status == EngineStatus::Online)
        co_return true;
    // A reconnect gets up to kDialReconnectWaitMs; if still offline the registration check below
    // follows.
    if (m_engine->isReconnecting()) {
        const bool online = co_await m_engine->waitForOnline(kDialReconnectWaitMs);
        if (!self)
            co_return false;
        if (online)
            co_return true;
    }
    const EnsureResult check = co_await m_engine->ensureRegistered();
    if (!self)
        co_return false;
    // A refreshed registration counts as online; any other result leads to a full goOnline.
    if (check == EnsureResult::Refreshed)
        co_return true;
    const GoOnlineResult online = co_await goOnline();
    // True only if the provider still exists and going online succeeded.
    co_return self && online.ok;
}

QCoro::Task<CallResult> SoftphoneProvider::dialViaApi(QString target, QString peerLabel, ApiDialOptions options)
{
    QPointer<SoftphoneProvider> self(this);
    if (m_tornDown)
        co_return CallResult{false, QStringLiteral("The calling service has stopped."), {}};
    if (!m_leader)
        co_return CallResult{false, {}, {}};
    target = target.trimmed();
    if (target.isEmpty())
        co_return CallResult{false, {}, {}};
    const bool emergency = isEmergencyNumber(target);
    if (!m_restriction.isEmpty() && !emergency) {
        setError(m_restriction);
        co_return CallResult{false, m_restriction, {}};
    }
    // Emergency numbers, or no service client, fall back to our own INVITE; the ApiDialOptions are
    // not used then.
    if (emergency || !m_options.api) {
        CallDialOptions direct;
        direct.peerLabel = peerLabel;
        co_return co_await dial(target, direct);
    }
    // Only a softphone must be online first; in other device modes the service's call goes
    // elsewhere.
    if (m_status != EngineStatus::Online && m_options.deviceMode == DeviceMode::Softphone) {
        trace(QStringLiteral("dial via api: going online first"));
        const bool online = co_await bringOnlineForDial();
        if (!self || m_tornDown)
            co_return CallResult{false, {}, {}};
        if (!online) {
            // The service would call a phone that cannot answer.
            if (m_error.isEmpty())
                setError(SoftphoneEngine::kLostConnection);
            co_return CallResult{false, m_error, {}};
        }
    }

    setError({});
    const QString connectionId = QUuid::createUuid().toString(QUuid::WithoutBraces);
    // Primary is used only when both its published state and the engine's snapshot are empty; e.g.
    // with a call on primary the dial goes to secondary, and if that is busy too the check below
    // refuses.
    const LineId line = m_lineStates[0].isIdle() && !m_lines->snapshot(LineId::Primary) ? LineId::Primary
                                                                                         : LineId::Secondary;
    const int i = slot(line);
    if (!m_lineStates[i].isIdle()) {
        const QString busy = QStringLiteral("Finish a call on this device first.");
        setError(busy);
        co_return CallResult{false, busy, {}};
    }
    const QString label = peerLabel.isEmpty() ? target : peerLabel;
    ArmOptions arm;
    arm.timeoutMs = AutoAcceptArm::kDefaultTimeoutMs;
    arm.line = line;
    arm.connectionId = connectionId;
    // Read before the request; hangup bumps it, so a different value after the await means the
    // user gave this dial up.
    const quint64 generation = m_apiDialGeneration[i];
    // Counts requests awaiting the service; decremented after the answer unless the provider is
    // gone.
    ++m_apiDialsInFlight;
    m_lines->armAutoAcceptInbound(label, arm);  // the line shows "dialing" (pending id)
    // Claims the active line outright and shows it unmuted while waiting for the service's call.
    m_activeLine = line;
    setMutedFlag(false);
    Q_EMIT callStateChanged();

    QJsonObject body{{QStringLiteral("fromExtensionId"), m_options.extension.id},
                     {QStringLiteral("target"), target},
                     {QStringLiteral("clientId"), m_options.api->clientId()}};
    const auto &phoneIds = m_options.api->phoneIds();
    // The requested caller-ID phone is used only if the service lists it; otherwise the configured
    // one, and an empty id is left out of the body.
    const QString phoneId = !options.callerIdPhoneId.isEmpty() && phoneIds && phoneIds->contains(options.callerIdPhoneId)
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
    // Leg ids are read before the ok check; on failure they are just empty strings.
    const QJsonObject legs = answer.value.toObject();
    const QString agent = legs.value(QStringLiteral("agentCallControlId")).toString();
    const QString dest = legs.value(QStringLiteral("destCallControlId")).toString();
    if (m_tornDown || generation != m_apiDialGeneration[i]) {
        // The user hung up (or the service stopped) while the request was on its way: the
        // service must not go on calling both ends.
        if (answer.ok())
            hangupLegs({agent, dest});
        updateBanner();
        co_return CallResult{false, {}, {}};
    }
    if (!answer.ok()) {
        const QString message = answer.error->message;
        qCInfo(lcCalling) << "dial-outbound failed:" << answer.error->status << message;
        // The arm is dropped only if the engine has no call on the line yet; a service call that
        // already arrived is left alone.
        if (!m_lines->snapshot(line))
            m_lines->hangup(line);  // drops the arm; the line goes idle
        setError(message);
        updateBanner();
        co_return CallResult{false, message, {}};
    }
    if (m_lineStates[i].isIdle()) {
        // The service's call came and went before its answer: nothing is left to record.
        updateBanner();
        co_return CallResult{true, {}, {}};
    }
    // Kept so a later hangup can end both of the service's legs; the engine's line gets the ids
    // too.
    m_apiRecords[i] = ApiRecord{agent, dest};
    m_lines->updateAutoAcceptInbound(line, agent, dest);
    // The snapshot is refreshed from the engine when it has one.
    if (const auto s = m_lines->snapshot(line))
        m_snapshots[i] = s;
    Q_EMIT callStateChanged();
    updateBanner();
    co_return CallResult{true, {}, {}};
}

void SoftphoneProvider::hangupLegs(const QStringList &ids)
{
    // Empty ids are skipped, and nothing is sent when none remain or no service client exists.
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
    // The coroutine takes the provider guard, client and request by value and is not awaited, so
    // hangupLegs returns at once; a failure is shown only if the provider still exists.
    [](QPointer<SoftphoneProvider> self, const core::PhoneApi *api, core::PhoneRequestOptions request) -> QCoro::Task<> {
        const core::PhoneResult r = co_await api->request(QStringLiteral("/calls/hangup"), request);
        if (!r.ok()) {
            qCInfo(lcCalling) << "hang-up of the service's legs failed:" << r.error->message;
            if (self)
                self->setError(r.error->message);
        }
    }(this, m_options.api, request);
}

// ---- answering, hanging up, keypad, mute ----

void SoftphoneProvider::answer()
{
    if (m_tornDown || !m_leader)
        return;
    // A false result means nothing was ringing; it is only logged.
    if (!m_lines->answer())
        qCInfo(lcCalling) << "[softphone] answer: no ringing line";
}

void SoftphoneProvider::hangup(const QString &lineText, bool legsHungUp)
{
    if (m_tornDown || !m_leader)
        return;
    // An empty name means the active line; an unknown name is ignored.
    const std::optional<LineId> line = lineText.isEmpty() ? m_activeLine : lineFrom(lineText);
    if (!line)
        return;
    const int i = slot(*line);
    const LineState was = m_lineStates[i];
    // Set before the engine reports, so call.ended and the busy check see a local end; a ringing
    // line counts as declined.
    m_localReason[i] = was.kind == kRingingIn ? kDeclined : kLocalHangup;
    // Ringback stays off until no own dialing call is left, see updateRingback.
    m_ringbackSilenced = true;
    // A server dial still on its way is given up: its legs are hung up when the answer comes.
    ++m_apiDialGeneration[i];
    // The record is taken and cleared in one step; its legs are hung up here unless the caller
    // says they already are.
    if (const auto record = std::exchange(m_apiRecords[i], std::nullopt); record && !legsHungUp)
        hangupLegs({record->agentCallControlId, record->destCallControlId});
    const bool engineCall = m_lines->snapshot(*line).has_value();
    // Nothing on the line in the engine or in the published state: the reason is cleared so it
    // cannot attach to a later call.
    if (!engineCall && was.isIdle()) {
        m_localReason[i].clear();
        return;
    }
    // The line is idle before the engine reports: the user's own hang-up plays no tone and notes
    // no ring end.
    clearLine(*line);
    updateRingback();
    Q_EMIT callStateChanged();
    // A ring is refused (480), our unanswered call cancelled, an established one gets BYE; a line
    // still waiting for the service's call just drops its arm.
    m_lines->hangup(*line);
    // With no engine call the reason has no call to go with, so it is cleared now.
    if (!engineCall)
        m_localReason[i].clear();
    updateBanner();
}

void SoftphoneProvider::rejectCall(const QString &lineText, int status)
{
    if (m_tornDown || !m_leader)
        return;
    const std::optional<LineId> line = lineFrom(lineText);
    // Only a line that is ringing in can be rejected; the status goes to the engine as given.
    if (!line || m_lineStates[slot(*line)].kind != kRingingIn)
        return;
    // Recorded so call.ended reports the ring as declined; the line itself clears when the engine
    // reports.
    m_localReason[slot(*line)] = kDeclined;
    m_lines->rejectLine(*line, status);
}

void SoftphoneProvider::pressDigit(const QString &key)
{
    // The key tone always plays, with or without a call.
    Q_EMIT keyToneRequested(key);
    // Only single-character keys are sent, on the active line, and only while it is on-call or
    // dialing.
    if (m_tornDown || !m_leader || key.size() != 1 || !m_activeLine)
        return;
    const QString &kind = m_lineStates[slot(*m_activeLine)].kind;
    if (kind != kOnCall && kind != kDialing)
        return;
    // Without a session on the line nothing is sent.
    if (sip::Session *s = m_lines->session(*m_activeLine))
        s->sendDtmf(key.at(0));
}

void SoftphoneProvider::toggleMute()
{
    if (m_tornDown || !m_activeLine)
        return;
    const LineId line = *m_activeLine;
    const QString &kind = m_lineStates[slot(line)].kind;
    if (kind != kOnCall && kind != kDialing)
        return;
    // The new value is the engine's own mute flipped, not the shown flag.
    const bool muted = !m_lines->isMuted(line);
    if (!m_lines->setMuted(line, muted))
        return;  // no microphone on this call yet: the flag stays
    setMutedFlag(muted);
    // Cue and notification follow only after the engine accepted the change.
    Q_EMIT cueRequested(muted ? QStringLiteral("mute") : QStringLiteral("unmute"));
    Q_EMIT callStateChanged();
}

void SoftphoneProvider::setActiveLine(const QString &lineText)
{
    const std::optional<LineId> line = lineFrom(lineText);
    // Unknown names, idle lines and the line already active are ignored.
    if (!line || m_lineStates[slot(*line)].isIdle() || m_activeLine == line)
        return;
    m_activeLine = line;
    // The engine is told too, and the shown mute follows the new line's own.
    m_lines->setActiveLine(*line);
    setMutedFlag(m_lines->isMuted(*line));
    Q_EMIT callStateChanged();
}

// ---- "tel:" links ----

void SoftphoneProvider::dialTelLink(const QString &payload)
{
    const TelLinkNumber link = parseTelLink(payload);
    // A link that fails to parse shows its error and dials nothing.
    if (!link.error.isEmpty()) {
        setError(link.error);
        return;
    }
    if (link.number.isEmpty())
        return;
    // An emergency number from a link waits for the user's confirmation; it is kept as the one
    // number confirmEmergencyDial will accept.
    if (isEmergencyNumber(link.number)) {
        m_pendingEmergencyNumber = link.number;
        Q_EMIT emergencyConfirmationRequested(link.number);
        return;
    }
    // Other numbers from links are dialed with our own INVITE, not through the service as
    // placeCall does.
    base::detach(dial(link.number));
}

void SoftphoneProvider::confirmEmergencyDial(const QString &number, bool confirmed)
{
    // Only the number the link asked for, and only once.
    if (m_pendingEmergencyNumber.isEmpty() || number != m_pendingEmergencyNumber)
        return;
    // Cleared before acting, so a refusal or a repeated confirmation cannot dial again.
    m_pendingEmergencyNumber.clear();
    if (confirmed)
        base::detach(dial(number));
}

} // namespace vl::calling
