import QtQuick
import QtQuick.Layouts
import QtQuick.Controls.Basic
import Velmora.Components
import Velmora.Calling

// The call screen over the tabs: the incoming-call screen while the shown line rings, the
// in-call screen while a call is up, and the bar of the other line. It takes the keyboard when it
// appears; Alt+Space, Alt+H and Alt+T work anywhere in the window, Space, H and T while the call
// screen itself has the focus.
FocusScope {
    id: surface
    objectName: "vl-call-surface"
    required property CallSurfaceModel model
    anchors.fill: parent
    visible: model.shown

    function inTextField() {
        const item = Window.window ? Window.window.activeFocusItem : null
        return !!item && (item instanceof TextInput || item instanceof TextEdit)
    }
    function shortcut(key, modifiers) {
        return surface.model.handleShortcut(key, modifiers, surface.inTextField(), surface.activeFocus)
    }

    onVisibleChanged: if (visible) surface.forceActiveFocus(Qt.OtherFocusReason)
    Component.onCompleted: if (visible) surface.forceActiveFocus(Qt.OtherFocusReason)
    Keys.onPressed: event => {
        if (!(event.modifiers & Qt.AltModifier) && surface.shortcut(event.key, event.modifiers))
            event.accepted = true
    }
    Shortcut {
        sequences: ["Alt+Space"]
        enabled: surface.visible && !surface.model.incoming
        onActivated: surface.shortcut(Qt.Key_Space, Qt.AltModifier)
    }
    Shortcut {
        sequences: ["Alt+H"]
        enabled: surface.visible && !surface.model.incoming
        onActivated: surface.shortcut(Qt.Key_H, Qt.AltModifier)
    }
    Shortcut {
        sequences: ["Alt+T"]
        enabled: surface.visible && !surface.model.incoming
        onActivated: surface.shortcut(Qt.Key_T, Qt.AltModifier)
    }

    // Nothing under the call screen takes a click.
    Rectangle {
        anchors.fill: parent
        color: Theme.background
        MouseArea {
            anchors.fill: parent
            acceptedButtons: Qt.AllButtons
            onWheel: wheel => wheel.accepted = true
        }
    }

    // A round action of the call screen with its label under it.
    component RoundAction: Column {
        id: roundAction
        required property var action
        property string iconName: ""
        spacing: Theme.spacingXs
        Button {
            id: press
            objectName: "vl-call-action-" + roundAction.action.id
            anchors.horizontalCenter: parent.horizontalCenter
            implicitWidth: 56
            implicitHeight: 56
            enabled: !roundAction.action.disabled
            checkable: false
            focusPolicy: Qt.StrongFocus
            hoverEnabled: true
            Accessible.name: roundAction.action.label
            Accessible.role: Accessible.Button
            Accessible.checkable: roundAction.action.id === "mute"
            Accessible.checked: roundAction.action.active
            Accessible.onPressAction: press.clicked()
            Keys.onReturnPressed: press.clicked()
            Keys.onEnterPressed: press.clicked()
            onClicked: surface.model.trigger(roundAction.action.id)
            contentItem: Item {
                VlIcon {
                    anchors.centerIn: parent
                    width: Theme.iconSizeLarge
                    height: Theme.iconSizeLarge
                    name: roundAction.iconName
                    color: roundAction.action.active ? Theme.accentText : Theme.text
                }
            }
            background: Rectangle {
                radius: width / 2
                color: roundAction.action.active ? Theme.accent : (press.down ? Theme.surfacePressed : Theme.surfaceAlt)
                opacity: press.enabled ? 1 : 0.4
                VlFocusRing {
                    shown: press.visualFocus
                    shapeRadius: parent.radius
                }
            }
        }
        Text {
            anchors.horizontalCenter: parent.horizontalCenter
            text: roundAction.action.label
            color: Theme.secondaryText
            font.pixelSize: Theme.fontCaption
            Accessible.ignored: true
        }
    }

    // ---- the incoming-call screen ----
    ColumnLayout {
        objectName: "vl-incoming"
        visible: surface.model.incoming
        anchors.fill: parent
        anchors.margins: Theme.padding
        spacing: Theme.spacingM

        Item { Layout.fillHeight: true }
        VlLabel {
            objectName: "vl-incoming-heading"
            Layout.alignment: Qt.AlignHCenter
            text: surface.model.incomingHeading
            color: Theme.secondaryText
            font.pixelSize: Theme.fontCallout
            Accessible.role: Accessible.Heading
        }
        VlAvatar {
            Layout.alignment: Qt.AlignHCenter
            size: 88
            name: surface.model.initials === "" ? "" : surface.model.name
            iconName: surface.model.initials === "" ? "person" : ""
        }
        VlLabel {
            objectName: "vl-incoming-name"
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            text: surface.model.name
            font.pixelSize: Theme.fontDisplay
            font.weight: Font.DemiBold
        }
        VlLabel {
            objectName: "vl-incoming-detail"
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            visible: text !== ""
            text: surface.model.detail
            color: Theme.secondaryText
        }
        VlLabel {
            objectName: "vl-incoming-company"
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            visible: text !== ""
            text: surface.model.company
            color: Theme.secondaryText
        }
        Flow {
            Layout.alignment: Qt.AlignHCenter
            spacing: Theme.spacing
            Repeater {
                model: surface.model.chips
                delegate: VlChip {
                    required property string modelData
                    text: modelData
                }
            }
        }
        VlLabel {
            objectName: "vl-incoming-meta"
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            visible: text !== ""
            text: surface.model.ringMetaLine
            color: Theme.tertiaryText
            font.pixelSize: Theme.fontFootnote
        }
        Item { Layout.fillHeight: true }
        RowLayout {
            Layout.alignment: Qt.AlignHCenter
            spacing: Theme.spacingM
            VlButton {
                objectName: "vl-incoming-voicemail"
                visible: surface.model.canSendToVoicemail
                text: "Send to voicemail"
                iconName: "voicemail"
                ToolTip.visible: hovered
                ToolTip.text: "Decline and send the caller to voicemail"
                onClicked: surface.model.sendToVoicemail()
            }
            VlButton {
                objectName: "vl-incoming-decline"
                kind: "destructive"
                text: "Decline"
                iconName: "phone-hangup"
                Accessible.name: "Decline call"
                onClicked: surface.model.decline()
            }
            VlButton {
                id: answerButton
                objectName: "vl-incoming-answer"
                kind: "primary"
                text: "Answer"
                iconName: "phone"
                Accessible.name: "Answer call"
                onClicked: surface.model.answer()
            }
        }
        Item { Layout.preferredHeight: Theme.padding }
    }

    // ---- the in-call screen ----
    ColumnLayout {
        objectName: "vl-in-call"
        visible: !surface.model.incoming
        anchors.fill: parent
        anchors.margins: Theme.padding
        spacing: Theme.spacingM

        // Who and what, scrolling when the open panel needs the room; the actions stay below.
        Flickable {
            id: top
            Layout.fillWidth: true
            Layout.fillHeight: true
            contentWidth: width
            contentHeight: topColumn.implicitHeight
            clip: true
            boundsBehavior: Flickable.StopAtBounds
            ColumnLayout {
        id: topColumn
        width: top.width
        spacing: Theme.spacingM

        RowLayout {
            Layout.alignment: Qt.AlignHCenter
            spacing: Theme.spacing
            VlChip {
                objectName: "vl-call-status"
                text: surface.model.statusLabel
                kind: {
                    switch (surface.model.statusTone) {
                    case "live": case "conference": return "success"
                    case "held": return "warning"
                    case "consult": return "accent"
                    case "alert": return "danger"
                    default: return "neutral"
                    }
                }
            }
            VlChip {
                objectName: "vl-call-poor"
                visible: surface.model.poorConnection
                text: "Poor connection"
                kind: "warning"
            }
            VlChip {
                objectName: "vl-call-rec"
                visible: surface.model.recording
                text: "REC"
                kind: "danger"
                Accessible.name: "This call is being recorded"
                ToolTip.visible: hovered
                ToolTip.text: "This call is being recorded"
            }
        }
        VlLabel {
            objectName: "vl-call-meta"
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            visible: text !== ""
            text: surface.model.metaText
            color: Theme.tertiaryText
            font.pixelSize: Theme.fontFootnote
        }
        VlAvatar {
            Layout.alignment: Qt.AlignHCenter
            visible: surface.model.panel === ""
            size: 72
            name: surface.model.initials === "" ? "" : surface.model.name
            iconName: surface.model.initials === "" ? "person" : ""
        }
        VlLabel {
            objectName: "vl-call-name"
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            text: surface.model.name
            font.pixelSize: Theme.fontHeadline
            font.weight: Font.DemiBold
        }
        VlLabel {
            objectName: "vl-call-detail"
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            visible: text !== ""
            text: surface.model.detail
            color: Theme.secondaryText
        }
        VlLabel {
            objectName: "vl-call-party-state"
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            text: surface.model.partyState
            color: Theme.secondaryText
        }
        VlLabel {
            objectName: "vl-call-quality"
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            visible: text !== ""
            text: surface.model.qualityText
            color: Theme.tertiaryText
            font.pixelSize: Theme.fontFootnote
        }
        VlLabel {
            objectName: "vl-call-transferred-from"
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            visible: text !== ""
            text: surface.model.transferredFrom
            color: Theme.secondaryText
            font.pixelSize: Theme.fontFootnote
        }

        // The middle: the audio-health notice, hold note, banner, the open panel.
        RowLayout {
            objectName: "vl-call-reconnecting"
            Layout.alignment: Qt.AlignHCenter
            visible: surface.model.audioNotice === "reconnecting"
            spacing: Theme.spacing
            VlBusyIndicator {
                running: parent.visible
                label: surface.model.audioNoticeTitle
                implicitWidth: 20
                implicitHeight: 20
            }
            VlLabel {
                text: surface.model.audioNoticeTitle
                color: Theme.warning
            }
        }
        VlBanner {
            objectName: "vl-call-audio-lost"
            Layout.fillWidth: true
            visible: surface.model.audioNotice === "lost"
            kind: "error"
            title: surface.model.audioNoticeTitle
            message: surface.model.audioNoticeDetail
            actionText: surface.model.audioNoticeAction
            onAction: surface.model.runAudioNoticeAction()
        }
        VlLabel {
            objectName: "vl-call-hold-note"
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            visible: text !== ""
            text: surface.model.holdNote
            color: Theme.warning
        }
        VlBanner {
            objectName: "vl-call-banner"
            Layout.fillWidth: true
            visible: surface.model.bannerText !== ""
            kind: surface.model.bannerTone === "warn" ? "warning" : surface.model.bannerTone
            title: surface.model.bannerText
        }
        ColumnLayout {
            objectName: "vl-call-panel-keypad"
            Layout.alignment: Qt.AlignHCenter
            visible: surface.model.panel === "keypad"
            spacing: Theme.spacing
            VlLabel {
                objectName: "vl-call-panel-keys"
                Layout.fillWidth: true
                horizontalAlignment: Text.AlignHCenter
                text: surface.model.panelKeys
                font.pixelSize: Theme.fontTitle2
                Accessible.name: "Keys sent: " + surface.model.panelKeys
            }
            KeypadGrid {
                Layout.alignment: Qt.AlignHCenter
                keySize: 52
                rowSpacing: Theme.spacing
                onKeyPressed: key => surface.model.pressKey(key)
            }
        }
        ColumnLayout {
            objectName: "vl-call-panel-audio"
            Layout.fillWidth: true
            visible: surface.model.panel === "audio"
            spacing: Theme.spacingXs
            VlSectionHeader {
                Layout.fillWidth: true
                text: surface.model.outputsTitle
            }
            VlCard {
                Layout.fillWidth: true
                visible: surface.model.outputs.length > 0
                Repeater {
                    model: surface.model.outputs
                    delegate: VlListRow {
                        required property var modelData
                        required property int index
                        objectName: "vl-call-output-" + index
                        Layout.fillWidth: true
                        title: modelData.name
                        trailingText: modelData.selected ? "On" : ""
                        selected: modelData.selected
                        showSeparator: index < surface.model.outputs.length - 1
                        onClicked: surface.model.chooseOutput(modelData.id)
                    }
                }
            }
            VlLabel {
                objectName: "vl-call-outputs-empty"
                Layout.fillWidth: true
                visible: surface.model.outputs.length === 0
                horizontalAlignment: Text.AlignHCenter
                text: surface.model.outputsEmptyText
                color: Theme.secondaryText
            }
        }
            }
        }
        VlFocusInView {
            flickable: top
        }

        // Wide actions, the first one highlighted.
        Column {
            Layout.fillWidth: true
            visible: surface.model.primaryActions.length > 0
            spacing: Theme.spacing
            Repeater {
            model: surface.model.primaryActions
            delegate: VlButton {
                required property var modelData
                required property int index
                objectName: "vl-call-action-" + modelData.id
                width: parent.width
                kind: index === 0 ? "primary" : "secondary"
                enabled: !modelData.disabled
                text: modelData.hint === "" ? modelData.label : modelData.label + "\n" + modelData.hint
                Accessible.name: modelData.label
                onClicked: surface.model.trigger(modelData.id)
            }
            }
        }
        Grid {
            Layout.alignment: Qt.AlignHCenter
            columns: surface.model.secondaryColumns
            columnSpacing: Theme.spacingXl
            rowSpacing: Theme.spacingM
            Repeater {
                model: surface.model.secondaryActions
                delegate: RoundAction {
                    required property var modelData
                    action: modelData
                    iconName: modelData.id === "mute" ? "mic" : modelData.id === "keypad" ? "keypad" : modelData.id === "audio" ? "speaker" : "more"
                }
            }
        }
        Button {
            id: endButton
            objectName: "vl-call-end"
            Layout.alignment: Qt.AlignHCenter
            implicitWidth: 64
            implicitHeight: 64
            enabled: !surface.model.endAction.disabled
            focusPolicy: Qt.StrongFocus
            hoverEnabled: true
            Accessible.name: surface.model.endAction.label
            Accessible.onPressAction: endButton.clicked()
            Keys.onReturnPressed: endButton.clicked()
            Keys.onEnterPressed: endButton.clicked()
            ToolTip.visible: hovered
            ToolTip.text: surface.model.endAction.label
            onClicked: surface.model.trigger(surface.model.endAction.id)
            contentItem: Item {
                VlIcon {
                    anchors.centerIn: parent
                    width: Theme.iconSizeLarge
                    height: Theme.iconSizeLarge
                    name: "phone-hangup"
                    color: Theme.dangerText
                }
            }
            background: Rectangle {
                radius: width / 2
                color: Theme.danger
                opacity: endButton.enabled ? (endButton.down ? 0.8 : 1) : 0.4
                VlFocusRing {
                    shown: endButton.visualFocus
                    shapeRadius: parent.radius
                }
            }
        }
        VlLabel {
            objectName: "vl-call-end-caption"
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            visible: text !== ""
            text: surface.model.endCaption
            color: Theme.secondaryText
            font.pixelSize: Theme.fontFootnote
        }

        // The other line, while it has a call.
        Rectangle {
            objectName: "vl-other-line"
            Layout.fillWidth: true
            Layout.preferredHeight: otherRow.implicitHeight + Theme.spacingM
            visible: surface.model.otherLineVisible
            radius: Theme.radius
            color: Theme.surfaceAlt
            RowLayout {
                id: otherRow
                anchors.fill: parent
                anchors.leftMargin: Theme.spacingM
                anchors.rightMargin: Theme.spacing
                spacing: Theme.spacing
                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: 0
                    VlLabel {
                        objectName: "vl-other-line-title"
                        Layout.fillWidth: true
                        text: surface.model.otherLineTitle + " · " + surface.model.otherLineName
                        font.weight: Font.DemiBold
                        elide: Text.ElideRight
                        wrapMode: Text.NoWrap
                    }
                    VlLabel {
                        objectName: "vl-other-line-state"
                        Layout.fillWidth: true
                        text: surface.model.otherLineState
                        color: Theme.secondaryText
                        font.pixelSize: Theme.fontFootnote
                    }
                }
                VlButton {
                    objectName: "vl-other-line-answer"
                    compact: true
                    kind: "primary"
                    visible: surface.model.otherLineCanAnswer
                    text: "Answer"
                    Accessible.name: "Answer " + surface.model.otherLineName
                    onClicked: surface.model.answerOtherLine()
                }
                VlButton {
                    objectName: "vl-other-line-switch"
                    compact: true
                    visible: surface.model.otherLineCanSwitch
                    text: "Switch"
                    onClicked: surface.model.switchLine()
                }
                VlIconButton {
                    objectName: "vl-other-line-end"
                    label: surface.model.otherLineEndName
                    iconName: "phone-hangup"
                    iconColor: Theme.danger
                    onClicked: surface.model.endOtherLine()
                }
            }
        }
    }
}
