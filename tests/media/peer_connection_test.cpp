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
