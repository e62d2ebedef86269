#pragma once

#include "platform/notifier.h"

#include <QtCore/QObject>
#include <QtDBus/QDBusConnection>

#include <optional>

namespace vl::host::platform {

// org.freedesktop.Notifications on the session bus. What the service can do ("body-markup") is
// asked once, without waiting; until it answers, bodies are escaped as for markup.
class DBusNotifier final : public QObject, public Notifier
{
    Q_OBJECT

public:
    explicit DBusNotifier(QDBusConnection bus, QObject *parent = nullptr);

    void show(const QString &title, const QString &body, std::function<void(const QString &reason)> failed) override;

    // Calls that take longer count as failed: a ring must not wait on a stuck service.
    static constexpr int kCallTimeoutMs = 2000;

private:
    void askCapabilities();

    QDBusConnection m_bus;
    std::optional<bool> m_markup;
};

} // namespace vl::host::platform
