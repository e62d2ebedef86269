// The synthesised sounds measured as a listener would: frequencies by Goertzel, on and off times and
// levels from the signal's energy, the shape of attacks and releases from their loudness.
#include "tone_synth.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

using namespace vl::media;
using namespace vl::media::tones;

namespace {

qsizetype at(double seconds)
{
    return qsizetype(std::llround(seconds * kRate));
}

double meanSquare(const QVector<float> &pcm, double fromS, double toS)
{
    const qsizetype from = std::max<qsizetype>(0, at(fromS));
    const qsizetype to = std::min(pcm.size(), at(toS));
    if (to <= from)
        return 0;
    double sum = 0;
    for (qsizetype i = from; i < to; ++i)
        sum += double(pcm[i]) * pcm[i];
    return sum / double(to - from);
}

double rms(const QVector<float> &pcm, double fromS, double toS)
{
    return std::sqrt(meanSquare(pcm, fromS, toS));
}

double peak(const QVector<float> &pcm, double fromS, double toS)
{
    double p = 0;
    for (qsizetype i = std::max<qsizetype>(0, at(fromS)); i < std::min(pcm.size(), at(toS)); ++i)
        p = std::max(p, double(std::abs(pcm[i])));
    return p;
}

// Share of the energy between fromS and toS that lies at hz: near 1 for a pure tone of it.
double share(const QVector<float> &pcm, double fromS, double toS, double hz)
{
    const qsizetype from = at(fromS);
    const qsizetype to = std::min(pcm.size(), at(toS));
    const double coeff = 2 * std::cos(2 * std::numbers::pi * hz / kRate);
    double s1 = 0, s2 = 0, energy = 0;
    for (qsizetype i = from; i < to; ++i) {
        energy += double(pcm[i]) * pcm[i];
        const double s0 = pcm[i] + coeff * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    if (energy <= 0)
        return 0;
    return 2 * (s1 * s1 + s2 * s2 - coeff * s1 * s2) / (double(to - from) * energy);
}

} // namespace

// Each cue's notes at their frequencies, offsets and lengths, with their waveform's shape, the
// fixed volume, and a linear 5 ms attack and 20 ms release.
TEST(ToneSynth, CuesPlayTheirNotes)
{
    struct Case
    {
        const char *cue;
        QVector<Note> notes;
        double crest; // RMS over peak of the waveform
    };
    const double sine = 1 / std::sqrt(2.0);
    const Case cases[] = {
        {"answer", {{660, 0, 0.08}, {880, 0.09, 0.1}}, sine},
        {"hangup", {{520, 0, 0.08}, {380, 0.09, 0.12}}, sine},
        {"hold", {{440, 0, 0.14}}, 1 / std::sqrt(3.0)},
        {"mute", {{300, 0, 0.07}}, 1.0},
        {"unmute", {{540, 0, 0.06}}, sine},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.cue);
        const QVector<float> pcm = renderCue(QString::fromLatin1(c.cue));
        const Note &last = c.notes.last();
        EXPECT_EQ(pcm.size(), at(last.startS + last.durationS));
        for (const Note &n : c.notes) {
            SCOPED_TRACE(n.hz);
            const double end = n.startS + n.durationS;
            const double holdFrom = n.startS + 0.005, holdTo = end - 0.02;
            EXPECT_GT(share(pcm, holdFrom, holdTo, n.hz), 0.75);
            EXPECT_LT(share(pcm, holdFrom, holdTo, n.hz * 1.5), 0.05);
            EXPECT_NEAR(peak(pcm, holdFrom, holdTo), kVolume, 0.01);
            EXPECT_NEAR(rms(pcm, holdFrom, holdTo) / kVolume, c.crest, 0.04);
            // A linear ramp between 0 and the volume carries a third of the held energy.
            const double held = meanSquare(pcm, holdFrom, holdTo);
            EXPECT_NEAR(meanSquare(pcm, n.startS, holdFrom) / held, 1 / 3.0, 0.12) << "attack";
            EXPECT_NEAR(meanSquare(pcm, holdTo, end) / held, 1 / 3.0, 0.08) << "release";
            EXPECT_LT(peak(pcm, end - 0.001, end), 0.03) << "the note ends at silence";
        }
        if (c.notes.size() == 2) {
            EXPECT_EQ(peak(pcm, 0.08, 0.09), 0) << "the gap between the notes";
        }
    }
    EXPECT_TRUE(renderCue(u"ring").isEmpty());
    EXPECT_TRUE(renderCue(u"").isEmpty());
}

