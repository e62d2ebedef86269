import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Velmora.Components

// Two or three segments of one screen ("Keypad" / "Recents", "People" / "Team"). segments is a list
// of objects {text, badge?, badgeDescription?}; the badge shows as given. The control does not move
// its own selection: bind currentIndex to the view model and act on activated(index).
Rectangle {
    id: root
    property var segments: []
    property int currentIndex: 0
    signal activated(int index)

    implicitHeight: 36
    implicitWidth: 280
    radius: Theme.radius
    color: Theme.surfaceAlt
    Accessible.role: Accessible.PageTabList

    RowLayout {
        anchors.fill: parent
        anchors.margins: 3
        spacing: 3
        Repeater {
            model: root.segments
            delegate: AbstractButton {
                id: segment
                required property var modelData
                required property int index
                readonly property bool current: index === root.currentIndex
                readonly property string badge: modelData.badge || ""
                readonly property string badgeDescription: modelData.badgeDescription || badge
                objectName: "vl-segment-" + index
                Layout.fillWidth: true
                Layout.fillHeight: true
                text: modelData.text
                focusPolicy: Qt.StrongFocus
                hoverEnabled: true
                Accessible.role: Accessible.PageTab
                Accessible.name: badgeDescription.length > 0 ? text + ", " + badgeDescription : text
                Accessible.selected: current
                Accessible.onPressAction: root.activated(index)
                Keys.onReturnPressed: root.activated(index)
                Keys.onEnterPressed: root.activated(index)
                onClicked: root.activated(index)

                contentItem: Item {
                    Row {
                        anchors.centerIn: parent
                        spacing: 6
                        Text {
                            anchors.verticalCenter: parent.verticalCenter
                            text: segment.text
                            textFormat: Text.PlainText
                            font.pixelSize: Theme.fontFootnote
                            font.weight: segment.current ? Font.DemiBold : Font.Medium
                            color: segment.current ? Theme.text : Theme.secondaryText
                        }
                        VlBadge {
                            anchors.verticalCenter: parent.verticalCenter
                            text: segment.badge
                        }
                    }
                }
                background: Rectangle {
                    radius: Theme.radiusSmall
                    color: segment.current ? Theme.surface : segment.hovered ? Theme.surfacePressed : "transparent"
                    border.width: segment.current && !Theme.dark ? 1 : 0
                    border.color: Theme.separator
                    VlFocusRing {
                        shown: segment.visualFocus
                        shapeRadius: Theme.radiusSmall
                    }
                }
            }
        }
    }
}
