import QtQuick
import QtQuick.Layouts
import QtQuick.Controls.Basic
import Velmora.Components
import Velmora.Shell

// The More tab: the rows of the More menu in their sections, and where setup lives.
Item {
    id: root
    objectName: "vl-more"
    required property MoreMenuModel model

    ListView {
        id: list
        objectName: "vl-more-list"
        anchors.fill: parent
        clip: true
        model: root.model
        keyNavigationEnabled: true
        focus: true
        Accessible.role: Accessible.List
        Accessible.name: "More"
        header: Item { height: Theme.spacing; width: 1 }

        delegate: ColumnLayout {
            id: entry
            required property int index
            required property string rowId
            required property string section
            required property string title
            required property string subtitle
            required property string badge
            required property bool dot
            required property bool firstInSection
            width: ListView.view.width
            spacing: 0

            VlLabel {
                objectName: "vl-more-section"
                visible: entry.firstInSection && entry.section !== "" && entry.section !== "sign-out"
                Layout.fillWidth: true
                Layout.leftMargin: Theme.padding
                Layout.topMargin: entry.index === 0 ? 0 : Theme.padding
                Layout.bottomMargin: 4
                text: entry.section.toUpperCase()
                color: Theme.textMuted
                font.pixelSize: Theme.fontSmall
                font.weight: Font.DemiBold
                font.letterSpacing: 0.6
                Accessible.role: Accessible.Heading
            }
            Item {
                visible: entry.firstInSection && (entry.section === "" || entry.section === "sign-out") && entry.index > 0
                Layout.preferredHeight: Theme.padding
            }
            ItemDelegate {
                id: rowButton
                objectName: "vl-more-row-" + entry.rowId
                Layout.fillWidth: true
                Layout.leftMargin: Theme.spacing
                Layout.rightMargin: Theme.spacing
                focusPolicy: Qt.StrongFocus
                Accessible.role: Accessible.Button
                Accessible.name: entry.title + (entry.subtitle !== "" ? ", " + entry.subtitle : "")
                                 + (entry.badge !== "" ? ", " + entry.badge + " pending" : "")
                                 + (entry.dot ? ", Something new" : "")
                Accessible.onPressAction: rowButton.clicked()
                onClicked: root.model.activate(entry.rowId)
                Keys.onReturnPressed: clicked()
                Keys.onEnterPressed: clicked()
                padding: 12
                leftPadding: Theme.padding
                background: Rectangle {
                    radius: Theme.radius
                    color: rowButton.down ? Theme.surfaceAlt : Theme.surface
                    border.width: rowButton.visualFocus ? 2 : 1
                    border.color: rowButton.visualFocus ? Theme.focus : Theme.border
                }
                contentItem: RowLayout {
                    spacing: Theme.spacing
                    ColumnLayout {
                        Layout.fillWidth: true
                        spacing: 2
                        Text {
                            Layout.fillWidth: true
                            text: entry.title
                            textFormat: Text.PlainText
                            color: entry.rowId === "log-out" ? Theme.danger : Theme.text
                            font.pixelSize: Theme.fontBody
                            elide: Text.ElideRight
                        }
                        Text {
                            Layout.fillWidth: true
                            visible: entry.subtitle !== ""
                            text: entry.subtitle
                            textFormat: Text.PlainText
                            color: Theme.textMuted
                            font.pixelSize: Theme.fontSmall
                            elide: Text.ElideRight
                        }
                    }
                    Rectangle {
                        visible: entry.badge !== ""
                        implicitWidth: Math.max(20, badgeText.implicitWidth + 10)
                        implicitHeight: 20
                        radius: 10
                        color: Theme.accent
                        Text {
                            id: badgeText
                            anchors.centerIn: parent
                            text: entry.badge
                            color: Theme.accentText
                            font.pixelSize: 11
                        }
                    }
                    Rectangle {
                        visible: entry.dot
                        implicitWidth: 8
                        implicitHeight: 8
                        radius: 4
                        color: Theme.danger
                    }
                    Text {
                        text: "›"
                        color: Theme.textMuted
                        font.pixelSize: Theme.fontTitle
                    }
                }
            }
            Item { Layout.preferredHeight: 4 }
        }

        footer: VlLabel {
            objectName: "vl-more-note"
            width: list.width
            padding: Theme.padding
            horizontalAlignment: Text.AlignHCenter
            color: Theme.textMuted
            font.pixelSize: Theme.fontSmall
            text: root.model.noteText
        }
    }
    VlFocusInView {
        flickable: list
    }
}
