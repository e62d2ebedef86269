#pragma once

#include <QCoro/QCoroTask>

#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtCore/QUrl>

namespace vl::core {

class LocalStore;
class StoreFile;
class Transport;
class UpdateFacility;

// What a host operation that can fail answers: nothing, or one readable text.
struct HostResult
{
    QString error;
    bool ok() const { return error.isEmpty(); }
    static HostResult fail(QString text) { return HostResult{std::move(text)}; }
};

// download_file's answer: the full path of the saved file, or one error text ("not_allowed", …).
// A failure may come without text; success always has a path.
struct DownloadResult
{
    QString path;
    QString error;
    bool ok() const { return !path.isEmpty() && error.isEmpty(); }
    static DownloadResult saved(QString path) { return DownloadResult{std::move(path), {}}; }
    static DownloadResult fail(QString text) { return DownloadResult{{}, std::move(text)}; }
};

// The one way the UI layer reaches the desktop host: the host's own commands, its events, and the
// facilities the permission record grants the UI. DesktopHost is the real one; HeadlessHost runs
// the UI layer without a window (tests). Everything here is called on the main thread.
class HostBridge : public QObject
{
    Q_OBJECT

public:
    static constexpr auto kDownloadNotAllowed = "not_allowed";

    explicit HostBridge(QObject *parent = nullptr);
    ~HostBridge() override;

    // --- Commands -------------------------------------------------------------------------------
    // desktop_log: "warn" → warning, "error" → error, anything else → information; the message is
    // written unchanged under the log target "renderer". Never fails.
    void desktopLog(const QString &level, const QString &message);
    // download_file: fetches url into the Downloads folder; the saved path or one error text.
    virtual QCoro::Task<DownloadResult> downloadFile(QString url, QString filename) = 0;
    // set_tray_tooltip: trimmed, "Velmora" when empty, at most 120 characters. Never fails.
    void setTrayTooltip(const QString &text);
    // The tooltip set_tray_tooltip shows for text.
    static QString trayTooltipFor(const QString &text);
    // What the tray's tooltip says now ("Velmora" until something set it).
    QString trayTooltip() const { return m_trayTooltip; }

    // The keys that bring the window forward from anywhere, and whether the desktop let the host
    // have them. None where the host has no global keys.
    struct GlobalShortcutState
    {
        QString keys; // "Ctrl+Shift+Space"
        bool registered = false;
        QString error;
    };
    virtual QList<GlobalShortcutState> globalShortcuts() const { return {}; }

    // --- Facilities -----------------------------------------------------------------------------
    // The cached store file handle for a file name in the per-user data folder.
    virtual StoreFile &storeFile(const QString &fileName) = 0;
    // The page's local storage and its cookie mirror.
    virtual LocalStore &localStore() = 0;
    // The host HTTP fetch (URL scope enforced inside).
    virtual Transport &http() = 0;

    // Opener: "mailto:", "tel:", "http:" and "https:" URLs only; anything else is refused here.
    HostResult openUrl(const QUrl &url);
    static bool openerAllows(const QUrl &url);
    // Shows the file selected in its folder.
    virtual HostResult revealItem(const QString &path) = 0;

    virtual void notify(const QString &title, const QString &body) = 0;

    // The release feed, signed installers and their installation; none outside the desktop host.
    virtual UpdateFacility *updates() { return nullptr; }

    // Whether desktop notifications may be shown: decided either way, or not yet asked. The
    // desktop hosts need no permission for them, so the default is granted.
    enum class NotificationPermission { Granted, Denied, Undecided };
    virtual NotificationPermission notificationPermission() const { return NotificationPermission::Granted; }
    // Asks for the permission: granted or not, or an error text when the question could not be put.
    struct PermissionAnswer
    {
        bool granted = false;
        QString error;
    };
    virtual QCoro::Task<PermissionAnswer> requestNotificationPermission();
    // The desktop notify operation: shown when permission is granted; when it is not decided yet
    // it is requested first and the notification shown only if granted. A request that could not
    // be put is logged as "[vl desktop] notify failed". Completes with whether it was shown.
    QCoro::Task<bool> notifyPermitted(QString title, QString body);

    // Window "main".
    virtual void setWindowTitle(const QString &title) = 0;
    virtual void setWindowTheme(const QString &theme) = 0; // "light" or "dark"
    virtual void bringToFront() = 0;
    virtual bool isWindowVisible() const = 0;

    // Process.
    virtual void exit(int code) = 0;
    virtual void restart() = 0;

    // The URLs the process was started with.
    virtual QStringList deepLinkCurrent() const = 0;
    virtual QString appVersion() const = 0;

Q_SIGNALS:
    // Host events. auth-handoff carries the link exactly as received; tel-link-clicked the number.
    void authHandoff(const QString &link);
    void telLinkClicked(const QString &number);
    void appReopened();
    void trayTooltipChanged();

protected:
    virtual HostResult openUrlAllowed(const QUrl &url) = 0;
    virtual void applyTrayTooltip(const QString &tooltip) = 0;

private:
    QString m_trayTooltip = QStringLiteral("Velmora");
};

} // namespace vl::core
