import QtQuick

// Keeps the control that has the keyboard focus in view inside a Flickable (or a ListView): Tab to
// a control below the fold scrolls it up, and Shift+Tab to one above scrolls it down. A list's
// next rows exist only near its viewport, so this is also what lets Tab walk a long list.
Item {
    id: keeper
    required property Flickable flickable
    // Room left between the control and the edge it is brought to.
    property real margin: 8
    visible: false

    Connections {
        target: keeper.Window.window
        function onActiveFocusItemChanged() { keeper.reveal(keeper.Window.activeFocusItem) }
    }

    function reveal(item) {
        const f = keeper.flickable
        if (!item || !f || f.height <= 0)
            return
        let inside = item.parent
        while (inside && inside !== f.contentItem)
            inside = inside.parent
        if (!inside)
            return
        const r = item.mapToItem(f.contentItem, 0, 0, item.width, item.height)
        const low = f.originY
        const high = Math.max(low, f.originY + f.contentHeight - f.height)
        let y = f.contentY
        if (r.y - margin < y)
            y = r.y - margin
        else if (r.y + r.height + margin > y + f.height)
            y = Math.min(r.y - margin, r.y + r.height + margin - f.height)
        f.contentY = Math.max(low, Math.min(high, y))
    }
}
