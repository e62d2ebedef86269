// A call's media health: the monitor driven one poll a second on virtual time by scripts of what
// each poll saw, the sample read from a statistics report, the call-quality score and the call
// screen's audio notice.
#include "call_quality.h"
#include "call_surface.h"
#include "media_health_monitor.h"
#include "media_watch.h"

#include "clock.h"
#include "media_stats.h"

#include <gst/gst.h>
#include <gst/webrtc/webrtc.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string_view>

using namespace vl::calling;
using vl::base::ManualClock;

namespace {

// One character per poll, a second apart, the first one second after the watch started:
//   '+' audio arrives          '.' nothing arrives           'x' the statistics could not be read
//   '~' audio with 6 % loss    'J' audio, jitter 60 ms        'T' audio, round trip 500 ms
//   'H' held  'R' renegotiating  'M' remote hold  'I' inactive line  'E' ended  'N' not established
//   'L' no line  'P' no peer connection
// The result, one character per poll: 'o' ok, 'p' poor, 's' audio-stalled, 'l' audio-lost.
struct Played
{
    QString health;
    QList<int> attempts; // the polls (1-based) that asked for a recovery attempt
    QList<MediaHealthLog> logs;
    MediaHealthMonitor monitor;

    QStringList events() const
    {
        QStringList out;
        for (const auto &l : logs)
            out << l.event;
        return out;
    }
};

WatchPause pauseFor(QChar c)
{
    switch (c.toLatin1()) {
    case 'H': return WatchPause::Held;
    case 'R': return WatchPause::Renegotiating;
    case 'M': return WatchPause::RemoteHold;
    case 'I': return WatchPause::InactiveLine;
    case 'E': return WatchPause::Ended;
    case 'N': return WatchPause::NotEstablished;
    case 'L': return WatchPause::NoLine;
    case 'P': return WatchPause::NoPeerConnection;
    default: return WatchPause::None;
    }
}

QChar letter(MediaHealth h)
{
    switch (h) {
    case MediaHealth::Ok: return 'o';
    case MediaHealth::Poor: return 'p';
    case MediaHealth::AudioStalled: return 's';
    case MediaHealth::AudioLost: return 'l';
    }
    return '?';
}

Played play(const QString &script)
{
    ManualClock clock;
    Played run{{}, {}, {}, MediaHealthMonitor(clock.now())};
    MediaSample counters;
    int poll = 0;
    for (QChar c : script) {
        clock.advance(MediaHealthMonitor::kSampleIntervalMs);
        ++poll;
        std::optional<MediaSample> sample;
        const WatchPause pause = pauseFor(c);
        if (pause == WatchPause::None && c != 'x') {
            MediaSample s = counters;
            s.jitter = 0.005;
            s.roundTripTime = 0.02;
            switch (c.toLatin1()) {
            case '+': s.packetsReceived += 50; break;
            case '~':
                s.packetsReceived += 47;
                s.packetsLost += 3;
                break;
            case 'J':
                s.packetsReceived += 50;
                s.jitter = 0.06;
                break;
            case 'T':
                s.packetsReceived += 50;
                s.roundTripTime = 0.5;
                break;
            default: break;
            }
            s.bytesReceived = s.packetsReceived * 160;
            counters = s;
            sample = s;
        }
        const MediaHealthStep step = run.monitor.step(sample, clock.now(), pause);
        if (step.attempt) {
            EXPECT_EQ(*step.attempt, run.attempts.size() + 1);
            run.attempts << poll;
        }
        if (step.changed) {
            EXPECT_EQ(*step.changed, run.monitor.current());
        }
        run.logs << step.logs;
        run.health += letter(run.monitor.current());
    }
    return run;
}

QString repeat(char c, int n)
{
    return QString(n, QChar(c));
}

struct Case
{
    const char *name;
    QString script;
    QString health;
    QList<int> attempts;
};

} // namespace

