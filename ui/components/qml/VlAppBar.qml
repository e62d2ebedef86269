import QtQuick
import Velmora.Components
import QtQuick.Layouts

// The bar at the top of a screen: an optional back button, a leading item (an avatar, say), the
// title with an optional subtitle, and trailing items (icon buttons, a chip). The title is the
// screen's heading for assistive technology.
Rectangle {
    id: bar
    property string title: ""
    property string subtitle: ""
    property bool showBack: false
    property string backLabel: "Back"
    property bool showSeparator: true
    property bool large: false
    property alias leading: leadingSlot.data
    default property alias actions: actionRow.data
    signal back()

    implicitHeight: large ? Theme.appBarHeight + 12 : Theme.appBarHeight
    implicitWidth: 360
    color: Theme.surface

    RowLayout {
        anchors.fill: parent
        anchors.leftMargin: bar.showBack ? Theme.spacingXs : Theme.padding
        anchors.rightMargin: Theme.spacing
        spacing: Theme.spacing

        VlIconButton {
            objectName: "vl-appbar-back"
            visible: bar.showBack
            label: bar.backLabel
            iconName: "back"
            onClicked: bar.back()
        }
        RowLayout {
            id: leadingSlot
            visible: children.length > 0
            spacing: Theme.spacing
        }
        ColumnLayout {
            Layout.fillWidth: true
            spacing: 0
            Text {
                objectName: "vl-appbar-title"
                Layout.fillWidth: true
                text: bar.title
                textFormat: Text.PlainText
                font.pixelSize: bar.large ? Theme.fontTitle2 : Theme.fontTitle
                font.weight: Font.DemiBold
                color: Theme.text
                elide: Text.ElideRight
                Accessible.role: Accessible.Heading
                Accessible.name: text
            }
            Text {
                objectName: "vl-appbar-subtitle"
                Layout.fillWidth: true
                visible: bar.subtitle.length > 0
                text: bar.subtitle
                textFormat: Text.PlainText
                font.pixelSize: Theme.fontCaption
                color: Theme.secondaryText
                elide: Text.ElideRight
            }
        }
        RowLayout {
            id: actionRow
            spacing: Theme.spacingXs
            visible: children.length > 0
        }
    }
    VlSeparator {
        visible: bar.showSeparator
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
    }
}
