// Global keys on X11: a passive grab of each combination on the root window, through the
// connection Qt already has, and a native event filter that sees the presses. Wayland offers no
// global grab to applications; there both combinations are reported as unavailable.
#include "platform/global_shortcut.h"

#include <QtCore/QAbstractNativeEventFilter>
#include <QtCore/QCoreApplication>
#include <QtGui/QGuiApplication>
#include <QtGui/qguiapplication_platform.h>

#include <xcb/xcb.h>

#include <array>
#include <cstdlib>
#include <optional>

namespace vl::host::platform {

namespace {

#if QT_CONFIG(xcb)
// Keysyms looked up in the keyboard map, and the X error code a grab gets when another client
// already holds that key.
constexpr xcb_keysym_t kSpace = 0x0020;
constexpr xcb_keysym_t kNumLock = 0xff7f;
constexpr uint8_t kBadAccess = 10;

// The keycodes that produce keysym (first column of the keyboard map).
std::optional<xcb_keycode_t> keycodeOf(xcb_connection_t *c, xcb_keysym_t keysym)
{
    // Fetches the map for the server's whole keycode range and scans every keysym column of each
    // keycode; nothing comes back when the request fails or no keycode carries keysym.
    const xcb_setup_t *setup = xcb_get_setup(c);
    const uint8_t first = setup->min_keycode;
    const int count = setup->max_keycode - setup->min_keycode + 1;
    xcb_get_keyboard_mapping_reply_t *map =
        xcb_get_keyboard_mapping_reply(c, xcb_get_keyboard_mapping(c, first, uint8_t(count)), nullptr);
    if (!map)
        return std::nullopt;
    std::optional<xcb_keycode_t> found;
    const xcb_keysym_t *syms = xcb_get_keyboard_mapping_keysyms(map);
    const int perCode = map->keysyms_per_keycode;
    // The outer loop stops at the first match, so the lowest matching keycode wins.
    for (int i = 0; i < count && !found; ++i) {
        for (int j = 0; j < perCode; ++j) {
            if (syms[i * perCode + j] == keysym) {
                found = xcb_keycode_t(first + i);
                break;
            }
        }
    }
    std::free(map);
    return found;
}

// The modifier bit NumLock sets (Mod2 on most keyboards).
uint16_t numLockMask(xcb_connection_t *c)
{
    // The mask is the bit of whichever of the eight modifier rows lists NumLock's keycode; if
    // either lookup fails Mod2 stays. Example: NumLock in row 4 gives 1 << 4, the Mod2 bit.
    const std::optional<xcb_keycode_t> numLock = keycodeOf(c, kNumLock);
    xcb_get_modifier_mapping_reply_t *mods = xcb_get_modifier_mapping_reply(c, xcb_get_modifier_mapping(c), nullptr);
    uint16_t mask = XCB_MOD_MASK_2;
    if (mods && numLock) {
        const xcb_keycode_t *codes = xcb_get_modifier_mapping_keycodes(mods);
        const int perModifier = mods->keycodes_per_modifier;
        for (int m = 0; m < 8; ++m) {
            for (int k = 0; k < perModifier; ++k) {
                if (codes[m * perModifier + k] == *numLock)
                    mask = uint16_t(1u << m);
            }
        }
    }
    // Freeing a null reply does nothing, so this runs whether or not the request succeeded.
    std::free(mods);
    return mask;
}

class X11GlobalShortcut final : public GlobalShortcut, public QAbstractNativeEventFilter
{
public:
    X11GlobalShortcut(xcb_connection_t *connection, xcb_window_t root)
        : m_c(connection)
        , m_root(root)
    {
        m_combinations = {Grab{{kCtrlShiftSpace, false, {}}, XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_SHIFT},
                          Grab{{kCmdShiftSpace, false, {}}, XCB_MOD_MASK_4 | XCB_MOD_MASK_SHIFT}};
        // Both combinations start unregistered; the NumLock mask is read before any grab because
        // locks() uses it.
        const std::optional<xcb_keycode_t> space = keycodeOf(m_c, kSpace);
        m_numLock = numLockMask(m_c);
        for (Grab &g : m_combinations) {
            if (!space)
                g.state.error = QStringLiteral("the keyboard has no Space key");
            else
                grab(g, *space);
        }
        // Zero when there is no Space key; no combination is registered then, so the filter never
        // emits and the destructor releases nothing.
        m_space = space.value_or(0);
        QCoreApplication::instance()->installNativeEventFilter(this);
    }

    ~X11GlobalShortcut() override
    {
        // Releases every registered combination under all four lock states, mirroring what grab
        // made, and flushes so the ungrabs reach the server at once.
        QCoreApplication::instance()->removeNativeEventFilter(this);
        for (const Grab &g : m_combinations) {
            if (!g.state.registered)
                continue;
            for (const uint16_t extra : locks())
                xcb_ungrab_key(m_c, m_space, m_root, g.modifiers | extra);
        }
        xcb_flush(m_c);
    }

