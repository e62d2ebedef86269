import QtQuick
import QtQuick.Layouts
import Velmora.Components
import Velmora.Recents

// "Call": who it was with, how to reach them again, the call's facts, its voicemail and
// recording, the AI summary and earlier calls with the same party.
VlPage {
    id: screen
    objectName: "vl-call-detail"
    required property CallDetailModel model

    title: "Call"

    VlBusyIndicator {
        objectName: "vl-call-detail-loading"
        Layout.alignment: Qt.AlignHCenter
        visible: screen.model.loading
        Accessible.name: "Loading the call"
    }

    VlEmptyState {
        objectName: "vl-call-detail-failed"
        Layout.fillWidth: true
        visible: screen.model.failed
        iconName: "error"
        title: "Couldn’t load this call."
        actionText: "Try again"
        onAction: screen.model.retry()
    }

    ColumnLayout {
        Layout.fillWidth: true
        visible: !screen.model.loading && !screen.model.failed
        spacing: Theme.spacing

        ColumnLayout {
            Layout.fillWidth: true
            spacing: Theme.spacingXs
            VlAvatar {
                Layout.alignment: Qt.AlignHCenter
                name: screen.model.subtitle !== "" ? screen.model.title : ""
                size: 64
            }
            VlLabel {
                objectName: "vl-call-detail-title"
                Layout.fillWidth: true
                horizontalAlignment: Text.AlignHCenter
                text: screen.model.title
                font.pixelSize: Theme.fontTitle2
                font.weight: Font.DemiBold
                Accessible.role: Accessible.Heading
                Accessible.name: text
            }
            VlLabel {
                objectName: "vl-call-detail-subtitle"
                Layout.fillWidth: true
                horizontalAlignment: Text.AlignHCenter
                visible: text !== ""
                text: screen.model.subtitle
                color: Theme.secondaryText
            }
        }

        VlButton {
            objectName: "vl-call-detail-call"
            Layout.fillWidth: true
            primary: true
            iconName: "phone"
            enabled: screen.model.canCall
            text: screen.model.callText
            Accessible.name: screen.model.callAccessibleName
            onClicked: screen.model.call()
        }

        VlCard {
            objectName: "vl-call-detail-facts"
            Layout.fillWidth: true
            Repeater {
                model: screen.model.facts
                delegate: VlListRow {
                    required property var modelData
                    required property int index
                    objectName: "vl-call-detail-fact-" + index
                    Layout.fillWidth: true
                    interactive: false
                    title: modelData.label
                    trailingText: modelData.value
                    showSeparator: index < screen.model.facts.length - 1
                }
            }
        }

        VlSectionHeader {
            Layout.fillWidth: true
            indent: Theme.spacingXs
            visible: screen.model.voicemails.length > 0
            text: "Voicemail"
        }
        VlCard {
            Layout.fillWidth: true
            visible: screen.model.voicemails.length > 0
            Repeater {
                model: screen.model.voicemails
                delegate: VlListRow {
                    required property var modelData
                    required property int index
                    objectName: "vl-call-detail-voicemail-" + index
                    Layout.fillWidth: true
                    interactive: false
                    leadingIcon: "voicemail"
                    title: modelData.title
                    subtitle: modelData.transcription
                    subtitleLines: 4
                }
            }
        }

        VlSectionHeader {
            Layout.fillWidth: true
            indent: Theme.spacingXs
            visible: screen.model.recordingTitle !== ""
            text: "Recording"
        }
        VlCard {
            Layout.fillWidth: true
            visible: screen.model.recordingTitle !== ""
            VlListRow {
                objectName: "vl-call-detail-recording"
                Layout.fillWidth: true
                interactive: false
                leadingIcon: "speaker"
                title: screen.model.recordingTitle
            }
        }

        VlSectionHeader {
            Layout.fillWidth: true
            indent: Theme.spacingXs
            visible: screen.model.summary !== "" || screen.model.summaryNeedsCheck
            text: "AI summary"
        }
        VlCard {
            Layout.fillWidth: true
            visible: screen.model.summary !== ""
            VlLabel {
                objectName: "vl-call-detail-summary"
                Layout.fillWidth: true
                Layout.margins: Theme.padding
                wrapMode: Text.Wrap
                text: screen.model.summary
            }
        }
        VlBanner {
            objectName: "vl-call-detail-verify"
            Layout.fillWidth: true
            visible: screen.model.summaryNeedsCheck
            kind: "info"
            title: "Verify it’s you to see the summary"
            message: "Your organization asks for a two-factor check."
            actionText: "Verify"
            onAction: screen.model.verify()
        }

        VlSectionHeader {
            Layout.fillWidth: true
            indent: Theme.spacingXs
            visible: screen.model.earlier.length > 0
            text: screen.model.earlierTitle
        }
        VlCard {
            Layout.fillWidth: true
            visible: screen.model.earlier.length > 0
            Repeater {
                model: screen.model.earlier
                delegate: VlListRow {
                    required property var modelData
                    required property int index
                    objectName: "vl-call-detail-earlier-" + index
                    Layout.fillWidth: true
                    title: modelData.title
                    subtitle: modelData.line
                    showChevron: true
                    showSeparator: index < screen.model.earlier.length - 1
                    onClicked: screen.model.openEarlier(index)
                }
            }
        }
    }
}
