import QtQuick
import Velmora.Components

// A count badge or a dot. The badge shows the text it is given (what a count reads as, "9+" and
// the like, is the caller's rule); an empty text shows nothing unless dot is set.
// accessibleName is what assistive technology hears for it.
Rectangle {
    id: root
    property string text: ""
    property bool dot: false
    property string kind: "danger" // "danger", "accent" or "neutral"
    property string accessibleName: text

    readonly property color fill: kind === "accent" ? Theme.accent : kind === "neutral" ? Theme.surfacePressed : Theme.danger
    readonly property color ink: kind === "accent" ? Theme.accentText : kind === "neutral" ? Theme.text : Theme.dangerText

    visible: dot || text.length > 0
    implicitHeight: dot ? 8 : 18
    implicitWidth: dot ? 8 : Math.max(implicitHeight, label.implicitWidth + 10)
    radius: implicitHeight / 2
    color: fill
    Accessible.role: Accessible.StaticText
    Accessible.name: accessibleName

    Text {
        id: label
        anchors.centerIn: parent
        visible: !root.dot
        text: root.text
        textFormat: Text.PlainText
        font.pixelSize: 11
        font.weight: Font.Bold
        color: root.ink
    }
}
