import QtQuick
import QtQuick.Controls.Basic
import Velmora.Components
import Velmora.Shell

// Shows one route or tab root: loads its screen on first use (a blank busy area meanwhile) with
// the view model the shell makes for it, the crash panel when it fails, "Not available yet" for a
// route without a screen, and a tab's placeholder when its root is not in this version yet.
FocusScope {
    id: root
    property OrganisationShell shell
    property string tabId: ""
    property string routeId: ""
    property var params: ({})
    property string routeKey: ""
    property bool isRoot: false
    property bool active: true
    property bool crashed: false

    // The tab whose root this shows: its own, or the one a tab route names.
    readonly property string rootTab: isRoot ? tabId : (routeId === "tab" ? (params.tab || "") : "")
    readonly property url target: {
        if (!shell)
            return ""
        shell.crmShell
        shell.phoneInbox
        return rootTab !== "" ? shell.rootUrl(rootTab) : shell.screenUrl(routeId)
    }
    readonly property bool missing: rootTab === "" && target.toString() === ""
    readonly property bool placeholder: rootTab !== "" && target.toString() === ""

    // A key nothing focused took, for a screen that types (it has a handleKey function).
    function handleKey(event) {
        const screen = loader.item
        return !!screen && typeof screen.handleKey === "function" && screen.handleKey(event)
    }

    function load() {
        crashed = false
        if (!active || target.toString() === "") {
            loader.source = ""
            return
        }
        const model = root.shell.screenModel(root, root.routeId, root.params, root.rootTab)
        loader.setSource(target, { model: model })
    }
    onTargetChanged: load()
    onActiveChanged: load()
    onRouteKeyChanged: crashed = false
    Component.onCompleted: load()

    Loader {
        id: loader
        objectName: "vl-screen-loader"
        anchors.fill: parent
        asynchronous: true
        visible: !root.crashed && status === Loader.Ready
        focus: true
        // A screen that takes sections (it has a "sections" property) gets what other features
        // add to its route.
        onLoaded: {
            if (item && item.hasOwnProperty("sections") && root.routeId !== "")
                item.sections = root.shell.screenSections(root, root.routeId, root.params)
        }
        onStatusChanged: {
            if (status === Loader.Error) {
                console.warn("[vl mobile] screen crashed:", root.target, root.routeKey)
                root.crashed = true
            }
        }
    }

    // Blank while the screen loads.
    BusyIndicator {
        objectName: "vl-screen-busy"
        anchors.centerIn: parent
        running: visible
        visible: root.active && !root.crashed && loader.status === Loader.Loading
    }

    Loader {
        anchors.fill: parent
        active: root.crashed
        sourceComponent: CrashPanel {
            canGoBack: !root.isRoot
            onGoBack: root.shell.navigation.popRoute()
            onTryAgain: root.load()
        }
    }

    Loader {
        anchors.fill: parent
        active: root.missing && root.active
        sourceComponent: NotAvailableScreen {
            onBack: root.shell.navigation.popRoute()
        }
    }

    Loader {
        anchors.fill: parent
        active: root.placeholder && root.active
        sourceComponent: TabPlaceholder {
            label: root.shell ? root.shell.tabLabelOf(root.rootTab) : ""
        }
    }
}
