import QtQuick
import QtQuick.Layouts
import Velmora.Components
import Velmora.Calling

// "Notifications": what this computer does when a call rings, stored as soon as a switch moves,
// and the way to the per-event settings kept by the service.
VlPage {
    id: screen
    objectName: "vl-notifications"
    required property NotificationsScreenModel model

    title: model.title

    VlSectionHeader {
        Layout.fillWidth: true
        indent: Theme.spacingXs
        text: "When a call rings"
    }
    VlCard {
        Layout.fillWidth: true
        VlSwitchRow {
            objectName: "vl-notifications-enabled"
            Layout.fillWidth: true
            title: "Notifications"
            subtitle: "System banners & sounds"
            checked: screen.model.notificationsEnabled
            showSeparator: true
            onToggled: screen.model.notificationsEnabled = checked
        }
        VlSwitchRow {
            objectName: "vl-notifications-focus"
            Layout.fillWidth: true
            title: "Wake screen on ring"
            subtitle: "Bring the app to the front"
            checked: screen.model.focusOnRing
            showSeparator: true
            onToggled: screen.model.focusOnRing = checked
        }
        VlSwitchRow {
            objectName: "vl-notifications-pops"
            Layout.fillWidth: true
            title: "Open screen pops automatically"
            subtitle: "After you answer, open a pop set to open in a new tab"
            subtitleLines: 2
            checked: screen.model.screenPopAutoOpen
            onToggled: screen.model.screenPopAutoOpen = checked
        }
    }

    VlSectionHeader {
        Layout.fillWidth: true
        indent: Theme.spacingXs
        text: "By event"
    }
    VlCard {
        Layout.fillWidth: true
        VlListRow {
            objectName: "vl-notifications-by-event"
            Layout.fillWidth: true
            title: "Push, in-app and email for each event"
            subtitle: screen.model.byEventSubtitle
            subtitleLines: 2
            leadingIcon: "external"
            showChevron: true
            onClicked: screen.model.openByEvent()
        }
    }
}
