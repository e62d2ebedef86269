import QtQuick
import QtQuick.Layouts
import Velmora.Core
import Velmora.Components

// Stands where the organisation step goes until it is wired in: who is signed in, and sign-out.
Item {
    objectName: "vl-signed-in"
    ColumnLayout {
        anchors.centerIn: parent
        width: Math.min(parent.width - 2 * Theme.padding, 320)
        spacing: Theme.spacing
        VlLabel {
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            text: "Signed in as " + (Bootstrap.session ? Bootstrap.session.user.email || "" : "")
        }
        VlButton {
            Layout.alignment: Qt.AlignHCenter
            text: "Sign out"
            onClicked: Bootstrap.signOut()
        }
    }
}
