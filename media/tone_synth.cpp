/*
 * Renders the softphone's sounds into mono float buffers at kRate, and converts such buffers to
 * and from WAVE bytes. Cue, key, ringback, busy and speaker-test sounds follow one pattern: a Gain
 * envelope is described as a time-ordered list of points, and addVoice sums oscillators through it
 * into a zero-filled buffer sized from the sound's end. The ringtone instead computes decaying
 * partials sample by sample. encodeWav writes a fixed 44-byte header followed by 16-bit samples.
 * decodeWav walks the RIFF chunks, needs "fmt " before "data", and accepts only mono 16-bit
 * integer or 32-bit float data at kRate.
 */
#include "tone_synth.h"

#include <QtCore/QtEndian>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <numbers>

namespace vl::media {
namespace tones {
namespace {

constexpr double kFloor = 0.0001; // where exponential ramps start and end (they cannot reach 0)
// Attack and release lengths in seconds, shared by renderNotes' linear envelope and the ringtone's
// edge fade; at 48000 Hz they span 240 and 960 samples.
constexpr double kAttackS = 0.005;
constexpr double kReleaseS = 0.02;

// A gain over time, as a list of points each reached from the one before: at once (Step), along a
// straight line (Linear) or along an exponential curve (Exponential).
class Gain
{
public:
    enum class Ramp { Step, Linear, Exponential };

    Gain &at(double t, double value, Ramp ramp = Ramp::Step)
    {
        m_points.push_back({t, value, ramp});
        return *this;
    }

