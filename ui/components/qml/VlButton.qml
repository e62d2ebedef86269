import QtQuick
import Velmora.Components
import QtQuick.Controls.Basic

// The project's button: "primary", "secondary" (default), "destructive" or "ghost", with an
// optional leading icon. Themed, keyboard focus visible, Enter presses it as Space does, and
// screen readers can press it (Qt 6.4's accessibility Press action does not reach onClicked by
// itself).
Button {
    id: control
    // Kept for older screens: primary: true is kind: "primary".
    property bool primary: false
    property string kind: primary ? "primary" : "secondary"
    property string iconName: ""
    property bool compact: false

    readonly property color fillColor: {
        switch (kind) {
        case "primary": return Theme.accent
        case "destructive": return Theme.danger
        case "ghost": return "transparent"
        default: return Theme.surfaceAlt
        }
    }
    readonly property color inkColor: {
        switch (kind) {
        case "primary": return Theme.accentText
        case "destructive": return Theme.dangerText
        case "ghost": return Theme.accent
        default: return Theme.text
        }
    }

    Accessible.name: text
    Accessible.onPressAction: control.clicked()
    Keys.onReturnPressed: control.clicked()
    Keys.onEnterPressed: control.clicked()
    focusPolicy: Qt.StrongFocus
    font.pixelSize: Theme.fontBody
    font.weight: Font.DemiBold
    padding: compact ? 6 : 10
    leftPadding: compact ? 12 : 16
    rightPadding: compact ? 12 : 16
    spacing: 6
    hoverEnabled: true

    contentItem: Item {
        implicitWidth: label.implicitWidth + (control.iconName.length > 0 ? Theme.iconSizeSmall + 2 + control.spacing : 0)
        implicitHeight: Math.max(label.implicitHeight, Theme.iconSizeSmall)
        Row {
            id: row
            anchors.centerIn: parent
            spacing: control.spacing
            VlIcon {
                name: control.iconName
                visible: control.iconName.length > 0
                width: Theme.iconSizeSmall + 2
                height: width
                anchors.verticalCenter: parent.verticalCenter
                color: control.inkColor
                opacity: control.enabled ? 1 : 0.5
            }
            Text {
                id: label
                text: control.text
                textFormat: Text.PlainText
                font: control.font
                color: control.inkColor
                opacity: control.enabled ? 1 : 0.5
                verticalAlignment: Text.AlignVCenter
                elide: Text.ElideRight
                anchors.verticalCenter: parent.verticalCenter
                width: Math.min(implicitWidth, control.availableWidth
                                - (control.iconName.length > 0 ? Theme.iconSizeSmall + 2 + control.spacing : 0))
            }
        }
    }
    background: Rectangle {
        implicitHeight: control.compact ? 32 : Theme.controlHeight
        implicitWidth: control.compact ? 32 : 64
        radius: Theme.radius
        color: control.fillColor
        opacity: control.enabled ? 1 : 0.5
        border.width: control.kind === "secondary" ? 1 : 0
        border.color: Theme.border
        // Hover and press darken or lighten the fill by a veil of the ink colour.
        Rectangle {
            anchors.fill: parent
            radius: parent.radius
            color: control.inkColor
            opacity: control.down ? 0.16 : (control.hovered ? 0.08 : 0)
        }
        VlFocusRing {
            shown: control.visualFocus
            shapeRadius: Theme.radius
        }
    }
}
