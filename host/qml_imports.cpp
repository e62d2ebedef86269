// The QML modules compiled into the binary. Linked directly (not through an archive) by the
// executable and by tests that load the UI, so the linker keeps every plugin.
#include "screen_registry.h"

#include <QtQml/QQmlExtensionPlugin>

Q_IMPORT_QML_PLUGIN(Velmora_CorePlugin)
Q_IMPORT_QML_PLUGIN(Velmora_ComponentsPlugin)
Q_IMPORT_QML_PLUGIN(Velmora_ShellPlugin)
Q_IMPORT_QML_PLUGIN(Velmora_SettingsPlugin)
Q_IMPORT_QML_PLUGIN(Velmora_AppPlugin)

namespace {

// The screens the compiled-in modules bring, by the route ids the shell navigates to.
void registerScreens()
{
    auto &screens = vl::shell::ScreenRegistry::instance();
    screens.registerScreen(QStringLiteral("appearance"), QUrl(QStringLiteral("qrc:/Velmora/Settings/qml/AppearanceRoute.qml")));
}

} // namespace

Q_CONSTRUCTOR_FUNCTION(registerScreens)
