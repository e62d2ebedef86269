#pragma once

// A desktop's session bus for tests that need one: a dbus-daemon of the test's own, and the
// org.freedesktop.Notifications service on it, recording what it is given.
#include <QtCore/QObject>
#include <QtCore/QProcess>
#include <QtCore/QStringList>
#include <QtCore/QVariantMap>

namespace vl::test {

// dbus-daemon --session, stopped with this object.
class PrivateSessionBus
{
public:
    ~PrivateSessionBus();
    // Starts the daemon and waits for its address; false when it cannot run.
    bool start();
    QString address() const { return m_address; }

private:
    QProcess m_daemon;
    QString m_address;
};

// The notification service as a desktop runs it, recording each notice with the time it came
// (std::chrono::steady_clock, in nanoseconds).
class RecordingNotifications : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

public:
    explicit RecordingNotifications(QStringList capabilities = {QStringLiteral("body"), QStringLiteral("body-markup")});
    ~RecordingNotifications() override;

    // Owns the service's name on the bus at this address, from a connection of its own.
    bool serve(const QString &address);
    // Gives the name up again: the desktop has no notification service from then on.
    void withdraw();

    struct Notice
    {
        QString app;
        QString summary;
        QString body;
        qint64 arrivedNs = 0;
    };
    QList<Notice> notices;

public Q_SLOTS:
    QStringList GetCapabilities() { return m_capabilities; }
    uint Notify(const QString &app, uint replaces, const QString &icon, const QString &summary, const QString &body,
                const QStringList &actions, const QVariantMap &hints, int timeout);

private:
    QStringList m_capabilities;
    QString m_connection;
};

} // namespace vl::test
