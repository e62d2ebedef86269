import QtQuick
import QtQuick.Layouts
import Velmora.Components

// Stands where the sign-in screen goes until the session service is wired in.
Item {
    objectName: "vl-signin"
    ColumnLayout {
        anchors.centerIn: parent
        width: Math.min(parent.width - 2 * Theme.padding, 320)
        spacing: Theme.spacing
        Image {
            Layout.alignment: Qt.AlignHCenter
            source: "qrc:/Velmora/App/icons/velmora.svg"
            sourceSize: Qt.size(56, 56)
            Accessible.ignored: true
        }
        VlLabel {
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            text: "Sign in"
            font.pixelSize: Theme.fontHeadline
            font.weight: Font.DemiBold
        }
        VlLabel {
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            color: Theme.textMuted
            text: "Velmora"
        }
    }
}
