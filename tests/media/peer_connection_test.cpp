// Two peer connections in one process exchange real audio over loopback ICE, DTLS-SRTP and RTP;
// each sends a sine tone and listens for the other's tone by frequency in its decoded PCM.
#include "audio_devices.h"
#include "media_test_support.h"
#include "pcm_probe.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include "clock.h"

#include <QtNetwork/QUdpSocket>
#include <QtTest/QSignalSpy>

using namespace vl::media;
using namespace vl::media::test;

namespace {

constexpr double kToneA = 440;
constexpr double kToneB = 1000;

// Holds two connections built from separate configs: by default A sends 440 Hz and B sends 1000
// Hz, so each side can tell the far tone from its own.
struct Call
{
    // The parameters shadow the members. In each initializer the inner name is the parameter,
    // which is moved into the member of the same name.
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
    // A offers and B answers. The checks below rely on these roles when they look at each local
    // description.
    ASSERT_EQ(negotiate(call.a, call.b), QString());

    // Candidates inside the description show that the SDP was produced after gathering, since no
    // candidates are sent separately.
    EXPECT_GT(sdp::candidateCount(call.a.localDescription()), 0) << "the offer went out before ICE gathering";
    EXPECT_GT(sdp::candidateCount(call.b.localDescription()), 0) << "the answer went out before ICE gathering";
    // The codec is optional until negotiation settles. Asserting here keeps the dereference on the
    // next line from running on an empty value.
    ASSERT_TRUE(call.a.codec());
    // Opus is expected because it comes first in both sides' default codec lists.
    EXPECT_EQ(call.a.codec()->codec, Codec::Opus);
    EXPECT_EQ(call.b.codec(), call.a.codec());

    EXPECT_TRUE(hearsTone(call.b, kToneA));
    EXPECT_TRUE(hearsTone(call.a, kToneB));
    // Checked after each side has already heard the other, so a false result means the tone truly
    // is absent, not merely that nothing has arrived yet.
    EXPECT_FALSE(call.b.probe()->hears(kToneB)) << "B hears its own tone";
    EXPECT_FALSE(call.a.probe()->hears(kToneA)) << "A hears its own tone";
    // Exactly one each: the start signal must fire once per call, not once per buffer or per
    // reconnect.
    EXPECT_EQ(aStarted.count(), 1);
    EXPECT_EQ(bStarted.count(), 1);
    EXPECT_TRUE(call.a.connectionState() == PeerConnection::ConnectionState::Connected);

