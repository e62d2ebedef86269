#include "pcm_probe.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>

using namespace vl::media;

namespace {
QVector<qint16> tone(double hz, double amplitude, int ms)
{
    QVector<qint16> out(ms * PcmProbe::kRate / 1000);
    for (qsizetype i = 0; i < out.size(); ++i)
        out[i] = qint16(amplitude * 32767 * std::sin(2 * std::numbers::pi * hz * double(i) / PcmProbe::kRate));
    return out;
}
} // namespace

TEST(PcmProbe, TellsTonesApartByFrequency)
{
    PcmProbe probe;
    probe.append(tone(440, 0.5, 300));
    EXPECT_TRUE(probe.hears(440));
    EXPECT_FALSE(probe.hears(1000));
    EXPECT_NEAR(probe.rms(), 0.5 / std::sqrt(2.0), 0.01);

    // The window covers only the newest audio.
    probe.append(tone(1000, 0.5, 300));
    EXPECT_TRUE(probe.hears(1000));
    EXPECT_FALSE(probe.hears(440));
}

TEST(PcmProbe, SilenceAndNoiseAreNotATone)
{
    PcmProbe probe;
    EXPECT_FALSE(probe.hears(440)); // nothing yet
    probe.append(QVector<qint16>(9600, 0));
    EXPECT_FALSE(probe.hears(440));
    EXPECT_EQ(probe.rms(), 0);

    std::mt19937 rng(7);
    std::uniform_int_distribution<int> noise(-12000, 12000);
    QVector<qint16> n(9600);
    for (auto &s : n)
        s = qint16(noise(rng));
    probe.append(n);
    EXPECT_FALSE(probe.hears(440));
    EXPECT_GT(probe.rms(), 0.1);
}

TEST(PcmProbe, KeepsOneSecondAndCountsEverything)
{
    PcmProbe probe;
    for (int i = 0; i < 5; ++i)
        probe.append(tone(440, 0.5, 500));
    EXPECT_EQ(probe.heldSamples(), PcmProbe::kRate);
    EXPECT_EQ(probe.totalSamples(), 5 * PcmProbe::kRate / 2);
    probe.clear();
    EXPECT_EQ(probe.heldSamples(), 0);
    EXPECT_FALSE(probe.hears(440));
}
