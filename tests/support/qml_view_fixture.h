#pragma once

// A QML screen loaded alone, offscreen, at the main window's size: items found by object name
// through the visual tree, QML warnings collected (a binding that fails is a fault), keyboard
// walks, and screenshots in each theme written to the test output folder.
#include "theme_controller.h"

#include <QtCore/QVariantMap>
#include <QtGui/QAccessible>
#include <QtQml/QQmlEngine>
#include <QtQuick/QQuickItem>
#include <QtQuick/QQuickView>
#include <QtTest/QTest>
#include <gtest/gtest.h>

#include "qml_press.h"
#include "test_support.h"

namespace vl::test {

class QmlViewFixture : public ::testing::Test
{
protected:
    static constexpr int kWidth = 420;
    static constexpr int kHeight = 720;

    void SetUp() override
    {
        view.engine()->addImportPath(QStringLiteral("qrc:/"));
        view.engine()->setOutputWarningsToStandardError(true);
        QObject::connect(view.engine(), &QQmlEngine::warnings, [this](const QList<QQmlError> &list) {
            for (const QQmlError &e : list)
                warnings.append(e.toString());
        });
        view.setResizeMode(QQuickView::SizeRootObjectToView);
        view.resize(kWidth, kHeight);
    }
    void TearDown() override
    {
        view.setSource({});
        vl::components::ThemeController::instance()->setPreference(QString());
    }

    void load(const QString &url, const QVariantMap &properties = {})
    {
        view.setInitialProperties(properties);
        view.setSource(QUrl(url));
        ASSERT_TRUE(view.errors().isEmpty()) << view.errors().first().toString().toStdString();
        view.show();
        ASSERT_TRUE(vl::test::waitFor([&] { return view.isExposed(); }));
        view.requestActivate();
        // Keep the pointer off the controls so that no screenshot shows a hover.
        QTest::mouseMove(&view, QPoint(kWidth - 1, kHeight - 1));
    }

    QQuickItem *item(const QString &name) const { return find(view.rootObject(), name); }
    static QQuickItem *find(QQuickItem *from, const QString &name)
    {
        if (!from)
            return nullptr;
        if (from->objectName() == name)
            return from;
        for (QQuickItem *child : from->childItems()) {
            if (QQuickItem *hit = find(child, name))
                return hit;
        }
        return nullptr;
    }
    // Every item under from (visual tree), from included.
    static void collect(QQuickItem *from, QList<QQuickItem *> &out)
    {
        out.append(from);
        for (QQuickItem *child : from->childItems())
            collect(child, out);
    }
    static QString accessibleName(QQuickItem *item)
    {
        QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(item);
        return iface ? iface->text(QAccessible::Name) : QString();
    }

    // Presses Tab until focus comes back round; the items that took focus, in order. onEach sees
    // each while it has the focus.
    QList<QQuickItem *> tabChain(const std::function<void(QQuickItem *)> &onEach = {}, int limit = 200)
    {
        QList<QQuickItem *> seen;
        for (int i = 0; i < limit; ++i) {
            QTest::keyClick(&view, Qt::Key_Tab);
            QQuickItem *focused = view.activeFocusItem();
            if (!focused || seen.contains(focused))
                break;
            seen.append(focused);
            if (onEach)
                onEach(focused);
        }
        return seen;
    }
    // Whether a focused item shows it: controls through visualFocus, text fields through activeFocus.
    static bool showsFocus(QQuickItem *item)
    {
        const QVariant visual = item->property("visualFocus");
        return visual.isValid() ? visual.toBool() : item->hasActiveFocus();
    }

    QImage grab()
    {
        QTest::mouseMove(&view, QPoint(view.width() - 1, view.height() - 1));
        QCoreApplication::processEvents();
        return view.grabWindow();
    }
    // Writes {name}-{theme}.png for each theme.
    void screenshots(const QString &name, const QStringList &themes = {QStringLiteral("light"), QStringLiteral("dark"),
                                                                       QStringLiteral("classic")})
    {
        for (const QString &theme : themes) {
            vl::components::ThemeController::instance()->setPreference(theme);
            const QImage image = grab();
            ASSERT_FALSE(image.isNull());
            ASSERT_TRUE(image.save(vl::test::outputFolder() + QStringLiteral("/%1-%2.png").arg(name, theme)));
        }
    }

    QQuickView view;
    QStringList warnings;
};

} // namespace vl::test
