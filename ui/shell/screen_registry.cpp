#include "screen_registry.h"

namespace vl::shell {

ScreenRegistry &ScreenRegistry::instance()
{
    static ScreenRegistry registry;
    return registry;
}

ScreenRegistry::ScreenRegistry()
{
    // The shell's own screen; the others come with their modules.
    registerRoot(QStringLiteral("more"), QUrl(QStringLiteral("qrc:/Velmora/Shell/qml/MoreScreen.qml")));
}

} // namespace vl::shell
