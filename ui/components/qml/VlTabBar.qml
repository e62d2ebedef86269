import QtQuick
import Velmora.Components
import QtQuick.Controls.Basic

// The bottom tab bar: holds VlTabBarButtons at equal widths over a hairline. Tab moves between
// the tabs, Enter or Space selects one.
TabBar {
    id: bar
    implicitHeight: Theme.tabBarHeight + 1
    padding: 0
    spacing: 0
    Accessible.role: Accessible.PageTabList
    Accessible.name: "Tabs"
    background: Rectangle {
        color: Theme.surface
        VlSeparator {
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.top: parent.top
        }
    }
}