    // Finds the first point later than t by binary search, so points must be added in
    // nondecreasing time order. Before the first point the first value holds, and after the last
    // point the last value holds. A Step target keeps the previous value until its own time.
    // Example: points (0, 0) and (0.005, 0.4, Linear) give 0.2 at t = 0.0025. An exponential ramp
    // multiplies by the ratio of two values, so both must be nonzero, which is why ramps use
    // kFloor.
    double value(double t) const
    {
        if (m_points.empty())
            return 0;
        auto next = std::upper_bound(m_points.begin(), m_points.end(), t,
                                     [](double time, const Point &p) { return time < p.t; });
        if (next == m_points.begin())
            return m_points.front().value;
        const Point &prev = *(next - 1);
        if (next == m_points.end() || next->ramp == Ramp::Step)
            return prev.value;
        const double x = (t - prev.t) / (next->t - prev.t);
        if (next->ramp == Ramp::Linear)
            return prev.value + (next->value - prev.value) * x;
        return prev.value * std::pow(next->value / prev.value, x);
    }

private:
    struct Point
    {
        double t;
        double value;
        Ramp ramp;
    };
    std::vector<Point> m_points;
};

// All three waveforms come from one sine phase: the triangle is its arcsine scaled to -1..1, and
// the square is its sign, with 0 counting as positive.
double oscillator(Waveform wave, double hz, double t)
{
    const double s = std::sin(2 * std::numbers::pi * hz * t);
    switch (wave) {
    case Waveform::Sine: return s;
    case Waveform::Triangle: return 2 / std::numbers::pi * std::asin(s);
    case Waveform::Square: return s >= 0 ? 1.0 : -1.0;
    }
    return s;
}

// Rounds to the nearest sample index: 0.09 s gives 4320 and 2.02 s gives 96960.
qsizetype sampleAt(double t)
{
    return qsizetype(std::llround(t * kRate));
}

// Adds oscillators started at `startS` through `gain` (in the buffer's time) until `stopS`.
void addVoice(QVector<float> &out, const QVector<std::pair<double, Waveform>> &oscillators, const Gain &gain,
              double startS, double stopS)
{
    // Clamping keeps a voice that starts before the buffer or ends past it inside the buffer.
    const qsizetype from = std::max<qsizetype>(0, sampleAt(startS));
    const qsizetype to = std::min<qsizetype>(out.size(), sampleAt(stopS));
    for (qsizetype i = from; i < to; ++i) {
        const double t = double(i) / kRate;
        double sum = 0;
        for (const auto &[hz, wave] : oscillators)
            sum += oscillator(wave, hz, t - startS);
        // Adds rather than assigns, so overlapping notes and voices mix; the sum is not clipped
        // here.
        out[i] += float(sum * gain.value(t));
    }
}

// A ringback-style pulse on `gain`: from 0.0001 up to `level` in 20 ms, held, down to 0.0001 at
// `endS`, starting 20 ms before.
void pulse(Gain &gain, double startS, double endS, double level)
{
    // Points are appended in time order, so successive pulses with later starts keep the Gain
    // sorted, as its lookup needs.
    gain.at(startS, kFloor)
        .at(startS + 0.02, level, Gain::Ramp::Exponential)
        .at(endS - 0.02, level)
        .at(endS, kFloor, Gain::Ramp::Exponential);
}

} // namespace

QVector<Note> cueNotes(QStringView cue)
{
    // Each brace is hz, startS, durationS and an optional waveform (Sine when left out). For
    // "answer", 660 Hz plays for 80 ms, then 880 Hz plays from 90 ms for 100 ms.
    if (cue == u"answer")
        return {{660, 0, 0.08}, {880, 0.09, 0.1}};
    if (cue == u"hangup")
        return {{520, 0, 0.08}, {380, 0.09, 0.12}};
    if (cue == u"hold")
        return {{440, 0, 0.14, Waveform::Triangle}};
    if (cue == u"mute")
        return {{300, 0, 0.07, Waveform::Square}};
    if (cue == u"unmute")
        return {{540, 0, 0.06}};
    return {};
}

std::optional<std::pair<double, double>> dtmfPair(QChar key)
{
    static constexpr std::array<double, 4> kRows{697, 770, 852, 941};
    static constexpr std::array<double, 3> kColumns{1209, 1336, 1477};
    static constexpr char kKeypad[] = "123456789*0#";
    const char c = key.toLatin1();
    // Without this check, strchr would find the string's terminator at index 12, outside both
    // tables.
    if (c == 0)
        return std::nullopt;
    const char *found = std::strchr(kKeypad, c);
    if (!found)
        return std::nullopt;
    // Keys are laid out row by row, three to a row. '5' is index 4, which is row 1 and column 1,
    // giving 770 and 1336 Hz; '#' is index 11, giving 941 and 1477 Hz.
    const auto index = found - kKeypad;
    return std::pair{kRows[size_t(index / 3)], kColumns[size_t(index % 3)]};
}

double signalLevel(double volume)
{
    // Half the volume, floored so the held level stays above kFloor and positive, as the
    // exponential ramps need. kVolume 0.4 gives 0.2, and 0 gives 0.0002.
    return std::max(0.0002, volume * 0.5);
}

QVector<float> renderNotes(const QVector<Note> &notes, double volume)
{
    double end = 0;
    for (const Note &n : notes)
        end = std::max(end, n.startS + n.durationS);
    // With no notes, end stays 0 and the buffer is empty; that is how an unknown cue renders
    // empty.
    QVector<float> out(sampleAt(end), 0.0f);
    for (const Note &n : notes) {
        const double noteEnd = n.startS + n.durationS;
        Gain gain;
        // For a 0.09 s key note: the gain reaches volume at 5 ms, holds until 70 ms and is back at
        // 0 at 90 ms.
        gain.at(n.startS, 0)
            .at(n.startS + kAttackS, volume, Gain::Ramp::Linear)
            .at(noteEnd - kReleaseS, volume)
            .at(noteEnd, 0, Gain::Ramp::Linear);
        addVoice(out, {{n.hz, n.wave}}, gain, n.startS, noteEnd);
    }
    return out;
}

QVector<float> renderCue(QStringView cue, double volume)
{
    return renderNotes(cueNotes(cue), volume);
}

QVector<float> renderDtmf(QChar key, double volume)
{
    const auto pair = dtmfPair(key);
    if (!pair)
        return {};
    // The two notes play together, each at full volume, so their sum can reach twice the volume:
    // 0.8 at kVolume.
    return renderNotes({{pair->first, 0, 0.09}, {pair->second, 0, 0.09}}, volume);
}

QVector<float> renderRingbackBurst(double volume)
{
    Gain gain;
    pulse(gain, 0, 2.0, signalLevel(volume));
    // The buffer runs 20 ms past the envelope's end at 2.0 s; there the gain stays at its last
    // value, kFloor.
    QVector<float> out(sampleAt(2.02), 0.0f);
    addVoice(out, {{440, Waveform::Sine}, {480, Waveform::Sine}}, gain, 0, 2.02);
    return out;
}

QVector<float> renderBusy(double volume)
{
    Gain gain;
    // Between pulses the gain stays at kFloor: a pulse ends there and the next starts there with a
    // Step.
    for (const double start : {0.0, 1.0, 2.0})
        pulse(gain, start, start + 0.5, signalLevel(volume));
    QVector<float> out(sampleAt(2.6), 0.0f);
    addVoice(out, {{480, Waveform::Sine}, {620, Waveform::Sine}}, gain, 0, 2.6);
    return out;
}

QVector<float> renderSpeakerTest()
{
    Gain gain;
    // A fixed peak of 0.18, independent of any volume.
    gain.at(0, kFloor).at(0.03, 0.18, Gain::Ramp::Exponential).at(0.6, kFloor, Gain::Ramp::Exponential);
    QVector<float> out(sampleAt(0.62), 0.0f);
    addVoice(out, {{528, Waveform::Sine}}, gain, 0, 0.62);
    return out;
}

QVector<float> renderRingtone()
{
    // Two rising phrases on an E major chord, each note a soft bell: a fundamental with two quieter
    // overtones that die away faster, struck with a 5 ms attack and decaying exponentially.
    struct Strike
    {
        double hz;
        double atS;
        double lengthS;
    };
    static constexpr Strike kPhrase[] = {
        {659.25, 0.00, 0.55}, {830.61, 0.16, 0.55},  {987.77, 0.32, 0.55},  {1318.51, 0.48, 0.62},
        {987.77, 1.10, 0.50}, {1318.51, 1.26, 0.50}, {1661.22, 1.42, 0.78},
    };
    static constexpr struct
    {
        double ratio;
        double weight;
        double decayS;
    } kPartials[] = {{1, 1.0, 0.32}, {2, 0.3, 0.16}, {3, 0.1, 0.09}};

    // The buffer holds a whole 3.5 s loop (168000 samples). Nothing is written after the sounding
    // part, so the zeros left there form the pause.
    QVector<float> out(sampleAt(kRingtoneLoopS), 0.0f);
    for (const Strike &s : kPhrase) {
        const qsizetype from = sampleAt(s.atS);
        // Each strike is cut at its own end or at kRingtoneSoundS, whichever is earlier. The last
        // strike, 1.42 + 0.78 s, ends exactly at 2.2 s.
        const qsizetype to = std::min<qsizetype>(sampleAt(std::min(s.atS + s.lengthS, kRingtoneSoundS)), out.size());
        for (qsizetype i = from; i < to; ++i) {
            // t counts from the strike's start and drives both the decays and the phase; left
            // counts down to the cut and drives the fade.
            const double t = double(i - from) / kRate;
            const double left = double(to - i) / kRate;
            // Attack and a short fade at the cut, so no note clicks.
            const double edge = std::min({1.0, t / kAttackS, left / kReleaseS});
            double sum = 0;
            for (const auto &p : kPartials)
                sum += p.weight * std::exp(-t / p.decayS) * std::sin(2 * std::numbers::pi * s.hz * p.ratio * t);
            // Strikes that overlap add together. The 0.18 scale applies to the weighted partial
            // sum, whose weights total 1.4.
            out[i] += float(0.18 * edge * sum);
        }
    }
    return out;
}

} // namespace tones

QByteArray encodeWav(const QVector<float> &samples, int rate)
{
    const quint32 dataBytes = quint32(samples.size()) * 2;
    // The 44 bytes are the 12-byte RIFF header, the 24-byte "fmt " chunk and the 8-byte "data"
    // chunk header.
    QByteArray file(44 + qsizetype(dataBytes), Qt::Uninitialized);
    char *p = file.data();
    auto put32 = [&p](quint32 v) {
        qToLittleEndian(v, p);
        p += 4;
    };
    auto put16 = [&p](quint16 v) {
        qToLittleEndian(v, p);
        p += 2;
    };
    auto tag = [&p](const char *t) {
        std::memcpy(p, t, 4);
        p += 4;
    };
    tag("RIFF");
    // The RIFF size counts everything after its own 8 bytes: the rest of the header (36 bytes)
    // plus the data.
    put32(36 + dataBytes);
    tag("WAVE");
    tag("fmt ");
    put32(16);
    put16(1); // PCM
    put16(1); // mono
    put32(quint32(rate));
    // Byte rate and block alignment for one 2-byte mono frame.
    put32(quint32(rate) * 2);
    put16(2);
    put16(16);
    tag("data");
    put32(dataBytes);
    for (float s : samples)
        put16(quint16(qint16(std::isfinite(s) ? std::lround(std::clamp(s, -1.0f, 1.0f) * 32767) : 0)));
    return file;
}

std::optional<QVector<float>> decodeWav(const QByteArray &file)
{
    const auto size = quint64(file.size());
    const char *d = file.constData();
    // A file needs at least the 12-byte RIFF/WAVE header to be read at all.
    if (size < 12 || std::memcmp(d, "RIFF", 4) != 0 || std::memcmp(d + 8, "WAVE", 4) != 0)
        return std::nullopt;
    std::optional<quint16> format, bits;
    quint64 pos = 12;
    // Each chunk needs its 4-byte id and 4-byte length inside the file. The first "data" chunk
    // found ends the walk.
    while (pos + 8 <= size) {
        const char *chunk = d + pos;
        const quint64 length = qFromLittleEndian<quint32>(chunk + 4);
        const quint64 body = pos + 8;
        if (std::memcmp(chunk, "fmt ", 4) == 0) {
            if (length < 16 || body + 16 > size)
                return std::nullopt;
            const quint16 channels = qFromLittleEndian<quint16>(d + body + 2);
            const quint32 rate = qFromLittleEndian<quint32>(d + body + 4);
            // Channel count and rate are checked as soon as "fmt " is read; the sample format is
            // checked only once data arrives.
            if (channels != 1 || rate != quint32(tones::kRate))
                return std::nullopt;
            format = qFromLittleEndian<quint16>(d + body);
            bits = qFromLittleEndian<quint16>(d + body + 14);
        } else if (std::memcmp(chunk, "data", 4) == 0) {
            // A data chunk before any "fmt " chunk cannot be interpreted, so it fails the whole
            // file.
            if (!format)
                return std::nullopt;
            // A data length claiming more than the file holds is cut to the bytes actually
            // present.
            const quint64 bytes = std::min(length, size - body);
            QVector<float> out;
            if (*format == 1 && *bits == 16) {
                out.resize(qsizetype(bytes / 2));
                for (qsizetype i = 0; i < out.size(); ++i)
                    out[i] = float(qFromLittleEndian<qint16>(d + body + quint64(i) * 2)) / 32768.0f;
            } else if (*format == 3 && *bits == 32) {
                out.resize(qsizetype(bytes / 4));
                for (qsizetype i = 0; i < out.size(); ++i) {
                    const float v = qFromLittleEndian<float>(d + body + quint64(i) * 4);
                    out[i] = std::isfinite(v) ? std::clamp(v, -1.0f, 1.0f) : 0.0f;
                }
            } else {
                return std::nullopt;
            }
            return out;
        }
        // Chunks are padded to an even length.
        pos = body + length + (length & 1);
    }
    // The chunks ran out without a data chunk.
    return std::nullopt;
}

} // namespace vl::media
