import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Velmora.Core
import Velmora.Session
import Velmora.Components

// "Update required": covers the window while the installed version may not be used. Behaviour
// lives in UpdateRequiredScreenModel and, inside the desktop host, UpdateController (the button
// by phase, the download's progress, its error); this file lays out and binds.
Rectangle {
    id: root
    objectName: "vl-update-required"
    required property UpdateRequiredScreenModel model
    property UpdateController updates: null
    color: Theme.background

    // Nothing underneath takes clicks or the wheel while this covers it.
    MouseArea { anchors.fill: parent; acceptedButtons: Qt.AllButtons; onWheel: (wheel) => wheel.accepted = true }

    Flickable {
        id: scroller
        anchors.fill: parent
        contentHeight: column.implicitHeight + 2 * Theme.padding * 2
        clip: true

        ColumnLayout {
            id: column
            width: Math.min(root.width - 2 * Theme.padding, 360)
            x: (root.width - width) / 2
            y: Math.max(Theme.padding * 2, (root.height - implicitHeight) / 2)
            spacing: Theme.spacing * 1.5

            Image {
                Layout.alignment: Qt.AlignHCenter
                source: "qrc:/Velmora/App/icons/velmora.svg"
                sourceSize: Qt.size(48, 48)
                Accessible.ignored: true
            }
            VlLabel {
                Layout.fillWidth: true
                horizontalAlignment: Text.AlignHCenter
                text: root.model.title
                font.pixelSize: Theme.fontHeadline
                font.weight: Font.DemiBold
                Accessible.role: Accessible.Heading
            }
            VlLabel {
                objectName: "vl-update-message"
                Layout.fillWidth: true
                horizontalAlignment: Text.AlignHCenter
                color: Theme.textMuted
                text: root.model.message
            }
            VlBanner {
                objectName: "vl-update-error"
                Layout.fillWidth: true
                visible: root.updates !== null && root.updates.errorText.length > 0
                kind: "error"
                title: root.updates ? root.updates.errorTitle : ""
                message: root.updates ? root.updates.errorText : ""
            }
            VlButton {
                id: primary
                objectName: "vl-update-primary"
                Layout.fillWidth: true
                primary: true
                focus: true
                enabled: root.updates ? root.updates.primaryEnabled : true
                text: root.updates ? root.updates.primaryText : root.model.primaryText
                onClicked: root.updates ? root.updates.primaryAction() : root.model.primaryAction()
            }
            ProgressBar {
                objectName: "vl-update-progress"
                Layout.fillWidth: true
                visible: root.updates !== null && root.updates.downloading
                indeterminate: root.updates !== null && root.updates.percent < 0
                from: 0
                to: 100
                value: root.updates ? Math.max(0, root.updates.percent) : 0
                Accessible.name: "Update download"
            }
            RowLayout {
                Layout.fillWidth: true
                VlLinkButton {
                    text: root.model.downloadText
                    onClicked: root.model.openDownload()
                }
                Item { Layout.fillWidth: true }
                VlLinkButton {
                    visible: root.model.showWhatsNew
                    text: "What’s new"
                    onClicked: root.model.openWhatsNew()
                }
            }
            VlLabel {
                objectName: "vl-update-note"
                Layout.fillWidth: true
                Layout.topMargin: Theme.padding
                horizontalAlignment: Text.AlignHCenter
                color: Theme.textMuted
                font.pixelSize: Theme.fontSmall
                text: root.model.note
            }
        }
    }
    VlFocusInView {
        flickable: scroller
    }
}
