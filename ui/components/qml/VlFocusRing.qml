import QtQuick
import Velmora.Components

// The visible keyboard-focus ring: a 2 px outline just outside the control's shape. Shown only
// for focus that came from the keyboard (visualFocus), never for a mouse press.
Rectangle {
    property bool shown: false
    property real shapeRadius: Theme.radius
    anchors.fill: parent
    anchors.margins: -(Theme.focusWidth + 1)
    radius: shapeRadius + Theme.focusWidth + 1
    color: "transparent"
    border.width: Theme.focusWidth
    border.color: Theme.focusRing
    visible: shown
    z: 10
}
