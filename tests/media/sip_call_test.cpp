// Whole calls over SIP with real audio: our user agent registers on our own WebSocket edge, where
// the stand-in's call simulator plays the far ends. Signalling is real SIP over a loopback
// WebSocket, media is ICE, DTLS-SRTP and Opus over loopback; what each side hears is checked by
// frequency in its decoded audio.
#include "call_simulator.h"
#include "media_test_support.h"
#include "pcm_probe.h"
#include "registerer.h"
#include "registrar.h"
#include "session_manager.h"
#include "user_agent.h"
#include "ws_edge.h"

#include "test_support.h"

#include <QtCore/QFile>
#include <QtTest/QSignalSpy>

#include <gtest/gtest.h>

#include <qcoro/qcorotask.h>

using namespace vl;
using namespace vl::media::test;
using vl::standin::CallSimulator;
using vl::test::waitFor;

namespace {

constexpr double kTheirTone = CallSimulator::kDefaultToneHz; // 440 Hz
constexpr double kOurTone = 1000;
constexpr double kOurSecondTone = 1300;

// One call of ours: the SIP session and the media behind it.
struct OurCall
{
    // QPointer becomes null once the Session object is deleted. Code then checks call.session
    // before using it.
    QPointer<sip::Session> session;
    std::unique_ptr<media::PeerConnection> pc;
};

long rssKb()
{
    QFile f(QStringLiteral("/proc/self/statm"));
    // Returns -1 if statm cannot be read, for example on a system without /proc.
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    const QList<QByteArray> parts = f.readAll().split(' ');
    // The second statm field is the resident set size in pages. A missing or unparsable field
    // gives 0.
    return parts.value(1).toLong() * 4; // pages of 4 KiB
}

class SipCallTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        sip::RegistrarOptions r;
        // Only user 1001 has a password, so a user agent registering under any other name cannot
        // authenticate.
        r.passwordFor = [](const QByteArray &user) -> std::optional<QString> {
            if (user == "1001")
                return QStringLiteral("pw-1001");
            return std::nullopt;
        };
        registrar = std::make_unique<sip::Registrar>(r, base::Clock::system());
        edge = std::make_unique<sip::WsEdge>(registrar.get());
        ASSERT_TRUE(edge->listen());
        simulator = std::make_unique<CallSimulator>(*edge, *registrar, CallSimulator::Options{});

