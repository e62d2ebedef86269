/*
 * Sends desktop notices through the session bus's freedesktop Notifications service, with every
 * call asynchronous. Building the notifier asks the service for its capabilities, and the reply
 * sets m_markup. show reads m_markup to choose how NotificationText escapes the title and body,
 * then sends Notify and reports only failures, through its callback. Each call gets a watcher
 * parented to the notifier, and the watcher deletes itself after its reply.
 */
#include "platform/linux/notifier_linux.h"

#include "notification_text.h"

#include <QtCore/QPointer>
#include <QtCore/QVariantMap>
#include <QtDBus/QDBusMessage>
#include <QtDBus/QDBusPendingCallWatcher>
#include <QtDBus/QDBusPendingReply>

namespace vl::host::platform {

namespace {
const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kInterface = QStringLiteral("org.freedesktop.Notifications");
} // namespace

DBusNotifier::DBusNotifier(QDBusConnection bus, QObject *parent)
    : QObject(parent)
    , m_bus(std::move(bus))
{
    // Asking at construction gives the reply a chance to arrive before the first show.
    askCapabilities();
}

void DBusNotifier::askCapabilities()
{
    if (!m_bus.isConnected())
        return;
    const QDBusMessage call =
        QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("GetCapabilities"));
    // The watcher is a child of this notifier, so if the notifier is destroyed first, the watcher
    // and its connection go with it, and the lambda never runs with a dangling this.
    auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call, kCallTimeoutMs), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher *w) {
        w->deleteLater();
        const QDBusPendingReply<QStringList> reply = *w;
        // On an error m_markup stays empty, so the next show asks again.
        if (!reply.isError())
            m_markup = reply.value().contains(QStringLiteral("body-markup"));
    });
}

void DBusNotifier::show(const QString &title, const QString &body, std::function<void(const QString &)> failed)
{
    if (!m_bus.isConnected()) {
        failed(QStringLiteral("no session bus"));
        return;
    }
    // Several shows before the first reply each send their own GetCapabilities request.
    if (!m_markup)
        askCapabilities(); // for the next one; this one is escaped as for markup
    const NotificationText text = NotificationText::make(title, body, m_markup.value_or(true));
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Notify"));
    // Notify takes these arguments in order: app name, replaced id 0 for a new notice, no icon,
    // summary, body, no actions, no hints, and an expiry of -1 for the server's default.
    call << QStringLiteral("Velmora") << uint(0) << QString() << text.title << text.body << QStringList()
         << QVariantMap() << int(-1);
    auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call, kCallTimeoutMs), this);
    // The notice id in a successful reply is ignored. A call that runs past kCallTimeoutMs comes
    // back as an error and reaches failed.
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [failed = std::move(failed)](QDBusPendingCallWatcher *w) {
                w->deleteLater();
                const QDBusPendingReply<uint> reply = *w;
                if (reply.isError())
                    failed(reply.error().name());
            });
}

std::unique_ptr<Notifier> makeNotifier()
{
    // If the session bus is not connected, every show reports "no session bus" at once.
    return std::make_unique<DBusNotifier>(QDBusConnection::sessionBus());
}

} // namespace vl::host::platform
