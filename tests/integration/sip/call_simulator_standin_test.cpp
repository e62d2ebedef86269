// Calls through the real velmora-standin process: our user agent takes SIP credentials from the
// service's route, registers on its edge, and the service's call simulator rings it (the server's
// dial-outbound call and the ring control) or answers its INVITEs. Real SIP over the stand-in's
// WebSocket edge; the media of answered calls is real audio on loopback.
#include "pcm_probe.h"
#include "peer_connection.h"
#include "registerer.h"
#include "session_manager.h"
#include "user_agent.h"

#include "standin_fixture.h"
#include "test_support.h"

#include <QtCore/QJsonArray>
#include <QtCore/QJsonObject>
#include <QtTest/QSignalSpy>

#include <gtest/gtest.h>

#include <qcoro/qcorotask.h>

using namespace vl;
using vl::test::StandinProcess;
using vl::test::waitFor;

namespace {

// Upper bound in milliseconds for every wait on the network or the service; each wait ends as soon
// as its condition holds.
constexpr int kWaitMs = 20000;

// One service process serves the whole suite. Each test builds its own user agent, registration
// and call state in SetUp and tears them down again in TearDown.
class CallsThroughStandin : public ::testing::Test
{
protected:
    // Started once for the suite; the token minted here authorises every API request that follows.
    static void SetUpTestSuite()
    {
        s_standin = new StandinProcess();
        ASSERT_TRUE(s_standin->start()) << s_standin->stderrLog().toStdString();
        s_token = s_standin->mintToken().toUtf8();
    }
    static void TearDownTestSuite()
    {
        // Deleting the process object ends the service. The pointer is cleared so that a later
        // SetUp's ASSERT_TRUE(s_standin) fails instead of using a destroyed object.
        delete s_standin;
        s_standin = nullptr;
    }

    void SetUp() override
    {
        ASSERT_TRUE(s_standin);
        // Resets the simulator to answer our INVITEs, because an earlier test may have left it
        // answering busy.
        ASSERT_EQ(s_standin
                      ->request("POST", QStringLiteral("/__standin/calls/answering"),
                                QJsonObject{{QStringLiteral("answering"), QStringLiteral("answer")}})
                      .status,
                  204);
        // Asks the service for the SIP credentials of extension 1. The server URL, username,
        // domain and password used below all come from this reply.
        const auto creds = s_standin->request("POST", QStringLiteral("/api/v1/orgs/demo/extensions/1/webrtc-token"),
                                              QJsonObject{}, s_token);
        ASSERT_EQ(creds.status, 200) << creds.raw.toStdString();
        const QJsonObject c = creds.body.toObject();
        sipUser = c.value(QStringLiteral("sipUsername")).toString().toUtf8();

        sip::UserAgentOptions u;
        u.server = QUrl(c.value(QStringLiteral("server")).toString());
        // The address of record is built as sip:user@domain from the reply. The dereference
        // assumes the service returns parseable values.
        u.aor = *sip::Uri::parse(QByteArray("sip:" + sipUser + '@'
                                            + c.value(QStringLiteral("sipDomain")).toString().toUtf8()));
        u.authorizationUser = sipUser;
        u.password = c.value(QStringLiteral("sipPassword")).toString();
        ua = std::make_unique<sip::UserAgent>(u);
        sessions = std::make_unique<sip::SessionManager>(ua.get());
        // Every request the user agent does not answer itself goes to the session manager, which
        // turns new INVITEs into sessions announced by incomingSession.
        ua->setRequestHandler([this](const sip::Message &m) { return sessions->handleRequest(m); });
        QObject::connect(sessions.get(), &sip::SessionManager::incomingSession, sessions.get(),
                         [this](sip::Session *s) { incoming << s; });
        // start and registerNow report through callbacks. The flags they set are polled by
        // waitFor, which keeps the event loop running while it waits.
        bool started = false;
        ua->start([&](bool ok, const QString &) { started = ok; });
        ASSERT_TRUE(waitFor([&] { return started; }, kWaitMs));
        registerer = std::make_unique<sip::Registerer>(ua.get(), sip::RegistererOptions{});
        bool registered = false;
        sip::Registerer::RequestOptions o;
        o.onAccept = [&](const sip::Message &) { registered = true; };
        registerer->registerNow(o);
        ASSERT_TRUE(waitFor([&] { return registered; }, kWaitMs));
    }