        sip::UserAgentOptions u;
        u.server = edge->url();
        u.aor = *sip::Uri::parse("sip:1001@velmora.test");
        u.authorizationUser = "1001";
        u.password = QStringLiteral("pw-1001");
        ua = std::make_unique<sip::UserAgent>(u);
        sessions = std::make_unique<sip::SessionManager>(ua.get());
        // Incoming requests from the user agent are routed to the session manager. New incoming
        // sessions are queued in incoming for answerIncoming() to take.
        ua->setRequestHandler([this](const sip::Message &m) { return sessions->handleRequest(m); });
        QObject::connect(sessions.get(), &sip::SessionManager::incomingSession, sessions.get(),
                         [this](sip::Session *s) { incoming << s; });
        bool started = false;
        // Registration needs a started transport, so SetUp waits for the start callback before
        // registering.
        ua->start([&](bool ok, const QString &) { started = ok; });
        ASSERT_TRUE(waitFor([&] { return started; }));
        registerer = std::make_unique<sip::Registerer>(ua.get(), sip::RegistererOptions{});
        bool registered = false;
        sip::Registerer::RequestOptions o;
        o.onAccept = [&](const sip::Message &) { registered = true; };
        registerer->registerNow(o);
        // The fixture is ready only once the edge has accepted the registration. The simulator can
        // ring 1001 only after that.
        ASSERT_TRUE(waitFor([&] { return registered; }));
    }

    void TearDown() override
    {
        // Objects are destroyed users first: the session manager and registerer hold the user
        // agent, so they go before it. The simulator goes before the edge and registrar it was
        // built on.
        sessions.reset();
        registerer.reset();
        ua.reset();
        simulator.reset();
        edge.reset();
        registrar.reset();
    }

    // Our INVITE to the simulator, answered, with the answer applied to our media.
    OurCall placeCall(double tone = kOurTone)
    {
        OurCall call;
        call.pc = std::make_unique<media::PeerConnection>(toneConfig(tone));
        // The complete offer goes into the INVITE, so it must be ready before the session is
        // created.
        const media::SdpResult offer = QCoro::waitFor(call.pc->createOffer());
        EXPECT_TRUE(offer.ok) << offer.error.toStdString();
        sip::OutgoingInvite invite;
        invite.target = *sip::Uri::parse("sip:frontdesk@velmora.test");
        invite.offerSdp = offer.sdp.toUtf8();
        call.session = sessions->invite(invite);
        QSignalSpy answered(call.session.data(), &sip::Session::answered);
        EXPECT_TRUE(waitFor([&] { return answered.count() == 1; }, kConnectMs));
        // When there is no answer, the call is returned with its offer unanswered. The EXPECT
        // above has already recorded the failure.
        if (answered.isEmpty())
            return call;
        const media::MediaResult applied =
            QCoro::waitFor(call.pc->setRemoteAnswer(QString::fromUtf8(answered.at(0).at(0).toByteArray())));
        EXPECT_TRUE(applied.ok) << applied.error.toStdString();
        return call;
    }

    // Answers the next ringing INVITE with our media.
    OurCall answerIncoming(double tone = kOurTone)
    {
        OurCall call;
        EXPECT_TRUE(waitFor([&] { return !incoming.isEmpty(); }, kConnectMs));
        // When no INVITE arrives, both fields stay null, so the caller's assert on session and pc
        // fails.
        if (incoming.isEmpty())
            return call;
        call.session = incoming.takeFirst();
        // The session sends ringing before the answer is built, as a ringing callee would.
        call.session->ringing();
        call.pc = std::make_unique<media::PeerConnection>(toneConfig(tone));
        const media::SdpResult answer =
            QCoro::waitFor(call.pc->createAnswer(QString::fromUtf8(call.session->remoteSdp())));
        EXPECT_TRUE(answer.ok) << answer.error.toStdString();
        QSignalSpy confirmed(call.session.data(), &sip::Session::confirmed);
        EXPECT_TRUE(call.session->accept(answer.sdp.toUtf8()));
        // The call counts as set up only once the session is confirmed, not as soon as accept()
        // returns.
        EXPECT_TRUE(waitFor([&] { return confirmed.count() == 1; }, kConnectMs));
        return call;
    }

    // Hold or resume from our side: a re-INVITE whose answer is applied.
    bool setHold(OurCall &call, bool held)
    {
        // The hold flag is set before the offer is created, so the new offer carries the changed
        // direction.
        call.pc->setHold(held);
        const media::SdpResult offer = QCoro::waitFor(call.pc->createOffer());
        if (!offer.ok)
            return false;
        QSignalSpy answered(call.session.data(), &sip::Session::reofferAnswered);
        if (!call.session->reinvite(offer.sdp.toUtf8()))
            return false;
        // Argument 0 of reofferAnswered reports whether the re-INVITE was accepted, and argument 2
        // carries the answer SDP applied below.
        if (!waitFor([&] { return answered.count() == 1; }, kConnectMs) || !answered.at(0).at(0).toBool())
            return false;
        return QCoro::waitFor(call.pc->setRemoteAnswer(QString::fromUtf8(answered.at(0).at(2).toByteArray()))).ok;
    }

    media::PeerConnection *simulatorMedia(const OurCall &call)
    {
        // Returns null once our session is gone. Otherwise it returns the simulator's media for
        // this call id.
        return call.session ? simulator->media(call.session->callId()) : nullptr;
    }

    void hangUp(OurCall &call)
    {
        if (!call.session)
            return;
        // The id is read before hanging up, so the wait below can still check the simulator after
        // the session changes.
        const QByteArray id = call.session->callId();
        call.session->hangup();
        EXPECT_TRUE(waitFor([&] { return !simulator->call(id); }, kConnectMs)) << "the simulator kept the call";
        // Our media is released only after the simulator has dropped the call, so that both ends
        // stop together.
        call.pc.reset();
    }

    std::unique_ptr<sip::Registrar> registrar;
    std::unique_ptr<sip::WsEdge> edge;
    std::unique_ptr<CallSimulator> simulator;
    std::unique_ptr<sip::UserAgent> ua;
    std::unique_ptr<sip::Registerer> registerer;
    std::unique_ptr<sip::SessionManager> sessions;
    QList<QPointer<sip::Session>> incoming;
};

} // namespace

