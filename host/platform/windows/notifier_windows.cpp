#include "platform/notifier.h"

namespace vl::host::platform {

// Windows 10 and 11 show the tray icon's message as a toast under the app's name, with the
// system's own rules (Focus assist, the notification centre); it needs no AppUserModelID shortcut
// of its own, so the desktop host uses it.
std::unique_ptr<Notifier> makeNotifier()
{
    return nullptr;
}

} // namespace vl::host::platform
