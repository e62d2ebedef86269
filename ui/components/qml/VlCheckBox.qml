import QtQuick
import Velmora.Components
import QtQuick.Controls.Basic

// A themed check box with its text beside it; keyboard focus visible, Enter toggles as Space does,
// pressable by screen readers.
CheckBox {
    id: control
    Accessible.name: text
    Accessible.onPressAction: control.toggle()
    Keys.onReturnPressed: { control.toggle(); control.toggled() }
    Keys.onEnterPressed: { control.toggle(); control.toggled() }
    focusPolicy: Qt.StrongFocus
    font.pixelSize: Theme.fontBody
    spacing: Theme.spacing + 2
    padding: 4
    indicator: Rectangle {
        implicitWidth: 20
        implicitHeight: 20
        x: control.leftPadding
        y: control.topPadding + (control.availableHeight - height) / 2
        radius: 5
        color: control.checked ? Theme.accent : Theme.surface
        border.width: control.checked ? 0 : 1.5
        border.color: Theme.border
        opacity: control.enabled ? 1 : 0.5
        VlIcon {
            anchors.centerIn: parent
            width: 16
            height: 16
            name: "check"
            color: Theme.accentText
            visible: control.checked
        }
        VlFocusRing {
            shown: control.visualFocus
            shapeRadius: 5
        }
    }
    contentItem: Text {
        text: control.text
        textFormat: Text.PlainText
        font: control.font
        color: Theme.text
        opacity: control.enabled ? 1 : 0.5
        verticalAlignment: Text.AlignVCenter
        leftPadding: control.indicator.width + control.spacing
        wrapMode: Text.Wrap
    }
}
