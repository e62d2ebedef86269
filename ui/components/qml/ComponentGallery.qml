import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Velmora.Components

// Every component of the design system on one page, for looking at the themes side by side and
// for the component tests. Not part of the application's screens.
Rectangle {
    id: gallery
    objectName: "vl-gallery"
    color: Theme.background
    property alias flickable: flick
    property alias sheet: sheet
    property alias tabBar: tabs
    property string choice: "light"
    property int segment: 0

    VlAppBar {
        id: appBar
        objectName: "vl-gallery-appbar"
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        title: "Components"
        subtitle: "Theme: " + Theme.name
        leading: VlAvatar { name: "Ada Lovelace"; size: 32 }
        VlChip { objectName: "vl-gallery-chip"; text: "2 waiting"; kind: "warning"; iconName: "recents"; interactive: true }
        VlIconButton { objectName: "vl-gallery-search"; label: "Search"; iconName: "search" }
        VlIconButton { label: "Notifications"; iconName: "bell" }
    }

    Flickable {
        id: flick
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: appBar.bottom
        anchors.bottom: tabs.top
        contentHeight: column.implicitHeight + 2 * Theme.padding
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar {}

        ColumnLayout {
            id: column
            x: Theme.padding
            y: Theme.padding
            width: flick.width - 2 * Theme.padding
            spacing: Theme.spacing

            VlBanner {
                objectName: "vl-gallery-banner-info"
                Layout.fillWidth: true
                kind: "info"
                title: "Connecting…"
                message: "Calls ring here once you’re connected"
            }
            VlBanner {
                objectName: "vl-gallery-banner-warning"
                Layout.fillWidth: true
                kind: "warning"
                title: "Not connected"
                message: "Calls won’t ring here"
                actionText: "Go online"
            }
            VlBanner {
                objectName: "vl-gallery-banner-error"
                Layout.fillWidth: true
                kind: "error"
                title: "Calls are paused"
                message: "Unpaid invoice · incoming calls and 911 still work"
                actionText: "Pay now"
                dismissible: true
            }

            VlSegmentedControl {
                objectName: "vl-gallery-segments"
                Layout.fillWidth: true
                segments: [{ text: "Keypad" }, { text: "Recents", badge: "3", badgeDescription: "3 new" }]
                currentIndex: gallery.segment
                onActivated: index => gallery.segment = index
            }
            VlSectionHeader { Layout.fillWidth: true; indent: Theme.spacingXs; text: "Buttons" }
            Flow {
                Layout.fillWidth: true
                spacing: Theme.spacing
                VlButton { objectName: "vl-gallery-primary"; kind: "primary"; text: "Call back"; iconName: "phone" }
                VlButton { objectName: "vl-gallery-secondary"; text: "Text"; iconName: "message" }
                VlButton { objectName: "vl-gallery-destructive"; kind: "destructive"; text: "Delete" }
                VlButton { kind: "ghost"; text: "Open in the console"; iconName: "external" }
                VlButton { kind: "primary"; text: "Disabled"; enabled: false }
                VlIconButton { label: "Add contact"; iconName: "plus"; filled: true }
                VlIconButton { label: "Edit"; iconName: "edit"; filled: true }
                VlLinkButton { text: "Forgot password?" }
            }

            VlSectionHeader { Layout.fillWidth: true; indent: Theme.spacingXs; text: "Rows"; detail: "3 people" }
            VlCard {
                Layout.fillWidth: true
                VlListRow {
                    objectName: "vl-gallery-row-avatar"
                    Layout.fillWidth: true
                    showAvatar: true
                    title: "Maria Gonzalez"
                    subtitle: "(555) 201-4478 · Mobile"
                    trailingText: "2:14 PM"
                    badgeText: "3"
                    badgeAccessibleName: "3 new"
                    showSeparator: true
                }
                VlListRow {
                    Layout.fillWidth: true
                    showAvatar: true
                    title: "<b>Not bold</b> & plain"
                    subtitle: "Names from the network stay plain text"
                    showChevron: true
                    showSeparator: true
                }
                VlListRow {
                    objectName: "vl-gallery-row-icon"
                    Layout.fillWidth: true
                    leadingIcon: "sliders"
                    title: "Appearance, sound & audio"
                    subtitle: "Theme, sounds, microphone"
                    showChevron: true
                    showSeparator: true
                }
                VlListRow {
                    Layout.fillWidth: true
                    leadingIcon: "logout"
                    leadingIconColor: Theme.danger
                    titleColor: Theme.danger
                    title: "Log out"
                    subtitle: "ada@velmora.test"
                }
            }
            VlCard {
                Layout.fillWidth: true
                VlRadioRow {
                    objectName: "vl-gallery-radio-light"
                    Layout.fillWidth: true
                    leadingIcon: "sun"
                    title: "Light"
                    checked: gallery.choice === "light"
                    showSeparator: true
                    onClicked: gallery.choice = "light"
                }
                VlRadioRow {
                    objectName: "vl-gallery-radio-classic"
                    Layout.fillWidth: true
                    leadingIcon: "palette"
                    title: "Classic"
                    subtitle: "Navy and green"
                    checked: gallery.choice === "classic"
                    showSeparator: true
                    onClicked: gallery.choice = "classic"
                }
                VlSwitchRow {
                    objectName: "vl-gallery-switch"
                    Layout.fillWidth: true
                    leadingIcon: "bell"
                    title: "Notifications"
                    subtitle: "System banners & sounds"
                    checked: true
                }
            }

            VlSectionHeader { Layout.fillWidth: true; indent: Theme.spacingXs; text: "Badges and fields" }
            RowLayout {
                spacing: Theme.spacingM
                VlBadge { text: "1" }
                VlBadge { text: "9+"; accessibleName: "9+ new" }
                VlBadge { text: "New"; kind: "accent" }
                VlBadge { text: "Draft"; kind: "neutral" }
                VlBadge { dot: true }
                VlBusyIndicator { running: true }
            }
            VlTextField {
                Layout.fillWidth: true
                label: "Search contacts"
                placeholderText: "Name, number or email"
            }
            VlCheckBox { text: "Trust this device for 30 days" }

            VlSectionHeader { Layout.fillWidth: true; indent: Theme.spacingXs; text: "Empty and loading" }
            VlCard {
                Layout.fillWidth: true
                VlEmptyState {
                    objectName: "vl-gallery-empty"
                    Layout.fillWidth: true
                    iconName: "voicemail"
                    title: "No voicemail"
                    message: "New voicemail shows up here."
                    actionText: "Set up greeting"
                }
            }
            VlCard {
                Layout.fillWidth: true
                Repeater {
                    model: 3
                    delegate: VlSkeletonRow {
                        Layout.fillWidth: true
                        index: model.index
                    }
                }
            }

            VlSectionHeader { Layout.fillWidth: true; indent: Theme.spacingXs; text: "Icons" }
            VlCard {
                Layout.fillWidth: true
                GridLayout {
                    Layout.fillWidth: true
                    Layout.margins: Theme.padding
                    columns: 8
                    columnSpacing: Theme.spacing
                    rowSpacing: Theme.padding
                    Repeater {
                        id: iconNames
                        objectName: "vl-gallery-icons"
                        model: VlIcons.names
                        delegate: VlIcon {
                            required property string modelData
                            Layout.alignment: Qt.AlignHCenter
                            width: Theme.iconSizeLarge
                            height: Theme.iconSizeLarge
                            name: modelData
                            color: Theme.text
                        }
                    }
                }
            }
            VlToast {
                objectName: "vl-gallery-toast"
                Layout.alignment: Qt.AlignHCenter
                message: "Saved report (2).pdf to Downloads"
                actionText: "Show"
            }
            VlButton {
                objectName: "vl-gallery-open-sheet"
                Layout.alignment: Qt.AlignHCenter
                text: "Open a sheet"
                onClicked: sheet.open()
            }
        }
    }

    VlTabBar {
        id: tabs
        objectName: "vl-gallery-tabs"
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        VlTabBarButton { text: "Inbox"; iconName: "inbox"; badgeText: "9+"; badgeDescription: "9+ new" }
        VlTabBarButton { text: "Phone"; iconName: "phone"; badgeText: "2"; badgeDescription: "2 new" }
        VlTabBarButton { text: "Contacts"; iconName: "person" }
        VlTabBarButton { text: "Today"; iconName: "today" }
        VlTabBarButton { text: "More"; iconName: "more"; badgeDot: true; badgeDescription: "Something new" }
    }

    VlSheet {
        id: sheet
        objectName: "vl-gallery-sheet"
        title: "Status & queues"
        VlRadioRow { Layout.fillWidth: true; title: "Available"; leadingIcon: "check-circle"; checked: true }
        VlRadioRow { Layout.fillWidth: true; title: "Away"; leadingIcon: "recents" }
        VlRadioRow { Layout.fillWidth: true; title: "Do not disturb"; leadingIcon: "bell" }
        actions: [
            VlButton { text: "Cancel"; onClicked: sheet.close() },
            VlButton { kind: "primary"; text: "Done"; onClicked: sheet.close() }
        ]
    }
}
