import QtQuick
import QtQuick.Layouts
import Velmora.Components
import Velmora.Settings

// "Appearance, sound & audio": the theme choice. Choosing applies at once and is remembered for
// this extension.
VlPage {
    id: screen
    objectName: "vl-appearance"
    required property AppearanceScreenModel model
    // What other features add below the appearance choice (sound, audio and devices).
    property var sections: []

    title: model.title

    VlSectionHeader {
        objectName: "vl-appearance-section"
        Layout.fillWidth: true
        indent: Theme.spacingXs
        text: screen.model.appearanceSection
    }
    VlCard {
        Layout.fillWidth: true
        Repeater {
            model: screen.model
            delegate: VlRadioRow {
                required property int index
                required property string value
                // The row's own title and subtitle take the roles of the same names.
                required title
                required subtitle
                required property string iconName
                required property bool selected
                objectName: "vl-appearance-" + value
                Layout.fillWidth: true
                leadingIcon: iconName
                checked: selected
                showSeparator: index < screen.model.rowCount() - 1
                onClicked: screen.model.choose(value)
            }
        }
    }

    Repeater {
        model: screen.sections
        delegate: Loader {
            required property QtObject modelData
            Layout.fillWidth: true
            Component.onCompleted: setSource(modelData.source, { model: modelData.model })
        }
    }
}
