import QtQuick
import Velmora.Components
import QtQuick.Controls.Basic
import QtQuick.Layouts

// One choice of a single-choice list: title, optional subtitle, optional leading icon, a radio mark
// at the trailing side. The row does not check itself: bind checked to the view model's choice and
// act on clicked(), so the mark always shows what the model holds. A radio button to assistive
// technology; Space or Enter chooses it, and focus is visible.
AbstractButton {
    id: row
    property string title: text
    property string subtitle: ""
    property string leadingIcon: ""
    property bool showSeparator: false

    focusPolicy: Qt.StrongFocus
    hoverEnabled: true
    padding: 0
    implicitHeight: Math.max(subtitle.length > 0 ? Theme.rowHeight : Theme.rowHeightCompact + 4,
                             layout.implicitHeight + 2 * Theme.spacingM)
    implicitWidth: 320
    Accessible.role: Accessible.RadioButton
    Accessible.name: title
    Accessible.description: subtitle
    Accessible.checkable: true
    Accessible.checked: checked
    checkable: false
    Accessible.onPressAction: row.clicked()
    Accessible.onToggleAction: row.clicked()
    Keys.onReturnPressed: row.clicked()
    Keys.onEnterPressed: row.clicked()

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
            color: row.checked ? Theme.accent : Theme.secondaryText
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
                elide: Text.ElideRight
            }
        }
        Rectangle {
            width: 20
            height: 20
            radius: 10
            color: "transparent"
            border.width: row.checked ? 6 : 2
            border.color: row.checked ? Theme.accent : Theme.border
        }
        Item { Layout.preferredWidth: Theme.padding - Theme.spacingM }
    }
}
