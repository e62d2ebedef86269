#pragma once

#include <QtCore/QString>

#include <functional>
#include <memory>

namespace vl::host::platform {

// Desktop notifications through the desktop's own notification service. One file per OS under
// platform/.
class Notifier
{
public:
    virtual ~Notifier() = default;
    // Shows title and body (network text; the notifier makes it safe). failed runs, on the main
    // thread, when no service took the notice, with the reason.
    virtual void show(const QString &title, const QString &body, std::function<void(const QString &reason)> failed) = 0;
};

// The platform's notifier, or null where the tray icon's message is the way (Windows 10 and 11
// show that message as a toast of the app).
std::unique_ptr<Notifier> makeNotifier();

} // namespace vl::host::platform
