import QtQuick
import QtQuick.Controls.Basic

// The project's button: themed, keyboard focus visible, and pressable by screen readers
// (Qt 6.4's accessibility Press action does not reach onClicked by itself).
Button {
    id: control
    property bool primary: false

    Accessible.name: text
    Accessible.onPressAction: control.clicked()
    font.pixelSize: Theme.fontBody
    padding: 10
    leftPadding: 16
    rightPadding: 16

    contentItem: Text {
        text: control.text
        textFormat: Text.PlainText
        font: control.font
        color: control.primary ? Theme.accentText : Theme.text
        opacity: control.enabled ? 1 : 0.5
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideRight
    }
    background: Rectangle {
        implicitHeight: 40
        radius: Theme.radius
        color: control.primary ? Theme.accent : Theme.surfaceAlt
        opacity: control.enabled ? (control.down ? 0.8 : 1) : 0.5
        border.width: control.visualFocus ? 2 : 1
        border.color: control.visualFocus ? Theme.focus : Theme.border
    }
}
