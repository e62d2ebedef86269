import QtQuick
import QtQuick.Layouts
import Velmora.Core
import Velmora.Session
import Velmora.Components

// Stands where the organisation shell goes until it is built: the chosen organisation and
// extension, the other organisations, who is signed in, and sign-out.
Rectangle {
    id: root
    objectName: "vl-org-ready"
    required property OrganisationStepModel model
    color: Theme.background

    ColumnLayout {
        anchors.centerIn: parent
        width: Math.min(parent.width - 2 * Theme.padding, 320)
        spacing: Theme.spacing

        VlLabel {
            objectName: "vl-org-name"
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            text: root.model.organisationName
            font.pixelSize: Theme.fontTitle
            font.weight: Font.DemiBold
            Accessible.role: Accessible.Heading
        }
        VlLabel {
            objectName: "vl-org-extension"
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            color: Theme.textMuted
            text: "Ext " + (root.model.extension.extensionNumber || "") + " · " + (root.model.extension.displayName || "")
        }
        Repeater {
            model: root.model.otherOrganisations
            delegate: VlButton {
                required property var modelData
                objectName: "vl-org-switch-" + modelData.slug
                Layout.fillWidth: true
                text: modelData.name
                onClicked: root.model.switchOrganisation(modelData.slug)
            }
        }
        VlLabel {
            Layout.fillWidth: true
            Layout.topMargin: Theme.spacing
            horizontalAlignment: Text.AlignHCenter
            color: Theme.textMuted
            font.pixelSize: Theme.fontSmall
            text: root.model.signedInAs
        }
        VlButton {
            objectName: "vl-org-sign-out"
            Layout.alignment: Qt.AlignHCenter
            text: "Sign out"
            onClicked: root.model.signOut()
        }
    }
}
