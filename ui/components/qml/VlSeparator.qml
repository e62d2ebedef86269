import QtQuick
import Velmora.Components

// A hairline between rows or sections.
Rectangle {
    implicitHeight: 1
    implicitWidth: 1
    color: Theme.separator
    Accessible.ignored: true
}
