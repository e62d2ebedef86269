#pragma once

#include "query_cache.h"
#include "recent_call_cache.h"
#include "shell_contributions.h"

namespace vl::core {
class CrmApiClient;
class Query;
} // namespace vl::core

namespace vl::shell {
class ShellContext;
class ShellRegistry;
} // namespace vl::shell

namespace vl::recents {

// The call history in the shell: the phone shell's Recents tab and the call detail screen. The
// host calls this once at start-up.
void registerRecentsFeature(shell::ShellRegistry &registry);

// Recents' part of one mounted organisation: the colleagues calls are resolved against, the
// cache of calls opened from the history, and what the screens share to load and call back.
class RecentsFeature final : public shell::OrganisationService
{
    Q_OBJECT

public:
    // The shell's recents: 25 calls, fresh for 10 s, fetched again every 15 s while shown.
    static constexpr int kPageSize = 25;
    static constexpr int kMaxCalls = 100;
    static constexpr qint64 kFreshMs = 10'000;
    static constexpr qint64 kRefetchMs = 15'000;

    explicit RecentsFeature(shell::ShellContext &org, QObject *parent = nullptr);
    ~RecentsFeature() override;

    shell::ShellContext &org() const { return m_org; }
    const core::CrmApiClient &records() const;
    // The user's extension; empty without one (nothing to show).
    QString extensionId() const;
    RecentCallCache &callCache() { return m_calls; }
    QList<Colleague> directory() const;

    // The cache key and fetch of the extension's recents with a limit ("Show older" asks for more
    // under the same key's family, so the call events refresh both).
    QStringList recentsKey(int limit) const;
    core::QueryOptions recentsOptions() const;
    core::QueryFn recentsFetch(int limit) const;

    // "Call back" through the phone layer, linked to the call it answers.
    void callBack(const QString &number, const QString &relatedCallSid);
    // Opens a call's detail, after remembering it with its earlier calls.
    void openCall(const RecentCallCache::Entry &entry);

Q_SIGNALS:
    void directoryChanged();

private:
    shell::ShellContext &m_org;
    RecentCallCache m_calls;
    core::Query *m_directory = nullptr;
};

} // namespace vl::recents
