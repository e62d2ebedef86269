import QtQuick
import QtQuick.Layouts
import Velmora.Components
import Velmora.Shell

// The shared panel for a screen whose data did not load. The texts come from the shell's rule
// (status, code, offline); a disabled module shows nothing at all.
Item {
    id: root
    objectName: "vl-load-error"
    required property OrganisationShell shell
    property int status: 0
    property string code: ""
    property string message: ""
    property string screenTitle: ""
    property string screenMessage: ""
    property bool canRetry: false
    signal retry()

    readonly property bool offline: !shell.networkOnline
    readonly property var texts: shell.loadError(status, code, message, offline, screenTitle, screenMessage)
    visible: texts.visible
    implicitHeight: column.implicitHeight + 2 * Theme.padding

    // It stands in for the screen's content.
    Rectangle {
        anchors.fill: parent
        color: Theme.background
    }

    ColumnLayout {
        id: column
        anchors.centerIn: parent
        width: Math.min(parent.width - 2 * Theme.padding, 340)
        spacing: Theme.spacing
        Accessible.role: Accessible.AlertMessage
        Accessible.name: root.texts.title

        VlLabel {
            objectName: "vl-load-error-title"
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            text: root.texts.title
            font.pixelSize: Theme.fontTitle
            font.weight: Font.DemiBold
        }
        VlLabel {
            objectName: "vl-load-error-message"
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            color: Theme.textMuted
            text: root.texts.message
        }
        VlButton {
            objectName: "vl-load-error-retry"
            Layout.alignment: Qt.AlignHCenter
            visible: root.canRetry
            text: "Try again"
            onClicked: root.retry()
        }
    }
}
