import QtQuick
import QtQuick.Layouts
import Velmora.Components

// A tab whose root is not in this version yet.
Item {
    id: root
    objectName: "vl-tab-placeholder"
    property string label: ""

    ColumnLayout {
        anchors.centerIn: parent
        width: Math.min(parent.width - 2 * Theme.padding, 340)
        spacing: Theme.spacing
        VlLabel {
            objectName: "vl-tab-placeholder-label"
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            text: root.label
            font.pixelSize: Theme.fontHeadline
            font.weight: Font.DemiBold
            Accessible.role: Accessible.Heading
        }
        VlLabel {
            objectName: "vl-tab-placeholder-text"
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            color: Theme.textMuted
            text: "This tab is coming in the next update."
        }
    }
}
