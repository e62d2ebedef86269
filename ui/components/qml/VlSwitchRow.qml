import QtQuick
import Velmora.Components
import QtQuick.Controls.Basic
import QtQuick.Layouts

// A setting that is on or off: title, optional subtitle, a switch at the trailing side. The whole
// row toggles; a switch to assistive technology, keyboard-operable with visible focus.
Switch {
    id: row
    property string title: text
    property string subtitle: ""
    property string leadingIcon: ""
    property bool showSeparator: false
    property int subtitleLines: 1

    focusPolicy: Qt.StrongFocus
    hoverEnabled: true
    padding: 0
    implicitHeight: Math.max(subtitle.length > 0 ? Theme.rowHeight : Theme.rowHeightCompact + 4,
                             layout.implicitHeight + 2 * Theme.spacingM)
    implicitWidth: 320
    Accessible.role: Accessible.CheckBox
    Accessible.name: title
    Accessible.description: subtitle
    Accessible.checkable: true
    Accessible.checked: checked
    Accessible.onPressAction: { row.toggle(); row.toggled() }
    Accessible.onToggleAction: { row.toggle(); row.toggled() }
    Keys.onReturnPressed: { row.toggle(); row.toggled() }
    Keys.onEnterPressed: { row.toggle(); row.toggled() }

    indicator: null
    background: Rectangle {
        color: row.down ? Theme.surfacePressed : (row.hovered || row.visualFocus) ? Theme.surfaceAlt : "transparent"
        Rectangle {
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
            anchors.leftMargin: Theme.padding + (row.leadingIcon.length > 0 ? Theme.iconSize + Theme.spacingM : 0)
        }
    }
    contentItem: RowLayout {
        id: layout
        spacing: Theme.spacingM
        Item { Layout.preferredWidth: Theme.padding - Theme.spacingM }
        VlIcon {
            visible: row.leadingIcon.length > 0
            Layout.preferredWidth: Theme.iconSize
            Layout.preferredHeight: Theme.iconSize
            name: row.leadingIcon
            color: Theme.secondaryText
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
                color: Theme.text
                elide: Text.ElideRight
            }
            Text {
                Layout.fillWidth: true
                visible: row.subtitle.length > 0
                text: row.subtitle
                textFormat: Text.PlainText
                font.pixelSize: Theme.fontFootnote
                color: Theme.secondaryText
                wrapMode: row.subtitleLines > 1 ? Text.Wrap : Text.NoWrap
                maximumLineCount: row.subtitleLines
                elide: Text.ElideRight
            }
        }
        Rectangle {
            width: 40
            height: 24
            radius: 12
            color: row.checked ? Theme.accent : Theme.surfacePressed
            border.width: row.checked ? 0 : 1
            border.color: Theme.border
            Rectangle {
                width: 18
                height: 18
                radius: 9
                y: 3
                x: row.checked ? parent.width - width - 3 : 3
                color: row.checked ? Theme.accentText : Theme.surface
                border.width: row.checked ? 0 : 1
                border.color: Theme.border
            }
        }
        Item { Layout.preferredWidth: Theme.padding - Theme.spacingM }
    }
}
