import QtQuick
import QtQuick.Layouts
import QtQuick.Controls.Basic
import Velmora.Components
import Velmora.Calling

// The phone's keypad: the number being typed, the twelve keys, the green call button and what
// stops it from calling. Keys of the computer keyboard type as the keys do; Enter places the call.
FocusScope {
    id: screen
    objectName: "vl-keypad"
    required property KeypadModel model
    focus: true

    // Keys typed while no text field has the focus, here or anywhere in the shell.
    function handleKey(event) {
        return !!screen.model && screen.model.handleKey(event.text, event.key, event.modifiers)
    }
    Keys.onPressed: event => {
        if (screen.handleKey(event))
            event.accepted = true
    }

    Rectangle {
        anchors.fill: parent
        color: Theme.background
    }

    ColumnLayout {
        anchors.centerIn: parent
        width: Math.min(parent.width - 2 * Theme.padding, 320)
        spacing: Theme.spacingM

        RowLayout {
            Layout.fillWidth: true
            Layout.preferredHeight: 48
            Item { Layout.preferredWidth: Theme.controlHeight }
            Text {
                objectName: "vl-keypad-number"
                Layout.fillWidth: true
                horizontalAlignment: Text.AlignHCenter
                elide: Text.ElideLeft
                textFormat: Text.PlainText
                text: screen.model.text === "" ? screen.model.placeholder : screen.model.displayText
                color: screen.model.text === "" ? Theme.tertiaryText : Theme.text
                font.pixelSize: Theme.fontDisplay
                Accessible.role: Accessible.StaticText
                Accessible.name: screen.model.text === "" ? screen.model.placeholder : screen.model.text
            }
            VlIconButton {
                objectName: "vl-keypad-backspace"
                Layout.preferredWidth: Theme.controlHeight
                label: "Delete"
                iconName: "backspace"
                iconColor: Theme.secondaryText
                opacity: screen.model.backspaceVisible ? 1 : 0
                enabled: screen.model.backspaceVisible
                onClicked: screen.model.backspace()
            }
        }

        // Who the number is, when a contact has exactly it.
        VlLabel {
            objectName: "vl-keypad-exact"
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            visible: text !== ""
            text: screen.model.exactSuggestion
            elide: Text.ElideRight
            color: Theme.secondaryText
        }

        // Others it may be: picking one puts its number in.
        Column {
            objectName: "vl-keypad-suggestions"
            Layout.fillWidth: true
            visible: screen.model.suggestions.length > 0
            Accessible.role: Accessible.List
            Accessible.name: "Suggestions"
            Repeater {
                model: screen.model.suggestions
                VlListRow {
                    required property var modelData
                    required property int index
                    objectName: "vl-keypad-suggestion-" + index
                    width: parent.width
                    showAvatar: true
                    title: modelData.name
                    subtitle: modelData.detail
                    Accessible.name: modelData.accessibleName
                    Accessible.description: ""
                    onClicked: screen.model.pickSuggestion(index)
                }
            }
        }

        KeypadGrid {
            objectName: "vl-keypad-grid"
            Layout.alignment: Qt.AlignHCenter
            onKeyPressed: key => screen.model.press(key)
        }

        Button {
            id: call
            objectName: "vl-keypad-call"
            Layout.alignment: Qt.AlignHCenter
            Layout.topMargin: Theme.spacing
            implicitWidth: 64
            implicitHeight: 64
            enabled: screen.model.canPlaceCall
            focusPolicy: Qt.StrongFocus
            Accessible.name: screen.model.callButtonName
            Accessible.onPressAction: call.clicked()
            Keys.onReturnPressed: call.clicked()
            Keys.onEnterPressed: call.clicked()
            ToolTip.visible: hovered
            ToolTip.text: screen.model.callButtonName
            hoverEnabled: true
            onClicked: screen.model.placeCall()
            contentItem: Item {
                VlIcon {
                    anchors.centerIn: parent
                    width: Theme.iconSize
                    height: Theme.iconSize
                    name: "phone"
                    color: "white"
                }
            }
            background: Rectangle {
                radius: width / 2
                color: Theme.success
                opacity: call.enabled ? (call.down ? 0.8 : 1) : 0.4
                VlFocusRing {
                    shown: call.visualFocus
                    shapeRadius: parent.radius
                }
            }
        }

        VlLabel {
            objectName: "vl-keypad-hint"
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            visible: text !== ""
            text: screen.model.hint
            color: Theme.secondaryText
            font.pixelSize: Theme.fontFootnote
            wrapMode: Text.Wrap
        }
    }
}
