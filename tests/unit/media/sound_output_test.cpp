// Sounds through the real GStreamer pipeline, listened to at its end: the probe sink receives the
// PCM after the volume, in real time, as a speaker would play it.
#include "sound_output.h"

#include "pcm_probe.h"
#include "tone_synth.h"

#include "test_support.h"

#include <QtCore/QCoreApplication>

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

using namespace vl::media;
using vl::test::waitFor;

namespace {

std::shared_ptr<const QVector<float>> sine(double hz, double seconds, double amplitude = 0.5, double silenceS = 0)
{
    QVector<float> pcm(qsizetype((seconds + silenceS) * tones::kRate), 0.0f);
    for (qsizetype i = 0; i < qsizetype(seconds * tones::kRate); ++i)
        pcm[i] = float(amplitude * std::sin(2 * std::numbers::pi * hz * double(i) / tones::kRate));
    return std::make_shared<const QVector<float>>(std::move(pcm));
}

MediaEndpoints probeEndpoints()
{
    MediaEndpoints e;
    e.sink = MediaEndpoints::Sink::Probe;
    return e;
}

class SoundOutputTest : public ::testing::Test
{
protected:
    PcmProbe &probe() { return *output.probe(); }

    // Counts the times a tone at hz starts to sound, chunk by chunk as the probe receives them.
    void countOnsets(double hz)
    {
        QObject::connect(output.probe(), &PcmProbe::samplesArrived, output.probe(), [this, hz] {
            const bool sounding = probe().rms(20) > 0.05 && probe().toneShare(hz, 20) > 0.5;
            if (sounding && !wasSounding)
                ++onsets;
            wasSounding = sounding;
        });
    }

    SoundOutput output{probeEndpoints()};
    int onsets = 0;
    bool wasSounding = false;
};

} // namespace

TEST_F(SoundOutputTest, APlayedSoundIsHeardThenTheOutputFallsQuiet)
{
    ASSERT_TRUE(output.probe());
    ASSERT_NE(output.play(sine(660, 0.4)), 0u);
    EXPECT_TRUE(output.isPlaying());
    EXPECT_TRUE(waitFor([&] { return probe().hears(660, 100); }));
    EXPECT_NEAR(probe().rms(100), 0.5 / std::sqrt(2.0), 0.03);
    EXPECT_TRUE(waitFor([&] { return !output.isPlaying(); }));
    EXPECT_TRUE(waitFor([&] { return probe().rms(100) < 0.001; }));
}

TEST_F(SoundOutputTest, ALoopRepeatsUntilStopped)
{
    countOnsets(660);
    // 150 ms of tone, 150 ms of silence, again and again.
    const auto id = output.play(sine(660, 0.15, 0.5, 0.15), true);
    ASSERT_NE(id, 0u);
    EXPECT_TRUE(waitFor([&] { return onsets >= 3; })) << "heard " << onsets << " times";
    output.stop(id);
    EXPECT_FALSE(output.isPlaying());

    // What was on its way when it stopped arrives; then another sound plays alone.
    QCoreApplication::processEvents();
    const int before = onsets;
    output.play(sine(1000, 0.3));
    EXPECT_TRUE(waitFor([&] { return probe().hears(1000, 100); }));
    EXPECT_TRUE(waitFor([&] { return !output.isPlaying(); }));
    EXPECT_EQ(onsets, before) << "the loop went on after it was stopped";
}

TEST_F(SoundOutputTest, StopCutsASoundAtOnce)
{
    const auto id = output.play(sine(440, 3.0));
    ASSERT_TRUE(waitFor([&] { return probe().hears(440, 100); }));
    output.stop(id);
    EXPECT_FALSE(output.isPlaying());
    output.play(sine(880, 0.3));
    EXPECT_TRUE(waitFor([&] { return probe().hears(880, 100) && probe().toneShare(440, 100) < 0.01; }));
    EXPECT_TRUE(waitFor([&] { return !output.isPlaying(); }));
    EXPECT_LT(probe().totalSamples(), 2 * tones::kRate) << "the three seconds of 440 Hz kept playing";
}

TEST_F(SoundOutputTest, SoundsPlayingTogetherAreMixed)
{
    output.play(sine(440, 0.6, 0.3));
    output.play(sine(660, 0.6, 0.3));
    EXPECT_TRUE(waitFor([&] {
        return probe().rms(100) > 0.2 && probe().toneShare(440, 100) > 0.35 && probe().toneShare(660, 100) > 0.35;
    }));
}

// The volume scales what is heard, also while a sound plays; out of range is clamped.
TEST_F(SoundOutputTest, VolumeScalesWhatIsHeard)
{
    const double full = 0.5 / std::sqrt(2.0);
    const auto id = output.play(sine(500, 1.0, 0.5), true);
    const struct
    {
        double set, volume;
    } cases[] = {{1.0, 1.0}, {0.5, 0.5}, {0.25, 0.25}, {2.0, 1.0}, {std::nan(""), 1.0}, {-1, 0}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.set);
        output.setVolume(c.set);
        EXPECT_EQ(output.volume(), c.volume);
        EXPECT_TRUE(waitFor([&] { return std::abs(probe().rms(100) - full * c.volume) < 0.02; }))
            << "heard " << probe().rms(100);
    }
    output.stop(id);
}

TEST_F(SoundOutputTest, NothingToPlayPlaysNothing)
{
    EXPECT_EQ(output.play(nullptr), 0u);
    EXPECT_EQ(output.play(std::make_shared<const QVector<float>>()), 0u);
    EXPECT_FALSE(output.isPlaying());
    output.stop(42);
    output.stopAll();
    EXPECT_FALSE(output.isPlaying());
}

// An output destroyed in the middle of a sound stops its pipeline; the audio it had handed to the
// main thread is dropped.
TEST(SoundOutput, GoesAwayWhilePlaying)
{
    auto output = std::make_unique<SoundOutput>(probeEndpoints());
    output->play(sine(440, 1.0), true);
    ASSERT_TRUE(waitFor([&] { return output->probe()->hears(440, 100); }));
    output.reset();
    QCoreApplication::processEvents();
}