    ASSERT_TRUE(vl::test::waitFor(
        [&] {
            const MediaStats s = readStats(call.a);
            // audioLevel is optional. value_or(0) treats a missing level as silence, so the wait
            // continues until the stats actually report one.
            return s.valid && s.packetsSent > 0 && s.packetsReceived > 0 && s.audioLevel.value_or(0) > 0.05;
        },
        kHearMs));
    const MediaStats s = readStats(call.a);
    // Each packet carries more than one byte of payload, so total bytes must exceed the packet
    // count. This catches counters that are swapped or stuck.
    EXPECT_GT(s.bytesReceived, s.packetsReceived);
    EXPECT_GT(s.bytesSent, s.packetsSent);
    EXPECT_GE(s.packetsLost, 0);
}

TEST(PeerConnectionMedia, MuteSilencesWhatTheFarEndHearsWithoutRenegotiating)
{
    Call call;
    ASSERT_EQ(negotiate(call.a, call.b), QString());
    ASSERT_TRUE(hearsTone(call.b, kToneA));
    // The description is saved here so it can be compared after muting. If it is unchanged and the
    // state is Stable, mute did not start a new offer.
    const QString offerBefore = call.a.localDescription();

    call.a.setMuted(true);
    EXPECT_TRUE(hearsSilence(call.b)) << "B still hears A after mute";
    EXPECT_TRUE(hearsTone(call.a, kToneB)) << "mute must not silence what A hears";
    EXPECT_EQ(call.a.signalingState(), PeerConnection::SignalingState::Stable);
    EXPECT_EQ(call.a.localDescription(), offerBefore);

    call.a.setMuted(false);
    EXPECT_TRUE(hearsTone(call.b, kToneA)) << "the tone did not come back after unmute";
}

// The receive side keeps running while the call is not played: the sink gets silence, the far
// end's level is still measured, and the tone is back with the next buffers. Playback is its own
// switch: mute does not touch it, and it does not undo a hold.
TEST(PeerConnectionMedia, PlaybackOffSilencesTheSpeakerWhileTheCallKeepsReceiving)
{
    Call call;
    ASSERT_EQ(negotiate(call.a, call.b), QString());
    ASSERT_TRUE(hearsTone(call.b, kToneA));
    // B is the answerer, so its local description is the answer. It must stay the same across the
    // playback and mute changes below.
    const QString answerBefore = call.b.localDescription();

    call.b.setPlayback(false);
    EXPECT_FALSE(call.b.isPlaying());
    // Clears the tone that was buffered before playback stopped. Otherwise hearsSilence would
    // measure an RMS that still includes it.
    call.b.probe()->clear();
    EXPECT_TRUE(hearsSilence(call.b)) << "B still plays A";
    // This is the baseline for the wait below: more than 10 new packets, together with a measured
    // level, prove that B keeps receiving while it plays nothing.
    const MediaStats before = readStats(call.b);
    EXPECT_TRUE(vl::test::waitFor(
        [&] {
            const MediaStats s = readStats(call.b);
            return s.packetsReceived > before.packetsReceived + 10 && s.audioLevel.value_or(0) > 0.05;
        },
        kHearMs))
        << "B stopped receiving or measuring A";
    EXPECT_TRUE(hearsTone(call.a, kToneB)) << "not playing B must not stop what B sends";
    // Muting and unmuting B should touch only what B sends. The silence check after it shows that
    // playback stayed off.
    call.b.setMuted(true);
    call.b.setMuted(false);
    EXPECT_TRUE(hearsSilence(call.b)) << "mute switched playback back on";
    EXPECT_EQ(call.b.signalingState(), PeerConnection::SignalingState::Stable);
    EXPECT_EQ(call.b.localDescription(), answerBefore);

    call.b.setPlayback(true);
    EXPECT_TRUE(hearsTone(call.b, kToneA)) << "playback did not resume";

    // On hold nothing is played, whatever the playback switch says.
    call.b.setHold(true);
    // Playback is switched off and on again while on hold, to show that turning it on does not
    // bypass the hold.
    call.b.setPlayback(false);
    call.b.setPlayback(true);
    EXPECT_TRUE(hearsNoneOf(call.b, kToneA, 1000)) << "playback undid the hold";
    call.b.setHold(false);
    EXPECT_TRUE(hearsTone(call.b, kToneA));
}

namespace {
// Neither side hears its far end's tone over a window, and the RTP counters stand still.
void expectNoMediaEitherWay(Call &call)
{
    // The FreshAudio windows are opened before the stats baseline is read, so that both the audio
    // check and the counters cover the same stretch.
    const FreshAudio atA(call.a);
    const FreshAudio atB(call.b);
    const MediaStats a0 = readStats(call.a);
    const MediaStats b0 = readStats(call.b);
    EXPECT_FALSE(vl::test::waitFor([&] { return atB.hears(kToneA) || atA.hears(kToneB); }, 1500))
        << "audio still flows during hold";
    const MediaStats a1 = readStats(call.a);
    const MediaStats b1 = readStats(call.b);
    // Up to 5 packets are tolerated, to allow for what was already on the wire when the hold took
    // effect.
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
    // The hold reaches B only through a new offer and answer. setHold alone changes only what A
    // will offer next.
    ASSERT_EQ(negotiate(call.a, call.b), QString());
    // A holds by offering sendonly, and B, receiving only, answers recvonly.
    EXPECT_EQ(sdp::direction(call.a.localDescription()), Direction::SendOnly);
    EXPECT_EQ(sdp::direction(call.b.localDescription()), Direction::RecvOnly);
    EXPECT_TRUE(call.b.isRemoteHold());
    // The signal must fire exactly once, for the re-offer, and not again for the first
    // negotiation.
    EXPECT_EQ(remoteHold.count(), 1);
    // The offerer was the DTLS server from the first answer on; the re-answer keeps the roles.
    EXPECT_EQ(sdp::setupRole(call.b.localDescription()), QStringLiteral("active"));
    expectNoMediaEitherWay(call);

    call.a.setHold(false);
    // Resume is negotiated the same way, and both directions must return to sendrecv.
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
    // The roles are reversed from the first negotiation: B now offers and A answers.
    ASSERT_EQ(negotiate(call.b, call.a), QString());
    // A was the DTLS server (passive) in the first exchange, and its answer must keep it passive
    // even though it is now the answerer.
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
    // Each case gives B's codec list, which side offers, and the codec both sides must end up
    // with. A always offers all three codecs.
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
    // Traced example for "offerer preferring PCMA": B offers PCMA then Opus, A supports both, and
    // the expected result is PCMA. So the offerer's order decides, not A's own preference for
    // Opus.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Call call(toneConfig(kToneA), toneConfig(kToneB, c.farEnd));
        // farEndOffers picks which connection plays offerer. The far end is always B.
        ASSERT_EQ(c.farEndOffers ? negotiate(call.b, call.a) : negotiate(call.a, call.b), QString());
        ASSERT_TRUE(call.a.codec());
        EXPECT_EQ(call.a.codec()->codec, c.expected);
        EXPECT_EQ(call.b.codec(), call.a.codec());
        EXPECT_TRUE(hearsTone(call.b, kToneA));
        EXPECT_TRUE(hearsTone(call.a, kToneB));
    }
}

namespace {
// A real offer from a fresh peer connection, to build hostile variants from.
QString realOffer()
{
    // The connection is destroyed when the function returns, and only the SDP text is kept.
    // Callers use it as input that no connection of theirs created.
    PeerConnection pc(toneConfig(kToneA));
    const SdpResult offer = QCoro::waitFor(pc.createOffer());
    return offer.sdp;
}

QString replaced(QString text, const QString &from, const QString &to)
{
    // text is taken by value, so the caller's string stays unchanged. Every occurrence of from is
    // replaced, not just the first.
    return text.replace(from, to);
}

QString withoutLinesStarting(const QString &text, const QString &prefix)
{
    QStringList kept;
    // Splitting on CRLF and joining again preserves line endings. A trailing empty element, if
    // present, is kept, so the final CRLF survives.
    for (const QString &line : text.split(QStringLiteral("\r\n")))
        if (!line.startsWith(prefix))
            kept.append(line);
    return kept.join(QStringLiteral("\r\n"));
}
} // namespace

TEST(PeerConnectionMedia, MalformedOrHostileDescriptionsFailCleanly)
{
    const QString good = realOffer();
    ASSERT_FALSE(good.isEmpty());
    // value(0) returns an empty string when no line matches. The assertion on good above makes
    // that case unlikely.
    const QString mLine = good.split(QStringLiteral("\r\n")).filter(QStringLiteral("m=audio")).value(0);
    struct Case
    {
        const char *name;
        // Each case is tried twice: as an offer to a fresh answerer, and as the answer to a real
        // offer from a fresh offerer.
        QString sdp;
    } cases[] = {
        {"empty", QString()},
        {"garbage", QStringLiteral("hello there, this is not SDP at all")},
        {"binary", QString::fromLatin1(QByteArray("v=0\r\n\x01\x02\x03\xff\xfe", 10))},
        {"no media line", withoutLinesStarting(good, QStringLiteral("m="))},
        {"video only", replaced(good, mLine, QStringLiteral("m=video 9 UDP/TLS/RTP/SAVPF 96"))},
        {"wrong codec only", replaced(withoutLinesStarting(good, QStringLiteral("a=rtpmap:")), mLine,
                                      QStringLiteral("m=audio 9 UDP/TLS/RTP/SAVPF 9\r\na=rtpmap:9 G722/8000"))},
        {"no fingerprint", withoutLinesStarting(good, QStringLiteral("a=fingerprint:"))},
        {"no ICE credentials", withoutLinesStarting(good, QStringLiteral("a=ice-"))},
        {"huge", good + QString(200 * 1024, QLatin1Char('a'))},
        {"many lines", good + QStringLiteral("a=x-junk:1\r\n").repeated(20000)},
        {"control characters", replaced(good, QStringLiteral("a=mid:"), QStringLiteral("a=mid:\x1b[31m"))},
        {"port out of range", replaced(good, QStringLiteral("m=audio 9 "), QStringLiteral("m=audio 999999 "))},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A new connection is used for each case, so a failure in one case cannot affect the next.
        PeerConnection answerer(toneConfig(kToneB));
        const SdpResult answer = QCoro::waitFor(answerer.createAnswer(c.sdp));
        EXPECT_FALSE(answer.ok);
        EXPECT_FALSE(answer.error.isEmpty());

        // The same text as the answer to a real offer of ours.
        PeerConnection offerer(toneConfig(kToneA));
        // The offer has to succeed first. Otherwise setRemoteAnswer would be refused for having no
        // offer, not for the content of the text.
        ASSERT_TRUE(QCoro::waitFor(offerer.createOffer()).ok);
        const MediaResult applied = QCoro::waitFor(offerer.setRemoteAnswer(c.sdp));
        // Each failure must come with an error text. An ok of false with an empty error counts as
        // a failure of the test.
        EXPECT_FALSE(applied.ok);
        EXPECT_FALSE(applied.error.isEmpty());
    }

    // Nothing above broke the next call.
    Call call;
    ASSERT_EQ(negotiate(call.a, call.b), QString());
    EXPECT_TRUE(hearsTone(call.b, kToneA));
}

TEST(PeerConnectionMedia, AnAnswerWithoutAnOfferAndAnOverlappingNegotiationAreRefused)
{
    PeerConnection a(toneConfig(kToneA));
    PeerConnection b(toneConfig(kToneB));
    // A has made no offer yet, so any answer has to be refused. A real offer is used as the text
    // to make sure the refusal comes from the state and not from the content.
    const MediaResult early = QCoro::waitFor(a.setRemoteAnswer(realOffer()));
    EXPECT_FALSE(early.ok);

    // The first offer is started but not awaited, so it is still pending when the second is
    // requested.
    auto first = a.createOffer();
    const SdpResult second = QCoro::waitFor(a.createOffer());
    EXPECT_FALSE(second.ok);
    // Refusing the second offer must not break the first, which still completes successfully.
    EXPECT_TRUE(QCoro::waitFor(first).ok);
}

TEST(PeerConnectionMedia, CloseEndsPendingNegotiationAndLaterCallsFail)
{
    PeerConnection a(toneConfig(kToneA));
    auto offer = a.createOffer();
    // close() is called while the offer is still pending. The pending task must then finish with a
    // failure instead of hanging.
    a.close();
    const SdpResult r = QCoro::waitFor(offer);
    EXPECT_FALSE(r.ok);
    EXPECT_FALSE(r.error.isEmpty());
    EXPECT_EQ(a.connectionState(), PeerConnection::ConnectionState::Closed);
    EXPECT_FALSE(QCoro::waitFor(a.createOffer()).ok);
    // After close, stats are reported invalid, not as zeros.
    EXPECT_FALSE(QCoro::waitFor(a.stats()).valid);

    // Destroyed while an offer is pending: the offer ends, nothing touches the dead object.
    auto *b = new PeerConnection(toneConfig(kToneB));
    // The task outlives its connection, and waiting on it after the delete must still return a
    // failed result.
    auto pending = b->createOffer();
    delete b;
    EXPECT_FALSE(QCoro::waitFor(pending).ok);
}

TEST(PeerConnectionMedia, GatheringIsBoundedWhenAStunServerNeverAnswers)
{
    // A STUN server on loopback that reads requests and never answers keeps gathering open.
    QUdpSocket silent;
    // Port 0 lets the system choose a free port. The STUN URL below is built from the port it
    // actually got.
    ASSERT_TRUE(silent.bind(QHostAddress::LocalHost, 0));
    vl::base::ManualClock clock;
    PeerConnectionConfig config = toneConfig(kToneA);
    config.iceServers = {IceServer{{QStringLiteral("stun:127.0.0.1:%1").arg(silent.localPort())}, {}, {}}};
    // With a manual clock, the gathering timeout fires only when the test advances the clock, not
    // after real time passes.
    config.clock = &clock;
    PeerConnection pc(config);

    auto offer = pc.createOffer();
    // Waits for a timer to be armed before advancing the clock. Advancing it earlier would leave
    // the timeout unfired and the offer pending.
    ASSERT_TRUE(vl::test::waitFor([&] { return clock.pendingTimers() > 0; }, kConnectMs));
    EXPECT_TRUE(vl::test::waitFor([&] { return silent.hasPendingDatagrams(); }, kConnectMs))
        << "no STUN request reached the server";
    // Advancing by exactly the gathering timeout is enough to fire it. The offer then completes
    // with the candidates gathered so far.
    clock.advance(PeerConnection::kIceGatheringTimeoutMs);
    const SdpResult r = QCoro::waitFor(offer);
    ASSERT_TRUE(r.ok) << r.error.toStdString();
    EXPECT_GT(sdp::candidateCount(r.sdp), 0) << "the host candidates gathered so far go out";
}

TEST(PeerConnectionMedia, TwentyCallsInARowLeaveNoThreadsOrDescriptorsBehind)
{
    // ASSERT inside this lambda returns only from the lambda. The loop below checks
    // HasFatalFailure to stop instead of running the remaining calls.
    auto oneCall = [] {
        Call call;
        ASSERT_EQ(negotiate(call.a, call.b), QString());
        ASSERT_TRUE(vl::test::waitFor([&] { return call.b.probe()->totalSamples() > 0; }, kHearMs))
            << describe(call.a).toStdString() << " / " << describe(call.b).toStdString();
        call.a.close();
        call.b.close();
    };
    oneCall(); // process-wide GStreamer state (registry, thread pools, certificate) settles here
    // Lets queued events run before counting, so that work deferred from the warm-up call does not
    // inflate the baseline.
    QCoreApplication::processEvents();
    const int threadsBefore = threadCount();
    const int fdsBefore = fdCount();
    // Each call must return the counts to the baseline, or below it, within kConnectMs once all
    // twenty are done.
    for (int i = 0; i < 20; ++i) {
        SCOPED_TRACE(i);
        oneCall();
        if (HasFatalFailure())
            return;
    }
    // Threads of GStreamer's shared pools end a little after their last task.
    EXPECT_TRUE(vl::test::waitFor([&] { return threadCount() <= threadsBefore; }, kConnectMs))
        << threadCount() << " threads now, " << threadsBefore << " before";
    EXPECT_TRUE(vl::test::waitFor([&] { return fdCount() <= fdsBefore; }, kConnectMs))
        << fdCount() << " descriptors now, " << fdsBefore << " before";
}

TEST(PeerConnectionMedia, MissingDevicesFallBackAndTheCallStillConnects)
{
    AudioDevices devices;
    // Every device listed for input or output must have a non-empty id.
    for (const AudioDevice &d : devices.inputs() + devices.outputs())
        EXPECT_FALSE(d.id.isEmpty());
    // An unknown id gives no element. The connection relies on this to fall back.
    EXPECT_EQ(AudioDevices::createElement(QStringLiteral("no-such-device"), true), nullptr);

    // A microphone and a speaker that are not there: the system default, or silence and a
    // discarding sink on a machine without sound; either way the call connects and carries audio.
    PeerConnectionConfig config;
    config.loopbackOnly = true;
    // Only A uses devices. B keeps its test tone and probe, so the test can check that audio
    // crossed from A to B.
    config.endpoints.source = MediaEndpoints::Source::Device;
    config.endpoints.inputDeviceId = QStringLiteral("no-such-microphone");
    config.endpoints.sink = MediaEndpoints::Sink::Device;
    config.endpoints.outputDeviceId = QStringLiteral("no-such-speaker");
    Call call(config, toneConfig(kToneB));
    QSignalSpy started(&call.a, &PeerConnection::remoteAudioStarted);
    ASSERT_EQ(negotiate(call.a, call.b), QString());
    EXPECT_TRUE(vl::test::waitFor([&] { return started.count() > 0; }, kHearMs));
    EXPECT_TRUE(vl::test::waitFor([&] { return call.b.probe()->totalSamples() > 0; }, kHearMs));
    // A plays to a device sink, so it has no probe. What A received is checked through
    // remoteAudioStarted instead.
    EXPECT_EQ(call.a.probe(), nullptr);
}

TEST(PeerConnectionMedia, ChangingTheMicrophoneMidCallSwitchesWhatTheFarEndHears)
{
    Call call;
    ASSERT_EQ(negotiate(call.a, call.b), QString());
    ASSERT_TRUE(hearsTone(call.b, kToneA));

    constexpr double kOtherMicrophone = 660;
    // setSource returns whether the switch worked. The checks below show that B hears the new tone
    // in place of the old one, with no new negotiation.
    ASSERT_TRUE(call.a.setSource(MediaEndpoints::testTone(kOtherMicrophone)));
    EXPECT_TRUE(hearsTone(call.b, kOtherMicrophone));
    EXPECT_FALSE(call.b.probe()->hears(kToneA));
    EXPECT_TRUE(hearsTone(call.a, kToneB)) << "switching the microphone broke what A hears";
    EXPECT_EQ(call.a.signalingState(), PeerConnection::SignalingState::Stable);
}
