// One frame of the realtime channel as the client reads it: envelope parsing, then the catalogue
// and the cache refreshes it drives. Nothing may crash or hang, and "ready"/"error" never pass.
#include "event_catalogue.h"
#include "live_cache_sync.h"
#include "realtime_envelope.h"

#include <QtCore/QJsonObject>

#include <cstdint>
#include <cstdlib>

using namespace vl::core;
using namespace vl::realtime;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArrayView frame(reinterpret_cast<const char *>(data), qsizetype(size));
    const std::optional<QJsonValue> envelope = parseEnvelope(frame);
    if (!envelope)
        return 0;
    const QString type = envelopeType(*envelope);
    if (type == QLatin1String("ready") || type == QLatin1String("error"))
        std::abort();

    // Through the catalogue into a cache that holds one of every family.
    static vl::base::ManualClock clock;
    static QueryCache cache(clock);
    static RealtimeListener deliver;
    static LiveCacheSync sync(
        [](RealtimeListener l) -> Unsubscribe {
            deliver = std::move(l);
            return [] {};
        },
        cache, clock, {QStringLiteral("acme"), QStringLiteral("201")});
    static const bool filled = [] {
        const QStringList families[] = {{"crm", "acme", "today"},
                                        {"crm", "acme", "inbox", "list", "all"},
                                        {"crm", "acme", "inbox", "sms-thread", "p1", "+15550001111"},
                                        {"crm", "acme", "timeline2", "contact", "7"},
                                        {"recents", "201"}};
        for (const QStringList &key : families)
            cache.setData(key, QJsonObject{});
        return true;
    }();
    (void)filled;
    deliver(*envelope);
    clock.advance(QueryCache::kRefreshCoalesceMs);
    return 0;
}