TEST_F(SipCallTest, OurCallToTheSimulatorHearsItsToneAndItHearsOurs)
{
    OurCall call = placeCall();
    ASSERT_TRUE(call.session && call.pc);
    EXPECT_TRUE(hearsTone(*call.pc, kTheirTone)) << describe(*call.pc).toStdString();
    media::PeerConnection *far = simulatorMedia(call);
    ASSERT_TRUE(far);
    EXPECT_TRUE(hearsTone(*far, kOurTone));

    // Keypad digits reach the far end as INFO.
    QSignalSpy digits(simulator.get(), &CallSimulator::digitReceived);
    // sendDtmf reports whether each digit was sent. The simulator records them in the order they
    // arrive.
    ASSERT_TRUE(call.session->sendDtmf(QLatin1Char('4')));
    ASSERT_TRUE(call.session->sendDtmf(QLatin1Char('2')));
    ASSERT_TRUE(waitFor([&] { return digits.count() == 2; }));
    EXPECT_EQ(simulator->call(call.session->callId())->digits, QStringLiteral("42"));

    hangUp(call);
}

TEST_F(SipCallTest, AnIncomingCallWeAnswerCarriesOurToneAndTheRingHeaders)
{
    CallSimulator::Ring ring;
    ring.user = "1001";
    ring.callerName = QStringLiteral("Front Desk: Jane Doe");
    ring.headers = {{"X-VL-Via", "Front+Desk"}, {"X-VL-Call-Ref", "42"}, {"X-Call-Sid", "v3:agent"}};
    // ring() returns the new call's id, or an empty id if it failed. The session we answer must
    // have the same id.
    const QByteArray id = simulator->ring(ring);
    ASSERT_FALSE(id.isEmpty());
    OurCall call = answerIncoming();
    ASSERT_TRUE(call.session && call.pc);
    EXPECT_EQ(call.session->callId(), id);
    const sip::Message &invite = call.session->inviteRequest();
    EXPECT_EQ(invite.header("X-VL-Via"), "Front+Desk");
    EXPECT_EQ(invite.header("X-VL-Call-Ref"), "42");
    EXPECT_EQ(invite.header("X-Call-Sid"), "v3:agent");
    // The caller name given to ring() has to show up as the display name in the INVITE's From
    // header.
    EXPECT_EQ(invite.from()->displayName, QStringLiteral("Front Desk: Jane Doe"));

    media::PeerConnection *far = simulator->media(id);
    ASSERT_TRUE(far);
    EXPECT_TRUE(hearsTone(*far, kOurTone)) << describe(*far).toStdString();
    EXPECT_TRUE(hearsTone(*call.pc, kTheirTone));

    // The far end hangs up.
    QSignalSpy ended(call.session.data(), &sip::Session::terminated);
    ASSERT_TRUE(simulator->hangup(id));
    ASSERT_TRUE(waitFor([&] { return ended.count() == 1; }));
    // Argument 0 of terminated is the end reason. A BYE from the far end must be reported as
    // RemoteBye.
    EXPECT_EQ(ended.at(0).at(0).value<sip::Session::EndReason>(), sip::Session::EndReason::RemoteBye);
}

TEST_F(SipCallTest, TheSimulatorRefusesOrHangsUpARingingCallOnRequest)
{
    simulator->setAnswering(CallSimulator::Answering::Busy);
    OurCall busy;
    busy.pc = std::make_unique<media::PeerConnection>(toneConfig(kOurTone));
    sip::OutgoingInvite invite;
    invite.target = *sip::Uri::parse("sip:frontdesk@velmora.test");
    invite.offerSdp = QCoro::waitFor(busy.pc->createOffer()).sdp.toUtf8();
    busy.session = sessions->invite(invite);
    QSignalSpy busyEnd(busy.session.data(), &sip::Session::terminated);
    ASSERT_TRUE(waitFor([&] { return busyEnd.count() == 1; }, kConnectMs));
    // Argument 1 of terminated is the SIP status. The simulator's Busy mode must refuse with 486.
    EXPECT_EQ(busyEnd.at(0).at(1).toInt(), 486);

    // A ring the far end gives up on (CANCEL) ends our ringing session.
    CallSimulator::Ring ring;
    ring.user = "1001";
    const QByteArray id = simulator->ring(ring);
    ASSERT_TRUE(waitFor([&] { return !incoming.isEmpty(); }, kConnectMs));
    QPointer<sip::Session> ringing = incoming.takeFirst();
    QSignalSpy ringEnd(ringing.data(), &sip::Session::terminated);
    bool ringingArrived = false;
    // The listening object is the context of the connection, so the lambda is disconnected when
    // the test ends and never touches the dead local variables.
    QObject listening;
    QObject::connect(edge.get(), &sip::WsEdge::responseReceived, &listening,
                     [&](sip::WsEdge::ConnectionId, const sip::Message &response) {
                         // Stays true once any 180 has passed through the edge.
                         ringingArrived = ringingArrived || response.statusCode() == 180;
                     });
    ringing->ringing();
    ASSERT_TRUE(waitFor([&] {
        return simulator->call(id) && simulator->call(id)->state == CallSimulator::CallState::Ringing;
    }));
    // CANCEL waits for our 180 to reach the simulator.
    ASSERT_TRUE(waitFor([&] { return ringing->state() == sip::Session::State::Establishing; }));
    ASSERT_TRUE(waitFor([&] { return ringingArrived; }));
    // The hangup is sent only after the simulator shows Ringing, our session is Establishing and a
    // 180 has crossed the edge. Sent any earlier, it might not arrive as a CANCEL.
    ASSERT_TRUE(simulator->hangup(id));
    ASSERT_TRUE(waitFor([&] { return ringEnd.count() == 1; }, kConnectMs));
    EXPECT_EQ(ringEnd.at(0).at(0).value<sip::Session::EndReason>(), sip::Session::EndReason::RemoteCancel);
}

