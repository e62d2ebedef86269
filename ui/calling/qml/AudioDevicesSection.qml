import QtQuick
import QtQuick.Layouts
import QtQuick.Controls.Basic
import Velmora.Components
import Velmora.Calling

// "Audio & devices": the microphone and speaker the calls use, the microphone test with its level
// meter and the speaker check.
ColumnLayout {
    id: section
    objectName: "vl-audio-section"
    required property AudioDevicesSectionModel model
    spacing: Theme.spacing

    VlSectionHeader {
        Layout.fillWidth: true
        indent: Theme.spacingXs
        text: "Audio & devices"
    }
    VlCard {
        Layout.fillWidth: true
        ColumnLayout {
            Layout.fillWidth: true
            Layout.margins: Theme.spacingM
            spacing: Theme.spacing
            VlLabel {
                text: "Microphone"
                font.weight: Font.DemiBold
            }
            ComboBox {
                id: microphone
                objectName: "vl-audio-microphone"
                Layout.fillWidth: true
                model: section.model.microphones
                currentIndex: section.model.microphoneIndex
                Accessible.name: "Microphone"
                onActivated: index => section.model.chooseMicrophone(index)
            }
            RowLayout {
                Layout.fillWidth: true
                spacing: Theme.spacingM
                Row {
                    objectName: "vl-audio-meter"
                    Layout.fillWidth: true
                    spacing: 3
                    Accessible.role: Accessible.Indicator
                    Accessible.name: "Microphone input level"
                    Repeater {
                        model: section.model.bars
                        delegate: Rectangle {
                            required property string modelData
                            width: 10
                            height: 18
                            radius: 2
                            color: modelData === "red" ? Theme.danger : modelData === "amber" ? Theme.warning : modelData === "green" ? Theme.success : Theme.separator
                        }
                    }
                }
                VlButton {
                    objectName: "vl-audio-test"
                    compact: true
                    text: section.model.testButtonText
                    // A toggle to assistive technology: on while the microphone is being tested.
                    Accessible.name: "Test microphone"
                    Accessible.checkable: true
                    Accessible.checked: section.model.testing
                    onClicked: section.model.toggleTest()
                }
            }
            VlLabel {
                objectName: "vl-audio-microphone-message"
                Layout.fillWidth: true
                text: section.model.microphoneMessage
                color: Theme.secondaryText
                font.pixelSize: Theme.fontFootnote
            }
        }
        VlSeparator {
            Layout.fillWidth: true
        }
        ColumnLayout {
            Layout.fillWidth: true
            Layout.margins: Theme.spacingM
            spacing: Theme.spacing
            VlLabel {
                text: "Speaker"
                font.weight: Font.DemiBold
            }
            RowLayout {
                Layout.fillWidth: true
                spacing: Theme.spacingM
                ComboBox {
                    objectName: "vl-audio-speaker"
                    Layout.fillWidth: true
                    model: section.model.speakers
                    currentIndex: section.model.speakerIndex
                    Accessible.name: "Speaker"
                    onActivated: index => section.model.chooseSpeaker(index)
                }
                VlButton {
                    objectName: "vl-audio-play"
                    compact: true
                    text: section.model.playButtonText
                    enabled: !section.model.playing
                    onClicked: section.model.playTestSound()
                }
            }
            VlLabel {
                objectName: "vl-audio-speaker-message"
                Layout.fillWidth: true
                visible: text !== ""
                text: section.model.speakerMessage
                color: Theme.danger
                font.pixelSize: Theme.fontFootnote
            }
        }
    }
}
