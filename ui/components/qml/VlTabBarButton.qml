import QtQuick
import Velmora.Components
import QtQuick.Controls.Basic

// One tab of the bottom tab bar: icon over label, an optional badge (shown as given) or dot.
// It is a page tab to assistive technology; badgeDescription is read after the label.
TabButton {
    id: control
    property string iconName: ""
    property string badgeText: ""
    property bool badgeDot: false
    property string badgeDescription: badgeText

    Accessible.role: Accessible.PageTab
    Accessible.name: badgeDescription.length > 0 ? text + ", " + badgeDescription : text
    Accessible.onPressAction: control.clicked()
    Keys.onReturnPressed: control.clicked()
    Keys.onEnterPressed: control.clicked()
    focusPolicy: Qt.StrongFocus
    hoverEnabled: true
    padding: 0
    implicitHeight: Theme.tabBarHeight
    implicitWidth: 72

    readonly property color ink: checked ? Theme.accent : Theme.secondaryText

    contentItem: Item {
        Column {
            anchors.centerIn: parent
            spacing: 3
            Item {
                anchors.horizontalCenter: parent.horizontalCenter
                width: 48
                height: 26
                Rectangle {
                    anchors.fill: parent
                    radius: height / 2
                    color: Theme.accentSoft
                    visible: control.checked
                }
                VlIcon {
                    anchors.centerIn: parent
                    width: Theme.iconSize + 2
                    height: width
                    name: control.iconName
                    color: control.ink
                }
                VlBadge {
                    x: parent.width / 2 + 6
                    y: control.badgeDot ? 2 : -4
                    text: control.badgeText
                    dot: control.badgeDot && control.badgeText.length === 0
                }
            }
            Text {
                anchors.horizontalCenter: parent.horizontalCenter
                width: Math.min(implicitWidth, control.width - 4)
                text: control.text
                textFormat: Text.PlainText
                font.pixelSize: Theme.fontCaption
                font.weight: control.checked ? Font.DemiBold : Font.Medium
                color: control.checked ? Theme.text : Theme.secondaryText
                elide: Text.ElideRight
                horizontalAlignment: Text.AlignHCenter
            }
        }
    }
    background: Rectangle {
        color: control.down ? Theme.surfacePressed : "transparent"
        Rectangle {
            anchors.fill: parent
            anchors.margins: 3
            radius: Theme.radius
            color: "transparent"
            border.width: Theme.focusWidth
            border.color: Theme.focusRing
            visible: control.visualFocus
        }
    }
}
