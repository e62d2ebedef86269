/*
 * Wraps the platform's registration: each combination it reports as unregistered is logged as a
 * warning with its reason, and the shortcut is returned either way.
 */
#include "platform/global_shortcut.h"

#include "host_logging.h"

namespace vl::host::platform {

std::unique_ptr<GlobalShortcut> makeGlobalShortcut()
{
    std::unique_ptr<GlobalShortcut> shortcut = detail::registerGlobalShortcut();
    for (const GlobalShortcut::Combination &c : shortcut->combinations()) {
        if (!c.registered)
            qCWarning(lcHost).noquote() << "global shortcut" << c.name << "failed:" << c.error;
    }
    return shortcut;
}

} // namespace vl::host::platform