TEST(MediaHealthMonitorTest, SequencesOfSamples)
{
    const Case cases[] = {
        // Audio stops after poll 2: the stall is seen 3 s later with the first attempt; lost
        // comes 10 s after it; the 2nd and 3rd attempts 15 s and 30 s after the first.
        {"stall, attempts and lost", "++" + repeat('.', 38), "oooo" + repeat('s', 10) + repeat('l', 26), {5, 20, 35}},
        // Silence from the start: the 2 s grace does not count as silence.
        {"grace after start", repeat('.', 6), "ooooss", {5}},
        // Audio coming back clears "audio-lost" at once.
        {"audio back after lost", "++" + repeat('.', 14) + "++", "oooo" + repeat('s', 10) + "lloo", {5}},
        {"audio back while stalled", "++....+", "oooosso", {5}},
        {"audio back some seconds after the attempt", "++...." + QString("..+"), "oooosssso", {5}},
        // Unreadable statistics change nothing: no stall from missing samples, none cleared.
        {"failed reads while audio flows", "++xxxxxx++", repeat('o', 10), {}},
        // No attempt and no "audio-lost" from polls that read nothing; the next real one counts.
        {"failed reads during a stall", "++..." + repeat('x', 20) + ".", "oooos" + repeat('s', 20) + "s", {5, 26}},
        // Quality: 6 % loss for 5 s is "poor"; 5 s of good samples clear it.
        {"loss makes poor and clears",
         "+" + repeat('~', 7) + repeat('+', 12),
         "oooooo" + repeat('p', 7) + repeat('o', 7),
         {}},
        {"jitter makes poor", "+" + repeat('J', 7) + "+", "oooooopp" + QString("p"), {}},
        {"round trip makes poor", "+" + repeat('T', 7), "oooooopp", {}},
        // A poor call whose audio stops and comes back is poor again at once.
        {"audio back poor", "+" + repeat('~', 6) + "...." + "~", "ooooooppps" + QString("sp"), {10}},
        // Held: never stalls; resuming gives 2 s of grace before silence counts.
        {"held call never stalls", "++" + repeat('H', 20) + "....", repeat('o', 22) + "ooo" + QString("o"), {}},
        {"held then silent after resume", "++HH" + repeat('.', 6), "ooooooooos", {10}},
        {"remote hold never stalls", "++" + repeat('M', 20), repeat('o', 22), {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const Played run = play(c.script);
        EXPECT_EQ(run.health, c.health);
        EXPECT_EQ(run.attempts, c.attempts);
    }
}

TEST(MediaHealthMonitorTest, EachPauseReasonClearsStallAndQuality)
{
    const char reasons[] = "HRMIENLP";
    for (const char r : std::string_view(reasons)) {
        SCOPED_TRACE(r);
        // Stalled, then paused: the stall is cleared; the watch resumes with 2 s of grace.
        Played stalled = play("++..." + QString(r) + "+...");
        EXPECT_EQ(stalled.health, QStringLiteral("oooosooooo"));
        EXPECT_TRUE(stalled.events().contains(MediaHealthMonitor::kStallCleared));
        const auto paused = std::find_if(stalled.logs.begin(), stalled.logs.end(), [](const MediaHealthLog &l) {
            return l.event == MediaHealthMonitor::kPaused;
        });
        ASSERT_NE(paused, stalled.logs.end());
        EXPECT_EQ(paused->fields.value("why").toString(), watchPauseName(pauseFor(r)));
        EXPECT_TRUE(stalled.events().contains(MediaHealthMonitor::kResumed));

        // Poor, then paused: the quality state starts again.
        Played poor = play("+" + repeat('~', 6) + QString(r) + "~~");
        EXPECT_EQ(poor.health, QStringLiteral("oooooopooo"));
        EXPECT_EQ(poor.monitor.current(), MediaHealth::Ok);
    }
}

TEST(MediaHealthMonitorTest, QualityLimits)
{
    struct Limit
    {
        const char *name;
        qint64 lostPerSecond; // of 100 packets a second
        double jitter;
        double rtt;
        bool poor;
    };
    const Limit limits[] = {
        {"5 % loss is fine", 5, 0.01, 0.02, false},         {"6 % loss is poor", 6, 0.01, 0.02, true},
        {"50 ms jitter is fine", 0, 0.05, 0.02, false},     {"51 ms jitter is poor", 0, 0.051, 0.02, true},
        {"400 ms round trip is fine", 0, 0.01, 0.4, false}, {"410 ms round trip is poor", 0, 0.01, 0.41, true},
    };
    for (const Limit &l : limits) {
        SCOPED_TRACE(l.name);
        ManualClock clock;
        MediaHealthMonitor monitor(clock.now());
        MediaSample s;
        std::optional<qint64> poorAt;
        const qint64 start = clock.now();
        for (int i = 0; i < 10; ++i) {
            clock.advance(1000);
            s.packetsReceived += quint64(100 - l.lostPerSecond);
            s.bytesReceived = s.packetsReceived * 160;
            s.packetsLost += l.lostPerSecond;
            s.jitter = l.jitter;
            s.roundTripTime = l.rtt;
            const auto step = monitor.step(s, clock.now(), WatchPause::None);
            if (step.changed == MediaHealth::Poor && !poorAt)
                poorAt = clock.now() - start;
        }
        EXPECT_EQ(monitor.current() == MediaHealth::Poor, l.poor);
        if (l.poor) {
            // Jitter and round trip are bad from the first sample, loss from the second (the
            // window needs two): poor comes 5 s after the first bad one.
            EXPECT_EQ(*poorAt, l.lostPerSecond ? 7000 : 6000);
        }
    }
}

TEST(MediaHealthMonitorTest, LogLinesCarryTheirFacts)
{
    const Played run = play("++" + repeat('.', 13) + "+");
    EXPECT_EQ(run.events(), QStringList({MediaHealthMonitor::kStalled, MediaHealthMonitor::kAttempt,
                                         MediaHealthMonitor::kLost, MediaHealthMonitor::kRecovered}));
    EXPECT_EQ(run.logs[0].fields.value("silentMs").toLongLong(), 3000);
    EXPECT_EQ(run.logs[0].fields.value("packetsReceived").toULongLong(), 100u);
    EXPECT_EQ(run.logs[1].fields.value("attempt").toInt(), 1);
    EXPECT_EQ(run.logs[2].fields.value("attempts").toInt(), 1);
    EXPECT_EQ(run.logs[2].fields.value("attemptsLeft").toInt(), 2);
    EXPECT_EQ(run.logs[2].fields.value("silentMs").toLongLong(), 13000);
    EXPECT_EQ(run.logs[3].fields.value("wasLost").toBool(), true);
    EXPECT_EQ(run.logs[3].fields.value("silentMs").toLongLong(), 14000);

    const Played poor = play("+" + repeat('~', 6));
    ASSERT_EQ(poor.events(), QStringList({MediaHealthMonitor::kPoor}));
    EXPECT_DOUBLE_EQ(poor.logs[0].fields.value("lossPercent").toDouble(), 6.0);
    EXPECT_EQ(poor.logs[0].fields.value("rttMs").toLongLong(), 20);
    EXPECT_EQ(poor.logs[0].fields.value("jitterMs").toLongLong(), 5);
}

TEST(MediaHealthMonitorTest, RenegotiationAndNewConnection)
{
    ManualClock clock;
    MediaHealthMonitor monitor(clock.now());
    MediaSample s;
    QString health;
    const auto poll = [&](quint64 packets) {
        clock.advance(1000);
        s.packetsReceived = packets;
        s.bytesReceived = packets * 160;
        monitor.step(s, clock.now(), WatchPause::None);
        health += letter(monitor.current());
    };
    poll(50);
    poll(100);
    // The signalling became "stable" again at 2 s: silence counts from 4 s, not from 2 s.
    monitor.extendGrace(clock.now());
    for (int i = 0; i < 5; ++i)
        poll(100);
    EXPECT_EQ(health, "oooooos");
    // The media moved to a new peer connection: its counters start from zero, and its first
    // packets are progress.
    monitor.resetCounters();
    poll(10);
    poll(20);
    EXPECT_EQ(health, "oooooosoo");
}

TEST(CallQualityTest, RatingToOpinionScore)
{
    const std::pair<double, double> table[] = {{-5, 1.0},   {0, 1.0},      {0.4, 1.0}, {50, 2.575}, {70, 3.597},
                                               {80, 4.024}, {93.2, 4.409}, {100, 4.5}, {120, 4.5}};
    for (const auto &[r, mos] : table)
        EXPECT_NEAR(mosFromR(r), mos, 0.001) << "R " << r;
}

TEST(CallQualityTest, EModelOfLossDelayAndCodec)
{
    using vl::media::Codec;
    struct Row
    {
        const char *name;
        QualityInput in;
        double r;
        double mos;
        const char *label;
    };
    // One-way delay: half the round trip + 20 ms packet + 50 ms jitter buffer + twice the jitter.
    const Row rows[] = {
        {"clean Opus", {0, 0, 0, Codec::Opus}, 91.52, 4.374, "Excellent"},
        {"1 % loss, Opus conceals it", {0.01, 0, 0, Codec::Opus}, 87.88, 4.284, "Good"},
        {"1 % loss, G.711 does not", {0.01, 0, 0, Codec::Pcmu}, 73.60, 3.761, "Fair"},
        {"400 ms round trip", {0, 0.4, 0, Codec::Opus}, 76.52, 3.886, "Fair"},
        {"5 % loss, 100 ms, 10 ms jitter", {0.05, 0.1, 0.01, Codec::Opus}, 74.06, 3.781, "Fair"},
        {"everything bad", {0.2, 0.3, 0.05, Codec::Pcma}, 0, 1.0, "Bad"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        const QualityScore s = eModelScore(row.in);
        EXPECT_NEAR(s.r, row.r, 0.01);
        EXPECT_NEAR(s.mos, row.mos, 0.001);
        EXPECT_EQ(qualityLabel(s.mos), QString::fromLatin1(row.label));
    }
}

TEST(CallQualityTest, MeterScoresEachSecondAndAveragesTheCall)
{
    CallQualityMeter meter(vl::media::Codec::Pcmu);
    vl::media::MediaStats s;
    s.valid = true;
    s.roundTripTime = 0.04;
    s.jitter = 0.005;
    meter.add(s);
    EXPECT_FALSE(meter.current()) << "one reading gives no interval";
    // A second without loss, then one with 10 of 50 lost; an unreadable report changes nothing.
    s.packetsReceived = 50;
    meter.add(s);
    const double clean = meter.current()->mos;
    s.packetsReceived = 90;
    s.packetsLost = 10;
    meter.add(s);
    meter.add(vl::media::MediaStats{});
    EXPECT_LT(meter.current()->mos, clean);
    EXPECT_EQ(meter.readings(), 2);
    const QVariantMap avg = meter.averages();
    EXPECT_DOUBLE_EQ(avg.value("lossPercent").toDouble(), 10.0);
    EXPECT_EQ(avg.value("rttMs").toLongLong(), 40);
    EXPECT_EQ(avg.value("jitterMs").toLongLong(), 5);
    EXPECT_EQ(avg.value("seconds").toInt(), 2);
    // Counters that went back (a new connection) are no negative interval and no loss.
    s.packetsReceived = 5;
    s.packetsLost = 0;
    meter.add(s);
    EXPECT_EQ(meter.readings(), 3);
    EXPECT_EQ(meter.averages().value("lossPercent").toDouble(), 6.7);
}

TEST(AudioHealthNoticeTest, TextsAndTheLostCallsAction)
{
    struct Row
    {
        MediaHealth health;
        const char *peer;
        bool deskPhone;
        const char *kind;
        const char *action;
    };
    const Row rows[] = {
        {MediaHealth::Ok, "+1 555 0100", false, "", ""},
        {MediaHealth::Poor, "+1 555 0100", false, "", ""},
        {MediaHealth::AudioStalled, "+1 555 0100", false, "reconnecting", ""},
        {MediaHealth::AudioLost, "+1 (555) 010-0100", false, "lost", "Call back"},
        {MediaHealth::AudioLost, "555.0100", false, "lost", "Call back"},
        {MediaHealth::AudioLost, "+1 (555) 010-0100", true, "lost", "Hang up"},
        {MediaHealth::AudioLost, "Front desk", false, "lost", "Hang up"},
        {MediaHealth::AudioLost, "7", false, "lost", "Hang up"},
        {MediaHealth::AudioLost, "sip:101@velmora.test", false, "lost", "Hang up"},
        {MediaHealth::AudioLost, "", false, "lost", "Hang up"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(std::string(r.peer) + " " + mediaHealthName(r.health).toStdString());
        const AudioHealthNotice n = audioHealthNotice(r.health, QString::fromUtf8(r.peer), r.deskPhone);
        EXPECT_EQ(n.kind, QString::fromLatin1(r.kind));
        EXPECT_EQ(n.action, QString::fromLatin1(r.action));
    }
    EXPECT_EQ(audioHealthNotice(MediaHealth::AudioStalled, {}, false).title, QStringLiteral("Reconnecting audio…"));
    const AudioHealthNotice lost = audioHealthNotice(MediaHealth::AudioLost, {}, false);
    EXPECT_EQ(lost.title, QStringLiteral("Can't hear the other person."));
    EXPECT_EQ(lost.detail, QStringLiteral("Check your connection or call back."));
}

namespace {

GstStructure *entry(GstWebRTCStatsType type, const char *id)
{
    GstStructure *s =
        gst_structure_new("entry", "type", GST_TYPE_WEBRTC_STATS_TYPE, type, "id", G_TYPE_STRING, id, nullptr);
    return s;
}

void put(GstStructure *report, GstStructure *s)
{
    gst_structure_set(report, gst_structure_get_string(s, "id"), GST_TYPE_STRUCTURE, s, nullptr);
    gst_structure_free(s);
}

} // namespace

// The sample a watch reads: audio inbound sums, the largest jitter, and the round trip of the
// selected candidate pair before the far end's receiver reports.
TEST(MediaSampleTest, ReadFromAStatisticsReport)
{
    gst_init(nullptr, nullptr);
    const auto report = [](bool namedPair, bool selectedPair) {
        GstStructure *r = gst_structure_new_empty("application/x-webrtc-stats");
        GstStructure *a = entry(GST_WEBRTC_STATS_INBOUND_RTP, "in-a");
        gst_structure_set(a, "kind", G_TYPE_STRING, "audio", "packets-received", G_TYPE_UINT64, guint64(100),
                          "bytes-received", G_TYPE_UINT64, guint64(16000), "packets-lost", G_TYPE_INT64, gint64(4),
                          "jitter", G_TYPE_DOUBLE, 0.01, nullptr);
        put(r, a);
        GstStructure *b = entry(GST_WEBRTC_STATS_INBOUND_RTP, "in-b");
        gst_structure_set(b, "packets-received", G_TYPE_UINT64, guint64(20), "bytes-received", G_TYPE_STRING,
                          "not a number", "jitter", G_TYPE_DOUBLE, 0.03, nullptr);
        put(r, b);
        GstStructure *v = entry(GST_WEBRTC_STATS_INBOUND_RTP, "in-video");
        gst_structure_set(v, "kind", G_TYPE_STRING, "video", "packets-received", G_TYPE_UINT64, guint64(999), "jitter",
                          G_TYPE_DOUBLE, 0.5, nullptr);
        put(r, v);
        GstStructure *remote = entry(GST_WEBRTC_STATS_REMOTE_INBOUND_RTP, "remote-in");
        gst_structure_set(remote, "round-trip-time", G_TYPE_DOUBLE, 0.3, nullptr);
        put(r, remote);
        GstStructure *other = entry(GST_WEBRTC_STATS_CANDIDATE_PAIR, "pair-other");
        gst_structure_set(other, "current-round-trip-time", G_TYPE_DOUBLE, 0.9, nullptr);
        put(r, other);
        GstStructure *pair = entry(GST_WEBRTC_STATS_CANDIDATE_PAIR, "pair-1");
        gst_structure_set(pair, "current-round-trip-time", G_TYPE_DOUBLE, 0.02, "selected", G_TYPE_BOOLEAN,
                          gboolean(selectedPair), nullptr);
        put(r, pair);
        if (namedPair) {
            GstStructure *t = entry(GST_WEBRTC_STATS_TRANSPORT, "transport");
            gst_structure_set(t, "selected-candidate-pair-id", G_TYPE_STRING, "pair-other", nullptr);
            put(r, t);
        }
        return r;
    };
    struct Row
    {
        const char *name;
        bool namedPair;
        bool selectedPair;
        double rtt;
    };
    const Row rows[] = {
        {"the pair a transport names", true, true, 0.9},
        {"else the selected pair", false, true, 0.02},
        {"else the receiver reports", false, false, 0.3},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        GstStructure *r = report(row.namedPair, row.selectedPair);
        const MediaSample s = vl::media::parseWebrtcStats(r);
        gst_structure_free(r);
        EXPECT_EQ(s.packetsReceived, 120u);
        EXPECT_EQ(s.bytesReceived, 16000u) << "a field that is no number counts 0";
        EXPECT_EQ(s.packetsLost, 4);
        ASSERT_TRUE(s.jitter);
        EXPECT_DOUBLE_EQ(*s.jitter, 0.03) << "video is not the call's audio";
        ASSERT_TRUE(s.roundTripTime);
        EXPECT_DOUBLE_EQ(*s.roundTripTime, row.rtt);
    }
    EXPECT_FALSE(vl::media::parseWebrtcStats(nullptr).valid);
}
