import QtQuick
import QtQuick.Layouts
import Velmora.Components
import Velmora.Settings

// "Tray and shortcuts": how to reach Velmora while its window is closed, read-only.
VlPage {
    id: screen
    objectName: "vl-tray-shortcuts"
    required property TrayShortcutsScreenModel model

    title: model.title

    VlLabel {
        Layout.fillWidth: true
        text: "Closing the window hides Velmora to the tray; calls keep ringing. Click the tray icon to bring it back."
        color: Theme.secondaryText
    }

    VlSectionHeader { Layout.fillWidth: true; indent: Theme.spacingXs; text: "Tray menu" }
    VlCard {
        Layout.fillWidth: true
        VlListRow { Layout.fillWidth: true; interactive: false; title: "Show Velmora"; showSeparator: true }
        VlListRow {
            Layout.fillWidth: true
            interactive: false
            title: "Quit"
            subtitle: "Calls stop ringing on this computer"
        }
    }

    VlSectionHeader { Layout.fillWidth: true; indent: Theme.spacingXs; text: "Tray tooltip" }
    VlCard {
        Layout.fillWidth: true
        VlListRow {
            objectName: "vl-tray-tooltip"
            Layout.fillWidth: true
            interactive: false
            title: screen.model.trayTooltip
            subtitle: "Who you’re on a call with, and for how long"
        }
    }

    VlSectionHeader { Layout.fillWidth: true; indent: Theme.spacingXs; text: "Windows notifications" }
    VlCard {
        Layout.fillWidth: true
        VlListRow {
            Layout.fillWidth: true
            interactive: false
            title: "Incoming call"
            subtitle: "Who’s calling, over other windows"
            showSeparator: true
        }
        VlListRow {
            Layout.fillWidth: true
            interactive: false
            title: "Velmora update available"
            subtitle: "A recommended version is out"
            showSeparator: true
        }
        VlListRow {
            Layout.fillWidth: true
            interactive: false
            title: "Velmora needs an update"
            subtitle: "This version is no longer supported"
        }
    }

    VlSectionHeader { Layout.fillWidth: true; indent: Theme.spacingXs; text: "Shortcuts" }
    VlCard {
        Layout.fillWidth: true
        VlListRow {
            objectName: "vl-tray-shortcut"
            Layout.fillWidth: true
            interactive: false
            title: "Bring Velmora to the front"
            subtitle: screen.model.shortcutProblem
            trailingText: screen.model.shortcutKeys
            showSeparator: true
        }
        VlListRow {
            Layout.fillWidth: true
            interactive: false
            title: "Phone links (tel:)"
            trailingText: "Call the number"
        }
    }
}
