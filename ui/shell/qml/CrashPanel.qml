import QtQuick
import QtQuick.Layouts
import Velmora.Components

// What stands in for a screen that failed: calls still work, go back or try again.
Item {
    id: root
    objectName: "vl-crash-panel"
    property bool canGoBack: true
    signal goBack()
    signal tryAgain()

    ColumnLayout {
        anchors.centerIn: parent
        width: Math.min(parent.width - 2 * Theme.padding, 340)
        spacing: Theme.spacing
        Accessible.role: Accessible.AlertMessage
        Accessible.name: title.text

        VlLabel {
            id: title
            objectName: "vl-crash-title"
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            text: "This screen hit a problem"
            font.pixelSize: Theme.fontTitle
            font.weight: Font.DemiBold
        }
        VlLabel {
            objectName: "vl-crash-message"
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            color: Theme.textMuted
            text: "Calls still work. Go back and try again."
        }
        RowLayout {
            Layout.alignment: Qt.AlignHCenter
            spacing: Theme.spacing
            VlButton {
                objectName: "vl-crash-back"
                visible: root.canGoBack
                text: "Go back"
                onClicked: root.goBack()
            }
            VlButton {
                objectName: "vl-crash-retry"
                primary: true
                text: "Try again"
                onClicked: root.tryAgain()
            }
        }
    }
}
