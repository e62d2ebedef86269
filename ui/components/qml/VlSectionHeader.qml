import QtQuick
import Velmora.Components
import QtQuick.Layouts

// The title over a group of rows ("Work", "Your phone", …), announced as a heading.
Item {
    id: root
    property string text: ""
    property string detail: ""
    // Distance from the edges: a full-width list's padding by default, less over an inset card.
    property int indent: Theme.padding

    implicitHeight: title.implicitHeight + Theme.padding + Theme.spacing
    implicitWidth: title.implicitWidth + 2 * indent
    Accessible.role: Accessible.Heading
    Accessible.name: text

    RowLayout {
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        anchors.leftMargin: root.indent
        anchors.rightMargin: root.indent
        anchors.bottomMargin: Theme.spacing - 2
        Text {
            id: title
            Layout.fillWidth: true
            text: root.text
            textFormat: Text.PlainText
            font.pixelSize: Theme.fontFootnote
            font.weight: Font.DemiBold
            font.letterSpacing: 0.2
            color: Theme.secondaryText
            elide: Text.ElideRight
        }
        Text {
            visible: root.detail.length > 0
            text: root.detail
            textFormat: Text.PlainText
            font.pixelSize: Theme.fontCaption
            color: Theme.tertiaryText
        }
    }
}
