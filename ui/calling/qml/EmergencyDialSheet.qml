import QtQuick
import QtQuick.Layouts
import Velmora.Components
import Velmora.Calling

// "Call 911?": asked before a phone link to an emergency number dials. Focus starts on "Cancel";
// Escape, a click outside or "Cancel" answer no, "Call" answers yes. The number came from a link,
// so it is shown as plain text.
VlSheet {
    id: sheet
    objectName: "vl-emergency-sheet"
    required property EmergencyDialSheetModel model

    placement: "center"
    showClose: false
    title: model.title

    function follow() {
        if (model.open && !opened)
            open()
        else if (!model.open && (opened || visible))
            close()
    }

    Component.onCompleted: follow()
    Connections {
        target: sheet.model
        function onChanged() { sheet.follow() }
    }
    onOpened: cancelButton.forceActiveFocus(Qt.TabFocusReason)
    // However it closed, an open question is answered "no"; after "Call" it is already answered.
    onClosed: {
        if (sheet.model.open)
            sheet.model.answer(false)
    }

    VlLabel {
        objectName: "vl-emergency-body"
        Layout.fillWidth: true
        Layout.leftMargin: Theme.padding + 4
        Layout.rightMargin: Theme.padding + 4
        text: sheet.model.body
        color: Theme.secondaryText
    }

    actions: [
        VlButton {
            id: cancelButton
            objectName: "vl-emergency-cancel"
            text: sheet.model.cancelText
            onClicked: sheet.close()
        },
        VlButton {
            objectName: "vl-emergency-call"
            kind: "destructive"
            text: sheet.model.callText
            Accessible.name: sheet.model.callAccessibleName
            onClicked: {
                sheet.model.answer(true)
                sheet.close()
            }
        }
    ]
}
