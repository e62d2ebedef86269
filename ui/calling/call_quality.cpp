/*
 * Turns network statistics into an E-model rating and MOS, and keeps a per-call meter of them.
 * CallQualityMeter::add feeds each valid reading through eModelScore, which combines delay
 * impairment with codecImpairment's loss robustness and maps R through mosFromR. The meter keeps
 * running sums that averages() turns into the end-of-call summary.
 */
#include "call_quality.h"

#include <algorithm>
#include <cmath>

namespace vl::calling {

namespace {

// R0 − Is with G.107's default values.
constexpr double kBaseR = 93.2;

// Rounds to one decimal place, e.g. 3.456 gives 34.56, then 35, then 3.5.
double round1(double v)
{
    return std::round(v * 10) / 10;
}

} // namespace

CodecImpairment codecImpairment(media::Codec codec)
{
    switch (codec) {
    case media::Codec::Opus: return {0, 25.1};
    case media::Codec::Pcmu:
    case media::Codec::Pcma: return {0, 4.3};
    }
    // A codec value outside the listed cases is scored like G.711.
    return {0, 4.3};
}

double mosFromR(double r)
{
    if (r <= 0)
        return 1;
    if (r >= 100)
        return 4.5;
    // The cubic dips just below 1 for the smallest ratings.
    return std::max(1.0, 1 + 0.035 * r + r * (r - 60) * (100 - r) * 7e-6);
}

QualityScore eModelScore(const QualityInput &in)
{
    const double oneWayMs = std::max(0.0, in.roundTripTimeS) * 1000 / 2 + CallQualityMeter::kPacketMs
                          + CallQualityMeter::kJitterBufferMs + 2 * std::max(0.0, in.jitterS) * 1000;
    // Delay impairment Id (G.107's simplified form for a call without echo).
    const double id = 0.024 * oneWayMs + (oneWayMs > 177.3 ? 0.11 * (oneWayMs - 177.3) : 0);
    // Effective equipment impairment under random loss.
    const CodecImpairment codec = codecImpairment(in.codec);
    const double ppl = std::clamp(in.lossRatio, 0.0, 1.0) * 100;
    // Loss raises the impairment toward 95, and a larger Bpl slows the rise: 10% loss with Opus
    // gives 95·10/35.1 ≈ 27.1.
    const double ieEff = codec.ie + (95 - codec.ie) * ppl / (ppl + codec.bpl);
    // With no loss, no round trip and no jitter, Opus gives a one-way delay of 70 ms, Id 1.68, R
    // 91.52 and MOS about 4.37.
    const double r = std::clamp(kBaseR - id - ieEff, 0.0, 100.0);
    return {r, mosFromR(r)};
}

QString qualityLabel(double mos)
{
    if (mos >= 4.3)
        return QStringLiteral("Excellent");
    if (mos >= 4.0)
        return QStringLiteral("Good");
    if (mos >= 3.6)
        return QStringLiteral("Fair");
    if (mos >= 3.1)
        return QStringLiteral("Poor");
    return QStringLiteral("Bad");
}

void CallQualityMeter::add(const media::MediaStats &stats)
{
    if (!stats.valid)
        return;
    // The new reading is stored before the old one is checked, so the first valid reading only
    // sets the counters.
    const std::optional<media::MediaStats> last = std::exchange(m_last, stats);
    if (!last)
        return;
    // A counter that did not grow counts as zero, so a counter reset never makes a negative delta.
    const double received =
        stats.packetsReceived > last->packetsReceived ? double(stats.packetsReceived - last->packetsReceived) : 0.0;
    const double lost = stats.packetsLost > last->packetsLost ? double(stats.packetsLost - last->packetsLost) : 0.0;
    QualityInput in;
    // A second with no packets received or lost counts as no loss.
    in.lossRatio = received + lost > 0 ? lost / (received + lost) : 0;
    in.roundTripTimeS = stats.roundTripTime.value_or(0);
    in.jitterS = stats.jitter.value_or(0);
    in.codec = m_codec;
    m_current = eModelScore(in);
    ++m_count;
    m_sumMos += m_current->mos;
    m_sumR += m_current->r;
    m_sumLoss += in.lossRatio;
    m_sumJitter += in.jitterS;
    m_sumRtt += in.roundTripTimeS;
}

QVariantMap CallQualityMeter::averages() const
{
    if (m_count == 0)
        return {};
    const double n = m_count;
    return {{QStringLiteral("mos"), round1(m_sumMos / n)},
            {QStringLiteral("r"), round1(m_sumR / n)},
            {QStringLiteral("lossPercent"), round1(m_sumLoss / n * 100)},
            {QStringLiteral("jitterMs"), qint64(std::llround(m_sumJitter / n * 1000))},
            {QStringLiteral("rttMs"), qint64(std::llround(m_sumRtt / n * 1000))},
            {QStringLiteral("seconds"), m_count}};
}

} // namespace vl::calling
