/*
 * Keeps the calls opened lately, one entry per call id with the newest last, and drops the oldest
 * once more than kCapacity are held.
 */
#include "recent_call_cache.h"

namespace vl::recents {

void RecentCallCache::put(const Entry &entry)
{
    if (entry.call.id.isEmpty())
        return;
    // Writing an id again moves it to the end, so it counts as the newest.
    m_entries.removeIf([&entry](const Entry &e) { return e.call.id == entry.call.id; });
    m_entries.append(entry);
    while (m_entries.size() > kCapacity)
        m_entries.removeFirst();
}

std::optional<RecentCallCache::Entry> RecentCallCache::find(const QString &callId) const
{
    for (const Entry &e : m_entries)
        if (e.call.id == callId)
            return e;
    return std::nullopt;
}

} // namespace vl::recents
