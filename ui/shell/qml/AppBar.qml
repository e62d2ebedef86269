import QtQuick
import QtQuick.Layouts
import QtQuick.Controls.Basic
import Velmora.Components
import Velmora.Shell

// Who is signed in, in which organisation, and the status chip a feature puts at its end.
Rectangle {
    id: root
    objectName: "vl-app-bar"
    required property OrganisationShell shell
    implicitHeight: row.implicitHeight + Theme.spacing * 2
    color: Theme.surface

    Rectangle {
        anchors.bottom: parent.bottom
        width: parent.width
        height: 1
        color: Theme.border
    }

    RowLayout {
        id: row
        anchors.fill: parent
        anchors.leftMargin: Theme.padding
        anchors.rightMargin: Theme.padding
        spacing: Theme.spacing

        Rectangle {
            Layout.preferredWidth: 32
            Layout.preferredHeight: 32
            radius: 16
            color: Theme.accent
            Text {
                anchors.centerIn: parent
                text: root.shell.orgName.charAt(0).toUpperCase()
                color: Theme.accentText
                font.pixelSize: Theme.fontBody
                font.weight: Font.DemiBold
            }
        }
        ColumnLayout {
            Layout.fillWidth: true
            spacing: 0
            VlLabel {
                objectName: "vl-app-bar-org"
                Layout.fillWidth: true
                text: root.shell.orgName
                font.weight: Font.DemiBold
                elide: Text.ElideRight
                wrapMode: Text.NoWrap
            }
            VlLabel {
                objectName: "vl-app-bar-user"
                Layout.fillWidth: true
                text: root.shell.signedInAs
                color: Theme.textMuted
                font.pixelSize: Theme.fontSmall
                elide: Text.ElideRight
                wrapMode: Text.NoWrap
            }
        }
        Button {
            id: presence
            objectName: "vl-app-bar-presence"
            visible: root.shell.statusText !== ""
            Accessible.name: "Status: " + root.shell.statusText
            Accessible.onPressAction: presence.clicked()
            onClicked: root.shell.pressStatus()
            padding: 6
            leftPadding: 10
            rightPadding: 10
            contentItem: RowLayout {
                spacing: 6
                Rectangle {
                    Layout.preferredWidth: 8
                    Layout.preferredHeight: 8
                    radius: 4
                    color: root.shell.statusTone === "success" ? Theme.success
                         : root.shell.statusTone === "warning" ? Theme.warning : Theme.textMuted
                }
                Text {
                    text: root.shell.statusText
                    textFormat: Text.PlainText
                    color: Theme.text
                    font.pixelSize: Theme.fontSmall
                }
            }
            background: Rectangle {
                radius: height / 2
                color: Theme.surfaceAlt
                border.width: presence.visualFocus ? 2 : 1
                border.color: presence.visualFocus ? Theme.focus : Theme.border
            }
        }
    }
}
