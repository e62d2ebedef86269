import QtQuick
import Velmora.Calling

// Laid over the organisation shell: the question a phone link to an emergency number asks before
// it dials. The sheet is a popup; this window-sized item holds it.
Item {
    id: root
    objectName: "vl-emergency-overlay"
    required property EmergencyDialSheetModel model

    EmergencyDialSheet {
        model: root.model
    }
}
