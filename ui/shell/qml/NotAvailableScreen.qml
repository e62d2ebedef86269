import QtQuick
import QtQuick.Layouts
import Velmora.Components

// A route this version has no screen for.
Item {
    id: root
    objectName: "vl-not-available"
    signal back()

    VlButton {
        objectName: "vl-not-available-back"
        anchors.left: parent.left
        anchors.top: parent.top
        anchors.margins: Theme.spacing
        text: "‹ Back"
        Accessible.name: "Back"
        onClicked: root.back()
    }
    ColumnLayout {
        anchors.centerIn: parent
        width: Math.min(parent.width - 2 * Theme.padding, 340)
        spacing: Theme.spacing
        VlLabel {
            objectName: "vl-not-available-title"
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            text: "Not available yet"
            font.pixelSize: Theme.fontTitle
            font.weight: Font.DemiBold
            Accessible.role: Accessible.Heading
        }
        VlLabel {
            objectName: "vl-not-available-text"
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            color: Theme.textMuted
            text: "This screen isn't in this version of the app."
        }
    }
}
