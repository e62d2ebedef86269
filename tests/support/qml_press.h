#pragma once

// Presses a Qt Quick control the way a user does: a left click at its centre, delivered to its
// window. A control a user could not press (hidden, disabled, see-through, outside the window,
// covered by another item) fails the press instead, so a test cannot press what the screen does
// not offer. Use as ASSERT_TRUE(vl::test::press(item)).
#include <QtCore/QPointer>
#include <QtQuick/QQuickItem>
#include <QtQuick/QQuickWindow>
#include <QtTest/QSignalSpy>
#include <QtTest/QTest>
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "test_support.h"

namespace vl::test {

inline ::testing::AssertionResult press(QQuickItem *item)
{
    if (!item)
        return ::testing::AssertionFailure() << "there is no item to press";
    const std::string name =
        item->objectName().isEmpty() ? std::string(item->metaObject()->className()) : item->objectName().toStdString();
    const QPointer<QQuickItem> target(item);
    const auto usable = [&]() -> std::optional<std::string> {
        if (!target)
            return " went away";
        if (!target->window() || !target->window()->isVisible())
            return " is not in a shown window";
        if (!target->isVisible())
            return " is not visible";
        if (!target->isEnabled())
            return " is disabled";
        return std::nullopt;
    };
    const auto centre = [&] { return target->mapToScene(QPointF(target->width() / 2, target->height() / 2)); };
    const auto opaque = [&] {
        for (QQuickItem *p = target; p; p = p->parentItem()) {
            if (p->opacity() <= 0)
                return false;
        }
        return true;
    };
    const auto inWindow = [&] { return QRectF(QPointF(0, 0), QSizeF(target->window()->size())).contains(centre()); };

    if (const auto why = usable())
        return ::testing::AssertionFailure() << name << *why;
    // A sheet sliding in, a fade: the control is pressed once it shows, as a user would.
    waitFor([&] { return usable() || (opaque() && inWindow()); }, 2000);
    if (const auto why = usable())
        return ::testing::AssertionFailure() << name << *why;
    if (!opaque())
        return ::testing::AssertionFailure() << name << " is fully transparent";
    if (!inWindow())
        return ::testing::AssertionFailure() << name << " is outside its window: scroll it into view first";

    // A button says whether the click reached it rather than an item over it.
    std::optional<QSignalSpy> clicked;
    if (target->metaObject()->indexOfSignal("clicked()") >= 0)
        clicked.emplace(target.data(), SIGNAL(clicked()));
    QTest::mouseClick(target->window(), Qt::LeftButton, Qt::NoModifier, centre().toPoint());
    if (clicked && clicked->isEmpty())
        return ::testing::AssertionFailure() << name << " did not take the click: another item covers it";
    return ::testing::AssertionSuccess();
}

} // namespace vl::test
