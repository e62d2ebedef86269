// Two peer connections in one process exchange real audio over loopback ICE, DTLS-SRTP and RTP;
// each sends a sine tone and listens for the other's tone by frequency in its decoded PCM.
#include "media_test_support.h"
#include "pcm_probe.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <QtTest/QSignalSpy>

using namespace vl::media;
using namespace vl::media::test;

namespace {

constexpr double kToneA = 440;
constexpr double kToneB = 1000;

struct Call
{
    explicit Call(PeerConnectionConfig a = toneConfig(kToneA), PeerConnectionConfig b = toneConfig(kToneB))
        : a(std::move(a))
        , b(std::move(b))
    {
    }
    PeerConnection a;
    PeerConnection b;
};

} // namespace

TEST(PeerConnectionMedia, TonesCrossBothWaysAndStatsCountThem)
{
    Call call;
    QSignalSpy aStarted(&call.a, &PeerConnection::remoteAudioStarted);
    QSignalSpy bStarted(&call.b, &PeerConnection::remoteAudioStarted);
    ASSERT_EQ(negotiate(call.a, call.b), QString());

    EXPECT_GT(sdp::candidateCount(call.a.localDescription()), 0) << "the offer went out before ICE gathering";
    EXPECT_GT(sdp::candidateCount(call.b.localDescription()), 0) << "the answer went out before ICE gathering";
    ASSERT_TRUE(call.a.codec());
    EXPECT_EQ(call.a.codec()->codec, Codec::Opus);
    EXPECT_EQ(call.b.codec(), call.a.codec());

    EXPECT_TRUE(hearsTone(call.b, kToneA));
    EXPECT_TRUE(hearsTone(call.a, kToneB));
    EXPECT_FALSE(call.b.probe()->hears(kToneB)) << "B hears its own tone";
    EXPECT_FALSE(call.a.probe()->hears(kToneA)) << "A hears its own tone";
    EXPECT_EQ(aStarted.count(), 1);
    EXPECT_EQ(bStarted.count(), 1);
    EXPECT_TRUE(call.a.connectionState() == PeerConnection::ConnectionState::Connected);

    ASSERT_TRUE(vl::test::waitFor([&] {
        const MediaStats s = readStats(call.a);
        return s.valid && s.packetsSent > 0 && s.packetsReceived > 0 && s.audioLevel.value_or(0) > 0.05;
    }, kHearMs));
    const MediaStats s = readStats(call.a);
    EXPECT_GT(s.bytesReceived, s.packetsReceived);
    EXPECT_GT(s.bytesSent, s.packetsSent);
    EXPECT_GE(s.packetsLost, 0);
}

TEST(PeerConnectionMedia, MuteSilencesWhatTheFarEndHearsWithoutRenegotiating)
{
    Call call;
    ASSERT_EQ(negotiate(call.a, call.b), QString());
    ASSERT_TRUE(hearsTone(call.b, kToneA));
    const QString offerBefore = call.a.localDescription();

    call.a.setMuted(true);
    EXPECT_TRUE(hearsSilence(call.b)) << "B still hears A after mute";
    EXPECT_TRUE(hearsTone(call.a, kToneB)) << "mute must not silence what A hears";
    EXPECT_EQ(call.a.signalingState(), PeerConnection::SignalingState::Stable);
    EXPECT_EQ(call.a.localDescription(), offerBefore);

    call.a.setMuted(false);
    EXPECT_TRUE(hearsTone(call.b, kToneA)) << "the tone did not come back after unmute";
}

namespace {
// Neither side hears its far end's tone over a window, and the RTP counters stand still.
void expectNoMediaEitherWay(Call &call)
{
    // Let audio already in flight drain, then listen.
    vl::test::waitFor([] { return false; }, 400);
    call.a.probe()->clear();
    call.b.probe()->clear();
    const MediaStats a0 = readStats(call.a);
    const MediaStats b0 = readStats(call.b);
    EXPECT_FALSE(vl::test::waitFor([&] { return call.b.probe()->hears(kToneA) || call.a.probe()->hears(kToneB); },
                                   1500))
        << "audio still flows during hold";
    const MediaStats a1 = readStats(call.a);
    const MediaStats b1 = readStats(call.b);
    EXPECT_LE(a1.packetsReceived - a0.packetsReceived, 5u);
    EXPECT_LE(b1.packetsReceived - b0.packetsReceived, 5u);
}
} // namespace

