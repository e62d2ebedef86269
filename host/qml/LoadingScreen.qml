import QtQuick
import Velmora.Components

Item {
    objectName: "vl-loading"
    VlLabel {
        anchors.centerIn: parent
        text: "Loading…"
        color: Theme.textMuted
    }
}
