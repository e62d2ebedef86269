#pragma once

#include "codec.h"
#include "media_stats.h"

#include <QtCore/QString>
#include <QtCore/QVariantMap>

#include <optional>

namespace vl::calling {

// What the network does to a call's audio, as the E-model (ITU-T G.107) reads it.
struct QualityInput
{
    double lossRatio = 0;      // 0..1, packets lost of those sent
    double roundTripTimeS = 0; // seconds
    double jitterS = 0;        // seconds
    media::Codec codec = media::Codec::Opus;
};

// The E-model's transmission rating R (0..100) and the mean opinion score it maps to (1..4.5).
struct QualityScore
{
    double r = 0;
    double mos = 1;
};

// The codec's equipment impairment Ie and its packet-loss robustness Bpl (G.113): G.711 as we
// decode it has no loss concealment; Opus conceals lost frames.
struct CodecImpairment
{
    double ie = 0;
    double bpl = 4.3;
};
CodecImpairment codecImpairment(media::Codec codec);

// G.107's mapping of R to MOS.
double mosFromR(double r);

// The E-model with its default values (R0 − Is = 93.2, no echo): the one-way delay is half the
// round trip plus the packet, the jitter buffer and twice the jitter; loss is taken as random.
QualityScore eModelScore(const QualityInput &in);

// "Excellent" (MOS 4.3 and above), "Good" (4.0), "Fair" (3.6), "Poor" (3.1), else "Bad".
QString qualityLabel(double mos);

// The score of one call, from the statistics read once a second: loss from the counters between
// two readings, jitter and round trip as read. Keeps the call's averages for the note written
// when it ends.
class CallQualityMeter
{
public:
    // The packet and the jitter buffer of our calls, in ms, counted in the delay.
    static constexpr double kPacketMs = 20;
    static constexpr double kJitterBufferMs = 50;

    explicit CallQualityMeter(media::Codec codec = media::Codec::Opus)
        : m_codec(codec)
    {
    }

    // A reading of the call's statistics; the first one only sets the counters.
    void add(const media::MediaStats &stats);
    void setCodec(media::Codec codec) { m_codec = codec; }

    // The score of the last second, none before the second reading.
    std::optional<QualityScore> current() const { return m_current; }
    int readings() const { return m_count; }
    // {mos, r, lossPercent, jitterMs, rttMs, seconds} averaged over the call; empty without a
    // score.
    QVariantMap averages() const;

private:
    media::Codec m_codec;
    std::optional<media::MediaStats> m_last;
    std::optional<QualityScore> m_current;
    int m_count = 0;
    double m_sumMos = 0;
    double m_sumR = 0;
    double m_sumLoss = 0;
    double m_sumJitter = 0;
    double m_sumRtt = 0;
};

} // namespace vl::calling
