import QtQuick
import QtQuick.Layouts
import QtQuick.Controls.Basic
import Velmora.Components
import Velmora.Recents

// "Recents": the extension's calls by day, newest first, with the filters and their counts, the
// search, a call back on each row that has someone to call and the way to a call's detail.
FocusScope {
    id: screen
    objectName: "vl-recents"
    required property RecentsScreenModel model
    readonly property var filters: ["all", "missed", "in", "out"]

    Rectangle {
        anchors.fill: parent
        color: Theme.background
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: Theme.padding
        spacing: Theme.spacing

        VlTextField {
            id: search
            objectName: "vl-recents-search"
            fieldObjectName: "vl-recents-search-field"
            Layout.fillWidth: true
            label: "Search calls"
            labelHidden: true
            placeholderText: "Search calls…"
            text: screen.model.search
            onTextChanged: screen.model.search = text
        }

        VlSegmentedControl {
            objectName: "vl-recents-filter"
            Layout.fillWidth: true
            Accessible.name: "Show calls"
            currentIndex: screen.filters.indexOf(screen.model.filter)
            segments: [
                { text: "All", badge: "", badgeDescription: screen.model.allCount + " calls" },
                { text: "Missed", badge: screen.model.missedCount > 0 ? String(screen.model.missedCount) : "",
                  badgeDescription: screen.model.missedCount + " missed" },
                { text: "In", badgeDescription: screen.model.inCount + " incoming" },
                { text: "Out", badgeDescription: screen.model.outCount + " outgoing" }
            ]
            onActivated: index => screen.model.filter = screen.filters[index]
        }

        ListView {
            id: list
            objectName: "vl-recents-list"
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true
            model: screen.model.calls
            visible: count > 0
            keyNavigationEnabled: true
            activeFocusOnTab: false
            boundsBehavior: Flickable.StopAtBounds
            ScrollBar.vertical: ScrollBar {}
            Accessible.role: Accessible.List
            Accessible.name: "Recent calls"

            section.property: "day"
            section.delegate: VlSectionHeader {
                required property string section
                width: ListView.view.width
                indent: Theme.spacingXs
                text: section
            }

            delegate: VlListRow {
                id: row
                required property int index
                required property string callId
                required title
                required property string line
                required property string direction
                required property bool missed
                required property string initials
                required property bool canCallBack
                required property string accessibleName
                objectName: "vl-recents-row-" + index
                width: ListView.view.width
                showAvatar: true
                avatarName: initials
                leadingIcon: direction === "missed" ? "phone-missed" : ""
                subtitle: line
                titleColor: missed ? Theme.danger : Theme.text
                interactive: callId !== ""
                Accessible.name: accessibleName
                Accessible.description: ""
                onClicked: screen.model.open(index)

                VlButton {
                    objectName: "vl-recents-callback-" + row.index
                    visible: row.canCallBack
                    compact: true
                    iconName: "phone"
                    text: "Call back"
                    Accessible.name: "Call " + row.title + " back"
                    onClicked: screen.model.callBack(row.index)
                }
            }

            footer: Item {
                width: ListView.view ? ListView.view.width : 0
                height: screen.model.canShowOlder || screen.model.loadingOlder ? olderButton.implicitHeight + 2 * Theme.spacing : 0
                VlButton {
                    id: olderButton
                    objectName: "vl-recents-show-older"
                    anchors.centerIn: parent
                    visible: screen.model.canShowOlder || screen.model.loadingOlder
                    enabled: !screen.model.loadingOlder
                    text: screen.model.loadingOlder ? "Loading…" : "Show older"
                    onClicked: screen.model.showOlder()
                }
            }
        }

        VlEmptyState {
            objectName: "vl-recents-empty"
            Layout.fillWidth: true
            Layout.fillHeight: true
            visible: list.count === 0 && (screen.model.emptyTitle !== "" || screen.model.failed)
            iconName: "recents"
            title: screen.model.failed ? "Couldn’t load your calls." : screen.model.emptyTitle
            message: screen.model.emptyDetail
            actionText: screen.model.failed ? "Try again" : (screen.model.emptyDetail !== "" ? "Show older" : "")
            onAction: screen.model.failed ? screen.model.retry() : screen.model.showOlder()
        }

        VlBusyIndicator {
            objectName: "vl-recents-loading"
            Layout.alignment: Qt.AlignHCenter
            visible: screen.model.loading
        }

        Item {
            Layout.fillHeight: true
            visible: list.count === 0
        }
    }
}
