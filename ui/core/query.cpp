/*
 * Keeps a screen-facing copy of one cache entry's snapshot. On construction a Query listens to the
 * cache's changed signal filtered by its own key, registers as an observer and starts a fetch.
 * Each change rereads the snapshot and emits changed only when some field differs. setKey moves
 * the registration from the old key to the new one, and the destructor drops it.
 */
#include "query.h"

namespace vl::core {

namespace {
bool sameSnapshot(const QuerySnapshot &a, const QuerySnapshot &b)
{
    return a.status == b.status && a.fetching == b.fetching && a.stale == b.stale && a.updatedAt == b.updatedAt
        && a.error == b.error && a.data == b.data;
}
} // namespace

Query::Query(QueryCache &cache, QueryKey key, QueryFn fn, QueryOptions options, QObject *parent)
    : QObject(parent)
    , m_cache(&cache)
    , m_key(std::move(key))
    , m_fn(std::move(fn))
    , m_options(options)
{
    // Every key change in the cache reaches this lambda; only an exact key match rereads.
    connect(&cache, &QueryCache::changed, this, [this](const QStringList &changedKey) {
        if (changedKey == m_key)
            reread();
    });
    attach();
}

Query::~Query()
{
    detach();
}

void Query::attach()
{
    // With an empty key or a destroyed cache, the snapshot becomes the default and nothing is
    // registered.
    if (!m_cache || m_key.isEmpty()) {
        reread();
        return;
    }
    // Observing first sets fn and options on the entry and cancels any pending removal before the
    // fetch runs.
    m_cache->observe(m_key, m_fn, m_options);
    reread();
    // Result arrives through changed(); the task runs on by itself.
    m_cache->fetch(m_key, m_fn, m_options);
}

void Query::detach()
{
    if (m_cache && !m_key.isEmpty())
        m_cache->unobserve(m_key);
}

void Query::setKey(QueryKey key, QueryFn fn)
{
    // The same key keeps its registration and only swaps the function, without fetching.
    if (key == m_key) {
        m_fn = std::move(fn);
        return;
    }
    detach();
    m_key = std::move(key);
    m_fn = std::move(fn);
    attach();
}

void Query::refetch()
{
    if (!m_cache || m_key.isEmpty())
        return;
    // The entry may have been dropped (an organisation's data removed) while we observed it.
    if (m_cache->contains(m_key))
        m_cache->refetch(m_key);
    else
        m_cache->fetch(m_key, m_fn, m_options);
}

void Query::reread()
{
    QuerySnapshot next = (m_cache && !m_key.isEmpty()) ? m_cache->snapshot(m_key) : QuerySnapshot{};
    // Comparing every field keeps bindings from re-evaluating on changes that leave this key's
    // view untouched.
    if (sameSnapshot(next, m_snapshot))
        return;
    m_snapshot = std::move(next);
    Q_EMIT changed();
}

} // namespace vl::core
