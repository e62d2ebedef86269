import QtQuick
import Velmora.Components
import QtQuick.Controls.Basic

// A themed busy spinner; label is what assistive technology hears.
BusyIndicator {
    id: control
    property string label: "Loading…"
    Accessible.role: Accessible.Animation
    Accessible.name: label
    implicitWidth: 28
    implicitHeight: 28
    contentItem: Item {
        Rectangle {
            id: ring
            anchors.fill: parent
            radius: width / 2
            color: "transparent"
            border.width: 3
            border.color: Theme.surfaceAlt
        }
        Rectangle {
            width: 7
            height: 7
            radius: 3.5
            color: Theme.accent
            x: parent.width / 2 - 3.5 + (parent.width / 2 - 1.5) * Math.cos(spin.angle)
            y: parent.height / 2 - 3.5 + (parent.height / 2 - 1.5) * Math.sin(spin.angle)
        }
        QtObject {
            id: spin
            property real angle: 0
        }
        NumberAnimation {
            target: spin
            property: "angle"
            from: 0
            to: 2 * Math.PI
            duration: 900
            loops: Animation.Infinite
            running: control.running && control.visible
        }
    }
}
