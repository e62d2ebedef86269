/*
 * A host bridge double for tests. Window and notification calls update public counters and flags
 * that the test reads and sets. File, store and network calls go to private objects kept under a
 * temporary folder. Downloads fail, and the remaining calls do nothing or return empty values.
 */
#pragma once

#include "host_bridge.h"
#include "http.h"
#include "local_store.h"
#include "store_file.h"

#include "clock.h"

#include <QtCore/QList>
#include <QtCore/QPair>
#include <QtCore/QTemporaryDir>

#include <memory>

namespace vl::test {

// The host bridge as the calling alerts use it: the window and notifications are recorded, the
// notification permission and its request are whatever the test sets, and the window can be made
// to stay hidden (a failing bring-to-front). Nothing else is expected to be used.
class RecordingHost final : public core::HostBridge
{
public:
    // m_dir is declared before m_clock, m_store and m_file, so it is built first and its path
    // exists when they take it; m_store also gets the already built m_clock.
    RecordingHost()
        : m_store(m_dir.path(), m_clock)
        , m_file(m_dir.filePath(QStringLiteral("unused.json")))
    {
    }

    QCoro::Task<core::DownloadResult> downloadFile(QString, QString) override
    {
        co_return core::DownloadResult::fail(QStringLiteral("not here"));
    }
    // Every name gets the same file, so writes made under different names land in one place.
    core::StoreFile &storeFile(const QString &) override { return m_file; }
    core::LocalStore &localStore() override { return m_store; }
    core::Transport &http() override { return m_http; }
    core::HostResult revealItem(const QString &) override { return {}; }
    void notify(const QString &title, const QString &body) override { notifications.append({title, body}); }
    void setWindowTitle(const QString &) override {}
    void setWindowTheme(const QString &) override {}
    // Each call counts in raised even when it fails; with windowFails set, visible becomes false,
    // so a caller that checks isWindowVisible afterwards sees the raise fail.
    void bringToFront() override
    {
        ++raised;
        visible = !windowFails;
    }
    bool isWindowVisible() const override { return visible; }
    void exit(int) override {}
    void restart() override { ++restarts; }
    QStringList deepLinkCurrent() const override { return {}; }
    QString appVersion() const override { return QStringLiteral("1.1.5"); }

    NotificationPermission notificationPermission() const override { return permission; }
    // Each request is counted; a granted answer also sets permission to Granted, so a later
    // notificationPermission reads Granted, while a refusal leaves permission as it was.
    QCoro::Task<PermissionAnswer> requestNotificationPermission() override
    {
        ++requests;
        if (answer.granted)
            permission = NotificationPermission::Granted;
        co_return answer;
    }

    QList<QPair<QString, QString>> notifications;
    int raised = 0;
    bool visible = false;
    bool windowFails = false;
    NotificationPermission permission = NotificationPermission::Granted;
    // Granted by default, so a request is answered yes unless the test changes it.
    PermissionAnswer answer{true, {}};
    int requests = 0;
    int restarts = 0;

protected:
    core::HostResult openUrlAllowed(const QUrl &) override { return {}; }
    void applyTrayTooltip(const QString &) override {}

private:
    struct NoTransport final : core::Transport
    {
        // Completes at once with a default-built FetchResult, without suspending or waiting for
        // the event loop.
        QCoro::Task<core::FetchResult> fetch(core::HttpRequest) override { co_return core::FetchResult{}; }
    };
    QTemporaryDir m_dir;
    base::ManualClock m_clock;
    core::LocalStore m_store;
    core::StoreFile m_file;
    NoTransport m_http;
};

} // namespace vl::test
