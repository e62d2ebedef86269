import QtQuick
import QtQuick.Controls.Basic
import Velmora.Components
import Velmora.Calling

// The twelve keys of a phone keypad, each with its letters, read to assistive technology as
// "2 ABC", "Star", "Pound". A key press is reported; what it does is the screen's.
Grid {
    id: grid
    signal keyPressed(string key)
    property int keySize: 64

    columns: 3
    rowSpacing: Theme.spacingM
    columnSpacing: Theme.spacingXl

    Repeater {
        model: KeypadKeys.keys
        delegate: Button {
            id: key
            required property int index
            required property string modelData
            objectName: "vl-key-" + (modelData === "*" ? "star" : modelData === "#" ? "pound" : modelData)
            width: grid.keySize
            height: grid.keySize
            focusPolicy: Qt.StrongFocus
            hoverEnabled: true
            Accessible.name: KeypadKeys.names[index]
            Accessible.onPressAction: key.clicked()
            Keys.onReturnPressed: key.clicked()
            Keys.onEnterPressed: key.clicked()
            onClicked: grid.keyPressed(modelData)

            contentItem: Column {
                spacing: 0
                Text {
                    anchors.horizontalCenter: parent.horizontalCenter
                    text: key.modelData
                    color: Theme.text
                    font.pixelSize: Theme.fontHeadline + 4
                    Accessible.ignored: true
                }
                Text {
                    anchors.horizontalCenter: parent.horizontalCenter
                    text: KeypadKeys.subLabels[key.index]
                    color: Theme.secondaryText
                    font.pixelSize: Theme.fontCaption - 2
                    font.letterSpacing: 1
                    height: Theme.fontCaption
                    Accessible.ignored: true
                }
            }
            background: Rectangle {
                radius: width / 2
                color: key.down ? Theme.surfacePressed : (key.hovered ? Theme.surfaceAlt : Theme.surface)
                border.color: Theme.border
                VlFocusRing {
                    shown: key.visualFocus
                    shapeRadius: parent.radius
                }
            }
        }
    }
}
