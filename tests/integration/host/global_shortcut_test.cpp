// The global keys on a real X server (the test runs under Xvfb with Qt on xcb): XTest presses
// them as a keyboard would, another X client can hold them first, and the real host brings its
// hidden or minimised window forward.
#include "desktop_host.h"
#include "host_application.h"
#include "host_options.h"
#include "main_window.h"
#include "platform/global_shortcut.h"
#include "test_support.h"

#include <QtCore/QTemporaryDir>
#include <QtGui/QGuiApplication>
#include <QtQuick/QQuickWindow>
#include <QtTest/QSignalSpy>
#include <gtest/gtest.h>

#include "x_keyboard.h"

using vl::host::platform::GlobalShortcut;
using namespace vl::test::keysym;

namespace {

class GlobalShortcutTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (QGuiApplication::platformName() != QLatin1String("xcb"))
            GTEST_SKIP() << "needs an X server (the test runs under xvfb-run with QT_QPA_PLATFORM=xcb)";
        ASSERT_TRUE(other.ok());
    }
    vl::test::XKeyboard other;
};

} // namespace

TEST_F(GlobalShortcutTest, BothCombinationsArePressedFromAnywhereWithNumLockOnOrOff)
{
    std::unique_ptr<GlobalShortcut> shortcut = vl::host::platform::makeGlobalShortcut();
    for (const GlobalShortcut::Combination &c : shortcut->combinations())
        EXPECT_TRUE(c.registered) << c.name.toStdString() << ": " << c.error.toStdString();
    QSignalSpy pressed(shortcut.get(), &GlobalShortcut::pressed);

    other.press({kControlL, kShiftL, kSpace});
    ASSERT_TRUE(pressed.wait(5000));
    other.press({kSuperL, kShiftL, kSpace});
    ASSERT_TRUE(vl::test::waitFor([&] { return pressed.count() == 2; }, 5000));
    // With NumLock on the keys are still the same keys.
    other.press({kNumLock});
    other.press({kControlL, kShiftL, kSpace});
    EXPECT_TRUE(vl::test::waitFor([&] { return pressed.count() == 3; }, 5000));
    other.press({kNumLock});
}

TEST_F(GlobalShortcutTest, KeysAnotherApplicationHoldsAreReportedAndTheOtherStillWorks)
{
    ASSERT_TRUE(other.grab(XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_SHIFT, kSpace));
    std::unique_ptr<GlobalShortcut> shortcut = vl::host::platform::makeGlobalShortcut();
    const QList<GlobalShortcut::Combination> combinations = shortcut->combinations();
    ASSERT_EQ(combinations.size(), 2);
    EXPECT_EQ(combinations[0].name, "Ctrl+Shift+Space");
    EXPECT_FALSE(combinations[0].registered);
    EXPECT_EQ(combinations[0].error, "another application holds the keys");
    EXPECT_TRUE(combinations[1].registered);

    QSignalSpy pressed(shortcut.get(), &GlobalShortcut::pressed);
    other.press({kSuperL, kShiftL, kSpace});
    EXPECT_TRUE(pressed.wait(5000));
}

// The real host: its window, hidden to the tray or minimised, comes forward on the keys, and the
// bridge tells the "Tray and shortcuts" screen that the keys are the app's.
TEST_F(GlobalShortcutTest, TheHostsHiddenOrMinimisedWindowComesForward)
{
    QTemporaryDir dir;
    vl::host::HostApplication app(vl::test::hostOptions(dir, false));
    app.start();
    QQuickWindow *window = app.mainWindow()->view();
    ASSERT_TRUE(vl::test::waitFor([&] { return window->isExposed(); }, 10000));
    const QList<vl::core::HostBridge::GlobalShortcutState> keys = app.bridge()->globalShortcuts();
    ASSERT_EQ(keys.size(), 2);
    EXPECT_TRUE(keys[0].registered);

    window->hide();
    ASSERT_FALSE(app.bridge()->isWindowVisible());
    other.press({kControlL, kShiftL, kSpace});
    ASSERT_TRUE(vl::test::waitFor([&] { return app.bridge()->isWindowVisible(); }, 5000));

    window->showMinimized();
    ASSERT_TRUE(vl::test::waitFor([&] { return window->windowStates() & Qt::WindowMinimized; }, 5000));
    other.press({kSuperL, kShiftL, kSpace});
    EXPECT_TRUE(vl::test::waitFor([&] { return !(window->windowStates() & Qt::WindowMinimized); }, 5000));
}