// The twelve keys play their row and column frequency together for 0.09 s; anything else nothing.
TEST(ToneSynth, KeysPlayTheirDtmfPair)
{
    const double rows[] = {697, 770, 852, 941};
    const double columns[] = {1209, 1336, 1477};
    const struct
    {
        char key;
        int row, column;
    } keys[] = {{'1', 0, 0}, {'2', 0, 1}, {'3', 0, 2}, {'4', 1, 0}, {'5', 1, 1}, {'6', 1, 2},
                {'7', 2, 0}, {'8', 2, 1}, {'9', 2, 2}, {'*', 3, 0}, {'0', 3, 1}, {'#', 3, 2}};
    for (const auto &k : keys) {
        SCOPED_TRACE(k.key);
        const QVector<float> pcm = renderDtmf(QLatin1Char(k.key));
        ASSERT_EQ(pcm.size(), at(0.09));
        const double low = share(pcm, 0.005, 0.07, rows[k.row]);
        const double high = share(pcm, 0.005, 0.07, columns[k.column]);
        EXPECT_GT(low, 0.4);
        EXPECT_GT(high, 0.4);
        EXPECT_GT(low + high, 0.95);
        for (int r = 0; r < 4; ++r) {
            if (r != k.row) {
                EXPECT_LT(share(pcm, 0.005, 0.07, rows[r]), 0.02) << rows[r];
            }
        }
        for (int c = 0; c < 3; ++c) {
            if (c != k.column) {
                EXPECT_LT(share(pcm, 0.005, 0.07, columns[c]), 0.02) << columns[c];
            }
        }
        EXPECT_LE(peak(pcm, 0, 0.09), 2 * kVolume + 1e-6);
    }
    for (const QChar other : {QChar(u'A'), QChar(u'a'), QChar(u' '), QChar(u'+'), QChar(u'p'), QChar(0), QChar(0xe9)}) {
        EXPECT_TRUE(renderDtmf(other).isEmpty()) << int(other.unicode());
        EXPECT_FALSE(dtmfPair(other)) << int(other.unicode());
    }
}

// Ringback and busy: their two frequencies, when they sound and how loud, and that they swell and
// fade exponentially from 0.0001.
TEST(ToneSynth, RingbackAndBusyKeepTheirCadence)
{
    struct Case
    {
        const char *name;
        QVector<float> pcm;
        double lengthS;
        std::pair<double, double> pair;
        double offFrequency;
        QVector<std::pair<double, double>> on; // seconds
    };
    const double level = signalLevel(kVolume);
    ASSERT_DOUBLE_EQ(level, 0.2);
    const Case cases[] = {
        {"ringback", renderRingbackBurst(), 2.02, {440, 480}, 620, {{0, 2.0}}},
        {"busy", renderBusy(), 2.6, {480, 620}, 440, {{0, 0.5}, {1, 1.5}, {2, 2.5}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.pcm.size(), at(c.lengthS));
        // On and off in 10 ms steps, away from the edges.
        for (double t = 0; t + 0.01 <= c.lengthS; t += 0.01) {
            bool on = false, edge = false;
            for (const auto &[from, to] : c.on) {
                on = on || (t >= from && t + 0.01 <= to);
                edge = edge || std::abs(t - from) < 0.03 || std::abs(t + 0.01 - to) < 0.03;
            }
            if (edge)
                continue;
            if (on) {
                EXPECT_GT(rms(c.pcm, t, t + 0.01), level / 2) << "silent at " << t;
            } else {
                EXPECT_LT(rms(c.pcm, t, t + 0.01), level / 100) << "sounding at " << t;
            }
        }
        for (const auto &[from, to] : c.on) {
            SCOPED_TRACE(from);
            // Two unit sines through one gain: the RMS is the gain.
            EXPECT_NEAR(rms(c.pcm, from + 0.05, to - 0.05), level, level * 0.03);
            EXPECT_NEAR(share(c.pcm, from + 0.05, to - 0.05, c.pair.first), 0.5, 0.05);
            EXPECT_NEAR(share(c.pcm, from + 0.05, to - 0.05, c.pair.second), 0.5, 0.05);
            EXPECT_LT(share(c.pcm, from + 0.05, to - 0.05, c.offFrequency), 0.02);
            // Exponential from 0.0001: still nearly silent halfway up and halfway down (a straight
            // ramp would be at half the level there).
            EXPECT_LT(rms(c.pcm, from, from + 0.01), level * 0.05) << "attack";
            EXPECT_LT(rms(c.pcm, to - 0.01, to), level * 0.05) << "release";
            EXPECT_GT(rms(c.pcm, from + 0.02, from + 0.045), level * 0.8) << "up by 20 ms";
        }
    }
}

TEST(ToneSynth, SignalLevelFollowsTheVolumeDownToAFloor)
{
    const struct
    {
        double volume, level;
    } cases[] = {{0, 0.0002}, {0.0001, 0.0002}, {0.4, 0.2}, {1, 0.5}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.volume);
        EXPECT_DOUBLE_EQ(signalLevel(c.volume), c.level);
        EXPECT_NEAR(rms(renderRingbackBurst(c.volume), 0.5, 1.5), c.level, c.level * 0.03);
    }
}

