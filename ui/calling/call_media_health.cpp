/*
 * Tracks media health per line by listening to CallLines::callEvent: a MediaWatch starts when a
 * line's call is on call or on hold and stops when the call ends, the line goes idle or another
 * call takes the line. A watch's health changes feed the per-line health that published() reports,
 * and its samples feed a per-line CallQualityMeter whose averages are traced and logged when the
 * watch stops. The watch's own log events are passed on as traces, and some are also written to
 * the calling log.
 */
#include "call_media_health.h"

#include "calling_log.h"
#include "softphone_calls.h"

#include "peer_connection.h"

namespace vl::calling {

CallMediaHealth::CallMediaHealth(CallLines &lines, base::Clock &clock, QObject *parent)
    : QObject(parent)
    , m_lines(lines)
    , m_clock(clock)
{
    connect(&m_lines, &CallLines::callEvent, this, &CallMediaHealth::onCallEvent);
}

CallMediaHealth::~CallMediaHealth() = default;

QVariantMap CallMediaHealth::published() const
{
    // The "merged" entry is always reported as Ok.
    return {{lineName(LineId::Primary), mediaHealthName(healthOf(LineId::Primary))},
            {lineName(LineId::Secondary), mediaHealthName(healthOf(LineId::Secondary))},
            {QStringLiteral("merged"), mediaHealthName(MediaHealth::Ok)}};
}

void CallMediaHealth::stopAll()
{
    for (const LineId l : {LineId::Primary, LineId::Secondary})
        stopWatch(l);
}

void CallMediaHealth::onCallEvent(const CallEvent &event)
{
    const LineId line = event.line;
    const LineKind kind = event.state.kind;
    const MediaWatch *watch = m_watches[slot(line)];
    // A different call id means another call now holds the line, so the old watch stops before a
    // new one can start.
    if (event.type == CallEventType::Ended || kind == LineKind::Idle
        || (watch && watch->callId() != event.state.callId)) {
        stopWatch(line);
        watch = nullptr;
    }
    // The watch starts once the call is established: answered, on the line, whether held or not.
    if (!watch && (kind == LineKind::OnCall || kind == LineKind::OnHold) && event.type != CallEventType::Ended)
        startWatch(line, event.state.callId);
}

void CallMediaHealth::startWatch(LineId line, const QString &callId)
{
    MediaWatch::Hooks hooks;
    // The hooks capture the line and call id and read the lines afresh each time they run.
    hooks.pause = [this, line, callId] { return watchPauseOf(m_lines, line, callId); };
    hooks.media = [this, line] { return m_lines.media(line); };
    auto *watch = new MediaWatch(m_clock, callId, line, std::move(hooks), this);
    connect(watch, &MediaWatch::logged, this, &CallMediaHealth::log);
    connect(watch, &MediaWatch::healthChanged, this, [this, line, callId](MediaHealth health) {
        // Only while the call is still the line's.
        const auto call = m_lines.snapshot(line);
        // A late report from a watch whose call has left the line is dropped.
        if (!call || call->id != callId)
            return;
        setHealth(line, health);
        Q_EMIT traced(kCallMediaEvent, {{QStringLiteral("callId"), callId},
                                        {QStringLiteral("line"), lineName(line)},
                                        {QStringLiteral("health"), mediaHealthName(health)}});
    });
    connect(watch, &MediaWatch::sampled, this, [this, line](const media::MediaStats &stats) {
        CallQualityMeter &meter = m_quality[slot(line)];
        // The codec is refreshed on each sample when the connection reports one.
        if (const media::PeerConnection *pc = m_lines.media(line); pc && pc->codec())
            meter.setCodec(pc->codec()->codec);
        meter.add(stats);
        Q_EMIT qualityChanged();
    });
    // The meter restarts so the new call's averages hold none of the previous call's samples.
    m_quality[slot(line)] = CallQualityMeter();
    m_watches[slot(line)] = watch;
}

void CallMediaHealth::stopWatch(LineId line)
{
    // The slot is emptied before stop(), so a second stopWatch during stop() finds nothing to
    // stop.
    if (MediaWatch *watch = std::exchange(m_watches[slot(line)], nullptr)) {
        watch->stop();
        // What support needs to tell a bad network from a bad headset.
        CallQualityMeter &meter = m_quality[slot(line)];
        // A call with no samples leaves no quality summary.
        if (meter.readings() > 0) {
            QVariantMap fields = meter.averages();
            fields.insert(QStringLiteral("line"), lineName(line));
            fields.insert(QStringLiteral("callId"), watch->callId());
            Q_EMIT traced(kCallQualityEvent, fields);
            qCInfo(lcCalling).noquote() << "[softphone]" << kCallQualityEvent << fields;
        }
        meter = CallQualityMeter();
        Q_EMIT qualityChanged();
        // Deleted later: the watch may be the one reporting right now.
        watch->deleteLater();
    }
    // Health returns to Ok even when no watch existed; setHealth signals only a real change.
    setHealth(line, MediaHealth::Ok);
}

void CallMediaHealth::setHealth(LineId line, MediaHealth health)
{
    if (m_health[slot(line)] == health)
        return;
    m_health[slot(line)] = health;
    Q_EMIT changed();
}

void CallMediaHealth::log(const QString &event, const QVariantMap &fields)
{
    Q_EMIT traced(event, fields);
    const QByteArray line = "[softphone] " + event.toUtf8();
    // Stalled, lost and attempt events are logged as warnings and recovered as info; other events
    // are only traced.
    if (event == MediaHealthMonitor::kStalled || event == MediaHealthMonitor::kLost
        || event == MediaHealthMonitor::kAttempt)
        qCWarning(lcCalling).noquote() << line << fields;
    else if (event == MediaHealthMonitor::kRecovered)
        qCInfo(lcCalling).noquote() << line << fields;
}

} // namespace vl::calling