    QList<Combination> combinations() const override
    {
        QList<Combination> out;
        for (const Grab &g : m_combinations)
            out.append(g.state);
        return out;
    }

    bool nativeEventFilter(const QByteArray &eventType, void *message, qintptr *) override
    {
        // Returning false passes every event this filter does not claim on to Qt.
        if (eventType != "xcb_generic_event_t")
            return false;
        const auto *event = static_cast<const xcb_generic_event_t *>(message);
        // Masking the top bit also accepts key presses another client sent.
        if ((event->response_type & 0x7f) != XCB_KEY_PRESS)
            return false;
        const auto *key = reinterpret_cast<const xcb_key_press_event_t *>(event);
        // Only Space pressed with the grab on the root window concerns these combinations.
        if (key->detail != m_space || key->event != m_root)
            return false;
        // NumLock and CapsLock do not change which combination it is.
        const uint16_t state = key->state & ~(XCB_MOD_MASK_LOCK | m_numLock);
        // Example: Ctrl+Shift+Space with NumLock on arrives as Control, Shift and the NumLock bit;
        // stripped, it equals the first combination's mask exactly, while an extra modifier such
        // as Alt matches neither. A match is consumed by returning true.
        for (const Grab &g : m_combinations) {
            if (g.state.registered && state == g.modifiers) {
                Q_EMIT pressed();
                return true;
            }
        }
        return false;
    }

private:
    // A combination's reported state together with the modifier mask it is grabbed with.
    struct Grab
    {
        Combination state;
        uint16_t modifiers;
    };

    // An X passive grab matches the modifier state exactly, so each combination is grabbed four
    // times: with no lock, CapsLock, NumLock, and both.
    std::array<uint16_t, 4> locks() const
    {
        return {0, XCB_MOD_MASK_LOCK, m_numLock, uint16_t(XCB_MOD_MASK_LOCK | m_numLock)};
    }

    // One grab for each state of CapsLock and NumLock; all of them or none.
    void grab(Grab &g, xcb_keycode_t key)
    {
        // Lock masks grabbed so far, so a failure part way releases exactly those.
        QList<uint16_t> made;
        for (const uint16_t extra : locks()) {
            // Not owner_events: while the grab is active every key goes to the root window, so a
            // press is seen here whichever window has the focus.
            const xcb_void_cookie_t cookie = xcb_grab_key_checked(m_c, 0, m_root, g.modifiers | extra, key,
                                                                  XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
            // The checked request waits for the server's reply, so a refusal is known here and not
            // later as an asynchronous error.
            if (xcb_generic_error_t *error = xcb_request_check(m_c, cookie)) {
                g.state.error = error->error_code == kBadAccess
                                  ? QStringLiteral("another application holds the keys")
                                  : QStringLiteral("the X server refused the grab (error %1)").arg(error->error_code);
                std::free(error);
                // Releasing the earlier grabs keeps it all or none: registered stays false and no
                // partial grab remains.
                for (const uint16_t undo : made)
                    xcb_ungrab_key(m_c, key, m_root, g.modifiers | undo);
                xcb_flush(m_c);
                return;
            }
            made.append(extra);
        }
        // Reached only after all four grabs succeeded.
        g.state.registered = true;
    }

    xcb_connection_t *m_c;
    xcb_window_t m_root;
    xcb_keycode_t m_space = 0;
    uint16_t m_numLock = XCB_MOD_MASK_2;
    QList<Grab> m_combinations;
};
#endif

// Where the desktop gives no global keys: both combinations, each with the reason.
class UnavailableShortcut final : public GlobalShortcut
{
public:
    // Holds one reason, reported for both combinations.
    explicit UnavailableShortcut(const QString &why)
        : m_why(why)
    {
    }
    QList<Combination> combinations() const override
    {
        return {{kCtrlShiftSpace, false, m_why}, {kCmdShiftSpace, false, m_why}};
    }

private:
    QString m_why;
};

} // namespace

// X11 is used only when the application runs on xcb with a connection and a first screen, whose
// root window takes the grabs; every other case, including builds without xcb, gets the
// unavailable shortcut, with its own text on Wayland and the platform name otherwise.
std::unique_ptr<GlobalShortcut> makeGlobalShortcut()
{
#if QT_CONFIG(xcb)
    if (auto *x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr) {
        xcb_connection_t *c = x11->connection();
        const xcb_screen_t *screen = c ? xcb_setup_roots_iterator(xcb_get_setup(c)).data : nullptr;
        if (screen)
            return std::make_unique<X11GlobalShortcut>(c, screen->root);
    }
#endif
    const QString platform = QGuiApplication::platformName();
    return std::make_unique<UnavailableShortcut>(
        platform == QLatin1String("wayland") ? QStringLiteral("the Wayland desktop gives applications no global keys")
                                             : QStringLiteral("no global keys on the \"%1\" display").arg(platform));
}

} // namespace vl::host::platform
