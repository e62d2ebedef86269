/*
 * Runs a private dbus-daemon and serves the notification interface on it, recording each notice.
 * PrivateSessionBus starts the daemon and reads its address. RecordingNotifications then connects
 * to that address, exports its slots and claims the service name. withdraw() gives the name up,
 * and the destructor does the same before it disconnects.
 */
#include "desktop_bus.h"

#include "test_support.h"

#include <QtDBus/QDBusConnection>

#include <chrono>

namespace vl::test {

namespace {
const QString kName = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
} // namespace

PrivateSessionBus::~PrivateSessionBus()
{
    if (m_daemon.state() != QProcess::NotRunning) {
        m_daemon.kill();
        // Waits for the killed daemon to exit before the QProcess is destroyed.
        m_daemon.waitForFinished();
    }
}

bool PrivateSessionBus::start()
{
    m_daemon.start(QStringLiteral("dbus-daemon"),
                   {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address")});
    // With --print-address the daemon writes its address as one line; that line is waited for for
    // up to 10 seconds.
    if (!m_daemon.waitForStarted() || !waitFor([&] { return m_daemon.canReadLine(); }, 10000))
        return false;
    m_address = QString::fromUtf8(m_daemon.readLine().trimmed());
    return !m_address.isEmpty();
}

RecordingNotifications::RecordingNotifications(QStringList capabilities)
    : m_capabilities(std::move(capabilities))
{
}

RecordingNotifications::~RecordingNotifications()
{
    withdraw();
    if (!m_connection.isEmpty())
        QDBusConnection::disconnectFromBus(m_connection);
}

bool RecordingNotifications::serve(const QString &address)
{
    // The name comes from this object's address in hex, so two recorders in one process use
    // separate connections.
    m_connection = QStringLiteral("notifications-%1").arg(quintptr(this), 0, 16);
    QDBusConnection bus = QDBusConnection::connectToBus(address, m_connection);
    return bus.isConnected() && bus.registerObject(kPath, this, QDBusConnection::ExportAllSlots)
        && bus.registerService(kName);
}

void RecordingNotifications::withdraw()
{
    if (m_connection.isEmpty())
        return;
    QDBusConnection bus(m_connection);
    bus.unregisterService(kName);
    bus.unregisterObject(kPath);
}

uint RecordingNotifications::Notify(const QString &app, uint, const QString &, const QString &summary,
                                    const QString &body, const QStringList &, const QVariantMap &, int)
{
    const qint64 now =
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count();
    // The returned id is the count after appending: 1 for the first notice, 2 for the second.
    // replaces is ignored.
    notices.append({app, summary, body, now});
    return uint(notices.size());
}

} // namespace vl::test
