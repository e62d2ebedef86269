#pragma once

#include "host_bridge.h"
#include "http_client.h"
#include "local_store.h"

#include <QtCore/QList>
#include <QtCore/QPair>
#include <QtCore/QStringList>

#include <functional>
#include <memory>

namespace vl::base {
class Clock;
} // namespace vl::base

namespace vl::core {

// The host bridge without a window, for running the UI layer in tests: real store files and local
// storage in a folder, the real HttpClient, and the facilities that would touch the desktop
// (opener, notifications, window, tray, process) recorded in lists instead.
class HeadlessHost final : public HostBridge
{
    Q_OBJECT

public:
    using DownloadFn = std::function<QCoro::Task<DownloadResult>(QString url, QString filename)>;

    struct Options
    {
        QString dataFolder;
        QList<QUrl> apiOrigins; // empty: the application's API origin
        QStringList deepLinks;
        QString version = QStringLiteral("1.1.5");
        base::Clock *clock = nullptr; // null: the system clock
    };

    explicit HeadlessHost(Options options, QObject *parent = nullptr);
    // Defaults for everything but the data folder.
    explicit HeadlessHost(const QString &dataFolder, QObject *parent = nullptr);
    ~HeadlessHost() override;

    // download_file is the desktop host's; a test plugs the host's downloader in here. Without
    // one, downloads fail as they would without a Downloads folder.
    void setDownloader(DownloadFn fn) { m_downloader = std::move(fn); }
    QCoro::Task<DownloadResult> downloadFile(QString url, QString filename) override;

    StoreFile &storeFile(const QString &fileName) override;
    LocalStore &localStore() override { return m_localStore; }
    Transport &http() override { return *m_http; }
    HttpClient &httpClient() { return *m_http; }

    HostResult revealItem(const QString &path) override;
    void notify(const QString &title, const QString &body) override;
    void setWindowTitle(const QString &title) override { windowTitles.append(title); }
    void setWindowTheme(const QString &theme) override { windowThemes.append(theme); }
    void bringToFront() override
    {
        ++bringToFrontCount;
        m_visible = true;
    }
    bool isWindowVisible() const override { return m_visible; }
    void exit(int code) override { exitCodes.append(code); }
    void restart() override { ++restartCount; }
    QStringList deepLinkCurrent() const override { return m_options.deepLinks; }
    QString appVersion() const override { return m_options.version; }

    // Makes the opener (open and reveal) fail with this text; empty restores success.
    void setOpenerError(QString error) { m_openerError = std::move(error); }

    // What the UI asked of the desktop, in order.
    QList<QUrl> openedUrls;
    QStringList revealedPaths;
    QList<QPair<QString, QString>> notifications;
    QStringList windowTitles;
    QStringList windowThemes;
    QStringList tooltips;
    QList<int> exitCodes;
    int restartCount = 0;
    int bringToFrontCount = 0;

protected:
    HostResult openUrlAllowed(const QUrl &url) override;
    void applyTrayTooltip(const QString &tooltip) override { tooltips.append(tooltip); }

private:
    Options m_options;
    LocalStore m_localStore;
    std::unique_ptr<HttpClient> m_http;
    DownloadFn m_downloader;
    QString m_openerError;
    bool m_visible = true;
};

} // namespace vl::core
