import QtQuick
import Velmora.Components
import QtQuick.Controls.Basic
import QtQuick.Templates as T
import QtQuick.Layouts

// A modal sheet over the window: "bottom" slides up from the bottom edge (the phone layer's
// sheets), "center" is a dialog in the middle. It has a title, any content, and a row of actions
// at the bottom (the main one last). Escape or a click on the dimmed backdrop closes it; focus moves into it when it
// opens and back when it closes.
Popup {
    id: sheet
    property string title: ""
    property string placement: "bottom"
    property bool showClose: true
    default property alias content: body.data
    property alias actions: actionRow.data

    parent: T.Overlay.overlay
    modal: true
    focus: true
    dim: true
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
    padding: 0

    readonly property real maxWidth: placement === "center" ? 380 : 640
    width: parent ? Math.min(parent.width - (placement === "center" ? 2 * Theme.spacingXl : 0), maxWidth) : 360
    height: Math.min(implicitHeight, parent ? parent.height - Theme.spacingXxl * (placement === "center" ? 2 : 1) : 600)
    x: parent ? (parent.width - width) / 2 : 0
    y: parent ? (placement === "center" ? (parent.height - height) / 2 : parent.height - height) : 0

    T.Overlay.modal: Rectangle {
        color: Theme.scrim
    }

    enter: Transition {
        NumberAnimation {
            property: sheet.placement === "center" ? "scale" : "y"
            from: sheet.placement === "center" ? 0.96 : (sheet.parent ? sheet.parent.height : 0)
            to: sheet.placement === "center" ? 1 : (sheet.parent ? sheet.parent.height - sheet.height : 0)
            duration: Theme.animationNormal
            easing.type: Easing.OutCubic
        }
        NumberAnimation { property: "opacity"; from: 0; to: 1; duration: Theme.animationFast }
    }
    exit: Transition {
        NumberAnimation { property: "opacity"; from: 1; to: 0; duration: Theme.animationFast }
    }

    background: Rectangle {
        color: Theme.surface
        radius: Theme.radiusSheet
        border.width: Theme.dark ? 1 : 0
        border.color: Theme.separator
        // A bottom sheet has square bottom corners.
        Rectangle {
            visible: sheet.placement === "bottom"
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            height: Theme.radiusSheet
            color: Theme.surface
        }
    }

    contentItem: ColumnLayout {
        spacing: 0
        Accessible.role: Accessible.Dialog
        Accessible.name: sheet.title
        Rectangle {
            visible: sheet.placement === "bottom"
            Layout.alignment: Qt.AlignHCenter
            Layout.topMargin: Theme.spacing
            width: 36
            height: 4
            radius: 2
            color: Theme.border
        }
        RowLayout {
            Layout.fillWidth: true
            Layout.leftMargin: Theme.padding + 4
            Layout.rightMargin: Theme.spacing
            Layout.topMargin: sheet.placement === "bottom" ? Theme.spacingXs : Theme.spacingM
            visible: sheet.title.length > 0 || sheet.showClose
            Text {
                objectName: "vl-sheet-title"
                Layout.fillWidth: true
                text: sheet.title
                textFormat: Text.PlainText
                font.pixelSize: Theme.fontTitle
                font.weight: Font.DemiBold
                color: Theme.text
                elide: Text.ElideRight
                Accessible.role: Accessible.Heading
                Accessible.name: text
            }
            VlIconButton {
                objectName: "vl-sheet-close"
                visible: sheet.showClose
                label: "Close"
                iconName: "close"
                iconColor: Theme.secondaryText
                size: 36
                onClicked: sheet.close()
            }
        }
        Flickable {
            id: flick
            Layout.fillWidth: true
            Layout.fillHeight: true
            Layout.preferredHeight: body.implicitHeight
            contentHeight: body.implicitHeight
            clip: true
            boundsBehavior: Flickable.StopAtBounds
            implicitHeight: body.implicitHeight
            ColumnLayout {
                id: body
                width: flick.width
                spacing: Theme.spacing
            }
        }
        VlFocusInView {
            flickable: flick
        }
        // Actions sit at the trailing end, in the order given (the main one last).
        RowLayout {
            id: actionRow
            Layout.fillWidth: true
            Layout.margins: Theme.padding
            Layout.topMargin: Theme.spacingM
            visible: children.length > 1
            spacing: Theme.spacing
            Item { Layout.fillWidth: true }
        }
        Item {
            visible: !actionRow.visible
            Layout.preferredHeight: Theme.padding
        }
    }
}
