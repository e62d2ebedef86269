import QtQuick
import Velmora.Components
import QtQuick.Layouts

// A placeholder row while a list loads: grey bars where the avatar, title and subtitle will be.
// Hidden from assistive technology; the screen announces that it is loading.
Item {
    id: root
    property bool showAvatar: true
    property int index: 0
    implicitHeight: Theme.rowHeight + 8
    implicitWidth: 320
    Accessible.ignored: true

    RowLayout {
        anchors.fill: parent
        anchors.leftMargin: Theme.padding
        anchors.rightMargin: Theme.padding
        spacing: Theme.spacingM
        Rectangle {
            visible: root.showAvatar
            width: Theme.avatarSize
            height: Theme.avatarSize
            radius: Theme.avatarSize / 2
            color: Theme.surfaceAlt
        }
        ColumnLayout {
            Layout.fillWidth: true
            Layout.alignment: Qt.AlignVCenter
            spacing: 8
            Rectangle {
                Layout.alignment: Qt.AlignLeft
                Layout.preferredWidth: (root.width - 2 * Theme.padding - Theme.avatarSize) * (0.55 + 0.1 * (root.index % 3))
                height: 11
                radius: 5
                color: Theme.surfaceAlt
            }
            Rectangle {
                Layout.alignment: Qt.AlignLeft
                Layout.preferredWidth: (root.width - 2 * Theme.padding - Theme.avatarSize) * (0.35 + 0.08 * ((root.index + 1) % 3))
                height: 9
                radius: 4
                color: Theme.surfaceAlt
            }
        }
    }
}
