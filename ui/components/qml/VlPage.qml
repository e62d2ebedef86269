import QtQuick
import Velmora.Components
import QtQuick.Controls.Basic
import QtQuick.Layouts

// A pushed screen: an app bar with a back button over a scrolling column of content, centred and
// limited in width on wide windows. Children stack top to bottom.
Rectangle {
    id: page
    property string title: ""
    property string subtitle: ""
    property bool showBack: true
    property alias appBar: appBar
    property alias flickable: flick
    default property alias content: column.data
    signal back()

    color: Theme.background

    VlAppBar {
        id: appBar
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        title: page.title
        subtitle: page.subtitle
        showBack: page.showBack
        onBack: page.back()
    }
    Flickable {
        id: flick
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: appBar.bottom
        anchors.bottom: parent.bottom
        contentHeight: column.implicitHeight + 2 * Theme.padding
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar {}

        ColumnLayout {
            id: column
            x: Math.max(Theme.padding, (flick.width - width) / 2)
            y: Theme.padding
            width: Math.min(flick.width - 2 * Theme.padding, Theme.contentMaxWidth)
            spacing: Theme.spacing
        }
    }
    VlFocusInView {
        flickable: flick
    }
}
