import QtQuick
import Velmora.Components
import QtQuick.Controls.Basic

// Text in the theme's colours. Text from the network is always shown as plain text.
Label {
    textFormat: Text.PlainText
    color: Theme.text
    font.pixelSize: Theme.fontBody
    wrapMode: Text.Wrap
}
