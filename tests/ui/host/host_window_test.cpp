// The host's window, tray and reopen routines, in process with the real QML UI (offscreen).
#include "host_application.h"
#include "keychain.h"
#include "main_window.h"
#include "theme_controller.h"
#include "tray.h"

#include <QtCore/QTemporaryDir>
#include <QtGui/QGuiApplication>
#include <QtQuick/QQuickItem>
#include <QtTest/QSignalSpy>
#include <gtest/gtest.h>

#include "test_support.h"

using vl::host::HostApplication;

namespace {
class HostWindowTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Nothing may reach the real user's folders: the scheme registration writes under these.
        qputenv("XDG_DATA_HOME", dir.filePath(QStringLiteral("xdg-data")).toUtf8());
        qputenv("XDG_CONFIG_HOME", dir.filePath(QStringLiteral("xdg-config")).toUtf8());
        host = std::make_unique<HostApplication>(HostApplication::Options{
            {dir.path(), dir.path() + QStringLiteral("/logs")},
            true,
            {QStringLiteral("velmora")},
            std::make_shared<vl::core::MemoryKeychain>()});
        host->start();
        view = host->mainWindow()->view();
        ASSERT_TRUE(vl::test::waitFor([&] { return view->isExposed(); }));
    }
    void TearDown() override { host.reset(); }

    QTemporaryDir dir;
    std::unique_ptr<HostApplication> host;
    QQuickView *view = nullptr;
};
} // namespace

TEST_F(HostWindowTest, BuiltFromItsRecordAndShowsTheUi)
{
    EXPECT_EQ(view->objectName(), QStringLiteral("main"));
    EXPECT_EQ(view->title(), QStringLiteral("Velmora"));
    EXPECT_EQ(view->size(), QSize(420, 720));
    EXPECT_EQ(view->minimumSize(), QSize(360, 560));
    EXPECT_TRUE(view->maximumSize().width() > 10000); // no maximum: maximising is allowed
    EXPECT_TRUE(view->errors().isEmpty());
    ASSERT_NE(view->rootObject(), nullptr);
    // The root switch reaches the sign-in screen once the bootstrap has started.
    EXPECT_TRUE(vl::test::waitFor([&] {
        return view->rootObject()->findChild<QQuickItem *>(QStringLiteral("vl-signin")) != nullptr;
    }));
}

TEST_F(HostWindowTest, CannotBeResizedBelowTheMinimum)
{
    const QSize before = view->size();
    view->resize(200, 300);
    // The request lands as a geometry change of the window, held at the minimum (the window may
    // show the requested size for a moment before the clamped one arrives).
    EXPECT_TRUE(vl::test::waitFor([&] {
        return view->size() != before && view->width() >= 360 && view->height() >= 560;
    })) << "size "
        << view->width() << "x" << view->height();
    view->resize(900, 1000); // larger is fine
    EXPECT_TRUE(vl::test::waitFor([&] { return view->size() == QSize(900, 1000); }));
}

TEST_F(HostWindowTest, CloseHidesAndTheTrayBringsTheSameWindowBack)
{
    QSignalSpy reopened(host.get(), &HostApplication::appReopened);
    QQuickItem *root = view->rootObject();
    EXPECT_TRUE(view->close() == false || !view->isVisible());
    EXPECT_FALSE(view->isVisible());
    EXPECT_EQ(host->mainWindow()->view(), view); // not destroyed

    host->tray()->showAction()->trigger(); // "Show Velmora"
    EXPECT_TRUE(view->isVisible());
    EXPECT_EQ(view->rootObject(), root); // same window, same UI state
    EXPECT_EQ(reopened.count(), 1);

    // Left click on the icon reopens too; the menu stays on the right button.
    view->hide();
    Q_EMIT host->tray()->icon().activated(QSystemTrayIcon::Context);
    EXPECT_FALSE(view->isVisible());
    Q_EMIT host->tray()->icon().activated(QSystemTrayIcon::Trigger);
    EXPECT_TRUE(view->isVisible());
    EXPECT_EQ(reopened.count(), 2);
}

TEST_F(HostWindowTest, BringToFrontRestoresAMinimisedWindowWithoutReopenEvent)
{
    QSignalSpy reopened(host.get(), &HostApplication::appReopened);
    view->showMinimized();
    host->bringToFront();
    EXPECT_FALSE(view->windowStates() & Qt::WindowMinimized);
    EXPECT_TRUE(view->isVisible());
    EXPECT_EQ(reopened.count(), 0);
}

TEST_F(HostWindowTest, TrayMenuAndTooltip)
{
    auto *tray = host->tray();
    EXPECT_EQ(tray->icon().toolTip(), QStringLiteral("Velmora"));
    EXPECT_EQ(tray->showAction()->text(), QStringLiteral("Show Velmora"));
    EXPECT_EQ(tray->quitAction()->text(), QStringLiteral("Quit"));
    EXPECT_EQ(tray->icon().contextMenu()->actions().size(), 2);
}

TEST_F(HostWindowTest, ScreenshotsInLightAndDark)
{
    auto *theme = vl::components::ThemeController::instance();
    for (const auto *name : {"light", "dark", "classic"}) {
        theme->setPreference(QString::fromLatin1(name));
        const QImage image = view->grabWindow();
        ASSERT_FALSE(image.isNull());
        const QString path =
            vl::test::outputFolder() + QStringLiteral("/host-start-%1.png").arg(QString::fromLatin1(name));
        EXPECT_TRUE(image.save(path));
        // The background follows the theme: dark themes are dark.
        const QColor corner = image.pixelColor(2, 2);
        EXPECT_EQ(corner.lightness() < 128, theme->dark()) << name;
    }
    theme->setPreference(QString());
}
