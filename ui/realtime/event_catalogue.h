#pragma once

#include "query_cache.h"

#include <QtCore/QJsonObject>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <span>
#include <vector>

namespace vl::realtime {

// The cached data families events touch. Keys (slug = the organisation, ext = the user's
// extension id):
enum class Family {
    Catalog,      // ["crm", slug, "catalog"]
    Layout,       // ["crm", slug, "catalog", "layout"]
    AppPrefs,     // ["crm", slug, "catalog", "app-prefs"]
    Inbox,        // ["crm", slug, "inbox"] (the list pages follow the holding rule)
    InboxCounts,  // ["crm", slug, "inbox", "counts"]
    Today,        // ["crm", slug, "today"]
    Timeline,     // ["crm", slug, "timeline2", type, id] — every timeline on screen
    SmsThread,    // ["crm", slug, "inbox", "sms-thread", phoneId, peer]
    PhoneRecents, // ["recents", ext]
    PhoneThreads, // ["threads", ext]
};

enum class When {
    Now,    // invalidated as the event arrives
    Folded, // through the 300 ms refresh fold
};

struct CacheEffect
{
    Family family;
    When when;
    // For SmsThread: the event field whose value must equal the thread's peer; null means every
    // open thread.
    const char *peerField = nullptr;
};

// One row of the catalogue: the event types it covers, the cache keys they invalidate, and the
// fields other listeners read (live state applied directly: presence, queue depth, call progress).
struct EventRow
{
    std::span<const char *const> types;
    std::span<const CacheEffect> effects;
    const char *liveFields; // documentation for the listeners that patch live state, "" if none
};

// The whole catalogue: the rows of the organisation's cached data, then the rows features added.
// A new event is one row, in the catalogue of the module that listens to it.
std::vector<const EventRow *> eventCatalogue();
// The row for a type, or null for types nobody handles.
const EventRow *catalogueRow(const QString &type);
// A feature's rows (its listeners apply them; the rows must live as long as the program). Adding
// the same rows again changes nothing. Rows with a type some row already covers are refused
// whole: false.
bool addCatalogueRows(std::span<const EventRow> rows);

struct CacheScope
{
    QString slug;
    QString extensionId; // empty while unknown: the phone families are then left alone
};

// The key prefix of a family for the organisation (and extension).
core::QueryKey familyKey(Family family, const CacheScope &scope);

} // namespace vl::realtime
