// The two lines' calls with real audio: the softphone engine registers on our own WebSocket edge,
// where the stand-in's call simulator plays the far ends, each with its own tone. Only the active
// line's call may reach the speaker and the microphone; what each side hears is checked by
// frequency in its decoded audio. The engine's and the lines' timers run on virtual time.
#include "softphone_calls.h"
#include "softphone_engine.h"

#include "call_simulator.h"
#include "media_test_support.h"
#include "pcm_probe.h"
#include "simulator_edge.h"

#include "clock.h"
#include "task_support.h"
#include "test_support.h"

#include <QtTest/QSignalSpy>

#include <gtest/gtest.h>

#include <qcoro/qcorotask.h>

using namespace vl;
using namespace vl::calling;
using namespace vl::media::test;
using vl::standin::CallSimulator;

namespace {

constexpr double kOurTone = 880;
constexpr double kPrimaryFarTone = CallSimulator::kDefaultToneHz; // 440 Hz
constexpr double kSecondaryFarTone = 660;

using vl::test::launch;

// Fresh audio keeps arriving at the probe, and over its last 200 ms it is silence: the call is
// received but not played (a stopped receive path would deliver nothing at all).
bool playsSilence(media::PeerConnection &pc)
{
    pc.probe()->clear();
    return hearsSilence(pc);
}

class CallLinesAudioTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        engine = &rig.engine();
        CallLinesConfig lc;
        lc.media.loopbackOnly = true;
        lc.media.endpoints = media::MediaEndpoints::testTone(kOurTone);
        lines = std::make_unique<CallLines>(*engine, clock, lc);
        QObject::connect(lines.get(), &CallLines::callEvent, lines.get(), [this](const CallEvent &e) { events << e; });
        // The first refresh finds the credentials revoked.
        ASSERT_TRUE(rig.connect(SimulatorEdge::Refresh::Refused));
        simulator = &rig.simulator();
    }
    void TearDown() override { lines.reset(); }

    bool pump(const std::function<bool()> &pred, int timeoutMs = kConnectMs) { return rig.pump(pred, timeoutMs); }

    QByteArray simulatorId(LineId line) const
    {
        sip::Session *s = lines->session(line);
        return s ? s->callId() : QByteArray();
    }

    media::PeerConnection *ours(LineId line) const { return lines->media(line); }
    media::PeerConnection *far(LineId line) const { return simulator->media(simulatorId(line)); }

    // Our INVITE on the primary line, answered by the simulator.
    void placeOnPrimary()
    {
        DialOptions o;
        o.destination = QStringLiteral("frontdesk");
        ASSERT_TRUE(lines->dial(o).ok);
        ASSERT_TRUE(pump([&] { return lines->lineState(LineId::Primary).kind == LineKind::OnCall; }));
    }

    // A ring from the simulator, answered on the secondary line; its far end plays `tone`.
    void answerOnSecondary(double tone)
    {
        CallSimulator::Ring ring;
        ring.user = "1001";
        const QByteArray id = simulator->ring(ring);
        ASSERT_FALSE(id.isEmpty());
        ASSERT_TRUE(pump([&] { return lines->lineState(LineId::Secondary).kind == LineKind::RingingIn; }));
        ASSERT_TRUE(lines->answer());
        ASSERT_TRUE(pump([&] { return lines->lineState(LineId::Secondary).kind == LineKind::OnCall; }));
        ASSERT_TRUE(pump([&] { return simulator->media(id) != nullptr; }));
        ASSERT_TRUE(simulator->media(id)->setSource(media::MediaEndpoints::testTone(tone)));
    }

    // The line's call has the speaker and the microphone; the other line's call has neither.
    void expectOnlyActive(LineId active, double activeFarTone, LineId other, double otherFarTone)
    {
        SCOPED_TRACE(lineName(active).toStdString());
        EXPECT_TRUE(hearsTone(*ours(active), activeFarTone)) << describe(*ours(active)).toStdString();
        EXPECT_FALSE(ours(active)->probe()->hears(otherFarTone)) << "the other call's audio leaks in";
        EXPECT_TRUE(playsSilence(*ours(other))) << "the call on the other line is still played";
        EXPECT_TRUE(hearsTone(*far(active), kOurTone)) << "the active call's far end does not hear us";
        EXPECT_TRUE(playsSilence(*far(other))) << "the call on the other line still has the microphone";
    }

    base::ManualClock clock;
    SimulatorEdge rig{clock};
    CallSimulator *simulator = nullptr;
    SoftphoneEngine *engine = nullptr;
    std::unique_ptr<CallLines> lines;
    QList<CallEvent> events;
};

} // namespace