// The speaker check's loudness along its exponential rise to 0.18 in 30 ms and fall to 0.0001 at
// 0.6 s, read as the peak over one period of its 528 Hz.
TEST(ToneSynth, SpeakerTestToneSwellsAndFadesExponentially)
{
    const QVector<float> pcm = renderSpeakerTest();
    EXPECT_EQ(pcm.size(), at(0.62));
    EXPECT_GT(share(pcm, 0.03, 0.06, 528), 0.8);
    EXPECT_LT(share(pcm, 0.03, 0.06, 440), 0.05);
    auto expected = [](double t) {
        return t <= 0.03 ? 0.0001 * std::pow(0.18 / 0.0001, t / 0.03)
                         : 0.18 * std::pow(0.0001 / 0.18, (t - 0.03) / 0.57);
    };
    const double period = 1.0 / 528;
    for (const double t : {0.01, 0.02, 0.03, 0.1, 0.2, 0.3, 0.45, 0.55}) {
        SCOPED_TRACE(t);
        const double measured = peak(pcm, t - period / 2, t + period / 2);
        EXPECT_GT(measured, expected(t) * 0.6);
        EXPECT_LT(measured, expected(t) * 1.6);
    }
    EXPECT_LT(peak(pcm, 0.6, 0.62), 0.0002);
}

TEST(ToneSynth, RingtoneIsAPhraseThenAPause)
{
    const QVector<float> pcm = renderRingtone();
    ASSERT_EQ(pcm.size(), at(kRingtoneLoopS));
    EXPECT_GT(rms(pcm, 0, kRingtoneSoundS), 0.03);
    EXPECT_EQ(peak(pcm, kRingtoneSoundS, kRingtoneLoopS), 0) << "the pause is silent";
    EXPECT_LT(peak(pcm, 0, kRingtoneLoopS), 0.95) << "no clipping";
    // It starts on E5, and starts and stops without a click, so the loop is seamless.
    EXPECT_GT(share(pcm, 0.01, 0.15, 659.25), 0.6);
    EXPECT_LT(std::abs(pcm.first()), 1e-3);
    EXPECT_LT(peak(pcm, kRingtoneSoundS - 0.001, kRingtoneSoundS), 0.01);
}

TEST(Wav, RoundTripsAndRefusesWhatItCannotPlay)
{
    const QVector<float> tone = renderCue(u"answer");
    const QByteArray file = encodeWav(tone);
    ASSERT_EQ(file.size(), 44 + tone.size() * 2);
    const auto back = decodeWav(file);
    ASSERT_TRUE(back);
    ASSERT_EQ(back->size(), tone.size());
    for (qsizetype i = 0; i < tone.size(); ++i)
        ASSERT_NEAR((*back)[i], tone[i], 1.0 / 16384) << i;

    auto patched = [&](int offset, QByteArray bytes) {
        QByteArray f = file;
        f.replace(offset, bytes.size(), bytes);
        return f;
    };
    const struct
    {
        const char *name;
        QByteArray file;
    } refused[] = {
        {"empty", {}},
        {"header only", file.left(12)},
        {"not RIFF", patched(0, "RIFX")},
        {"not WAVE", patched(8, "AVI ")},
        {"stereo", patched(22, QByteArray("\x02\x00", 2))},
        {"another rate", patched(24, QByteArray("\x44\xac\x00\x00", 4))},
        {"8-bit", patched(34, QByteArray("\x08\x00", 2))},
        {"compressed", patched(20, QByteArray("\x55\x00", 2))},
        {"format chunk cut short", file.left(30)},
        {"data before format", patched(12, "junk")},
        {"chunk length past the end", patched(16, QByteArray("\xff\xff\xff\x7f", 4))},
    };
    for (const auto &r : refused)
        EXPECT_FALSE(decodeWav(r.file)) << r.name;

    // A data chunk claiming more than the file holds is read as far as it goes.
    const auto cut = decodeWav(file.left(44 + 100));
    ASSERT_TRUE(cut);
    EXPECT_EQ(cut->size(), 50);
}
