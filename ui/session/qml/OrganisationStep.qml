import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Velmora.Core
import Velmora.Session
import Velmora.Components

// After sign-in, until the organisation and the user's extension are known: "Loading…", or the
// screens for no organisation, no extension and a phone that could not be loaded. Behaviour lives
// in OrganisationStepModel; this file lays out and binds.
Rectangle {
    id: root
    objectName: "vl-org-step"
    required property OrganisationStepModel model
    // The screen paints the theme's background itself: it is also shown alone, without the root.
    color: Theme.background

    readonly property bool loading: model.stage === OrganisationStepModel.Loading
    readonly property bool noOrganisation: model.stage === OrganisationStepModel.NoOrganisation
    readonly property bool canRetry: model.canRetry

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
                visible: !root.loading
                Layout.alignment: Qt.AlignHCenter
                source: "qrc:/Velmora/App/icons/velmora.svg"
                sourceSize: Qt.size(48, 48)
                Accessible.ignored: true
            }
            BusyIndicator {
                visible: root.loading
                running: root.loading
                Layout.alignment: Qt.AlignHCenter
                Accessible.ignored: true
            }
            VlLabel {
                objectName: "vl-org-title"
                Layout.fillWidth: true
                horizontalAlignment: Text.AlignHCenter
                text: root.model.title
                font.pixelSize: root.loading ? Theme.fontBody : Theme.fontTitle
                font.weight: root.loading ? Font.Normal : Font.DemiBold
                color: root.loading ? Theme.textMuted : Theme.text
                Accessible.role: Accessible.Heading
            }
            VlLabel {
                objectName: "vl-org-message"
                visible: text.length > 0
                Layout.fillWidth: true
                horizontalAlignment: Text.AlignHCenter
                color: Theme.textMuted
                text: root.model.message
            }
            VlButton {
                objectName: "vl-org-retry"
                visible: root.canRetry
                Layout.fillWidth: true
                primary: true
                text: root.model.retryText
                enabled: !root.model.checking
                onClicked: root.model.retry()
            }
            VlLabel {
                objectName: "vl-org-check-status"
                visible: root.canRetry && text.length > 0
                Layout.fillWidth: true
                horizontalAlignment: Text.AlignHCenter
                color: Theme.textMuted
                font.pixelSize: Theme.fontSmall
                text: root.model.checkStatus
            }

            // --- Other organisations ------------------------------------------------------------
            ColumnLayout {
                visible: root.canRetry && root.model.otherOrganisations.length > 0
                Layout.fillWidth: true
                Layout.topMargin: Theme.spacing
                spacing: Theme.spacing

                VlLabel {
                    Layout.fillWidth: true
                    color: Theme.textMuted
                    font.pixelSize: Theme.fontSmall
                    text: "Switch organization"
                    Accessible.role: Accessible.Heading
                }
                Repeater {
                    model: root.model.otherOrganisations
                    delegate: VlButton {
                        required property var modelData
                        objectName: "vl-org-switch-" + modelData.slug
                        Layout.fillWidth: true
                        text: modelData.name
                        enabled: !root.model.checking
                        onClicked: root.model.switchOrganisation(modelData.slug)
                    }
                }
            }

            VlLabel {
                objectName: "vl-org-signed-in-as"
                visible: root.canRetry
                Layout.fillWidth: true
                Layout.topMargin: Theme.spacing
                horizontalAlignment: Text.AlignHCenter
                color: Theme.textMuted
                font.pixelSize: Theme.fontSmall
                text: root.model.signedInAs
            }
            VlButton {
                objectName: "vl-org-sign-out"
                visible: !root.loading
                Layout.alignment: Qt.AlignHCenter
                text: root.noOrganisation ? "Log out" : "Sign out"
                onClicked: root.model.signOut()
            }
        }
    }
    VlFocusInView {
        flickable: scroller
    }
}
