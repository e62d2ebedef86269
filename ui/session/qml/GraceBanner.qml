import QtQuick
import QtQuick.Layouts
import Velmora.Core
import Velmora.Session
import Velmora.Components

// The "two-factor" banner: by when the organisation requires two-step sign-in, with "Set up" and a
// close button. The shell places it in its banner stack; the model decides when it shows.
Rectangle {
    id: root
    objectName: "vl-banner-two-factor"
    required property GraceBannerModel model
    visible: root.model.visible
    implicitHeight: visible ? row.implicitHeight + Theme.spacing * 2 : 0
    color: Theme.surfaceAlt
    border.color: Theme.warning
    radius: Theme.radius
    Accessible.role: Accessible.AlertMessage
    Accessible.name: root.model.title

    RowLayout {
        id: row
        anchors.fill: parent
        anchors.margins: Theme.spacing
        spacing: Theme.spacing
        ColumnLayout {
            Layout.fillWidth: true
            spacing: 2
            VlLabel {
                objectName: "vl-banner-two-factor-title"
                Layout.fillWidth: true
                font.weight: Font.DemiBold
                text: root.model.title
            }
            VlLabel {
                Layout.fillWidth: true
                color: Theme.textMuted
                font.pixelSize: Theme.fontSmall
                text: root.model.detail
            }
        }
        VlButton {
            objectName: "vl-banner-two-factor-set-up"
            text: root.model.actionText
            onClicked: root.model.requestSetUp()
        }
        VlLinkButton {
            objectName: "vl-banner-two-factor-close"
            text: "✕"
            Accessible.name: "Close"
            onClicked: root.model.dismiss()
        }
    }
}
