/*
 * Turns webrtcbin's get-stats answer into one MediaStats reading, with no state kept between
 * calls. Small helpers read typed fields and tolerate whichever numeric type a field was stored
 * as. parseWebrtcStats walks the report's nested structures by their stats type. It sums packet
 * and byte counters from inbound audio entries and from outbound entries, and keeps the largest
 * jitter, fraction lost and receiver-reported round trip. The round trip is then chosen in order
 * of preference: the candidate pair a transport names, else the first chosen pair, else the far
 * end's reports.
 */
#include "media_stats.h"

#include <gst/gst.h>
#include <gst/webrtc/webrtc.h>

#include <QtCore/QHash>

#include <algorithm>

namespace vl::media {
namespace {

// Returns any integer or floating field as a double; nullopt when the field is missing or holds
// another type, such as a string, so callers can tell a missing value from zero.
std::optional<double> number(const GstStructure *s, const char *field)
{
    const GValue *v = gst_structure_get_value(s, field);
    if (!v)
        return std::nullopt;
    switch (G_VALUE_TYPE(v)) {
    case G_TYPE_DOUBLE: return g_value_get_double(v);
    case G_TYPE_FLOAT: return g_value_get_float(v);
    case G_TYPE_UINT64: return double(g_value_get_uint64(v));
    case G_TYPE_INT64: return double(g_value_get_int64(v));
    case G_TYPE_UINT: return double(g_value_get_uint(v));
    case G_TYPE_INT: return double(g_value_get_int(v));
    default: return std::nullopt;
    }
}

quint64 counter(const GstStructure *s, const char *field)
{
    const auto v = number(s, field);
    // A missing or non-positive value counts as 0, and fractions are truncated: -3 gives 0, 12.7
    // gives 12.
    return v && *v > 0 ? quint64(*v) : 0;
}

std::optional<QByteArray> text(const GstStructure *s, const char *field)
{
    const char *v = gst_structure_get_string(s, field);
    // Copies the string, since the pointer belongs to the structure.
    return v ? std::optional(QByteArray(v)) : std::nullopt;
}

bool flag(const GstStructure *s, const char *field)
{
    gboolean v = FALSE;
    // False both when the field is missing or not a boolean and when it is FALSE.
    return gst_structure_get_boolean(s, field, &v) && v;
}

// An RTP entry of an audio stream. Entries that name no kind are audio: our calls carry nothing
// else.
bool isAudio(const GstStructure *s)
{
    const auto kind = text(s, "kind");
    const auto mediaType = text(s, "media-type");
    if (!kind && !mediaType)
        return true;
    // Either field saying "audio" is enough; an entry whose only field names another kind is not
    // audio.
    return kind.value_or(QByteArray()) == "audio" || mediaType.value_or(QByteArray()) == "audio";
}

} // namespace

MediaStats parseWebrtcStats(const GstStructure *report)
{
    MediaStats out;
    // A null report yields valid == false with every counter zero.
    if (!report)
        return out;
    out.valid = true;
    // The round trip is the selected candidate pair's: the one a transport names, else the first
    // one that is selected (or nominated and succeeded); else the far end's receiver reports.
    QByteArray selectedPairId;
    std::optional<double> namedPairRtt;
    std::optional<double> selectedPairRtt;
    std::optional<double> reportedRtt;
    QHash<QByteArray, std::optional<double>> pairRtt;
    // Each field of the report is one stats entry, keyed by its stats id; fields that hold no
    // structure or no type are skipped.
    const int n = gst_structure_n_fields(report);
    for (int i = 0; i < n; ++i) {
        const GValue *v = gst_structure_get_value(report, gst_structure_nth_field_name(report, i));
        if (!v || !GST_VALUE_HOLDS_STRUCTURE(v))
            continue;
        const GstStructure *s = gst_value_get_structure(v);
        GstWebRTCStatsType type;
        if (!gst_structure_get_enum(s, "type", GST_TYPE_WEBRTC_STATS_TYPE, reinterpret_cast<gint *>(&type)))
            continue;
        switch (type) {
        case GST_WEBRTC_STATS_INBOUND_RTP:
            if (!isAudio(s))
                break;
            out.packetsReceived += counter(s, "packets-received");
            out.bytesReceived += counter(s, "bytes-received");
            // Kept signed and summed over the streams, with no clamping at zero.
            if (auto lost = number(s, "packets-lost"))
                out.packetsLost += qint64(*lost);
            if (auto j = number(s, "jitter"))
                out.jitter = std::max(out.jitter.value_or(0), *j);
            break;
        case GST_WEBRTC_STATS_OUTBOUND_RTP:
            // Outbound entries are summed without the audio check that inbound ones get.
            out.packetsSent += counter(s, "packets-sent");
            out.bytesSent += counter(s, "bytes-sent");
            break;
        case GST_WEBRTC_STATS_REMOTE_INBOUND_RTP:
            if (!isAudio(s))
                break;
            if (auto rtt = number(s, "round-trip-time"))
                reportedRtt = std::max(reportedRtt.value_or(0), *rtt);
            if (auto f = number(s, "fraction-lost"))
                out.fractionLost = std::max(out.fractionLost.value_or(0), *f);
            break;
        case GST_WEBRTC_STATS_TRANSPORT:
            // Only the first transport that names a pair counts; later transports cannot replace
            // it.
            if (auto id = text(s, "selected-candidate-pair-id"); id && selectedPairId.isEmpty())
                selectedPairId = *id;
            break;
        case GST_WEBRTC_STATS_CANDIDATE_PAIR: {
            const auto rtt = number(s, "current-round-trip-time");
            // The pair's round trip is stored under both its "id" field and its field name, so a
            // transport's selected id matches either; a pair without a current round trip is
            // stored as nullopt.
            if (auto id = text(s, "id"))
                pairRtt.insert(*id, rtt);
            pairRtt.insert(gst_structure_nth_field_name(report, i), rtt);
            const bool chosen =
                flag(s, "selected") || (flag(s, "nominated") && text(s, "state").value_or(QByteArray()) == "succeeded");
            // The slot is only filled while it is still empty, so a chosen pair without a round
            // trip leaves it open for a later chosen pair.
            if (chosen && !selectedPairRtt)
                selectedPairRtt = rtt;
            break;
        }
        default: break;
        }
    }
    if (!selectedPairId.isEmpty())
        namedPairRtt = pairRtt.value(selectedPairId);
    // Example: a transport names pair p1 at 0.04 s, another selected pair has 0.05 s and receiver
    // reports give 0.08 s, so the result is 0.04; if p1 has no round trip, it is 0.05.
    out.roundTripTime = namedPairRtt ? namedPairRtt : selectedPairRtt ? selectedPairRtt : reportedRtt;
    return out;
}

} // namespace vl::media
