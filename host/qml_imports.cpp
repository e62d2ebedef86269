// The QML modules compiled into the binary. Linked directly (not through an archive) by the
// executable and by tests that load the UI, so the linker keeps every plugin.
#include "app_features.h"

#include <QtQml/QQmlExtensionPlugin>

Q_IMPORT_QML_PLUGIN(Velmora_CorePlugin)
Q_IMPORT_QML_PLUGIN(Velmora_ComponentsPlugin)
Q_IMPORT_QML_PLUGIN(Velmora_SessionPlugin)
Q_IMPORT_QML_PLUGIN(Velmora_ShellPlugin)
Q_IMPORT_QML_PLUGIN(Velmora_CallingPlugin)
Q_IMPORT_QML_PLUGIN(Velmora_SettingsPlugin)
Q_IMPORT_QML_PLUGIN(Velmora_RecentsPlugin)
Q_IMPORT_QML_PLUGIN(Velmora_AppPlugin)

namespace {

// Whatever loads the UI has the program's features in its shell.
void registerFeatures()
{
    vl::host::registerAppFeatures();
}

} // namespace

Q_CONSTRUCTOR_FUNCTION(registerFeatures)
