// The QML modules compiled into the binary. Linked directly (not through an archive) by the
// executable and by tests that load the UI, so the linker keeps every plugin.
#include <QtQml/QQmlExtensionPlugin>

Q_IMPORT_QML_PLUGIN(Velmora_CorePlugin)
Q_IMPORT_QML_PLUGIN(Velmora_ComponentsPlugin)
Q_IMPORT_QML_PLUGIN(Velmora_LivePlugin)
Q_IMPORT_QML_PLUGIN(Velmora_AppPlugin)
