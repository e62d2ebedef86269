import QtQuick
import Velmora.Components
import QtQuick.Layouts

// What a list or screen shows when it has nothing: an icon, a title, a message and an optional
// action.
Item {
    id: root
    property string iconName: "inbox"
    property string title: ""
    property string message: ""
    property string actionText: ""
    property string actionKind: "secondary"
    signal action()

    implicitWidth: 300
    implicitHeight: column.implicitHeight + 2 * Theme.spacingXl

    ColumnLayout {
        id: column
        anchors.centerIn: parent
        width: Math.min(parent.width - 2 * Theme.spacingXl, 320)
        spacing: Theme.spacing

        Rectangle {
            visible: root.iconName.length > 0
            Layout.alignment: Qt.AlignHCenter
            Layout.bottomMargin: Theme.spacing
            width: 56
            height: 56
            radius: 28
            color: Theme.surfaceAlt
            VlIcon {
                anchors.centerIn: parent
                width: Theme.iconSizeLarge + 2
                height: width
                name: root.iconName
                color: Theme.secondaryText
            }
        }
        Text {
            objectName: "vl-empty-title"
            Layout.fillWidth: true
            visible: root.title.length > 0
            text: root.title
            textFormat: Text.PlainText
            horizontalAlignment: Text.AlignHCenter
            font.pixelSize: Theme.fontTitle
            font.weight: Font.DemiBold
            color: Theme.text
            wrapMode: Text.Wrap
            Accessible.role: Accessible.Heading
            Accessible.name: text
        }
        Text {
            objectName: "vl-empty-message"
            Layout.fillWidth: true
            visible: root.message.length > 0
            text: root.message
            textFormat: Text.PlainText
            horizontalAlignment: Text.AlignHCenter
            font.pixelSize: Theme.fontBody
            color: Theme.secondaryText
            wrapMode: Text.Wrap
            lineHeight: 1.15
        }
        VlButton {
            objectName: "vl-empty-action"
            visible: root.actionText.length > 0
            Layout.alignment: Qt.AlignHCenter
            Layout.topMargin: Theme.spacing
            kind: root.actionKind
            text: root.actionText
            onClicked: root.action()
        }
    }
}
