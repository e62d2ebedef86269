#pragma once

#include "recents_rules.h"

#include <QtCore/QList>
#include <QtCore/QString>

#include <optional>

namespace vl::recents {

// The calls the history opened lately, so that a call's detail shows its party and earlier calls
// at once: at most kCapacity entries by call id, the one written last the newest, the oldest
// dropped beyond the capacity. Lives as long as the organisation is mounted.
class RecentCallCache
{
public:
    static constexpr int kCapacity = 50;

    struct Entry
    {
        RecentCall call;
        Party party;
        QList<RecentCall> earlier;
    };

    void put(const Entry &entry);
    std::optional<Entry> find(const QString &callId) const;
    int size() const { return int(m_entries.size()); }

private:
    QList<Entry> m_entries; // oldest first
};

} // namespace vl::recents
