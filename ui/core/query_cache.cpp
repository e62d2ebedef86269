/*
 * Holds one Entry per key in an ordered map, so keys sharing a prefix are adjacent and prefix
 * operations walk a range from lower_bound. An entry keeps the base data from the service,
 * optimistic patches applied on top to form data, and error and status. It also keeps at most one
 * in-flight SharedOutcome, which concurrent fetches join. runFetch retries and then calls land,
 * which writes the result, drops settled patches and refetches if the entry was invalidated
 * meanwhile. Unobserved entries are removed after gcTimeMs, and entry ids guard every deferred
 * callback against a key that was re-created. All timing goes through the injected clock.
 */
#include "query_cache.h"

#include "http.h"
#include "logging.h"

#include <algorithm>

namespace vl::core {

namespace {

bool startsWith(const QueryKey &key, const QueryKey &prefix)
{
    // Prefix match by elements: ["org","a"] starts with ["org"], and an empty prefix matches every
    // key.
    return key.size() >= prefix.size() && std::equal(prefix.cbegin(), prefix.cend(), key.cbegin());
}

// A fetch the caller gave up on is not worth a second attempt.
bool retryable(const QueryError &error)
{
    // Only a cancellation is excluded; every other failure may be retried.
    return !(error.status == 0 && error.message == kRequestCancelled);
}

} // namespace

QString queryStatusText(QueryStatus status)
{
    switch (status) {
    case QueryStatus::Idle: return QStringLiteral("idle");
    case QueryStatus::Loading: return QStringLiteral("loading");
    case QueryStatus::Success: return QStringLiteral("success");
    case QueryStatus::Error: return QStringLiteral("error");
    }
    return {};
}

QueryCache::QueryCache(base::Clock &clock, QObject *parent)
    : QObject(parent)
    , m_clock(&clock)
{
}

QueryCache::~QueryCache()
{
    // Cancels every GC and refresh timer still pending with the clock.
    for (const auto &[key, entry] : m_entries) {
        if (entry->gcTimer)
            m_clock->cancel(entry->gcTimer);
    }
    for (const auto id : std::as_const(m_refreshTimers))
        m_clock->cancel(id);
}

QueryCache::Entry *QueryCache::find(const QueryKey &key)
{
    auto it = m_entries.find(key);
    return it == m_entries.end() ? nullptr : it->second.get();
}

const QueryCache::Entry *QueryCache::find(const QueryKey &key) const
{
    auto it = m_entries.find(key);
    return it == m_entries.end() ? nullptr : it->second.get();
}

QueryCache::Entry &QueryCache::ensure(const QueryKey &key)
{
    // operator[] inserts an empty slot for a new key. Each creation takes a fresh id, so a
    // re-created key never matches an old one.
    auto &slot = m_entries[key];
    if (!slot) {
        slot = std::make_unique<Entry>();
        slot->id = m_nextEntryId++;
    }
    return *slot;
}

bool QueryCache::isStale(const Entry &e) const
{
    // An entry is stale with no data or after invalidation. A negative staleTimeMs never ages, and
    // otherwise the entry goes stale once its age reaches staleTimeMs. For example, staleTimeMs
    // 30000, updatedAt 1000 and now 20000 give an age of 19000, which is still fresh.
    if (!e.hasData || e.invalidated)
        return true;
    if (e.options.staleTimeMs < 0)
        return false;
    return m_clock->now() - e.updatedAt >= e.options.staleTimeMs;
}

QuerySnapshot QueryCache::snapshot(const QueryKey &key) const
{
    const Entry *e = find(key);
    if (!e)
        return {};
    // An unknown key gives a default snapshot. fetching reflects only whether a fetch is in
    // flight.
    return QuerySnapshot{e->status, e->data, e->error, e->updatedAt, e->inflight.has_value(), isStale(*e)};
}

QueryResult QueryCache::cachedResult(const Entry &e) const
{
    // The error wins only without data: data from an earlier success is still returned as success
    // after a later failure.
    if (e.error && !e.hasData)
        return QueryResult::failure(*e.error);
    return QueryResult::success(e.data);
}

QCoro::Task<QueryResult> QueryCache::fetch(QueryKey key, QueryFn fn, QueryOptions options)
{
    Entry &e = ensure(key);
    // A null fn keeps the entry's existing function, while options are always overwritten.
    if (fn)
        e.fn = std::move(fn);
    e.options = options;
    // A fetch for a key nobody observes schedules its removal, so one-off fetches do not stay
    // forever.
    if (!isActive(key) && !e.gcTimer)
        scheduleGc(key, e);
    // Fresh data with nothing in flight is answered without calling fn.
    if (!e.inflight && !isStale(e))
        co_return cachedResult(e);
    // A fetch already in flight is joined rather than started again.
    const base::SharedOutcome<QueryResult> outcome = e.inflight ? *e.inflight : startFetch(key, e);
    co_return co_await outcome;
}

QCoro::Task<QueryResult> QueryCache::refetch(QueryKey key)
{
    Entry *e = find(key);
    // An unknown key answers success with Undefined. A known key with no function and nothing in
    // flight gives its cached result.
    if (!e || (!e->fn && !e->inflight))
        co_return e ? cachedResult(*e) : QueryResult::success(QJsonValue(QJsonValue::Undefined));
    const base::SharedOutcome<QueryResult> outcome = e->inflight ? *e->inflight : startFetch(key, *e);
    co_return co_await outcome;
}

base::SharedOutcome<QueryResult> QueryCache::startFetch(const QueryKey &key, Entry &e)
{
    base::SharedOutcome<QueryResult> outcome;
    e.inflight = outcome;
    // The sequence counter is shared across all entries; commit and land compare against it to
    // decide which patches the answer already contains.
    e.inflightSeq = ++m_fetchSeq;
    e.invalidatedDuringFetch = false;
    // Loading is set only for a first load; existing data keeps its status while fetching shows
    // the refresh.
    if (!e.hasData)
        e.status = QueryStatus::Loading;
    const quint64 id = e.id;
    QueryFn fn = e.fn;
    const QueryOptions options = e.options;
    Q_EMIT changed(key);
    // May land before it returns (a function that answers at once); nothing here uses e after it.
    runFetch(QPointer<QueryCache>(this), key, id, std::move(fn), options, outcome);
    return outcome;
}

QCoro::Task<> QueryCache::runFetch(QPointer<QueryCache> self, QueryKey key, quint64 entryId, QueryFn fn,
                                   QueryOptions options, base::SharedOutcome<QueryResult> outcome)
{
    // A missing function or a thrown exception becomes a failure with status 0, so the retry loop
    // and land always get a result.
    auto attempt = [&fn]() -> QCoro::Task<QueryResult> {
        if (!fn)
            co_return QueryResult::failure(QueryError{0, {}, QStringLiteral("Nothing to fetch this with")});
        try {
            co_return co_await fn();
        } catch (...) {
            co_return QueryResult::failure(QueryError{0, {}, QStringLiteral("The request failed")});
        }
    };

    QueryResult result = co_await attempt();
    // retry counts extra attempts: retry 2 allows up to three calls. The loop stops at success or
    // cancellation.
    for (int retries = 0; !result.ok() && retryable(*result.error) && retries < options.retry; ++retries) {
        if (!self)
            break;
        co_await self->m_clock->sleep(options.retryDelayMs);
        // The entry may have been dropped (organisation switch) while we waited.
        if (!self || !self->find(key) || self->find(key)->id != entryId)
            break;
        result = co_await attempt();
    }
    // The outcome settles even when the cache is gone, so every joined waiter resumes.
    if (self)
        self->land(key, entryId, result);
    outcome.settle(result);
}

void QueryCache::land(const QueryKey &key, quint64 entryId, const QueryResult &result)
{
    Entry *e = find(key);
    if (!e || e->id != entryId)
        return; // dropped meanwhile: the answer belongs to nobody
    // Read before inflight is reset, since the sequence belongs to this fetch.
    const quint64 startedAtSeq = e->inflightSeq;
    e->inflight.reset();
    if (result.ok()) {
        e->base = result.value;
        e->hasData = true;
        e->error.reset();
        e->status = QueryStatus::Success;
        e->updatedAt = m_clock->now();
        // Changes committed before this fetch started are in the service's answer now.
        e->patches.removeIf([&](const Patch &p) {
            // For example, a patch committed at sequence 5 is dropped by the answer of fetch 6 but
            // kept after fetch 5, which started before the commit. Uncommitted patches are always
            // kept.
            const bool settled = p.committedAtSeq && *p.committedAtSeq < startedAtSeq;
            if (settled)
                m_patchKeys.remove(p.token);
            return settled;
        });
        recompute(*e);
    } else {
        // A failure leaves base, data and hasData alone, so earlier data stays visible beside the
        // error.
        e->error = result.error;
        e->status = QueryStatus::Error;
        qCDebug(lcCore) << "query failed" << key.value(2) << result.error->status;
    }
    // Only invalidations that arrived during this fetch leave the entry invalidated.
    e->invalidated = e->invalidatedDuringFetch;
    e->invalidatedDuringFetch = false;
    // This is computed before changed is emitted, because handlers may remove or replace the
    // entry; the check below confirms the same entry is still there.
    const bool again = e->invalidated && isActive(key);
    if (!isActive(key))
        scheduleGc(key, *e);
    Q_EMIT changed(key);
    if (again) {
        if (Entry *still = find(key); still && still->id == entryId && !still->inflight)
            startFetch(key, *still);
    }
}

void QueryCache::setData(const QueryKey &key, const QJsonValue &data)
{
    Entry &e = ensure(key);
    // Patches survive setData and are reapplied over the new base.
    e.base = data;
    e.hasData = true;
    e.error.reset();
    e.status = QueryStatus::Success;
    e.updatedAt = m_clock->now();
    e.invalidated = false;
    recompute(e);
    if (!isActive(key))
        scheduleGc(key, e);
    Q_EMIT changed(key);
}

QList<QueryKey> QueryCache::keysUnder(const QueryKey &prefix) const
{
    QList<QueryKey> keys;
    // lower_bound finds the first key not below the prefix, and every key under the prefix follows
    // contiguously.
    for (auto it = m_entries.lower_bound(prefix); it != m_entries.end() && startsWith(it->first, prefix); ++it)
        keys.append(it->first);
    return keys;
}

void QueryCache::invalidate(const QueryKey &prefix)
{
    invalidateWhere(prefix, {});
}

void QueryCache::invalidateWhere(const QueryKey &prefix, const std::function<bool(const QueryKey &)> &pick)
{
    // The entries are flagged first and fetched afterwards, because startFetch emits changed and
    // handlers may alter the map mid-loop.
    QList<QueryKey> touched;
    for (auto it = m_entries.lower_bound(prefix); it != m_entries.end() && startsWith(it->first, prefix); ++it) {
        if (pick && !pick(it->first))
            continue;
        Entry &e = *it->second;
        e.invalidated = true;
        if (e.inflight)
            e.invalidatedDuringFetch = true;
        touched.append(it->first);
    }
    for (const QueryKey &key : std::as_const(touched)) {
        Entry *e = find(key);
        if (!e)
            continue; // a handler removed it
        // An inactive entry or one with no function is only flagged, and the next fetch finds it
        // stale.
        if (isActive(key) && !e->inflight && e->fn)
            startFetch(key, *e); // emits changed
        else
            Q_EMIT changed(key);
    }
}

void QueryCache::removeByPrefix(const QueryKey &prefix)
{
    QList<QueryKey> removed;
    auto it = m_entries.lower_bound(prefix);
    while (it != m_entries.end() && startsWith(it->first, prefix)) {
        Entry &e = *it->second;
        if (e.gcTimer)
            m_clock->cancel(e.gcTimer);
        for (const Patch &p : std::as_const(e.patches))
            m_patchKeys.remove(p.token);
        removed.append(it->first);
        // erase returns the next iterator, keeping the range walk valid.
        it = m_entries.erase(it);
    }
    // Refresh timers for keys under the prefix are cancelled too, so none invalidates a removed
    // key.
    for (auto t = m_refreshTimers.begin(); t != m_refreshTimers.end();) {
        if (startsWith(t.key(), prefix)) {
            m_clock->cancel(t.value());
            t = m_refreshTimers.erase(t);
        } else {
            ++t;
        }
    }
    // changed is emitted only after all removals, so observers reread an already-empty snapshot.
    for (const QueryKey &key : std::as_const(removed))
        Q_EMIT changed(key);
}

void QueryCache::scheduleRefresh(const QueryKey &key)
{
    // A pending refresh of the key or of a prefix of it already covers it; a pending refresh of a
    // key under it is taken over, so one fold never refetches an entry twice.
    for (auto it = m_refreshTimers.cbegin(); it != m_refreshTimers.cend(); ++it) {
        if (startsWith(key, it.key()))
            return;
    }
    for (auto it = m_refreshTimers.begin(); it != m_refreshTimers.end();) {
        if (startsWith(it.key(), key)) {
            m_clock->cancel(it.value());
            it = m_refreshTimers.erase(it);
        } else {
            ++it;
        }
    }
    // For example, with ["org","calls"] pending, scheduling ["org"] cancels it and takes over, and
    // a later ["org","calls","x"] returns early. When the timer fires, the key is invalidated as a
    // prefix.
    m_refreshTimers.insert(key, m_clock->after(kRefreshCoalesceMs, this, [this, key] {
        m_refreshTimers.remove(key);
        invalidate(key);
    }));
}

void QueryCache::recompute(Entry &e)
{
    // Data is always rebuilt from base, with patches applied in the order they were added.
    QJsonValue data = e.base;
    for (const Patch &p : std::as_const(e.patches))
        data = p.fn(data);
    e.data = data;
}

QueryCache::PatchToken QueryCache::patch(const QueryKey &key, PatchFn fn)
{
    Entry &e = ensure(key);
    const PatchToken token = m_nextPatch++;
    // The new patch is applied to the current data directly. A key without an entry gets one, and
    // the patch sees that entry's empty data.
    e.data = fn(e.data);
    e.patches.append(Patch{token, std::move(fn), std::nullopt});
    m_patchKeys.insert(token, key);
    if (!isActive(key))
        scheduleGc(key, e);
    Q_EMIT changed(key);
    return token;
}

void QueryCache::rollback(PatchToken token)
{
    // take removes the token's mapping whether or not the entry still exists.
    const QueryKey key = m_patchKeys.take(token);
    Entry *e = find(key);
    if (!e)
        return;
    e->patches.removeIf([token](const Patch &p) { return p.token == token; });
    recompute(*e);
    Q_EMIT changed(key);
}

void QueryCache::commit(PatchToken token)
{
    const auto key = m_patchKeys.constFind(token);
    if (key == m_patchKeys.cend())
        return;
    Entry *e = find(*key);
    if (!e)
        return;
    for (Patch &p : e->patches) {
        if (p.token == token && !p.committedAtSeq)
            p.committedAtSeq = m_fetchSeq; // fetches numbered above this one see the change
    }
}

void QueryCache::observe(const QueryKey &key, QueryFn fn, const QueryOptions &options)
{
    // Observers are counted per key, and observing creates the entry if needed.
    m_observers[key] += 1;
    Entry &e = ensure(key);
    if (fn)
        e.fn = std::move(fn);
    e.options = options;
    if (e.gcTimer) {
        m_clock->cancel(e.gcTimer);
        e.gcTimer = 0;
    }
}

void QueryCache::unobserve(const QueryKey &key)
{
    auto it = m_observers.find(key);
    if (it == m_observers.end())
        return;
    // Only the last unobserve schedules removal.
    if (--it.value() > 0)
        return;
    m_observers.erase(it);
    if (Entry *e = find(key))
        scheduleGc(key, *e);
}

void QueryCache::scheduleGc(const QueryKey &key, Entry &e)
{
    if (e.gcTimer)
        m_clock->cancel(e.gcTimer);
    const quint64 id = e.id;
    // The id is captured so that a timer outliving its entry ignores a re-created one under the
    // same key.
    e.gcTimer = m_clock->after(e.options.gcTimeMs, this, [this, key, id] {
        Entry *entry = find(key);
        if (!entry || entry->id != id)
            return;
        entry->gcTimer = 0;
        // The key may have gained an observer since the timer was set; if so, it stays.
        if (isActive(key))
            return;
        if (entry->inflight) {
            scheduleGc(key, *entry); // landing also reschedules; this keeps it simple
            return;
        }
        // The entry's patch tokens are unmapped before removal, so a later rollback or commit
        // finds nothing.
        for (const Patch &p : std::as_const(entry->patches))
            m_patchKeys.remove(p.token);
        m_entries.erase(key);
        Q_EMIT changed(key);
    });
}

} // namespace vl::core
