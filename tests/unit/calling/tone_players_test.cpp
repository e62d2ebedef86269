// The tone and ringtone players, heard through their real sound output at a probe sink; ringback's
// repeat runs on virtual time.
#include "tone_players.h"

#include "pcm_probe.h"
#include "sound_output.h"

#include "clock.h"
#include "test_support.h"

#include <QtCore/QCoreApplication>

#include <gtest/gtest.h>

#include <cmath>

using namespace vl::calling;
using vl::base::ManualClock;
using vl::media::MediaEndpoints;
using vl::media::PcmProbe;
using vl::test::waitFor;

namespace {

// Routes the players' sound to a probe sink instead of a device, so tests can read back the
// samples that were played.
MediaEndpoints probeEndpoints()
{
    MediaEndpoints e;
    e.sink = MediaEndpoints::Sink::Probe;
    return e;
}

// Both frequencies of a pair, and nothing much else, in the newest windowMs.
bool hearsPair(const PcmProbe &p, double a, double b, int windowMs = 100)
{
    const double shareA = p.toneShare(a, windowMs), shareB = p.toneShare(b, windowMs);
    // The level floor rules out silence. Each frequency must carry over 30% and the two together
    // over 85%, so a lone tone or broad noise fails. For example, shares of 0.5 and 0.4 pass,
    // while 0.9 and 0.05 do not.
    return p.rms(windowMs) > 0.05 && shareA > 0.3 && shareB > 0.3 && shareA + shareB > 0.85;
}

// The TonePlayer runs on a ManualClock, so ringback repeats happen only when a test calls
// advance(). The member order matters: tones is declared after clock, so it is built after it and
// destroyed before it.
class TonePlayerTest : public ::testing::Test
{
protected:
    // Goes through the player's current output. The cases only call this once a sound has started,
    // and the first test asserts output() before using it.
    PcmProbe &probe() { return *tones.output()->probe(); }

    ManualClock clock;
    TonePlayer tones{clock, probeEndpoints()};
};

} // namespace

