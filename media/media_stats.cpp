#include "media_stats.h"

#include <gst/gst.h>
#include <gst/webrtc/webrtc.h>

#include <algorithm>

namespace vl::media {
namespace {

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
    return v && *v > 0 ? quint64(*v) : 0;
}

} // namespace

MediaStats parseWebrtcStats(const GstStructure *report)
{
    MediaStats out;
    if (!report)
        return out;
    out.valid = true;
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
            out.packetsReceived += counter(s, "packets-received");
            out.bytesReceived += counter(s, "bytes-received");
            if (auto lost = number(s, "packets-lost"))
                out.packetsLost += qint64(*lost);
            if (auto j = number(s, "jitter"))
                out.jitter = std::max(out.jitter.value_or(0), *j);
            break;
        case GST_WEBRTC_STATS_OUTBOUND_RTP:
            out.packetsSent += counter(s, "packets-sent");
            out.bytesSent += counter(s, "bytes-sent");
            break;
        case GST_WEBRTC_STATS_REMOTE_INBOUND_RTP:
            if (auto rtt = number(s, "round-trip-time"))
                out.roundTripTime = std::max(out.roundTripTime.value_or(0), *rtt);
            if (auto f = number(s, "fraction-lost"))
                out.fractionLost = std::max(out.fractionLost.value_or(0), *f);
            break;
        default: break;
        }
    }
    return out;
}

} // namespace vl::media