TEST_F(SipCallTest, ASoftphoneThatHasNotRegisteredCannotPlaceCalls)
{
    sip::UserAgentOptions u;
    u.server = edge->url();
    u.aor = *sip::Uri::parse("sip:intruder@velmora.test");
    // This user agent has no authorization user or password and never registers, so the edge
    // refuses its INVITE.
    sip::UserAgent stranger(u);
    sip::SessionManager strangerSessions(&stranger);
    bool started = false;
    stranger.start([&](bool ok, const QString &) { started = ok; });
    ASSERT_TRUE(waitFor([&] { return started; }));
    sip::OutgoingInvite invite;
    invite.target = *sip::Uri::parse("sip:frontdesk@velmora.test");
    invite.offerSdp = "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\nm=audio 9 RTP/AVP 0\r\n";
    QPointer<sip::Session> s = strangerSessions.invite(invite);
    QSignalSpy ended(s.data(), &sip::Session::terminated);
    ASSERT_TRUE(waitFor([&] { return ended.count() == 1; }));
    EXPECT_EQ(ended.at(0).at(1).toInt(), 403);
    // The refused INVITE must not leave a call behind in the simulator.
    EXPECT_EQ(simulator->liveCallCount(), 0);
}

TEST_F(SipCallTest, MuteSilencesWhatTheOtherSideHears)
{
    OurCall call = placeCall();
    ASSERT_TRUE(call.session && call.pc);
    media::PeerConnection *far = simulatorMedia(call);
    ASSERT_TRUE(far);
    ASSERT_TRUE(hearsTone(*far, kOurTone));
    call.pc->setMuted(true);
    EXPECT_TRUE(hearsSilence(*far)) << "the far end still hears us while muted";
    EXPECT_TRUE(hearsTone(*call.pc, kTheirTone)) << "mute must not stop what we hear";
    call.pc->setMuted(false);
    EXPECT_TRUE(hearsTone(*far, kOurTone));
    hangUp(call);
}

TEST_F(SipCallTest, HoldStopsMediaBothWaysAndResumeRestoresIt)
{
    OurCall call = placeCall();
    ASSERT_TRUE(call.session && call.pc);
    media::PeerConnection *far = simulatorMedia(call);
    ASSERT_TRUE(far);
    ASSERT_TRUE(hearsTone(*far, kOurTone));
    ASSERT_TRUE(hearsTone(*call.pc, kTheirTone));

    // setHold returns false if any step of the re-INVITE fails, so asserting on it stops the test
    // before the media checks.
    ASSERT_TRUE(setHold(call, true));
    // The simulator records the remote hold once it has processed our re-INVITE. The check waits
    // for that instead of reading it right away.
    EXPECT_TRUE(waitFor([&] { return simulator->call(call.session->callId())->remoteHold; }));
    // Audio in flight drains; then neither side hears the other's tone.
    EXPECT_TRUE(hearsNoneOf(*far, kOurTone)) << "the far end still hears us on hold";
    EXPECT_TRUE(hearsNoneOf(*call.pc, kTheirTone)) << "we still hear the far end on hold";

    ASSERT_TRUE(setHold(call, false));
    EXPECT_TRUE(hearsTone(*far, kOurTone));
    EXPECT_TRUE(hearsTone(*call.pc, kTheirTone));
    EXPECT_EQ(call.session->state(), sip::Session::State::Established);
    hangUp(call);
}

