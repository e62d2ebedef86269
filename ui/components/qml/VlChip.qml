import QtQuick
import QtQuick.Controls.Basic
import Velmora.Components

// A small rounded label with an optional icon: the app bar's "{n} waiting" queue chip, a status.
// kind: "neutral", "accent", "warning", "danger" or "success". A chip with interactive set takes
// focus and is pressed with Space or Enter; otherwise it is plain text to assistive technology.
AbstractButton {
    id: chip
    property string kind: "neutral"
    property string iconName: ""
    property bool interactive: false

    readonly property color ink: kind === "accent" ? Theme.accent : kind === "warning" ? Theme.warning
                               : kind === "danger" ? Theme.danger : kind === "success" ? Theme.success : Theme.text
    readonly property color wash: kind === "accent" ? Theme.accentSoft : kind === "warning" ? Theme.warningSoft
                                : kind === "danger" ? Theme.dangerSoft : kind === "success" ? Theme.successSoft
                                : Theme.surfaceAlt

    focusPolicy: interactive ? Qt.StrongFocus : Qt.NoFocus
    hoverEnabled: interactive
    leftPadding: iconName.length > 0 ? 8 : 10
    rightPadding: 10
    topPadding: 4
    bottomPadding: 4
    spacing: 4
    font.pixelSize: Theme.fontCaption
    font.weight: Font.DemiBold
    Accessible.role: interactive ? Accessible.Button : Accessible.StaticText
    Accessible.name: text
    Accessible.onPressAction: if (interactive) chip.clicked()
    Keys.onReturnPressed: if (interactive) chip.clicked()
    Keys.onEnterPressed: if (interactive) chip.clicked()

    contentItem: Row {
        spacing: chip.spacing
        VlIcon {
            visible: chip.iconName.length > 0
            anchors.verticalCenter: parent.verticalCenter
            width: 14
            height: 14
            name: chip.iconName
            color: chip.ink
        }
        Text {
            anchors.verticalCenter: parent.verticalCenter
            text: chip.text
            textFormat: Text.PlainText
            font: chip.font
            color: chip.ink
        }
    }
    background: Rectangle {
        implicitHeight: 24
        radius: height / 2
        color: chip.wash
        Rectangle {
            anchors.fill: parent
            radius: parent.radius
            color: chip.ink
            opacity: chip.interactive ? (chip.down ? 0.16 : chip.hovered ? 0.08 : 0) : 0
        }
        VlFocusRing {
            shown: chip.visualFocus
            shapeRadius: parent.radius
        }
    }
}
