import QtQuick
import Velmora.Components
import QtQuick.Controls.Basic
import QtQuick.Layouts

// A banner at the top of the content: "info", "warning" or "error" (and "success"), with a title,
// an optional message, an optional action button and an optional dismiss button. It is announced
// to assistive technology as an alert with its title and message.
Rectangle {
    id: root
    property string kind: "info"
    property string title: ""
    property string message: ""
    property string actionText: ""
    property bool dismissible: false
    property string iconName: kind === "error" ? "error" : kind === "warning" ? "warning"
                            : kind === "success" ? "check-circle" : "info"
    signal action()
    signal dismissed()

    readonly property color tone: kind === "error" ? Theme.danger : kind === "warning" ? Theme.warning
                                : kind === "success" ? Theme.success : Theme.info
    readonly property color wash: kind === "error" ? Theme.dangerSoft : kind === "warning" ? Theme.warningSoft
                                : kind === "success" ? Theme.successSoft : Theme.infoSoft

    implicitHeight: layout.implicitHeight + 2 * Theme.spacingM
    implicitWidth: 360
    color: wash
    radius: Theme.radius
    Accessible.role: Accessible.AlertMessage
    Accessible.name: message.length > 0 ? title + ". " + message : title

    Rectangle {
        width: 3
        anchors.top: parent.top
        anchors.bottom: parent.bottom
        anchors.left: parent.left
        anchors.topMargin: Theme.spacing
        anchors.bottomMargin: Theme.spacing
        radius: 1.5
        color: root.tone
    }

    RowLayout {
        id: layout
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        anchors.leftMargin: Theme.spacingM + 2
        anchors.rightMargin: root.dismissible ? Theme.spacingXs : Theme.spacingM
        spacing: Theme.spacingM

        VlIcon {
            Layout.alignment: Qt.AlignTop
            Layout.topMargin: 1
            Layout.preferredWidth: Theme.iconSize
            Layout.preferredHeight: Theme.iconSize
            name: root.iconName
            color: root.tone
        }
        ColumnLayout {
            Layout.fillWidth: true
            spacing: 2
            Text {
                objectName: "vl-banner-title"
                Layout.fillWidth: true
                text: root.title
                textFormat: Text.PlainText
                font.pixelSize: Theme.fontBody
                font.weight: Font.DemiBold
                color: Theme.text
                wrapMode: Text.Wrap
            }
            Text {
                objectName: "vl-banner-message"
                Layout.fillWidth: true
                visible: root.message.length > 0
                text: root.message
                textFormat: Text.PlainText
                font.pixelSize: Theme.fontFootnote
                color: Theme.secondaryText
                wrapMode: Text.Wrap
            }
        }
        VlButton {
            objectName: "vl-banner-action"
            visible: root.actionText.length > 0
            compact: true
            kind: "secondary"
            text: root.actionText
            onClicked: root.action()
        }
        VlIconButton {
            objectName: "vl-banner-dismiss"
            visible: root.dismissible
            label: "Dismiss"
            iconName: "close"
            size: 32
            iconColor: Theme.secondaryText
            onClicked: root.dismissed()
        }
    }
}
