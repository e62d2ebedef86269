import QtQuick
import QtQuick.Layouts
import QtQuick.Controls.Basic
import Velmora.Components
import Velmora.Shell

// The organisation shell: the app bar at the top, the banners, one area per tab (only the current
// one shows), and the tab bar at the bottom. Escape outside text fields and the mouse's back
// button run the back sequence.
FocusScope {
    id: root
    objectName: "vl-shell"
    required property OrganisationShell shell
    readonly property Navigation nav: shell.navigation
    focus: true

    function fieldHasFocus() {
        const item = Window.window ? Window.window.activeFocusItem : null
        if (!item)
            return false
        // Text fields, text areas, editable combo boxes and lists that take keys keep Escape.
        return item instanceof TextInput || item instanceof TextEdit
            || (item.editable === true) || item.hasOwnProperty("cursorPosition")
    }
    function back() {
        return root.nav.handleBack()
    }

    // Keys nothing focused took (no text field has the focus) go to the current tab's screen when
    // it types (the keypad), not while the call screen is up.
    Keys.onPressed: event => {
        if (root.fieldHasFocus() || root.nav.callUp || event.key === Qt.Key_Escape)
            return
        const area = tabAreas.itemAt(root.nav.tabs.indexOf(root.nav.currentTab))
        if (area && area.handleKey(event))
            event.accepted = true
    }
    Keys.onEscapePressed: event => {
        if (root.fieldHasFocus()) {
            event.accepted = false
            return
        }
        event.accepted = root.back()
    }

    Rectangle {
        anchors.fill: parent
        color: Theme.background
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        AppBar {
            Layout.fillWidth: true
            shell: root.shell
            visible: root.nav.appBarVisible
        }
        BannerColumn {
            Layout.fillWidth: true
            Layout.fillHeight: false
            shell: root.shell
        }
        Item {
            id: content
            objectName: "vl-shell-content"
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true

            Repeater {
                id: tabAreas
                model: root.nav.tabs
                delegate: TabArea {
                    required property string modelData
                    anchors.fill: parent
                    shell: root.shell
                    tabId: modelData
                    current: root.nav.currentTab === modelData
                }
            }

            // What the features lay over the tabs' content (the call screen), each with its model.
            Repeater {
                model: root.shell.overlays
                delegate: Loader {
                    required property QtObject modelData
                    anchors.fill: parent
                    active: modelData.content
                    Component.onCompleted: if (active) setSource(modelData.source, { model: modelData.model })
                }
            }
        }
        ShellTabBar {
            Layout.fillWidth: true
            shell: root.shell
            visible: root.nav.tabBarVisible
        }
    }

    // The mouse's back button anywhere in the window.
    MouseArea {
        anchors.fill: parent
        acceptedButtons: Qt.BackButton
        onClicked: root.back()
    }

    // The organisation picker, until the phone layer brings its own sheet.
    Connections {
        target: root.shell
        function onSheetRequested(name) {
            if (name === "org")
                orgPicker.open()
        }
    }
    Popup {
        id: orgPicker
        objectName: "vl-org-picker"
        modal: true
        focus: true
        anchors.centerIn: parent
        width: Math.min(parent.width - 2 * Theme.padding, 360)
        padding: Theme.padding
        background: Rectangle {
            radius: Theme.radius
            color: Theme.surface
            border.color: Theme.border
        }
        contentItem: ColumnLayout {
            spacing: Theme.spacing
            VlLabel {
                Layout.fillWidth: true
                text: "Switch organization"
                font.pixelSize: Theme.fontTitle
                font.weight: Font.DemiBold
                Accessible.role: Accessible.Heading
            }
            Repeater {
                model: root.shell.organisations
                delegate: VlButton {
                    required property var modelData
                    objectName: "vl-org-pick-" + modelData.slug
                    Layout.fillWidth: true
                    text: modelData.name
                    primary: modelData.current
                    onClicked: {
                        orgPicker.close()
                        root.shell.switchOrganisation(modelData.slug)
                    }
                }
            }
        }
    }

    // What the features lay over the shell (their sheets and questions), each with its model.
    Repeater {
        model: root.shell.overlays
        delegate: Loader {
            required property QtObject modelData
            anchors.fill: parent
            active: !modelData.content
            Component.onCompleted: if (active) setSource(modelData.source, { model: modelData.model })
        }
    }

    // The window's toast: above the tab bar, over the content; its action runs from its button.
    VlToast {
        id: toast
        objectName: "vl-shell-toast"
        readonly property ToastModel model: root.shell.toasts
        visible: model.shown
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 78
        width: Math.min(parent.width - 2 * Theme.padding, implicitWidth)
        z: 10
        message: model.message
        actionText: model.actionLabel
        onAction: model.runAction()
    }
}
