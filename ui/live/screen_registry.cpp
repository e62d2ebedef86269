#include "screen_registry.h"

namespace vl::live {

ScreenRegistry &ScreenRegistry::instance()
{
    static ScreenRegistry registry;
    return registry;
}

ScreenRegistry::ScreenRegistry()
{
    // The shell's own screen; the others come with their modules.
    registerRoot(QStringLiteral("more"), QUrl(QStringLiteral("qrc:/Velmora/Live/qml/MoreScreen.qml")));
}

} // namespace vl::live
