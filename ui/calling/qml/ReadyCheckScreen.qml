import QtQuick
import QtQuick.Layouts
import Velmora.Components
import Velmora.Calling

// "Ready for calls": what this computer needs to ring and connect a call, each with its state and
// a way to allow it.
VlPage {
    id: screen
    objectName: "vl-ready-check"
    required property ReadyCheckModel model

    title: model.title

    VlLabel {
        objectName: "vl-ready-intro"
        Layout.fillWidth: true
        text: screen.model.intro
        color: Theme.secondaryText
    }
    VlCard {
        Layout.fillWidth: true
        Repeater {
            model: screen.model.rows
            delegate: VlListRow {
                required property var modelData
                required property int index
                objectName: "vl-ready-" + modelData.key
                Layout.fillWidth: true
                interactive: false
                title: modelData.title
                subtitle: modelData.detail + "\n" + modelData.stateText
                subtitleLines: 3
                showSeparator: index < screen.model.rows.length - 1
                VlButton {
                    objectName: "vl-ready-allow-" + modelData.key
                    visible: modelData.canAllow
                    compact: true
                    text: "Allow"
                    Accessible.name: "Allow " + modelData.title
                    onClicked: screen.model.allow(modelData.key)
                }
            }
        }
    }
    RowLayout {
        Layout.fillWidth: true
        spacing: Theme.spacingM
        VlButton {
            objectName: "vl-ready-play"
            text: screen.model.playButtonText
            enabled: !screen.model.playing
            onClicked: screen.model.playTestSound()
        }
        VlLabel {
            objectName: "vl-ready-speaker-message"
            Layout.fillWidth: true
            visible: text !== ""
            text: screen.model.speakerMessage
            color: Theme.danger
        }
        VlButton {
            objectName: "vl-ready-done"
            primary: true
            text: "Done"
            onClicked: screen.model.done()
        }
    }
}
