import QtQuick
import QtQuick.Layouts
import QtQuick.Controls.Basic
import Velmora.Components
import Velmora.Shell

// The banners that show now, in their fixed order.
ColumnLayout {
    id: root
    objectName: "vl-banners"
    required property OrganisationShell shell
    spacing: 0

    Repeater {
        model: root.shell.banners
        delegate: Rectangle {
            id: banner
            required property string bannerId
            required property string title
            required property string message
            required property string actionText
            required property string tone
            required property bool closable
            objectName: "vl-banner-" + bannerId
            Layout.fillWidth: true
            implicitHeight: bannerRow.implicitHeight + Theme.spacing * 2
            color: tone === "danger" ? Qt.rgba(Theme.danger.r, Theme.danger.g, Theme.danger.b, 0.14)
                 : tone === "warning" ? Qt.rgba(Theme.warning.r, Theme.warning.g, Theme.warning.b, 0.16)
                 : Qt.rgba(Theme.accent.r, Theme.accent.g, Theme.accent.b, 0.12)
            Accessible.role: Accessible.AlertMessage
            Accessible.name: title + ". " + message

            Rectangle {
                anchors.left: parent.left
                width: 3
                height: parent.height
                color: banner.tone === "danger" ? Theme.danger : banner.tone === "warning" ? Theme.warning : Theme.accent
            }
            RowLayout {
                id: bannerRow
                anchors.fill: parent
                anchors.leftMargin: Theme.padding
                anchors.rightMargin: Theme.spacing
                spacing: Theme.spacing
                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: 0
                    VlLabel {
                        objectName: "vl-banner-title"
                        Layout.fillWidth: true
                        text: banner.title
                        font.weight: Font.DemiBold
                    }
                    VlLabel {
                        objectName: "vl-banner-message"
                        Layout.fillWidth: true
                        text: banner.message
                        color: Theme.textMuted
                        font.pixelSize: Theme.fontSmall
                    }
                }
                VlButton {
                    objectName: "vl-banner-action"
                    visible: banner.actionText !== ""
                    text: banner.actionText
                    onClicked: root.shell.banners.activate(banner.bannerId)
                }
                VlLinkButton {
                    objectName: "vl-banner-close"
                    visible: banner.closable
                    text: "✕"
                    Accessible.name: "Close"
                    onClicked: root.shell.banners.close(banner.bannerId)
                }
            }
        }
    }
}
