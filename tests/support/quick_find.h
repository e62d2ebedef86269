#pragma once

// Finds a shown Qt Quick item by object name through the visual tree: what a user could see.
#include <QtCore/QStringView>
#include <QtQuick/QQuickItem>

namespace vl::test {

// The first visible item named `name` under `from` (from included), depth first; items under a
// hidden one do not count.
inline QQuickItem *findShown(QQuickItem *from, QStringView name)
{
    if (!from || !from->isVisible())
        return nullptr;
    if (from->objectName() == name)
        return from;
    for (QQuickItem *child : from->childItems()) {
        if (QQuickItem *hit = findShown(child, name))
            return hit;
    }
    return nullptr;
}

} // namespace vl::test
