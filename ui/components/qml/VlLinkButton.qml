import QtQuick
import Velmora.Components
import QtQuick.Controls.Basic

// A text-only button that reads as a link.
Button {
    id: control
    flat: true
    Accessible.name: text
    Accessible.onPressAction: control.clicked()
    padding: 4
    font.pixelSize: Theme.fontSmall
    contentItem: Text {
        text: control.text
        textFormat: Text.PlainText
        font.pixelSize: control.font.pixelSize
        font.underline: control.hovered || control.visualFocus
        color: Theme.accent
        opacity: control.enabled ? 1 : 0.5
        horizontalAlignment: Text.AlignHCenter
    }
    background: Rectangle {
        color: "transparent"
        radius: 4
        border.width: control.visualFocus ? 2 : 0
        border.color: Theme.focus
    }
}
