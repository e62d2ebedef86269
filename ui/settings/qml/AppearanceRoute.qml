import QtQuick
import Velmora.Settings

// The "appearance" route: the Appearance screen on the app's theme, storing the choice in the
// preferences of the mounted organisation's extension.
AppearanceScreen {
    id: route
    // What the shell hands every screen it loads.
    property var shell: null
    property var params: ({})
    property string routeKey: ""

    model: AppearanceScreenModel {
        prefs: route.shell ? route.shell.appearancePrefs : null
    }
}
