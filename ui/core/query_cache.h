#pragma once

#include "api_result.h"
#include "clock.h"
#include "single_flight.h"

#include <QCoro/QCoroTask>

#include <QtCore/QHash>
#include <QtCore/QJsonValue>
#include <QtCore/QObject>
#include <QtCore/QStringList>

#include <functional>
#include <map>
#include <memory>
#include <optional>

namespace vl::core {

// Keys are lists of strings: ["crm", slug, family, …]. A key is a prefix of every key it begins.
using QueryKey = QStringList;
using QueryResult = ApiResult<QueryError>;
using QueryFn = std::function<QCoro::Task<QueryResult>()>;

struct QueryOptions
{
    // How long data counts as fresh after it arrived; a negative value never goes stale by time.
    qint64 staleTimeMs = 30'000;
    // Further attempts after a failed fetch, each after retryDelayMs.
    int retry = 1;
    qint64 retryDelayMs = 1'000;
    // An entry nobody observes is dropped this long after its last observer left.
    qint64 gcTimeMs = 5 * 60'000;
};

enum class QueryStatus { Idle, Loading, Success, Error };
QString queryStatusText(QueryStatus status); // "idle", "loading", "success", "error"

struct QuerySnapshot
{
    QueryStatus status = QueryStatus::Idle;
    QJsonValue data = QJsonValue(QJsonValue::Undefined); // undefined until data arrived
    std::optional<QueryError> error;                     // the last failure, until a success
    qint64 updatedAt = 0;                                // when data last arrived
    bool fetching = false;
    bool stale = true;
};

// The server-state cache: one per page. Holds what screens read, fetches through the function a
// query registered, shares a running fetch between callers of the same key, and keeps data fresh
// for a while. Everything runs on one thread and on the given clock.
//
// Status: "loading" while the first data is on its way (a failed attempt that will be retried
// stays "loading"); "success" once data arrived; "error" when the last fetch failed for good — the
// data from before stays readable. Window focus never triggers a refetch.
class QueryCache : public QObject
{
    Q_OBJECT

public:
    static constexpr qint64 kRefreshCoalesceMs = 300;

    explicit QueryCache(base::Clock &clock = base::Clock::system(), QObject *parent = nullptr);
    ~QueryCache() override;

    base::Clock &clock() const { return *m_clock; }

    QuerySnapshot snapshot(const QueryKey &key) const;
    QJsonValue data(const QueryKey &key) const { return snapshot(key).data; }
    bool contains(const QueryKey &key) const { return m_entries.count(key) > 0; }
    int size() const { return static_cast<int>(m_entries.size()); }
    // The keys of the entries under prefix, in key order.
    QList<QueryKey> keysUnder(const QueryKey &prefix) const;

    // The cached data while fresh; otherwise fetches with fn (joining a fetch already running for
    // the key). fn and options become the key's own for later refetches.
    QCoro::Task<QueryResult> fetch(QueryKey key, QueryFn fn, QueryOptions options = {});
    // Asks the service again whatever the freshness, with the key's registered function (joins a
    // running fetch). A key without one gives its cached state back.
    QCoro::Task<QueryResult> refetch(QueryKey key);
    // Puts data in as if it had just arrived.
    void setData(const QueryKey &key, const QJsonValue &data);

    // Marks every entry under prefix stale; the active ones (with observers) fetch again at once,
    // the others on their next use. A fetch running meanwhile is followed by a fresh one.
    void invalidate(const QueryKey &prefix);
    // The same, for the entries under prefix that pick() accepts.
    void invalidateWhere(const QueryKey &prefix, const std::function<bool(const QueryKey &)> &pick);
    // Drops every entry under prefix (an organisation switch). Fetches running for them are
    // discarded when they land.
    void removeByPrefix(const QueryKey &prefix);
    void clear() { removeByPrefix({}); }

    // The realtime hook: the first call for a key arms one 300 ms timer; calls while it runs fold
    // into it; when it fires the key is invalidated once.
    void scheduleRefresh(const QueryKey &key);
    bool refreshPending(const QueryKey &key) const { return m_refreshTimers.contains(key); }

    // Optimistic updates. patch() applies fn to the key's data at once and keeps applying it on top
    // of data that arrives later, until the change is settled: rollback() takes it out again (the
    // request failed), commit() keeps it until data fetched after the commit replaces it (the
    // request succeeded; the service's answer includes the change). fn must give the same result
    // when applied to data that already holds the change (set, replace or remove by id).
    using PatchToken = quint64;
    using PatchFn = std::function<QJsonValue(const QJsonValue &)>;
    PatchToken patch(const QueryKey &key, PatchFn fn);
    void rollback(PatchToken token);
    void commit(PatchToken token);

    // Observers make an entry active (what Query does while it exists). Registering also sets the
    // key's fetch function and options.
    void observe(const QueryKey &key, QueryFn fn, const QueryOptions &options);
    void unobserve(const QueryKey &key);
    int observerCount(const QueryKey &key) const { return m_observers.value(key); }

Q_SIGNALS:
    // Anything about the entry changed: data, status, staleness, or it was removed.
    void changed(const QStringList &key);

private:
    struct Patch
    {
        PatchToken token;
        PatchFn fn;
        std::optional<quint64> committedAtSeq;
    };
    struct Entry
    {
        quint64 id = 0;
        QJsonValue base = QJsonValue(QJsonValue::Undefined); // as the service gave it
        QJsonValue data = QJsonValue(QJsonValue::Undefined); // base with the patches applied
        bool hasData = false;
        std::optional<QueryError> error;
        QueryStatus status = QueryStatus::Idle;
        qint64 updatedAt = 0;
        bool invalidated = false;
        bool invalidatedDuringFetch = false;
        QueryFn fn;
        QueryOptions options;
        std::optional<base::SharedOutcome<QueryResult>> inflight;
        quint64 inflightSeq = 0;
        base::Clock::TimerId gcTimer = 0;
        QList<Patch> patches;
    };

    Entry &ensure(const QueryKey &key);
    Entry *find(const QueryKey &key);
    const Entry *find(const QueryKey &key) const;
    bool isStale(const Entry &e) const;
    bool isActive(const QueryKey &key) const { return m_observers.value(key) > 0; }
    base::SharedOutcome<QueryResult> startFetch(const QueryKey &key, Entry &e);
    void land(const QueryKey &key, quint64 entryId, const QueryResult &result);
    void recompute(Entry &e);
    void scheduleGc(const QueryKey &key, Entry &e);
    QueryResult cachedResult(const Entry &e) const;

    static QCoro::Task<> runFetch(QPointer<QueryCache> self, QueryKey key, quint64 entryId, QueryFn fn,
                                  QueryOptions options, base::SharedOutcome<QueryResult> outcome);

    base::Clock *m_clock;
    std::map<QueryKey, std::unique_ptr<Entry>> m_entries; // ordered: a prefix's entries are adjacent
    QHash<QueryKey, int> m_observers;
    QHash<QueryKey, base::Clock::TimerId> m_refreshTimers;
    QHash<PatchToken, QueryKey> m_patchKeys;
    quint64 m_nextEntryId = 1;
    quint64 m_fetchSeq = 0;
    PatchToken m_nextPatch = 1;
};

} // namespace vl::core
