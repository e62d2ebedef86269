import QtQuick
import Velmora.Components
import QtQuick.Controls.Basic

// A square button that shows only an icon. label is required: it is the accessible name and the
// tooltip, since the icon alone says nothing to a screen reader.
Button {
    id: control
    required property string label
    property string iconName: ""
    property color iconColor: Theme.text
    property int size: Theme.controlHeight
    property bool filled: false

    Accessible.name: label
    Accessible.onPressAction: control.clicked()
    Keys.onReturnPressed: control.clicked()
    Keys.onEnterPressed: control.clicked()
    focusPolicy: Qt.StrongFocus
    hoverEnabled: true
    padding: 0
    implicitWidth: size
    implicitHeight: size

    ToolTip.visible: hovered && label.length > 0
    ToolTip.text: label
    ToolTip.delay: 600

    contentItem: Item {
        VlIcon {
            anchors.centerIn: parent
            width: Theme.iconSize
            height: Theme.iconSize
            name: control.iconName
            color: control.iconColor
            opacity: control.enabled ? 1 : 0.4
        }
    }
    background: Rectangle {
        radius: width / 2
        color: control.filled ? Theme.surfaceAlt : "transparent"
        Rectangle {
            anchors.fill: parent
            radius: parent.radius
            color: Theme.text
            opacity: control.down ? 0.14 : (control.hovered ? 0.07 : 0)
        }
        VlFocusRing {
            shown: control.visualFocus
            shapeRadius: parent.radius
        }
    }
}