TEST(PeerConnectionMedia, HoldByReofferStopsMediaBothWaysAndResumeRestoresIt)
{
    Call call;
    QSignalSpy remoteHold(&call.b, &PeerConnection::remoteHoldChanged);
    ASSERT_EQ(negotiate(call.a, call.b), QString());
    ASSERT_TRUE(hearsTone(call.b, kToneA));
    ASSERT_TRUE(hearsTone(call.a, kToneB));

    call.a.setHold(true);
    ASSERT_EQ(negotiate(call.a, call.b), QString());
    EXPECT_EQ(sdp::direction(call.a.localDescription()), Direction::SendOnly);
    EXPECT_EQ(sdp::direction(call.b.localDescription()), Direction::RecvOnly);
    EXPECT_TRUE(call.b.isRemoteHold());
    EXPECT_EQ(remoteHold.count(), 1);
    // The offerer was the DTLS server from the first answer on; the re-answer keeps the roles.
    EXPECT_EQ(sdp::setupRole(call.b.localDescription()), QStringLiteral("active"));
    expectNoMediaEitherWay(call);

    call.a.setHold(false);
    ASSERT_EQ(negotiate(call.a, call.b), QString());
    EXPECT_EQ(sdp::direction(call.a.localDescription()), Direction::SendRecv);
    EXPECT_EQ(sdp::direction(call.b.localDescription()), Direction::SendRecv);
    EXPECT_FALSE(call.b.isRemoteHold());
    EXPECT_TRUE(hearsTone(call.b, kToneA));
    EXPECT_TRUE(hearsTone(call.a, kToneB));
}

TEST(PeerConnectionMedia, FarEndHoldsByItsOwnReofferAndTheAnswerKeepsOurDtlsRole)
{
    Call call;
    ASSERT_EQ(negotiate(call.a, call.b), QString());
    ASSERT_TRUE(hearsTone(call.a, kToneB));

    // B (first answerer, DTLS client) now re-offers; A answers and must stay the DTLS server.
    call.b.setHold(true);
    ASSERT_EQ(negotiate(call.b, call.a), QString());
    EXPECT_EQ(sdp::setupRole(call.a.localDescription()), QStringLiteral("passive"));
    EXPECT_EQ(sdp::direction(call.a.localDescription()), Direction::RecvOnly);
    EXPECT_TRUE(call.a.isRemoteHold());
    expectNoMediaEitherWay(call);

    call.b.setHold(false);
    ASSERT_EQ(negotiate(call.b, call.a), QString());
    EXPECT_EQ(sdp::setupRole(call.a.localDescription()), QStringLiteral("passive"));
    EXPECT_TRUE(hearsTone(call.b, kToneA));
    EXPECT_TRUE(hearsTone(call.a, kToneB));
}

TEST(PeerConnectionMedia, AFarEndWithOnlyG711GetsTheCodecItOffersOrAccepts)
{
    struct Case
    {
        const char *name;
        QList<Codec> farEnd;
        bool farEndOffers;
        Codec expected;
    } cases[] = {
        {"answerer with PCMU only", {Codec::Pcmu}, false, Codec::Pcmu},
        {"answerer with PCMA only", {Codec::Pcma}, false, Codec::Pcma},
        {"offerer with PCMU only", {Codec::Pcmu}, true, Codec::Pcmu},
        {"offerer preferring PCMA", {Codec::Pcma, Codec::Opus}, true, Codec::Pcma},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Call call(toneConfig(kToneA), toneConfig(kToneB, c.farEnd));
        ASSERT_EQ(c.farEndOffers ? negotiate(call.b, call.a) : negotiate(call.a, call.b), QString());
        ASSERT_TRUE(call.a.codec());
        EXPECT_EQ(call.a.codec()->codec, c.expected);
        EXPECT_EQ(call.b.codec(), call.a.codec());
        EXPECT_TRUE(hearsTone(call.b, kToneA));
        EXPECT_TRUE(hearsTone(call.a, kToneB));
    }
}
