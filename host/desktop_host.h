#pragma once

#include "host_bridge.h"
#include "local_store.h"

#include <QtCore/QPointer>

#include <memory>

namespace vl::core {
class HttpClient;
}

namespace vl::host {

class Downloader;
class HostApplication;
class HostUpdater;
class OsShell;
namespace platform {
class Notifier;
}

// The host bridge of the running desktop host: the commands on the window, tray and Downloads
// folder of HostApplication, store files and local storage in its data folder, the scoped HTTP
// client, and the OS shell for opening and revealing.
class DesktopHost final : public core::HostBridge
{
    Q_OBJECT

public:
    DesktopHost(HostApplication &app, std::unique_ptr<OsShell> shell, QObject *parent = nullptr);
    ~DesktopHost() override;

    QCoro::Task<core::DownloadResult> downloadFile(QString url, QString filename) override;

    core::StoreFile &storeFile(const QString &fileName) override;
    core::LocalStore &localStore() override { return m_localStore; }
    core::Transport &http() override;

    core::HostResult revealItem(const QString &path) override;
    void notify(const QString &title, const QString &body) override;
    void setWindowTitle(const QString &title) override;
    void setWindowTheme(const QString &theme) override;
    void bringToFront() override;
    bool isWindowVisible() const override;
    void exit(int code) override;
    void restart() override;
    QStringList deepLinkCurrent() const override;
    QString appVersion() const override;
    QList<GlobalShortcutState> globalShortcuts() const override;
    core::UpdateFacility *updates() override;

    // True once the UI asked for a restart: the process starts itself again as it ends.
    bool restartRequested() const { return m_restart; }
    // What starts again: an installed update's launcher, else this program.
    QString restartProgram() const;

protected:
    core::HostResult openUrlAllowed(const QUrl &url) override;
    void applyTrayTooltip(const QString &tooltip) override;

private:
    HostApplication &m_app;
    std::unique_ptr<OsShell> m_shell;
    core::LocalStore m_localStore;
    std::unique_ptr<core::HttpClient> m_http;
    std::unique_ptr<Downloader> m_downloader;
    std::unique_ptr<platform::Notifier> m_notifier;
    std::unique_ptr<HostUpdater> m_updater;
    bool m_restart = false;
};

} // namespace vl::host
