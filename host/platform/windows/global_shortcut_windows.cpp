// Global keys on Windows: RegisterHotKey for the thread, without repeats, and WM_HOTKEY seen by a
// native event filter on the thread's messages.
#include "platform/global_shortcut.h"

#include <QtCore/QAbstractNativeEventFilter>
#include <QtCore/QCoreApplication>

#include <windows.h>

namespace vl::host::platform {

namespace {

// Registers each combination as a thread hotkey, with no window, and watches the thread's native
// messages for WM_HOTKEY. Both combinations emit the same pressed signal.
class WindowsGlobalShortcut final : public GlobalShortcut, public QAbstractNativeEventFilter
{
public:
    WindowsGlobalShortcut()
    {
        // The two ids only need to differ from each other and from other hotkeys on this thread;
        // the filter matches them against wParam.
        m_keys = {Key{{kCtrlShiftSpace, false, {}}, MOD_CONTROL | MOD_SHIFT, 0x5601},
                  Key{{kCmdShiftSpace, false, {}}, MOD_WIN | MOD_SHIFT, 0x5602}};
        for (Key &k : m_keys) {
            // A null window posts WM_HOTKEY to the constructing thread's queue, so this object
            // must be built on the thread whose messages Qt dispatches, or the filter never sees
            // the key.
            if (::RegisterHotKey(nullptr, k.id, k.modifiers | MOD_NOREPEAT, VK_SPACE)) {
                k.state.registered = true;
            } else {
                const DWORD code = ::GetLastError();
                // A failure here does not stop the other combination; each keeps its own
                // registered flag and error text.
                k.state.error = code == ERROR_HOTKEY_ALREADY_REGISTERED
                                  ? QStringLiteral("another application holds the keys")
                                  : QStringLiteral("RegisterHotKey failed (error %1)").arg(code);
            }
        }
        QCoreApplication::instance()->installNativeEventFilter(this);
    }

    ~WindowsGlobalShortcut() override
    {
        // The filter is removed before the keys are unregistered, so no message reaches an object
        // being destroyed.
        QCoreApplication::instance()->removeNativeEventFilter(this);
        for (const Key &k : m_keys) {
            if (k.state.registered)
                ::UnregisterHotKey(nullptr, k.id);
        }
    }

    // Lists every combination, registered or failed, in the order they were set up above.
    QList<Combination> combinations() const override
    {
        QList<Combination> out;
        for (const Key &k : m_keys)
            out.append(k.state);
        return out;
    }

    bool nativeEventFilter(const QByteArray &eventType, void *message, qintptr *) override
    {
        // Thread messages (no window) arrive through the event dispatcher.
        if (eventType != "windows_dispatcher_MSG" && eventType != "windows_generic_MSG")
            return false;
        const MSG *msg = static_cast<const MSG *>(message);
        if (msg->message != WM_HOTKEY)
            return false;
        for (const Key &k : m_keys) {
            // wParam carries the hotkey id. Returning true consumes the message, so Qt handles it
            // no further.
            if (k.state.registered && int(msg->wParam) == k.id) {
                Q_EMIT pressed();
                return true;
            }
        }
        return false;
    }

private:
    // Pairs what callers are shown (state) with what RegisterHotKey and the message match need.
    struct Key
    {
        Combination state;
        UINT modifiers;
        int id;
    };
    QList<Key> m_keys;
};

} // namespace

std::unique_ptr<GlobalShortcut> makeGlobalShortcut()
{
    return std::make_unique<WindowsGlobalShortcut>();
}

} // namespace vl::host::platform
