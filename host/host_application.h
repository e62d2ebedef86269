#pragma once

#include <QCoro/QCoroTask>

#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <functional>
#include <memory>

class QMessageBox;
class QQmlEngine;
class QSocketNotifier;

namespace vl::core {
class Bootstrap;
class Keychain;
class PlatformServices;
} // namespace vl::core

namespace vl::host {

class DeepLinks;
class DesktopHost;
class MainWindow;
class Tray;
namespace platform {
class GlobalShortcut;
}

// Per-user folders of the application (named after its identifier).
struct HostPaths
{
    QString data;
    QString logs;
    static HostPaths standard();
};

// The running desktop host: the main window, the tray and the routines every entry point uses.
// Built after the single-instance check and the log, on the main thread.
class HostApplication : public QObject
{
    Q_OBJECT

public:
    struct Options
    {
        HostPaths paths;
        bool tray = true;
        QStringList arguments; // the command line the process started with
        // Where secrets go; the OS keychain when not given.
        std::shared_ptr<core::Keychain> keychain;
        // Ends the event loop once Quit or a termination signal has ended the calls;
        // QCoreApplication::exit when not given.
        std::function<void(int)> exitEventLoop = {};
    };

    explicit HostApplication(Options options, QObject *parent = nullptr);
    ~HostApplication() override;

    // Creates the window from its record, loads the UI and runs the setup hook (scheme, global
    // shortcut, tray).
    void start();

    MainWindow *mainWindow() const { return m_window.get(); }
    Tray *tray() const { return m_tray.get(); }
    // Ctrl+Shift+Space and Cmd+Shift+Space: bring-to-front from anywhere (after start()).
    platform::GlobalShortcut *globalShortcut() const { return m_shortcut.get(); }
    DeepLinks *deepLinks() const { return m_deepLinks.get(); }
    QQmlEngine *engine() const { return m_engine.get(); }
    // The UI layer's bridge to this host and the platform services built on it (after start()).
    DesktopHost *bridge() const { return m_bridge.get(); }
    core::PlatformServices *platform() const { return m_platform.get(); }
    const HostPaths &paths() const { return m_options.paths; }

    // Shared routines: bring-to-front (un-minimise, show, focus) and reopen (bring-to-front, then
    // "app-reopened" to the UI).
    void bringToFront();
    void reopen();

    // A later launch handed over its command line.
    void handleSecondLaunch(const QStringList &arguments);

    // Ends the process with exit code 0 once the calls are ended with BYE and the registration is
    // withdrawn (at most ExitGate::kBoundMs). The tray's Quit asks first while a call is up; a
    // termination signal does not ask.
    enum class QuitAsk { WhenCallUp, Never };
    static constexpr const char *kQuitTitle = "Quit Velmora";
    static constexpr const char *kQuitText = "End your call and quit?";
    static constexpr const char *kQuitDetail = "The other person will be disconnected.";
    static constexpr const char *kQuitConfirm = "End call and quit";
    void quit(QuitAsk ask);
    // SIGTERM and SIGINT take the same way out as Quit (Unix; before start()).
    void installTerminationSignals();

Q_SIGNALS:
    void appReopened();
    void secondLaunchArguments(const QStringList &arguments);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void setupHook();
    void followSystemTheme();
    void logSignedInFrames(core::Bootstrap *bootstrap);
    QCoro::Task<> endAndExit();

    Options m_options;
    std::unique_ptr<QQmlEngine> m_engine;
    std::unique_ptr<MainWindow> m_window;
    std::unique_ptr<Tray> m_tray;
    std::unique_ptr<platform::GlobalShortcut> m_shortcut;
    std::unique_ptr<DeepLinks> m_deepLinks;
    std::unique_ptr<DesktopHost> m_bridge;
    std::unique_ptr<core::PlatformServices> m_platform;
    std::unique_ptr<QSocketNotifier> m_signalNotifier;
    QPointer<QMessageBox> m_quitQuestion;
    bool m_quitting = false;
};

// The executable's whole life: single instance, facilities, window, event loop.
int run(int argc, char **argv);

} // namespace vl::host
