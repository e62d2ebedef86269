import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Velmora.Components

// The look of a toast: a short message with an optional action, on an inverted surface. Where it
// sits and how long it stays belong to whoever shows it. It is announced politely.
Rectangle {
    id: toast
    property string message: ""
    property string actionText: ""
    signal action()

    implicitHeight: Math.max(44, layout.implicitHeight + 2 * Theme.spacing)
    implicitWidth: Math.min(380, layout.implicitWidth + 2 * Theme.padding)
    radius: Theme.radiusLarge
    color: Theme.dark ? "#eef0f3" : "#23272e"
    Accessible.role: Accessible.AlertMessage
    Accessible.name: message

    RowLayout {
        id: layout
        anchors.fill: parent
        anchors.leftMargin: Theme.padding
        anchors.rightMargin: toast.actionText.length > 0 ? Theme.spacingXs : Theme.padding
        spacing: Theme.spacing
        Text {
            objectName: "vl-toast-message"
            Layout.fillWidth: true
            text: toast.message
            textFormat: Text.PlainText
            font.pixelSize: Theme.fontBody
            color: Theme.dark ? "#16191d" : "#f3f4f6"
            wrapMode: Text.Wrap
            maximumLineCount: 3
            elide: Text.ElideRight
        }
        Button {
            id: actionButton
            objectName: "vl-toast-action"
            visible: toast.actionText.length > 0
            text: toast.actionText
            flat: true
            focusPolicy: Qt.StrongFocus
            Accessible.name: text
            Accessible.onPressAction: toast.action()
            Keys.onReturnPressed: toast.action()
            Keys.onEnterPressed: toast.action()
            onClicked: toast.action()
            contentItem: Text {
                text: actionButton.text
                textFormat: Text.PlainText
                font.pixelSize: Theme.fontBody
                font.weight: Font.DemiBold
                color: Theme.dark ? Theme.palettes.light.accent : Theme.palettes.dark.accent
                horizontalAlignment: Text.AlignHCenter
                verticalAlignment: Text.AlignVCenter
            }
            background: Rectangle {
                implicitHeight: 36
                radius: Theme.radius
                color: "transparent"
                VlFocusRing {
                    shown: actionButton.visualFocus
                    shapeRadius: Theme.radius
                }
            }
        }
    }
}
