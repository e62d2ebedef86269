#pragma once

// Another X client's keyboard, for tests and benchmarks of global keys: a connection of its own
// (as a second application has), keys found by their keysym, presses sent through XTest the way
// fingers press them, and a grab held the way another application would hold it. Needs an X
// server (DISPLAY) and xcb-xtest.
#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <cstdint>
#include <cstdlib>
#include <initializer_list>
#include <iterator>

namespace vl::test {

namespace keysym {
constexpr xcb_keysym_t kSpace = 0x0020;
constexpr xcb_keysym_t kShiftL = 0xffe1;
constexpr xcb_keysym_t kControlL = 0xffe3;
constexpr xcb_keysym_t kSuperL = 0xffeb;
constexpr xcb_keysym_t kNumLock = 0xff7f;
} // namespace keysym

class XKeyboard
{
public:
    XKeyboard()
        : m_c(xcb_connect(nullptr, nullptr))
    {
    }
    ~XKeyboard() { xcb_disconnect(m_c); }
    XKeyboard(const XKeyboard &) = delete;
    XKeyboard &operator=(const XKeyboard &) = delete;

    bool ok() const { return m_c && !xcb_connection_has_error(m_c); }
    xcb_window_t root() const { return xcb_setup_roots_iterator(xcb_get_setup(m_c)).data->root; }

    // The first keycode that produces the keysym; 0 when none does.
    xcb_keycode_t keycode(xcb_keysym_t wanted) const
    {
        const xcb_setup_t *setup = xcb_get_setup(m_c);
        const int count = setup->max_keycode - setup->min_keycode + 1;
        xcb_get_keyboard_mapping_reply_t *map =
            xcb_get_keyboard_mapping_reply(m_c, xcb_get_keyboard_mapping(m_c, setup->min_keycode, uint8_t(count)),
                                           nullptr);
        if (!map)
            return 0;
        xcb_keycode_t found = 0;
        const xcb_keysym_t *syms = xcb_get_keyboard_mapping_keysyms(map);
        for (int i = 0; i < count * map->keysyms_per_keycode && !found; ++i) {
            if (syms[i] == wanted)
                found = xcb_keycode_t(setup->min_keycode + i / map->keysyms_per_keycode);
        }
        std::free(map);
        return found;
    }

    // Presses the keys in order and lets go of them in reverse; returns once the server has them.
    void press(std::initializer_list<xcb_keysym_t> keys)
    {
        for (const xcb_keysym_t k : keys)
            xcb_test_fake_input(m_c, XCB_KEY_PRESS, keycode(k), XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
        for (auto it = std::rbegin(keys); it != std::rend(keys); ++it)
            xcb_test_fake_input(m_c, XCB_KEY_RELEASE, keycode(*it), XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
        std::free(xcb_get_input_focus_reply(m_c, xcb_get_input_focus(m_c), nullptr));
    }

    // Holds a key with modifiers (and with CapsLock and NumLock in any state) as another
    // application would. False when someone else has it already.
    bool grab(uint16_t modifiers, xcb_keysym_t key)
    {
        for (const uint16_t locks :
             {0, int(XCB_MOD_MASK_LOCK), int(XCB_MOD_MASK_2), int(XCB_MOD_MASK_LOCK | XCB_MOD_MASK_2)}) {
            xcb_generic_error_t *error =
                xcb_request_check(m_c, xcb_grab_key_checked(m_c, 1, root(), uint16_t(modifiers | locks), keycode(key),
                                                            XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
            if (error) {
                std::free(error);
                return false;
            }
        }
        return true;
    }

private:
    xcb_connection_t *m_c;
};

} // namespace vl::test