    // Hangs up calls still held, then destroys in dependency order: media first, then the session
    // manager and registerer, which both hold the user agent, then the user agent itself.
    void TearDown() override
    {
        // A QPointer entry turns null once its session has been destroyed, hence the check.
        for (const auto &s : std::as_const(incoming))
            if (s)
                s->hangup();
        pc.reset();
        sessions.reset();
        registerer.reset();
        ua.reset();
        // Waits for the service to drop every call so that the next test's call-count checks start
        // from zero. A timeout here is not treated as a failure.
        waitFor([] { return calls().isEmpty(); }, kWaitMs);
    }

    // Reads the simulator's list of live calls, made without a token like the other /__standin
    // controls. Each entry carries fields such as digits, target and fromSoftphone.
    static QJsonArray calls()
    {
        return s_standin->request("GET", QStringLiteral("/__standin/calls"))
            .body.toObject()
            .value(QStringLiteral("calls"))
            .toArray();
    }

    // Answers the next INVITE with a 1000 Hz tone and a probe.
    QPointer<sip::Session> answerNext()
    {
        // Returns null when no INVITE arrives within kWaitMs. Otherwise it takes the oldest
        // pending session, so calls are answered in arrival order.
        if (!waitFor([&] { return !incoming.isEmpty(); }, kWaitMs))
            return nullptr;
        QPointer<sip::Session> s = incoming.takeFirst();
        media::PeerConnectionConfig config;
        config.loopbackOnly = true;
        // Our side sends 1000 Hz, so when the tests' probe detects 440 Hz, that sound can only
        // have come from the far side.
        config.endpoints = media::MediaEndpoints::testTone(1000);
        pc = std::make_unique<media::PeerConnection>(config);
        // Blocks on the coroutine until the SDP answer to the INVITE's offer is ready.
        const media::SdpResult answer = QCoro::waitFor(pc->createAnswer(QString::fromUtf8(s->remoteSdp())));
        EXPECT_TRUE(answer.ok) << answer.error.toStdString();
        QSignalSpy confirmed(s.data(), &sip::Session::confirmed);
        s->accept(answer.sdp.toUtf8());
        // Waits for confirmed so the call is established before the caller inspects it. A timeout
        // records a failure but still returns the session.
        EXPECT_TRUE(waitFor([&] { return confirmed.count() == 1; }, kWaitMs));
        return s;
    }

    // Suite-wide and shared with the static helpers; inline lets it be defined inside the class.
    static inline StandinProcess *s_standin = nullptr;
    static inline QByteArray s_token;
    // The SIP username from the credentials; the ring control uses it to choose whom to ring.
    QByteArray sipUser;
    std::unique_ptr<sip::UserAgent> ua;
    std::unique_ptr<sip::Registerer> registerer;
    std::unique_ptr<sip::SessionManager> sessions;
    std::unique_ptr<media::PeerConnection> pc;
    // Sessions offered by the service that no test has taken yet.
    QList<QPointer<sip::Session>> incoming;
};

} // namespace

