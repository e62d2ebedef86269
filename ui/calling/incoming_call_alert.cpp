/*
 * Raises the desktop's incoming-call alert from two sources: the call lines, via linesChanged,
 * ringingCaller and ringingChanged, and realtime envelopes, via onRealtime. Both end in alert,
 * which throttles by the injected clock, brings the window forward, posts a permitted notification
 * and emits alerted. m_loaded gates both paths, so nothing alerts until setExtensionLoaded(true).
 */
#include "incoming_call_alert.h"

#include "calling_envelopes.h"
#include "calling_log.h"

#include "host_bridge.h"

namespace vl::calling {

IncomingCallAlert::IncomingCallAlert(base::Clock &clock, core::HostBridge &host, QObject *parent)
    : QObject(parent)
    , m_clock(clock)
    , m_host(host)
{
}

void IncomingCallAlert::setExtensionLoaded(bool loaded)
{
    m_loaded = loaded;
    // Clearing the ringing flag on unload means a line still ringing after a reload counts as a
    // new start.
    if (!loaded)
        m_ringing = false;
}

void IncomingCallAlert::ringingChanged(bool anyRinging, const QString &caller)
{
    // A start is a rise from not ringing to ringing. While unloaded m_ringing stays false, so a
    // ring that began before loading alerts on its next report once loaded.
    const bool started = anyRinging && !m_ringing;
    m_ringing = anyRinging && m_loaded;
    if (started && m_loaded)
        alert(caller.trimmed().isEmpty() ? QStringLiteral("Unknown") : caller.trimmed());
}

std::optional<QString> IncomingCallAlert::ringingCaller(const CallLines &lines)
{
    // The active line may be none and is then skipped. The first ringing line with a snapshot
    // decides the caller, even when its name and peer are blank.
    std::optional<LineId> order[] = {lines.activeLine(), LineId::Primary, LineId::Secondary};
    for (const auto &line : order) {
        if (!line || lines.lineState(*line).kind != LineKind::RingingIn)
            continue;
        const auto call = lines.snapshot(*line);
        if (!call)
            continue;
        if (!call->remoteCallerName.trimmed().isEmpty())
            return call->remoteCallerName.trimmed();
        if (!call->peer.trimmed().isEmpty())
            return call->peer.trimmed();
        return QStringLiteral("Unknown");
    }
    return std::nullopt;
}

void IncomingCallAlert::linesChanged(const CallLines &lines)
{
    const auto caller = ringingCaller(lines);
    ringingChanged(caller.has_value(), caller.value_or(QString()));
}

void IncomingCallAlert::onRealtime(const QJsonValue &envelope)
{
    if (!m_loaded)
        return;
    const auto fallback = [](const QString &from) { return from.isEmpty() ? QStringLiteral("Incoming call") : from; };
    if (const auto ringing = parseCallRinging(envelope)) {
        // A ring without a user is dropped; with our id unknown, any user passes.
        if (ringing->userId.isEmpty())
            return;
        if (!m_ownUserId.isEmpty() && ringing->userId != m_ownUserId)
            return;
        alert(fallback(ringing->from));
        return;
    }
    if (const auto pop = parseScreenPop(envelope)) {
        alert(fallback(pop->from));
        return;
    }
    // Reached only when neither parser accepted the envelope, so a ring or pop type here means its
    // fields were unusable.
    for (const char *type : {kEventCallRinging, kEventScreenPop}) {
        if (isEvent(envelope, type)) {
            // Never a phantom ring from an event the service got wrong.
            ++m_malformedDropped;
            qCWarning(lcCalling).noquote() << "malformed" << type << "dropped;" << m_malformedDropped << "so far";
        }
    }
}

void IncomingCallAlert::alert(const QString &body)
{
    const qint64 now = m_clock.now();
    // The first alert always passes. With kThrottleMs 3000, an alert at 10000 blocks triggers
    // until 12999; one at 13000 goes out. Dropped triggers do not move the window.
    if (m_lastAlertAt && now - *m_lastAlertAt < kThrottleMs)
        return;
    m_lastAlertAt = now;
    m_host.bringToFront();
    // Visibility is checked right after bringToFront to log when the window did not come up.
    if (!m_host.isWindowVisible())
        qCWarning(lcCalling).noquote() << "[vl desktop] bringToFront failed";
    m_host.notifyPermitted(QStringLiteral("Incoming call"), body);
    Q_EMIT alerted(body);
}

} // namespace vl::calling
