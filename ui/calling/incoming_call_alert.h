#pragma once

#include "softphone_calls.h"

#include "clock.h"

#include <QtCore/QJsonValue>
#include <QtCore/QObject>

#include <optional>

namespace vl::core {
class HostBridge;
}

namespace vl::calling {

// The desktop's incoming-call alert: the main window comes to the front and the notification
// "Incoming call" names the caller, when a line starts ringing or the realtime channel reports a
// ring for this user ("call.ringing") or a screen pop. At most one alert per 3000 ms; triggers
// inside that time are dropped. Without notification permission only the window comes forward.
// Active only while an extension is loaded.
class IncomingCallAlert : public QObject
{
    Q_OBJECT
public:
    static constexpr qint64 kThrottleMs = 3000;

    IncomingCallAlert(base::Clock &clock, core::HostBridge &host, QObject *parent = nullptr);

    void setExtensionLoaded(bool loaded);
    bool extensionLoaded() const { return m_loaded; }
    // The signed-in user's id; empty while it is unknown.
    void setOwnUserId(const QString &id) { m_ownUserId = id; }

    // The lines' ringing changed: an alert when some line starts ringing while none rang before.
    void ringingChanged(bool anyRinging, const QString &caller);
    // The caller of the lines' ringing call (the engine's active line first, then primary, then
    // secondary): its remote caller name, else its peer, else "Unknown". None when no line rings.
    static std::optional<QString> ringingCaller(const CallLines &lines);
    // Shorthand for ringingChanged with what the lines show now.
    void linesChanged(const CallLines &lines);

    // "call.ringing" for this user (any non-empty user while our id is unknown) and "screen.pop";
    // every other envelope is ignored.
    void onRealtime(const QJsonValue &envelope);

Q_SIGNALS:
    // An alert went out with this notification body (shown only when permitted).
    void alerted(const QString &body);

private:
    void alert(const QString &body);

    base::Clock &m_clock;
    core::HostBridge &m_host;
    bool m_loaded = false;
    bool m_ringing = false;
    QString m_ownUserId;
    std::optional<qint64> m_lastAlertAt;
    int m_malformedDropped = 0; // ring and pop events dropped as malformed, for the log
};

} // namespace vl::calling
