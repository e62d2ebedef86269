// Answers of the call history's endpoints as the readers take them, then through the rules that
// make rows of them. Nothing may crash, and what the readers let through must hold their promises:
// every call has a start and an identity, every recording an id, every signed URL is http(s).
#include "recent_call.h"
#include "recents_list_model.h"
#include "recents_rules.h"

#include "json_read.h"

#include <cstdint>
#include <cstdlib>

using namespace vl::recents;

namespace {

int fuzzOne(const uint8_t *data, size_t size)
{
    const QByteArray body(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    const auto parsed = vl::base::json::parse(body);
    if (!parsed)
        return 0;
    const QJsonValue answer = *parsed;

    const QList<Colleague> directory = readDirectory(answer);
    const QList<RecentCall> calls = readRecents(answer);
    const QTimeZone zone("America/New_York");
    for (const RecentCall &c : calls) {
        if (!c.startedAt.isValid() || identity(c).isEmpty() || c.durationSecs < 0)
            std::abort();
        const Party p = resolveParty(c, directory);
        if (p.title.isEmpty())
            std::abort();
        if (p.kind == Party::Kind::Hidden && !p.callBackTarget.isEmpty())
            std::abort(); // nobody to call back
        rowLine(c, p, zone);
        matchesSearch(c, p, QStringLiteral("555 01"));
        earlierWith(c, calls);
    }
    RecentsListModel model;
    model.setCalls(calls, directory);
    model.setFilter(Filter::Missed);

    if (const auto d = readCallDetail(answer); d && d->id.isEmpty())
        std::abort();
    for (const CallRecording &r : readRecordings(answer))
        if (r.id.isEmpty() || r.kind.isEmpty() || r.durationSecs < 0)
            std::abort();
    if (const auto s = readSummary(answer); s && s->summary.isEmpty())
        std::abort();
    readCallerLookup(answer);
    readNumberMatches(answer);
    if (const auto u = readSignedUrl(answer)) {
        const QString scheme = u->url.scheme().toLower();
        if (scheme != QLatin1String("http") && scheme != QLatin1String("https"))
            std::abort();
    }
    return 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    return fuzzOne(data, size);
}
