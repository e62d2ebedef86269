/*
 * Keeps a rolling one-second buffer of mono 16-bit samples fed by append(), and measures the last
 * windowMs of it. rms() gives the loudness, and toneShare() runs a Goertzel filter to find how
 * much of the energy lies at one frequency. hears() combines both against fixed thresholds. The
 * total sample count keeps growing across clear().
 */
#include "pcm_probe.h"

#include <cmath>
#include <numbers>

namespace vl::media {
namespace {
constexpr qsizetype kKeptSamples = PcmProbe::kRate; // one second
// An RMS above 0.02 of full scale, about -34 dBFS, counts as audible.
constexpr double kAudibleRms = 0.02;
// More than half of the window's energy must lie at the tone.
constexpr double kToneShare = 0.5;
} // namespace

PcmProbe::PcmProbe(QObject *parent)
    : QObject(parent)
{
}

void PcmProbe::append(const QVector<qint16> &samples)
{
    m_samples += samples;
    m_total += samples.size();
    if (m_samples.size() > kKeptSamples)
        m_samples.remove(0, m_samples.size() - kKeptSamples);
    Q_EMIT samplesArrived();
}

void PcmProbe::clear()
{
    m_samples.clear();
}

QVector<qint16> PcmProbe::window(int windowMs) const
{
    // Milliseconds to samples: 200 ms × 48000 / 1000 = 9,600; when fewer are held, all of them are
    // used.
    const qsizetype n = std::min<qsizetype>(m_samples.size(), qsizetype(windowMs) * kRate / 1000);
    return m_samples.mid(m_samples.size() - n);
}

double PcmProbe::rms(int windowMs) const
{
    const QVector<qint16> w = window(windowMs);
    if (w.isEmpty())
        return 0;
    double sum = 0;
    for (qint16 s : w) {
        // Dividing by 32768 maps samples onto [-1, 1).
        const double x = s / 32768.0;
        sum += x * x;
    }
    return std::sqrt(sum / w.size());
}

double PcmProbe::toneShare(double hz, int windowMs) const
{
    const QVector<qint16> w = window(windowMs);
    // Windows under 480 samples (10 ms) report 0.
    if (w.size() < kRate / 100)
        return 0;
    // The Goertzel coefficient is 2cos(2πf/fs); for 440 Hz at 48 kHz that is about 1.9967.
    const double coeff = 2 * std::cos(2 * std::numbers::pi * hz / kRate);
    double s1 = 0, s2 = 0, energy = 0;
    for (qint16 sample : w) {
        const double x = sample / 32768.0;
        energy += x * x;
        const double s0 = x + coeff * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    if (energy <= 0)
        return 0;
    // The squared magnitude of the frequency bin at hz, taken from the filter's last two states.
    const double power = s1 * s1 + s2 * s2 - coeff * s1 * s2;
    // A sine of amplitude A over N samples gives power (A·N/2)² and energy A²·N/2.
    return std::min(1.0, 2 * power / (w.size() * energy));
}

bool PcmProbe::hears(double hz, int windowMs) const
{
    // Both thresholds must hold; a quiet window fails before the tone is analysed.
    return rms(windowMs) > kAudibleRms && toneShare(hz, windowMs) > kToneShare;
}

} // namespace vl::media
