import QtQuick
import QtQuick.Controls.Basic

CheckBox {
    id: control
    Accessible.name: text
    Accessible.onPressAction: control.toggle()
    font.pixelSize: Theme.fontBody
    contentItem: Text {
        text: control.text
        textFormat: Text.PlainText
        font: control.font
        color: Theme.text
        verticalAlignment: Text.AlignVCenter
        leftPadding: control.indicator.width + control.spacing
        wrapMode: Text.Wrap
    }
}
