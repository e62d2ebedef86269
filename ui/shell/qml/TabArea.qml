import QtQuick
import QtQuick.Controls.Basic
import Velmora.Shell

// One tab: its root and, over it, its stack of pushed routes. Only the top route is mounted; the
// root stays mounted (hidden) under it, except the phone and keypad roots, which are unmounted
// while a route is on top.
Item {
    id: root
    required property OrganisationShell shell
    required property string tabId
    property bool current: false
    readonly property Navigation nav: shell.navigation
    property int depth: 0
    property string topKey: ""
    objectName: "vl-tab-area-" + tabId
    visible: current

    // A key nothing focused took: the shown screen may type it.
    function handleKey(event) {
        if (root.depth === 0)
            return rootFrame.handleKey(event)
        const top = stack.currentItem
        return !!top && top.handleKey(event)
    }

    function sync() {
        const list = root.nav.stackOf(root.tabId)
        const top = list.length > 0 ? list[list.length - 1] : null
        const key = top ? top.key : ""
        if (key === root.topKey && list.length === root.depth)
            return
        root.depth = list.length
        root.topKey = key
        if (!top) {
            stack.clear(StackView.Immediate)
            return
        }
        const props = {
            shell: root.shell, tabId: root.tabId, routeId: top.id, params: top.params, routeKey: key, isRoot: false
        }
        if (stack.depth === 0)
            stack.push(frame, props, StackView.Immediate)
        else
            stack.replace(stack.currentItem, frame, props, StackView.Immediate)
    }

    ScreenFrame {
        id: rootFrame
        objectName: "vl-root-" + root.tabId
        anchors.fill: parent
        shell: root.shell
        tabId: root.tabId
        isRoot: true
        visible: root.depth === 0
        active: root.depth === 0 || (root.tabId !== "phone" && root.tabId !== "keypad")
    }

    StackView {
        id: stack
        objectName: "vl-stack-" + root.tabId
        anchors.fill: parent
        visible: root.depth > 0
    }

    Component {
        id: frame
        ScreenFrame {}
    }

    Connections {
        target: root.nav
        function onStacksChanged() { root.sync() }
    }
    Component.onCompleted: sync()
}