TEST_F(TonePlayerTest, CuesAndKeysAreHeard)
{
    // Each case pairs an action with a check on the probe. Cues are single tones: 660 Hz for
    // answer in a 40 ms window, 440 Hz for hold in a 60 ms window. Keys are DTMF pairs: 770 and
    // 1336 Hz for 5, 941 and 1477 Hz for #.
    const struct
    {
        const char *name;
        std::function<void()> play;
        std::function<bool(const PcmProbe &)> heard;
    } cases[] = {
        {"answer", [&] { tones.play(QStringLiteral("answer")); }, [](const PcmProbe &p) { return p.hears(660, 40); }},
        {"hold", [&] { tones.play(QStringLiteral("hold")); }, [](const PcmProbe &p) { return p.hears(440, 60); }},
        {"key 5", [&] { tones.playDtmf(QStringLiteral("5")); },
         [](const PcmProbe &p) { return hearsPair(p, 770, 1336, 40); }},
        {"key #", [&] { tones.playDtmf(QStringLiteral("#")); },
         [](const PcmProbe &p) { return hearsPair(p, 941, 1477, 40); }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        c.play();
        ASSERT_TRUE(tones.output());
        bool heard = false;
        // The check runs on every samplesArrived signal and latches true, because a short cue
        // could be over before waitFor polls again. The lambda captures c by reference, so the
        // connection is dropped before the next case.
        auto connection =
            QObject::connect(&probe(), &PcmProbe::samplesArrived, &probe(), [&] { heard = heard || c.heard(probe()); });
        EXPECT_TRUE(waitFor([&] { return heard; }));
        QObject::disconnect(connection);
        // Waiting for silence keeps one case's sound out of the next case's analysis window.
        EXPECT_TRUE(waitFor([&] { return !tones.output()->isPlaying(); }));
    }
    // Unknown cues and keys make no sound.
    for (const QString &cue : {QStringLiteral("ring"), QString()}) {
        tones.play(cue);
        EXPECT_FALSE(tones.output()->isPlaying()) << cue.toStdString();
    }
    // The unknown keys are a letter, two digits at once, an empty string and "p". None of them
    // starts the output.
    for (const QString &key : {QStringLiteral("A"), QStringLiteral("55"), QString(), QStringLiteral("p")}) {
        tones.playDtmf(key);
        EXPECT_FALSE(tones.output()->isPlaying()) << key.toStdString();
    }
}

TEST_F(TonePlayerTest, RingbackBurstsEverySixSecondsUntilStopped)
{
    tones.startRingback();
    EXPECT_TRUE(tones.ringbackPlaying());
    EXPECT_TRUE(waitFor([&] { return hearsPair(probe(), 440, 480); }));
    tones.startRingback(); // already running: no second burst on top
    // The single pending timer is the next burst. A second start must not add another timer.
    EXPECT_EQ(clock.pendingTimers(), 1);

    // Two seconds on, then quiet until the next burst.
    EXPECT_TRUE(waitFor([&] { return !tones.output()->isPlaying(); }));
    // Virtual time has not moved since startRingback, so the repeat timer is due exactly
    // kRingbackRepeatMs later. One millisecond short of that the output is still silent, and the
    // final millisecond starts the next burst.
    clock.advance(TonePlayer::kRingbackRepeatMs - 1);
    EXPECT_FALSE(tones.output()->isPlaying());
    clock.advance(1);
    EXPECT_TRUE(tones.output()->isPlaying());
    EXPECT_TRUE(waitFor([&] { return hearsPair(probe(), 440, 480); }));

    tones.stopRingback();
    EXPECT_FALSE(tones.ringbackPlaying());
    EXPECT_FALSE(tones.output()->isPlaying()) << "the burst is cut at once";
    // Stopping both cuts the sound and cancels the timer. Advancing three whole periods afterwards
    // proves no burst comes back.
    EXPECT_EQ(clock.pendingTimers(), 0);
    clock.advance(3 * TonePlayer::kRingbackRepeatMs);
    EXPECT_FALSE(tones.output()->isPlaying());
}

TEST_F(TonePlayerTest, BusyCutsRingbackAndPlaysOnce)
{
    tones.startRingback();
    ASSERT_TRUE(waitFor([&] { return hearsPair(probe(), 440, 480); }));
    tones.playBusy();
    EXPECT_FALSE(tones.ringbackPlaying());
    EXPECT_EQ(clock.pendingTimers(), 0) << "no ringback burst after the busy signal";
    // The busy pair is 480 and 620 Hz. A 440 Hz share under 0.02 shows that ringback's tone has
    // been cut, not just mixed under.
    EXPECT_TRUE(waitFor([&] { return hearsPair(probe(), 480, 620) && probe().toneShare(440, 100) < 0.02; }));
    // Three beats: quiet between them, and over after 2.6 s.
    bool gap = false;
    // The gap latches at the first 100 ms window below 0.01 RMS. Requiring the busy pair
    // afterwards means a second beat followed a silence.
    EXPECT_TRUE(waitFor([&] {
        gap = gap || probe().rms(100) < 0.01;
        return gap && hearsPair(probe(), 480, 620);
    }));
    EXPECT_TRUE(waitFor([&] { return !tones.output()->isPlaying(); }));

    // The next ringback cuts a busy signal still playing.
    tones.playBusy();
    tones.startRingback();
    EXPECT_TRUE(waitFor([&] { return hearsPair(probe(), 440, 480) && probe().toneShare(620, 100) < 0.02; }));
    // Ends the ringback started above so that no sound outlives the test.
    tones.stop();
}

// Off: every sound stays silent, and what was playing stops.
TEST_F(TonePlayerTest, DisabledPlaysNothing)
{
    tones.startRingback();
    ASSERT_TRUE(tones.output()->isPlaying());
    // Disabling stops the ringback already playing and clears its running state at once.
    tones.setEnabled(false);
    EXPECT_FALSE(tones.output()->isPlaying());
    EXPECT_FALSE(tones.ringbackPlaying());

    const struct
    {
        const char *name;
        std::function<void()> op;
    } ops[] = {
        {"cue", [&] { tones.play(QStringLiteral("answer")); }},
        {"key", [&] { tones.playDtmf(QStringLiteral("5")); }},
        {"ringback", [&] { tones.startRingback(); }},
        {"busy", [&] { tones.playBusy(); }},
    };
    for (const auto &o : ops) {
        o.op();
        EXPECT_FALSE(tones.output()->isPlaying()) << o.name;
    }
    // None of the four operations left a timer pending while disabled, ringback included.
    EXPECT_EQ(clock.pendingTimers(), 0);
    EXPECT_FALSE(tones.ringbackPlaying());

    tones.setEnabled(true);
    // Re-enabling lets cues play again straight away.
    tones.play(QStringLiteral("unmute"));
    EXPECT_TRUE(tones.output()->isPlaying());
}

TEST(RingtonePlayer, TheDefaultRingtoneIsAnAssetOfOurOwn)
{
    // There is exactly one ringtone. ringtoneFor falls back to it for an unknown id and for an
    // empty one, and a default-built player starts on its url.
    ASSERT_EQ(ringtones().size(), 1);
    const Ringtone &velmora = ringtoneFor(QStringLiteral("velmora"));
    EXPECT_EQ(velmora.label, QStringLiteral("Velmora"));
    EXPECT_EQ(velmora.url, QStringLiteral("/ringback/velmora-line.wav"));
    EXPECT_EQ(ringtoneFor(QStringLiteral("no-such-tone")).id, QStringLiteral("velmora"));
    EXPECT_EQ(ringtoneFor(QString()).id, QStringLiteral("velmora"));
    RingtonePlayer player;
    EXPECT_EQ(player.url(), velmora.url);
}

// The ringtone loops until stopped: its first note comes round again.
TEST(RingtonePlayer, LoopsUntilStopped)
{
    RingtonePlayer player(probeEndpoints());
    player.start();
    ASSERT_TRUE(player.output());
    PcmProbe &probe = *player.output()->probe();
    // Onsets count rising edges of the 659.25 Hz note: `now && !sounding` adds 1 only when the
    // note goes from unheard to heard. Two onsets mean the tone looped back to its start; the wait
    // allows 15 seconds.
    int onsets = 0;
    bool sounding = false;
    QObject::connect(&probe, &PcmProbe::samplesArrived, &probe, [&] {
        const bool now = probe.hears(659.25, 60);
        onsets += now && !sounding;
        sounding = now;
    });
    EXPECT_TRUE(waitFor([&] { return onsets >= 2; }, 15'000)) << "heard the first note " << onsets << " times";
    EXPECT_TRUE(player.playing());
    player.stop();
    EXPECT_FALSE(player.playing());
    EXPECT_FALSE(player.output()->isPlaying());
    // A second stop on a stopped player must be harmless.
    player.stop();
}

// A new ringtone while ringing starts from its beginning; one that cannot be read plays nothing.
TEST(RingtonePlayer, ANewRingtoneRestartsTheRing)
{
    RingtonePlayer player(probeEndpoints());
    player.start();
    PcmProbe &probe = *player.output()->probe();
    ASSERT_TRUE(waitFor([&] { return probe.hears(659.25, 60); }));
    // Past the first note.
    ASSERT_TRUE(waitFor([&] { return probe.hears(987.77, 60); }));

    // An unreadable file leaves playing() true but the output silent, so the player still counts
    // as ringing.
    player.setUrl(QStringLiteral("/ringback/missing.wav"));
    EXPECT_TRUE(player.playing());
    EXPECT_FALSE(player.output()->isPlaying());

    // The 987.77 Hz note was already heard, so hearing 659.25 Hz again after setUrl shows the ring
    // restarted from its first note.
    player.setUrl(ringtoneFor({}).url);
    EXPECT_TRUE(player.output()->isPlaying());
    EXPECT_TRUE(waitFor([&] { return probe.hears(659.25, 60); })) << "not from the start";
}

TEST(RingtonePlayer, VolumeAndSwitch)
{
    RingtonePlayer player(probeEndpoints());
    const struct
    {
        double set, volume;
    } volumes[] = {{0.3, 0.3}, {-1, 0}, {2, 1}, {std::nan(""), 1}, {0.8, 0.8}};
    for (const auto &v : volumes) {
        player.setVolume(v.set);
        EXPECT_EQ(player.volume(), v.volume) << v.set;
    }
    player.start();
    // The last volume set is applied to the output when playing starts.
    EXPECT_EQ(player.output()->volume(), 0.8);

    // Disabling stops the ring, and start() does nothing until the player is enabled again.
    player.setEnabled(false);
    EXPECT_FALSE(player.playing());
    EXPECT_FALSE(player.output()->isPlaying());
    player.start();
    EXPECT_FALSE(player.playing());
    EXPECT_FALSE(player.output()->isPlaying());

    player.setEnabled(true);
    // Volume 0 still starts the output, at zero volume, so muting is not the same as disabling.
    player.setVolume(0);
    player.start();
    EXPECT_TRUE(player.output()->isPlaying());
    EXPECT_EQ(player.output()->volume(), 0);
}
