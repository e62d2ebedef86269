/*
 * Implements the desktop HostBridge by passing each command to the object that carries it out: the
 * OsShell opens and reveals items and darkens the window frame, the Downloader fetches files,
 * StoreFile works in the data folder, the notifier shows notifications with a tray message as
 * fallback, and HostApplication supplies the window, tray, shortcut and deep links. The
 * constructor re-emits HostApplication's reopen and DeepLinks' hand-off and phone signals as the
 * bridge's own signals. A restart only sets a flag and ends the event loop; runInstance reads
 * restartRequested and restartProgram once the loop has returned.
 */
#include "desktop_host.h"

#include "deep_links.h"
#include "platform/global_shortcut.h"

#include "app_config.h"
#include "clock.h"
#include "download.h"
#include "host_application.h"
#include "host_logging.h"
#include "http_client.h"
#include "main_window.h"
#include "notification_text.h"
#include "os_shell.h"
#include "platform/notifier.h"
#include "store_file.h"
#include "tray.h"
#include "updater.h"

#include <QtCore/QCoreApplication>

namespace vl::host {

// Members are built in declaration order, so m_shell is already filled when m_downloader takes
// *m_shell. The Downloader receives only the host of the configured API base URL, which its
// allow-list compares against.
DesktopHost::DesktopHost(HostApplication &app, std::unique_ptr<OsShell> shell, QObject *parent)
    : core::HostBridge(parent)
    , m_app(app)
    , m_shell(std::move(shell))
    , m_localStore(app.paths().data, base::Clock::system())
    , m_http(std::make_unique<core::HttpClient>(core::UrlScope::application(), this))
    , m_downloader(std::make_unique<Downloader>(*m_shell, core::apiBaseUrl().host(), this))
    , m_notifier(platform::makeNotifier())
    , m_updater(std::make_unique<HostUpdater>(HostUpdater::configured(QString::fromLatin1(config::kVersion)), this))
{
    connect(&app, &HostApplication::appReopened, this, &core::HostBridge::appReopened);
    connect(app.deepLinks(), &DeepLinks::authHandoff, this, &core::HostBridge::authHandoff);
    connect(app.deepLinks(), &DeepLinks::telLinkClicked, this, &core::HostBridge::telLinkClicked);
}

DesktopHost::~DesktopHost() = default;

QCoro::Task<core::DownloadResult> DesktopHost::downloadFile(QString url, QString filename)
{
    return m_downloader->download(std::move(url), std::move(filename));
}

core::StoreFile &DesktopHost::storeFile(const QString &fileName)
{
    return core::StoreFile::open(m_app.paths().data, fileName);
}

core::Transport &DesktopHost::http()
{
    return *m_http;
}

core::HostResult DesktopHost::openUrlAllowed(const QUrl &url)
{
    return core::HostResult{m_shell->openUrl(url)};
}

core::HostResult DesktopHost::revealItem(const QString &path)
{
    return core::HostResult{m_shell->revealItem(path)};
}

void DesktopHost::notify(const QString &title, const QString &body)
{
    // The tray icon's message where the desktop has no notification service; plain text.
    const auto trayMessage = [app = QPointer<HostApplication>(&m_app), title, body] {
        // The QPointer turns a late call into a no-op once HostApplication is gone, since a
        // failing notifier may call back after a delay; without a tray nothing is shown.
        if (Tray *tray = app ? app->tray() : nullptr) {
            const NotificationText text = NotificationText::make(title, body, false);
            tray->icon().showMessage(text.title, text.body, QSystemTrayIcon::Information);
        }
    };
    // With no platform notifier, the tray message is the only way to show anything.
    if (!m_notifier) {
        trayMessage();
        return;
    }
    // The notifier calls this only on failure: the reason is logged, then the tray message is
    // shown instead.
    m_notifier->show(title, body, [trayMessage](const QString &why) {
        qCWarning(lcHost).noquote() << "[vl desktop] notify failed:" << why;
        trayMessage();
    });
}

void DesktopHost::setWindowTitle(const QString &title)
{
    // Does nothing while there is no window or view, for example before start() has loaded the
    // page.
    if (MainWindow *window = m_app.mainWindow(); window && window->view())
        window->view()->setTitle(title);
}

void DesktopHost::setWindowTheme(const QString &theme)
{
    // Every value other than exactly "light" gets a dark frame, including "dark", "system" and an
    // empty string.
    if (MainWindow *window = m_app.mainWindow(); window && window->view())
        m_shell->setDarkFrame(window->view(), theme != u"light");
}

void DesktopHost::bringToFront()
{
    m_app.bringToFront();
}

bool DesktopHost::isWindowVisible() const
{
    const MainWindow *window = m_app.mainWindow();
    return window && window->view() && window->view()->isVisible();
}

void DesktopHost::exit(int code)
{
    QCoreApplication::exit(code);
}

void DesktopHost::restart()
{
    // Ending with code 0 lets runInstance return normally; it then sees this flag and starts
    // restartProgram only after the instance lock is released.
    m_restart = true;
    QCoreApplication::exit(0);
}

QStringList DesktopHost::deepLinkCurrent() const
{
    return m_app.deepLinks()->current();
}

QString DesktopHost::restartProgram() const
{
    // An empty answer means there is no installed update launcher to hand over to, so the running
    // executable is started again.
    const QString installed = m_updater->relaunchProgram();
    return installed.isEmpty() ? QCoreApplication::applicationFilePath() : installed;
}

core::UpdateFacility *DesktopHost::updates()
{
    return m_updater.get();
}

QString DesktopHost::appVersion() const
{
    return QString::fromLatin1(config::kVersion);
}

QList<core::HostBridge::GlobalShortcutState> DesktopHost::globalShortcuts() const
{
    QList<GlobalShortcutState> out;
    // With no shortcut object the list is empty, not an error.
    if (platform::GlobalShortcut *shortcut = m_app.globalShortcut()) {
        for (const platform::GlobalShortcut::Combination &c : shortcut->combinations())
            out.append({c.name, c.registered, c.error});
    }
    return out;
}

void DesktopHost::applyTrayTooltip(const QString &tooltip)
{
    if (Tray *tray = m_app.tray())
        tray->icon().setToolTip(tooltip);
}

} // namespace vl::host
