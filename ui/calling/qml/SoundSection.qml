import QtQuick
import QtQuick.Layouts
import QtQuick.Controls.Basic
import Velmora.Components
import Velmora.Calling

// "Sound": the tones' switch and the ring volume, stored for this extension and heard at once.
ColumnLayout {
    id: section
    objectName: "vl-sound-section"
    required property SoundSettingsModel model
    spacing: Theme.spacing

    VlSectionHeader {
        Layout.fillWidth: true
        indent: Theme.spacingXs
        text: "Sound"
    }
    VlCard {
        Layout.fillWidth: true
        VlSwitchRow {
            objectName: "vl-sound-tones"
            Layout.fillWidth: true
            title: "Ringtone & tones"
            subtitle: section.model.tonesSubtitle
            checked: section.model.tonesEnabled
            showSeparator: true
            onToggled: section.model.tonesEnabled = checked
        }
        RowLayout {
            Layout.fillWidth: true
            Layout.margins: Theme.spacingM
            spacing: Theme.spacingM
            VlLabel {
                text: "Ring volume"
                wrapMode: Text.NoWrap
            }
            Slider {
                id: volume
                objectName: "vl-sound-volume"
                Layout.fillWidth: true
                from: 0
                to: 100
                stepSize: 5
                snapMode: Slider.SnapAlways
                value: section.model.ringVolume
                focusPolicy: Qt.StrongFocus
                Accessible.name: "Ring volume"
                Accessible.description: section.model.ringVolumeText
                onMoved: section.model.ringVolume = Math.round(value)
            }
            VlLabel {
                objectName: "vl-sound-volume-text"
                Layout.preferredWidth: 44
                horizontalAlignment: Text.AlignRight
                text: section.model.ringVolumeText
                color: Theme.secondaryText
                wrapMode: Text.NoWrap
            }
        }
    }
}
