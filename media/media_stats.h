#pragma once

#include <QtCore/QtGlobal>

#include <optional>

typedef struct _GstStructure GstStructure;

namespace vl::media {

// One reading of a call's statistics. Counters are totals since the call started; the optional
// values are missing until the far end has reported them.
struct MediaStats
{
    bool valid = false; // false when the statistics could not be read
    quint64 packetsSent = 0;
    quint64 bytesSent = 0;
    quint64 packetsReceived = 0;
    quint64 bytesReceived = 0;
    qint64 packetsLost = 0;
    std::optional<double> jitter;        // seconds, largest over the inbound audio streams
    std::optional<double> roundTripTime; // seconds, from the far end's receiver reports
    std::optional<double> fractionLost;  // 0..1, from the far end's receiver reports
    std::optional<double> audioLevel;    // 0..1 RMS of the decoded far-end audio, latest reading
};

// Reads webrtcbin's get-stats answer. Safe on any thread; touches nothing but the structure.
MediaStats parseWebrtcStats(const GstStructure *report);

} // namespace vl::media
