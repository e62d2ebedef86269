import QtQuick
import QtQuick.Layouts
import QtQuick.Controls.Basic
import Velmora.Components
import Velmora.Shell

// The tab bar: labels, badges ("9+", spoken "{badge} new") and More's dot.
Rectangle {
    id: root
    objectName: "vl-tab-bar"
    required property OrganisationShell shell
    implicitHeight: 56
    color: Theme.surface

    Rectangle {
        anchors.top: parent.top
        width: parent.width
        height: 1
        color: Theme.border
    }

    RowLayout {
        anchors.fill: parent
        anchors.topMargin: 1
        spacing: 0
        Repeater {
            model: root.shell.tabBar
            delegate: AbstractButton {
                id: tab
                required property string tabId
                required property string label
                required property string badge
                required property bool dot
                required property string accessibleName
                required property bool current
                objectName: "vl-tab-" + tabId
                Layout.fillWidth: true
                Layout.fillHeight: true
                focusPolicy: Qt.TabFocus
                checkable: false
                Accessible.role: Accessible.PageTab
                Accessible.name: accessibleName
                Accessible.selected: current
                Accessible.onPressAction: tab.clicked()
                // Enter as well as Space, as every other control here.
                Keys.onReturnPressed: tab.clicked()
                Keys.onEnterPressed: tab.clicked()
                onClicked: root.shell.navigation.selectTab(tabId)

                background: Rectangle {
                    color: "transparent"
                    border.width: tab.visualFocus ? 2 : 0
                    border.color: Theme.focus
                    radius: Theme.radius
                }
                contentItem: Item {
                    Rectangle {
                        anchors.top: parent.top
                        anchors.horizontalCenter: parent.horizontalCenter
                        width: 28
                        height: 3
                        radius: 2
                        color: Theme.accent
                        visible: tab.current
                    }
                    Text {
                        id: tabText
                        anchors.centerIn: parent
                        text: tab.label
                        textFormat: Text.PlainText
                        color: tab.current ? Theme.accent : Theme.textMuted
                        font.pixelSize: Theme.fontSmall + 1
                        font.weight: tab.current ? Font.DemiBold : Font.Normal
                        elide: Text.ElideRight
                        width: Math.min(implicitWidth, tab.width - 8)
                    }
                    Rectangle {
                        objectName: "vl-tab-badge"
                        visible: tab.badge !== ""
                        anchors.left: tabText.right
                        anchors.leftMargin: 3
                        anchors.bottom: tabText.top
                        anchors.bottomMargin: -6
                        height: 16
                        width: Math.max(16, badgeText.implicitWidth + 8)
                        radius: 8
                        color: Theme.danger
                        Text {
                            id: badgeText
                            anchors.centerIn: parent
                            text: tab.badge
                            color: "#ffffff"
                            font.pixelSize: 10
                            font.weight: Font.DemiBold
                        }
                    }
                    Rectangle {
                        visible: tab.dot && tab.badge === ""
                        anchors.left: tabText.right
                        anchors.leftMargin: 2
                        anchors.top: tabText.top
                        width: 8
                        height: 8
                        radius: 4
                        color: Theme.danger
                    }
                }
            }
        }
    }
}