TEST_F(CallsThroughStandin, DialOutboundCallsTheSoftphoneWithItsLegIdsAndBridgesATone)
{
    // Asks the service to place a call from extension 1 to an outside number. It rings our
    // softphone first and replies with the ids of both call legs.
    const auto dial = s_standin->request("POST", QStringLiteral("/api/v1/orgs/demo/calls/dial-outbound"),
                                         QJsonObject{{QStringLiteral("fromExtensionId"), 1},
                                                     {QStringLiteral("target"), QStringLiteral("5551234567")},
                                                     {QStringLiteral("clientId"), QStringLiteral("install-1")}},
                                         s_token);
    ASSERT_EQ(dial.status, 200) << dial.raw.toStdString();
    const QString agent = dial.body.toObject().value(QStringLiteral("agentCallControlId")).toString();
    const QString dest = dial.body.toObject().value(QStringLiteral("destCallControlId")).toString();
    ASSERT_FALSE(agent.isEmpty());
    ASSERT_FALSE(dest.isEmpty());

    QPointer<sip::Session> call = answerNext();
    ASSERT_TRUE(call);
    const sip::Message &invite = call->inviteRequest();
    // The INVITE carries our leg's id and the other leg's id in these two headers, and they must
    // match the ids the dial reply returned.
    EXPECT_EQ(QString::fromUtf8(invite.header("X-Call-Sid")), agent);
    EXPECT_EQ(QString::fromUtf8(invite.header("X-Velmora-Peer-Call-Sid")), dest);
    EXPECT_FALSE(invite.header("X-Session-Id").isEmpty());
    EXPECT_TRUE(waitFor([&] { return pc->probe()->hears(440); }, kWaitMs)) << "no bridged party on the line";

    // Keypad digits reach the service's side of the call.
    ASSERT_TRUE(call->sendDtmf(QLatin1Char('7')));
    // Polls until the service's single call has recorded the digit; a second call in the list
    // would also fail the condition.
    ASSERT_TRUE(waitFor(
        [&] {
            const QJsonArray list = calls();
            return list.size() == 1
                && list.at(0).toObject().value(QStringLiteral("digits")).toString() == QLatin1String("7");
        },
        kWaitMs));
    // After our BYE, the service's call list must empty.
    ASSERT_TRUE(call->bye());
    EXPECT_TRUE(waitFor([] { return calls().isEmpty(); }, kWaitMs));
}

TEST_F(CallsThroughStandin, DialOutboundRefusesOthersExtensionsAndBadRequests)
{
    struct Case
    {
        const char *name;
        QJsonObject body;
        int status;
    };
    // Each case changes one thing in an otherwise valid request: another user's extension gives
    // 403, an unknown id gives 404, and a missing target gives 400.
    const Case cases[] = {
        {"someone else's extension",
         {{QStringLiteral("fromExtensionId"), 2}, {QStringLiteral("target"), QStringLiteral("5551234567")}},
         403},
        {"no such extension",
         {{QStringLiteral("fromExtensionId"), 999}, {QStringLiteral("target"), QStringLiteral("5551234567")}},
         404},
        {"no target", {{QStringLiteral("fromExtensionId"), 1}}, 400},
    };
    for (const Case &c : cases) {
        // SCOPED_TRACE tags any failure inside the loop with the case's name.
        SCOPED_TRACE(c.name);
        const auto r =
            s_standin->request("POST", QStringLiteral("/api/v1/orgs/demo/calls/dial-outbound"), c.body, s_token);
        EXPECT_EQ(r.status, c.status) << r.raw.toStdString();
    }
    // This body also lacks a target, which with a token gives 400. Getting 401 here shows the
    // missing token is refused before the body is looked at.
    const auto anonymous = s_standin->request("POST", QStringLiteral("/api/v1/orgs/demo/calls/dial-outbound"),
                                              QJsonObject{{QStringLiteral("fromExtensionId"), 1}});
    EXPECT_EQ(anonymous.status, 401);
    // None of the refused dials may ring the softphone; incoming is checked once, after all of
    // them.
    EXPECT_TRUE(incoming.isEmpty()) << "a refused dial must not ring the softphone";
}

