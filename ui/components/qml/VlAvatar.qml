import QtQuick
import Velmora.Components

// A round avatar with up to two initials of a name, on a colour chosen from the name so the same
// person always looks the same. Decorative: the row that holds it names the person.
Rectangle {
    id: root
    property string name: ""
    property string iconName: ""
    property int size: Theme.avatarSize

    readonly property var hues: [0.58, 0.42, 0.08, 0.75, 0.95, 0.5, 0.13, 0.67]
    function hashOf(text) {
        let h = 0
        for (let i = 0; i < text.length; ++i)
            h = (h * 31 + text.charCodeAt(i)) % 65521
        return h
    }
    function initialsOf(text) {
        // Words that start with a letter or digit ("+1 555…" gives no initials).
        const words = text.trim().split(/\s+/).filter(w => w.length > 0
                                                          && (w[0].toUpperCase() !== w[0].toLowerCase() || /[0-9]/.test(w[0])))
        if (words.length === 0)
            return ""
        const first = Array.from(words[0])[0]
        const last = words.length > 1 ? Array.from(words[words.length - 1])[0] : ""
        return (first + last).toUpperCase()
    }
    readonly property string initials: initialsOf(name)

    implicitWidth: size
    implicitHeight: size
    radius: size / 2
    color: Qt.hsla(hues[hashOf(name) % hues.length], Theme.dark ? 0.35 : 0.55, Theme.dark ? 0.32 : 0.88, 1)
    Accessible.ignored: true

    Text {
        anchors.centerIn: parent
        visible: root.iconName.length === 0
        text: root.initials
        textFormat: Text.PlainText
        font.pixelSize: Math.round(root.size * 0.38)
        font.weight: Font.DemiBold
        color: Qt.hsla(root.hues[root.hashOf(root.name) % root.hues.length], 0.6, Theme.dark ? 0.85 : 0.3, 1)
    }
    VlIcon {
        anchors.centerIn: parent
        visible: root.iconName.length > 0 || root.initials.length === 0
        name: root.iconName.length > 0 ? root.iconName : "person"
        width: Math.round(root.size * 0.55)
        height: width
        color: Qt.hsla(root.hues[root.hashOf(root.name) % root.hues.length], 0.6, Theme.dark ? 0.85 : 0.3, 1)
    }
}
