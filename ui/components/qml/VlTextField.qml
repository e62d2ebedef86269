import QtQuick
import Velmora.Components
import QtQuick.Controls.Basic
import QtQuick.Layouts

// A labelled text field. The label is visible above the field unless labelHidden; either way it is
// the field's accessible name.
ColumnLayout {
    id: root
    property alias text: field.text
    property alias placeholderText: field.placeholderText
    property alias echoMode: field.echoMode
    property alias inputMethodHints: field.inputMethodHints
    property alias maximumLength: field.maximumLength
    property alias field: field
    property string label
    property bool labelHidden: false
    property string fieldObjectName
    signal accepted()

    spacing: 4
    function focusField(selectAll) {
        field.forceActiveFocus()
        if (selectAll)
            field.selectAll()
    }

    Label {
        visible: !root.labelHidden
        text: root.label
        textFormat: Text.PlainText
        color: Theme.textMuted
        font.pixelSize: Theme.fontSmall
    }
    TextField {
        id: field
        objectName: root.fieldObjectName
        Layout.fillWidth: true
        enabled: root.enabled
        font.pixelSize: Theme.fontBody
        color: Theme.text
        placeholderTextColor: Theme.textMuted
        selectByMouse: true
        Accessible.name: root.label
        onAccepted: root.accepted()
        background: Rectangle {
            implicitHeight: 40
            radius: Theme.radius
            color: Theme.surface
            border.width: field.activeFocus ? 2 : 1
            border.color: field.activeFocus ? Theme.focus : Theme.border
        }
    }
}