TEST_F(CallsThroughStandin, ARingControlCarriesTheRingHeadersAndADeclineEndsIt)
{
    // Rings our registered user directly, with a caller name and extra headers to be copied onto
    // the INVITE. One header value holds a CR LF followed by text shaped like a header.
    const auto ring =
        s_standin->request("POST", QStringLiteral("/__standin/calls/ring"),
                           QJsonObject{
                               {QStringLiteral("user"), QString::fromUtf8(sipUser)},
                               {QStringLiteral("callerName"), QStringLiteral("Front Desk: Jane Doe")},
                               {QStringLiteral("headers"),
                                QJsonObject{{QStringLiteral("X-VL-Via"), QStringLiteral("Front+Desk")},
                                            {QStringLiteral("X-VL-Hop"), QStringLiteral("2")},
                                            {QStringLiteral("X-Evil"), QStringLiteral("a\r\nX-Injected: 1")}}}});
    ASSERT_EQ(ring.status, 200) << ring.raw.toStdString();
    ASSERT_TRUE(waitFor([&] { return !incoming.isEmpty(); }, kWaitMs));
    QPointer<sip::Session> s = incoming.takeFirst();
    // The plain values arrive unchanged, including the + in the first.
    EXPECT_EQ(s->inviteRequest().header("X-VL-Via"), "Front+Desk");
    EXPECT_EQ(s->inviteRequest().header("X-VL-Hop"), "2");
    // The CR LF must not have split the value into a second header.
    EXPECT_FALSE(s->inviteRequest().hasHeader("X-Injected")) << "a header value added a header";
    EXPECT_EQ(s->inviteRequest().from()->displayName, QStringLiteral("Front Desk: Jane Doe"));
    // Sends a 180 first, then declines with 486; the service must end its call on the decline.
    s->ringing();
    ASSERT_TRUE(s->reject(486));
    EXPECT_TRUE(waitFor([] { return calls().isEmpty(); }, kWaitMs));

    // Nobody registered under that name: nothing rings.
    const auto nobody = s_standin->request("POST", QStringLiteral("/__standin/calls/ring"),
                                           QJsonObject{{QStringLiteral("user"), QStringLiteral("demo-999")}});
    // 409 when the named user has no registration, so there is nothing to ring.
    EXPECT_EQ(nobody.status, 409);
}

TEST_F(CallsThroughStandin, OurInviteMeetsBusyOrAnAnswerAsTheControlSays)
{
    // Builds a single SDP offer that both INVITEs below reuse.
    media::PeerConnectionConfig config;
    config.loopbackOnly = true;
    config.endpoints = media::MediaEndpoints::testTone(1000);
    pc = std::make_unique<media::PeerConnection>(config);
    const media::SdpResult offer = QCoro::waitFor(pc->createOffer());
    ASSERT_TRUE(offer.ok);

    // Switches the simulator to refuse our INVITEs as busy.
    ASSERT_EQ(s_standin
                  ->request("POST", QStringLiteral("/__standin/calls/answering"),
                            QJsonObject{{QStringLiteral("answering"), QStringLiteral("busy")}})
                  .status,
              204);
    sip::OutgoingInvite invite;
    // The service records the dialled user part as the call's target, which the list check at the
    // end compares.
    invite.target = *sip::Uri::parse("sip:911@velmora.test");
    invite.offerSdp = offer.sdp.toUtf8();
    QPointer<sip::Session> busy = sessions->invite(invite);
    QSignalSpy busyEnd(busy.data(), &sip::Session::terminated);
    ASSERT_TRUE(waitFor([&] { return busyEnd.count() == 1; }, kWaitMs));
    // The terminated signal's second argument carries the final status code, here 486.
    EXPECT_EQ(busyEnd.at(0).at(1).toInt(), 486);

    ASSERT_EQ(s_standin
                  ->request("POST", QStringLiteral("/__standin/calls/answering"),
                            QJsonObject{{QStringLiteral("answering"), QStringLiteral("answer")}})
                  .status,
              204);
    // The same offer, sent again after switching to answer. This time the answered signal delivers
    // the far side's SDP as its first argument.
    QPointer<sip::Session> call = sessions->invite(invite);
    QSignalSpy answered(call.data(), &sip::Session::answered);
    ASSERT_TRUE(waitFor([&] { return answered.count() == 1; }, kWaitMs));
    ASSERT_TRUE(QCoro::waitFor(pc->setRemoteAnswer(QString::fromUtf8(answered.at(0).at(0).toByteArray()))).ok);
    // Hearing 440 Hz shows that media is flowing from the service to us.
    EXPECT_TRUE(waitFor([&] { return pc->probe()->hears(440); }, kWaitMs));
    const QJsonArray list = calls();
    // Exactly one call: the busy attempt left nothing behind.
    ASSERT_EQ(list.size(), 1);
    EXPECT_EQ(list.at(0).toObject().value(QStringLiteral("target")).toString(), QStringLiteral("911"));
    EXPECT_TRUE(list.at(0).toObject().value(QStringLiteral("fromSoftphone")).toBool());
    call->bye();
}