TEST_F(CallLinesAudioTest, OnlyTheActiveLinesCallIsHeardAndHearsUs)
{
    placeOnPrimary();
    answerOnSecondary(kSecondaryFarTone);
    ASSERT_EQ(lines->activeLine(), LineId::Secondary);
    expectOnlyActive(LineId::Secondary, kSecondaryFarTone, LineId::Primary, kPrimaryFarTone);

    lines->setActiveLine(LineId::Primary);
    expectOnlyActive(LineId::Primary, kPrimaryFarTone, LineId::Secondary, kSecondaryFarTone);

    // A muted call stays muted when the microphone comes back to it; its far end is still played.
    ASSERT_TRUE(lines->toggleMute());
    lines->setActiveLine(LineId::Secondary);
    EXPECT_TRUE(hearsTone(*far(LineId::Secondary), kOurTone));
    lines->setActiveLine(LineId::Primary);
    EXPECT_TRUE(lines->muted());
    EXPECT_TRUE(playsSilence(*far(LineId::Primary))) << "switching lines unmuted a muted call";
    EXPECT_TRUE(hearsTone(*ours(LineId::Primary), kPrimaryFarTone));
    EXPECT_TRUE(playsSilence(*far(LineId::Secondary)));
    EXPECT_FALSE(lines->toggleMute());

    // The far end hangs up the active call: the other line takes the speaker and the microphone.
    ASSERT_TRUE(simulator->hangup(simulatorId(LineId::Primary)));
    ASSERT_TRUE(pump([&] { return lines->callCount() == 1; }));
    EXPECT_EQ(lines->activeLine(), LineId::Secondary);
    EXPECT_TRUE(hearsTone(*ours(LineId::Secondary), kSecondaryFarTone));
    EXPECT_TRUE(hearsTone(*far(LineId::Secondary), kOurTone)) << "the remaining call did not get the microphone";
}

// Revoked credentials take no new calls, but the calls already up go on: the far end's hold and
// resume re-INVITEs reach the call, and the engine goes offline once the last call ends.
TEST_F(CallLinesAudioTest, ACallUpKeepsItsReinvitesWhileTheCredentialsAreRefused)
{
    placeOnPrimary();
    answerOnSecondary(kSecondaryFarTone);
    ASSERT_TRUE(hearsTone(*ours(LineId::Secondary), kSecondaryFarTone));

    // The token refresh finds the credentials revoked (401) while two calls are up.
    clock.advance(60'000);
    ASSERT_TRUE(pump([&] { return engine->isUnauthorized(); }));
    ASSERT_TRUE(engine->hasUserAgent());

    // A new call is refused before it rings.
    QSignalSpy simulatorEnded(simulator, &CallSimulator::callEnded);
    const int eventsBefore = int(events.size());
    CallSimulator::Ring ring;
    ring.user = "1001";
    const QByteArray refused = simulator->ring(ring);
    ASSERT_FALSE(refused.isEmpty());
    ASSERT_TRUE(pump([&] { return !simulatorEnded.isEmpty(); }));
    EXPECT_EQ(simulatorEnded.at(0).at(0).toByteArray(), refused);
    EXPECT_EQ(int(events.size()), eventsBefore) << "the refused INVITE reached the lines";

    // The far end of the secondary call holds and resumes it.
    const QByteArray id = simulatorId(LineId::Secondary);
    ASSERT_TRUE(simulator->hold(id, true));
    EXPECT_TRUE(pump([&] { return ours(LineId::Secondary)->isRemoteHold(); })) << "the hold re-INVITE was refused";
    // The far end takes our answer before it re-offers.
    ASSERT_TRUE(pump([&] { return !far(LineId::Secondary)->isNegotiating(); }));
    ASSERT_TRUE(simulator->hold(id, false));
    EXPECT_TRUE(pump([&] { return !ours(LineId::Secondary)->isRemoteHold(); })) << "the resume re-INVITE was refused";
    EXPECT_TRUE(hearsTone(*ours(LineId::Secondary), kSecondaryFarTone));
    EXPECT_EQ(lines->session(LineId::Secondary)->state(), sip::Session::State::Established);

    // The last call ends: the engine lets go of the revoked registration.
    lines->hangup(LineId::Primary);
    EXPECT_TRUE(engine->hasUserAgent());
    lines->hangup(LineId::Secondary);
    EXPECT_TRUE(pump([&] { return !engine->hasUserAgent(); }));
}

// A far end that answers our INVITE early (183 with an answer) is heard while the line still
// dials; its 200 then brings the call up on the same media, and both ends hear each other.
TEST_F(CallLinesAudioTest, EarlyMediaIsHeardBeforeTheAnswerAndTheCallGoesOnWithIt)
{
    simulator->setAnswering(CallSimulator::Answering::EarlyMedia);
    DialOptions o;
    o.destination = QStringLiteral("carrier");
    ASSERT_TRUE(lines->dial(o).ok);
    ASSERT_TRUE(pump([&] { return lines->hasEarlyMedia(LineId::Primary); }));
    ASSERT_EQ(lines->lineState(LineId::Primary).kind, LineKind::Dialing);
    EXPECT_TRUE(hearsTone(*ours(LineId::Primary), CallSimulator::kEarlyMediaToneHz))
        << describe(*ours(LineId::Primary)).toStdString();
    EXPECT_EQ(lines->lineState(LineId::Primary).kind, LineKind::Dialing);

    ASSERT_TRUE(simulator->answer(simulatorId(LineId::Primary)));
    ASSERT_TRUE(pump([&] { return lines->lineState(LineId::Primary).kind == LineKind::OnCall; }));
    EXPECT_TRUE(hearsTone(*ours(LineId::Primary), CallSimulator::kEarlyMediaToneHz));
    EXPECT_TRUE(hearsTone(*far(LineId::Primary), kOurTone)) << "the far end does not hear us after the answer";
}
