// The global keys on a real X server (the test runs under Xvfb with Qt on xcb): XTest presses
// them as a keyboard would, another X client can hold them first, and the real host brings its
// hidden or minimised window forward.
#include "desktop_host.h"
#include "host_application.h"
#include "keychain.h"
#include "main_window.h"
#include "platform/global_shortcut.h"
#include "test_support.h"

#include <QtCore/QTemporaryDir>
#include <QtGui/QGuiApplication>
#include <QtQuick/QQuickWindow>
#include <QtTest/QSignalSpy>
#include <gtest/gtest.h>

#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <cstdlib>

using vl::host::platform::GlobalShortcut;

namespace {

constexpr xcb_keysym_t kSpace = 0x0020;
constexpr xcb_keysym_t kShiftL = 0xffe1;
constexpr xcb_keysym_t kControlL = 0xffe3;
constexpr xcb_keysym_t kSuperL = 0xffeb;
constexpr xcb_keysym_t kNumLock = 0xff7f;

// Another X client: a connection of its own, as a second application would have.
class XClient
{
public:
    XClient()
        : m_c(xcb_connect(nullptr, nullptr))
    {
    }
    ~XClient() { xcb_disconnect(m_c); }
    bool ok() const { return m_c && !xcb_connection_has_error(m_c); }

    xcb_window_t root() const { return xcb_setup_roots_iterator(xcb_get_setup(m_c)).data->root; }

    xcb_keycode_t keycode(xcb_keysym_t keysym) const
    {
        const xcb_setup_t *setup = xcb_get_setup(m_c);
        const int count = setup->max_keycode - setup->min_keycode + 1;
        xcb_get_keyboard_mapping_reply_t *map =
            xcb_get_keyboard_mapping_reply(m_c, xcb_get_keyboard_mapping(m_c, setup->min_keycode, uint8_t(count)),
                                           nullptr);
        xcb_keycode_t found = 0;
        const xcb_keysym_t *syms = xcb_get_keyboard_mapping_keysyms(map);
        for (int i = 0; i < count * map->keysyms_per_keycode && !found; ++i) {
            if (syms[i] == keysym)
                found = xcb_keycode_t(setup->min_keycode + i / map->keysyms_per_keycode);
        }
        std::free(map);
        return found;
    }

    // Presses the keys in order and lets go of them in reverse, as fingers on a keyboard.
    void press(std::initializer_list<xcb_keysym_t> keys)
    {
        for (xcb_keysym_t k : keys)
            xcb_test_fake_input(m_c, XCB_KEY_PRESS, keycode(k), XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
        for (auto it = std::rbegin(keys); it != std::rend(keys); ++it)
            xcb_test_fake_input(m_c, XCB_KEY_RELEASE, keycode(*it), XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
        xcb_aux_sync();
    }

    // Holds Ctrl+Shift+Space (with and without the locks) the way another application would.
    bool grabCtrlShiftSpace()
    {
        for (uint16_t locks :
             {0, int(XCB_MOD_MASK_LOCK), int(XCB_MOD_MASK_2), int(XCB_MOD_MASK_LOCK | XCB_MOD_MASK_2)}) {
            xcb_generic_error_t *error =
                xcb_request_check(m_c, xcb_grab_key_checked(m_c, 1, root(),
                                                            XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_SHIFT | locks,
                                                            keycode(kSpace), XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
            if (error) {
                std::free(error);
                return false;
            }
        }
        return true;
    }

private:
    void xcb_aux_sync() { std::free(xcb_get_input_focus_reply(m_c, xcb_get_input_focus(m_c), nullptr)); }

    xcb_connection_t *m_c;
};

class GlobalShortcutTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (QGuiApplication::platformName() != QLatin1String("xcb"))
            GTEST_SKIP() << "needs an X server (the test runs under xvfb-run with QT_QPA_PLATFORM=xcb)";
        ASSERT_TRUE(other.ok());
    }
    XClient other;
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
    ASSERT_TRUE(other.grabCtrlShiftSpace());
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
    vl::host::HostApplication app(vl::host::HostApplication::Options{
        {dir.filePath(QStringLiteral("data")), dir.filePath(QStringLiteral("logs"))},
        false,
        {QStringLiteral("velmora")},
        std::make_shared<vl::core::MemoryKeychain>()});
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
