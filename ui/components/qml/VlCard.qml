import QtQuick
import Velmora.Components
import QtQuick.Layouts

// A rounded surface that groups rows; children stack top to bottom at full width.
Rectangle {
    id: root
    default property alias content: column.data
    property alias spacing: column.spacing

    implicitHeight: column.implicitHeight
    implicitWidth: column.implicitWidth
    radius: Theme.radiusLarge
    color: Theme.surface
    border.width: Theme.dark ? 0 : 1
    border.color: Theme.separator
    clip: true

    ColumnLayout {
        id: column
        anchors.left: parent.left
        anchors.right: parent.right
        spacing: 0
    }
}
