import QtQuick
import QtQuick.Controls.Basic
import Velmora.Core
import Velmora.Session
import Velmora.Components

// The two-step sheet over the whole window while the service waits on the user: a dimmed backdrop
// and the open sheet, closed with Escape or "Not now". Nothing shows while no sheet is open.
Item {
    id: root
    objectName: "vl-twostep-prompt"
    required property TwoStepService service
    visible: root.service !== null && root.service.sheet !== null

    Rectangle {
        anchors.fill: parent
        color: "#000000"
        opacity: 0.45
        // Clicks stay on the sheet's side of the window.
        MouseArea { anchors.fill: parent; acceptedButtons: Qt.AllButtons; onWheel: (wheel) => wheel.accepted = true }
    }

    Rectangle {
        id: panel
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        height: Math.min(parent.height - Theme.padding * 2, content.implicitHeight + Theme.padding * 2)
        radius: Theme.radius * 2
        color: Theme.surface
        border.color: Theme.border
        Accessible.role: Accessible.Dialog
        Accessible.name: content.item && content.item.model ? content.item.model.title : ""

        Flickable {
            id: scroller
            anchors.fill: parent
            anchors.margins: Theme.padding
            contentHeight: content.implicitHeight
            clip: true
            Loader {
                id: content
                width: parent.width
                focus: true
                sourceComponent: {
                    if (!root.service || !root.service.sheet)
                        return null
                    return root.service.sheetKind === "verify" ? verify : setUp
                }
                onLoaded: Qt.callLater(() => { if (content.item) content.item.focusFirst() })
                Keys.onEscapePressed: (event) => {
                    if (content.item)
                        content.item.model.dismiss()
                    event.accepted = true
                }
            }
        }
        VlFocusInView {
            flickable: scroller
        }
    }

    Component {
        id: verify
        TwoStepVerifySheet { model: root.service.sheet }
    }
    Component {
        id: setUp
        TwoStepSetUpSheet { model: root.service.sheet }
    }
}