TEST_F(SipCallTest, TwoCallsWithOneHeldKeepTheirAudioApart)
{
    OurCall first = placeCall(kOurTone);
    ASSERT_TRUE(first.session && first.pc);
    CallSimulator::Ring ring;
    ring.user = "1001";
    const QByteArray secondId = simulator->ring(ring);
    ASSERT_FALSE(secondId.isEmpty());
    // The first call is put on hold before the second is answered, so both calls are live and the
    // first is on hold when the second's audio starts.
    ASSERT_TRUE(setHold(first, true));
    OurCall second = answerIncoming(kOurSecondTone);
    ASSERT_TRUE(second.session && second.pc);

    media::PeerConnection *farFirst = simulatorMedia(first);
    media::PeerConnection *farSecond = simulator->media(secondId);
    ASSERT_TRUE(farFirst && farSecond);
    EXPECT_TRUE(hearsTone(*farSecond, kOurSecondTone));
    EXPECT_TRUE(hearsTone(*second.pc, kTheirTone));
    EXPECT_TRUE(hearsNoneOf(*farFirst, kOurTone)) << "the held call still carries our audio";
    EXPECT_TRUE(hearsNoneOf(*first.pc, kTheirTone)) << "the held call still plays the far end";
    // The second call uses 1300 Hz and the first 1000 Hz, so hearing 1000 Hz on the second far end
    // means audio has crossed between calls.
    EXPECT_FALSE(farSecond->probe()->hears(kOurTone)) << "the held call's tone leaks into the other";

    // Swap: hold the second, resume the first.
    ASSERT_TRUE(setHold(second, true));
    ASSERT_TRUE(setHold(first, false));
    EXPECT_TRUE(hearsTone(*farFirst, kOurTone));
    // After the swap, the second far end must stop hearing 1300 Hz while the first hears 1000 Hz
    // again.
    EXPECT_TRUE(hearsNoneOf(*farSecond, kOurSecondTone));
    hangUp(first);
    hangUp(second);
}

TEST_F(SipCallTest, FiftyCallsInARowLeaveNoThreadsDescriptorsOrMemoryBehind)
{
    constexpr int kCalls = 50;
    // One call first, so that GStreamer's plugins, thread pools and the codec tables are loaded.
    {
        OurCall warm = placeCall();
        ASSERT_TRUE(warm.session && warm.pc);
        ASSERT_TRUE(hearsTone(*warm.pc, kTheirTone));
        hangUp(warm);
    }
    // Measured as at the end: once every session is gone.
    ASSERT_TRUE(waitFor([&] { return sessions->sessions().isEmpty() && simulator->liveCallCount() == 0; }));
    const int threads0 = threadCount();
    const int fds0 = fdCount();
    const long rss0 = rssKb();
    for (int i = 0; i < kCalls; ++i) {
        SCOPED_TRACE(i);
        // Even iterations place an outgoing call and odd ones answer a ring, so both directions
        // are exercised 25 times each.
        OurCall call = (i % 2 == 0) ? placeCall() : [&] {
            CallSimulator::Ring ring;
            ring.user = "1001";
            simulator->ring(ring);
            return answerIncoming();
        }();
        ASSERT_TRUE(call.session && call.pc);
        QSignalSpy audio(call.pc.get(), &media::PeerConnection::remoteAudioStarted);
        // Each call must have started remote audio within kHearMs before it is hung up, so that
        // every iteration builds a full media pipeline.
        ASSERT_TRUE(audio.count() == 1 || audio.wait(kHearMs));
        hangUp(call);
    }
    ASSERT_TRUE(waitFor([&] { return sessions->sessions().isEmpty() && simulator->liveCallCount() == 0; }));
    // Threads of the last pipelines wind down on their own schedule.
    waitFor([&] { return threadCount() <= threads0 && fdCount() <= fds0; }, 3000);
    const int threads1 = threadCount();
    const int fds1 = fdCount();
    const long rss1 = rssKb();
    std::printf("after %d calls: threads %d -> %d, fds %d -> %d, rss %ld -> %ld KiB\n", kCalls, threads0, threads1,
                fds0, fds1, rss0, rss1);
    // Allows up to 2 extra threads and 4 extra descriptors over the baseline, on top of the wait
    // above.
    EXPECT_LE(threads1, threads0 + 2);
    EXPECT_LE(fds1, fds0 + 4);
#if defined(__SANITIZE_ADDRESS__)
    // AddressSanitizer's quarantine holds freed memory back (256 MiB by default): resident memory
    // says nothing about leaks there. The ordinary build checks it.
    (void)rss1;
#else
    // Allocator caches and GStreamer's buffer pools settle at a few MiB; a leak of a pipeline per
    // call (two per call here: ours and the simulator's) would add far more.
    EXPECT_LT(rss1 - rss0, 24 * 1024);
#endif
}
