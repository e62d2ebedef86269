import QtQuick
import Velmora.Components
import QtQuick.Controls.Basic
import QtQuick.Layouts

// A list row: title, optional subtitle, a leading icon or avatar, and on the trailing side a text,
// a badge, a chevron or any items placed inside the row. Interactive rows take keyboard focus,
// open on Enter or Space and are pressable by screen readers; the title is the accessible name and
// the subtitle its description. Texts are shown as plain text.
AbstractButton {
    id: row
    property string title: ""
    property string subtitle: ""
    property string leadingIcon: ""
    property color leadingIconColor: Theme.secondaryText
    property string avatarName: ""
    property bool showAvatar: false
    property string trailingText: ""
    property string badgeText: ""
    property string badgeAccessibleName: badgeText
    property bool badgeDot: false
    property bool showChevron: false
    property bool showSeparator: false
    property bool interactive: true
    property bool selected: false
    property color titleColor: Theme.text
    property int subtitleLines: 1
    default property alias trailingContent: trailing.data

    focusPolicy: interactive ? Qt.StrongFocus : Qt.NoFocus
    hoverEnabled: interactive
    enabled: true
    implicitHeight: Math.max(subtitle.length > 0 ? Theme.rowHeight : Theme.rowHeightCompact + 4,
                             layout.implicitHeight + 2 * Theme.spacingM)
    implicitWidth: 320
    padding: 0

    Accessible.role: interactive ? Accessible.Button : Accessible.ListItem
    Accessible.name: title
    Accessible.description: [subtitle, trailingText, badgeAccessibleName].filter(t => t.length > 0).join(", ")
    Accessible.onPressAction: if (interactive) row.clicked()
    Keys.onReturnPressed: if (interactive) row.clicked()
    Keys.onEnterPressed: if (interactive) row.clicked()

    background: Rectangle {
        color: row.selected ? Theme.accentSoft
             : row.interactive && row.down ? Theme.surfacePressed
             : row.interactive && (row.hovered || row.visualFocus) ? Theme.surfaceAlt : "transparent"
        Rectangle {
            // Inset so that it shows inside a card that clips its corners.
            anchors.fill: parent
            anchors.margins: Theme.focusWidth
            radius: Theme.radiusSmall
            color: "transparent"
            border.width: Theme.focusWidth
            border.color: Theme.focusRing
            visible: row.visualFocus
        }
        VlSeparator {
            visible: row.showSeparator
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            anchors.leftMargin: Theme.padding + (row.leadingIcon.length > 0 || row.showAvatar
                                                 ? (row.showAvatar ? Theme.avatarSize : Theme.iconSize) + Theme.spacingM : 0)
        }
    }

    contentItem: RowLayout {
        id: layout
        spacing: Theme.spacingM

        Item { Layout.preferredWidth: Theme.padding - Theme.spacingM; visible: true }
        VlAvatar {
            visible: row.showAvatar
            name: row.avatarName.length > 0 ? row.avatarName : row.title
            iconName: row.leadingIcon.length > 0 && row.showAvatar ? row.leadingIcon : ""
        }
        VlIcon {
            visible: row.leadingIcon.length > 0 && !row.showAvatar
            Layout.preferredWidth: Theme.iconSize
            Layout.preferredHeight: Theme.iconSize
            name: row.leadingIcon
            color: row.leadingIconColor
        }
        ColumnLayout {
            Layout.fillWidth: true
            spacing: 2
            Text {
                Layout.fillWidth: true
                text: row.title
                textFormat: Text.PlainText
                font.pixelSize: Theme.fontCallout
                font.weight: Font.Medium
                color: row.titleColor
                elide: Text.ElideRight
                maximumLineCount: 1
            }
            Text {
                Layout.fillWidth: true
                visible: row.subtitle.length > 0
                text: row.subtitle
                textFormat: Text.PlainText
                font.pixelSize: Theme.fontFootnote
                color: Theme.secondaryText
                elide: Text.ElideRight
                wrapMode: row.subtitleLines > 1 ? Text.Wrap : Text.NoWrap
                maximumLineCount: row.subtitleLines
            }
        }
        Text {
            visible: row.trailingText.length > 0
            text: row.trailingText
            textFormat: Text.PlainText
            font.pixelSize: Theme.fontFootnote
            color: Theme.secondaryText
        }
        VlBadge {
            text: row.badgeText
            dot: row.badgeDot
        }
        Row {
            id: trailing
            spacing: Theme.spacing
            visible: children.length > 0
        }
        VlIcon {
            visible: row.showChevron
            Layout.preferredWidth: Theme.iconSizeSmall
            Layout.preferredHeight: Theme.iconSizeSmall
            name: "chevron-right"
            color: Theme.tertiaryText
        }
        Item { Layout.preferredWidth: Theme.padding - Theme.spacingM }
    }
}
