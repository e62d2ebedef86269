// The user agent against our WebSocket edge and registrar over real loopback connections:
// authentication forms, challenges, transport loss, and what it answers to the server's requests.
#include "digest.h"
#include "parser.h"
#include "registerer.h"
#include "registrar.h"
#include "user_agent.h"
#include "ws_edge.h"
#include "ws_transport.h"

#include "clock.h"
#include "test_support.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QCryptographicHash>
#include <QtCore/QPointer>
#include <QtNetwork/QTcpServer>
#include <QtNetwork/QTcpSocket>
#include <QtWebSockets/QWebSocket>
#include <QtWebSockets/QWebSocketServer>

#include <gtest/gtest.h>

using namespace vl::sip;
using vl::base::ManualClock;
using vl::test::waitFor;

namespace {

// The only bearer token the registrar accepts, and only for user 1001.
constexpr const char *kToken = "KEY0192_token_for_1001";

// Runs our registrar behind our WebSocket edge, with a user agent connecting to it and all timers
// on a ManualClock, so the keep-alive and timeout tests advance time explicitly. registers
// collects REGISTERs reaching the edge, responses holds the agent's answers, and losses records
// each transportDisconnected flag.
class UserAgentTest : public ::testing::Test
{
protected:
    void SetUp() override { makeEdge(); }

    // Our registrar behind our edge; flowTimerSeconds: the Flow-Timer of its 200s (none when 0).
    void makeEdge(int flowTimerSeconds = 0)
    {
        // Old objects go first, in order. The registerer holds the user agent, and the edge holds
        // a pointer to the registrar that is replaced below, so the edge must be gone before the
        // old registrar is.
        registerer.reset();
        ua.reset();
        edge.reset();
        RegistrarOptions options;
        options.flowTimerSeconds = flowTimerSeconds;
        // Digest password lookup: only 1001 has a password, and any other user gets none.
        options.passwordFor = [](const QByteArray &user) -> std::optional<QString> {
            if (user == "1001")
                return QStringLiteral("pw-1001");
            return std::nullopt;
        };
        // Bearer check: true only for user 1001 presenting kToken.
        options.checkBearer = [](const QByteArray &user, const QByteArray &token) {
            return user == "1001" && token == kToken;
        };
        registrar = std::make_unique<Registrar>(options, clock);
        edge = std::make_unique<WsEdge>(registrar.get());
        // Listens on loopback; makeAgent points the agent at edge->url() by default.
        ASSERT_TRUE(edge->listen());
        QObject::connect(edge.get(), &WsEdge::requestReceived, edge.get(),
                         [this](WsEdge::ConnectionId, const Message &m) {
                             // Only REGISTERs are recorded, so counts in the tests are counts of
                             // registration attempts, retries after challenges included.
                             if (m.method() == "REGISTER")
                                 registers << m;
                         });
        QObject::connect(edge.get(), &WsEdge::responseReceived, edge.get(),
                         [this](WsEdge::ConnectionId, const Message &m) { responses << m; });
    }

    // An empty server means our edge; tests that need a different server pass its URL.
    void makeAgent(const QString &password, QUrl server = {})
    {
        UserAgentOptions u;
        u.server = server.isEmpty() ? edge->url() : server;
        u.aor = *Uri::parse("sip:1001@velmora.test");
        // The quotes in the display name let the tests check that the From header escapes them.
        u.displayName = QStringLiteral("Ann \"Front\" Desk");
        u.authorizationUser = "1001";
        u.password = password;
        // The agent's timers run on the fixture's ManualClock.
        u.clock = &clock;
        ua = std::make_unique<UserAgent>(u);
        QObject::connect(ua.get(), &UserAgent::transportDisconnected, ua.get(),
                         [this](bool unexpected) { losses << unexpected; });
        QObject::connect(ua.get(), &UserAgent::keepAliveAnswered, ua.get(), [this] { ++keepAlivesAnswered; });
        registerer = std::make_unique<Registerer>(ua.get(), RegistererOptions{});
    }

    bool startAgent()
    {
        std::optional<bool> started;
        ua->start([&](bool ok, const QString &) { started = ok; });
        // The optional tells a missing callback apart from a failed start. Either way false is
        // returned if no success arrives within waitFor's default wait.
        return waitFor([&] { return started.has_value(); }) && *started;
    }

    // Registers and returns the final status code.
    int registerOnce(std::optional<QList<Header>> extra = {})
    {
        // Stays 0 until a final answer arrives. The method returns -1 if the registerer refuses to
        // send, and 0 if no final answer comes in time.
        int code = 0;
        Registerer::RequestOptions o;
        o.extraHeaders = std::move(extra);
        o.onAccept = [&](const Message &m) { code = m.statusCode(); };
        o.onReject = [&](const Message &m) { code = m.statusCode(); };
        if (registerer->registerNow(o) != Registerer::SendResult::Sent)
            return -1;
        waitFor([&] { return code != 0; });
        return code;
    }

    WsEdge::ConnectionId onlyConnection()
    {
        // Waits for exactly one connection; without one, value(0) yields a default-constructed id.
        waitFor([&] { return edge->connectionCount() == 1; });
        return edge->connections().value(0);
    }

    // A request from the server to the agent; returns the agent's answer.
    std::optional<Message> ask(const QByteArray &wire)
    {
        // Cleared first so that front() is the answer to this request.
        responses.clear();
        auto parsed = parseMessage(wire);
        if (!parsed.ok)
            return std::nullopt;
        // Sent through the edge as if the server had originated it. Returns nullopt if the wire
        // does not parse or if no answer arrives.
        edge->send(onlyConnection(), parsed.message);
        if (!waitFor([&] { return !responses.isEmpty(); }))
            return std::nullopt;
        return responses.front();
    }

    ManualClock clock;
    std::unique_ptr<Registrar> registrar;
    std::unique_ptr<WsEdge> edge;
    std::unique_ptr<UserAgent> ua;
    std::unique_ptr<Registerer> registerer;
    QList<Message> registers;
    QList<Message> responses;
    QList<bool> losses;
    int keepAlivesAnswered = 0;
};

// A server-originated OPTIONS with a random branch and Call-ID, so each call is a new transaction.
// extra goes in as further header lines before the blank line that ends the headers.
QByteArray serverRequest(const QByteArray &extra = {})
{
    return "OPTIONS sip:x@y.invalid SIP/2.0\r\n"
           "Via: SIP/2.0/WS edge.invalid;branch=z9hG4bK"
         + randomHex(4)
         + "\r\n"
           "From: <sip:edge@velmora.test>;tag=e1\r\n"
           "To: <sip:1001@velmora.test>\r\n"
           "Call-ID: "
         + randomHex(4)
         + "\r\n"
           "CSeq: 1 OPTIONS\r\n"
         + extra + "\r\n";
}

QByteArray withMethod(QByteArray wire, const QByteArray &method)
{
    // Replaces the method in both the request line and the CSeq, which must agree.
    wire.replace("OPTIONS sip:", QByteArray(method + " sip:"));
    wire.replace("1 OPTIONS", QByteArray("1 " + method));
    return wire;
}

} // namespace

TEST_F(UserAgentTest, RegistersWithDigestAndTheDisplayNameEscaped)
{
    makeAgent(QStringLiteral("pw-1001"));
    ASSERT_TRUE(startAgent());
    EXPECT_EQ(registerOnce(), 200);
    // Two REGISTERs: the registrar challenges the first, and the second carries the digest answer.
    ASSERT_EQ(registers.size(), 2);
    EXPECT_EQ(registers[0].from()->displayName, QStringLiteral("Ann \"Front\" Desk"));
    // On the wire, each inner quote is escaped with a backslash inside the quoted display name.
    EXPECT_TRUE(registers[0].header("From").startsWith("\"Ann \\\"Front\\\" Desk\" <sip:1001@velmora.test>"));
    EXPECT_EQ(registrar->bindingCount(), 1);
}

TEST_F(UserAgentTest, RegistersWithABearerTokenWithoutAChallenge)
{
    makeAgent(QString::fromLatin1(kToken));
    ASSERT_TRUE(startAgent());
    // The token is given with a trailing CR LF, and registration still succeeds on a single
    // REGISTER, with no challenge round.
    EXPECT_EQ(registerOnce(QList<Header>{bearerAuthorization(QString::fromLatin1(kToken) + QStringLiteral("\r\n"))}),
              200);
    EXPECT_EQ(registers.size(), 1);
    EXPECT_EQ(registrar->bindingCount(), 1);

    // A token the service no longer accepts is refused outright.
    registers.clear();
    // An unknown bearer token gives 403 on the first and only REGISTER; the agent does not fall
    // back to digest.
    EXPECT_EQ(registerOnce(QList<Header>{{"Authorization", "Bearer KEY0192_expired"}}), 403);
    EXPECT_EQ(registers.size(), 1);
}

TEST_F(UserAgentTest, AWrongPasswordIsTriedOnce)
{
    makeAgent(QStringLiteral("wrong"));
    ASSERT_TRUE(startAgent());
    // The agent answers the challenge once with the wrong password and the registrar's second 401
    // is final, so there are two REGISTERs and no binding.
    EXPECT_EQ(registerOnce(), 401);
    EXPECT_EQ(registers.size(), 2);
    EXPECT_EQ(registrar->bindingCount(), 0);
}

TEST_F(UserAgentTest, ChallengesAreAnsweredOnceUnlessTheNonceIsStale)
{
    struct Case
    {
        const char *name;
        // what the hook answers to authorised REGISTERs, in order; then the registrar takes over
        QList<QByteArray> answers;
        int finalCode;
        int registerCount;
    };
    // Trace for "stale nonce is answered again": REGISTER 1 has no Authorization, so it goes to
    // the registrar, which challenges. REGISTER 2 answers that, and the hook replies 401 stale.
    // REGISTER 3 answers again; the answers are used up, the registrar gives 200, and the count is
    // 3. Three stales end at 4 with the third unanswered, and "same" resends the spent nonce
    // without stale, so the agent stops at 2.
    const Case cases[] = {
        {"stale nonce is answered again", {"stale"}, 200, 3},
        {"stale twice is still answered", {"stale", "stale"}, 200, 4},
        {"stale three times gives up", {"stale", "stale", "stale"}, 401, 4},
        {"same nonce without stale fails", {"same"}, 401, 2},
        {"proxy then registrar are two challenges", {"proxy"}, 200, 3},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        registers.clear();
        QList<QByteArray> answers = c.answers;
        // The hook sees each request first. Returning false leaves the request to the registrar;
        // returning true means the hook answered it.
        edge->setRequestHook([&](WsEdge::ConnectionId id, const Message &m) {
            if (m.method() != "REGISTER" || answers.isEmpty())
                return false;
            const QByteArray auth = m.header("Authorization");
            // A proxy challenge goes even to the first, unauthorised REGISTER; the other kinds go
            // only to REGISTERs that already carry Authorization.
            const bool proxyStep = answers.front() == "proxy";
            if (!proxyStep && auth.isEmpty())
                return false; // the registrar's own first challenge
            const QByteArray kind = answers.takeFirst();
            DigestChallenge ch;
            if (kind == "proxy") {
                ch.realm = "edge-proxy";
                ch.nonce = randomHex(8);
            } else {
                // A nonce the registrar knows, so that the answer to it is accepted.
                Message bare = m;
                bare.removeHeader("Authorization");
                // Asks the registrar for a fresh challenge to an unauthorised copy, so the nonce
                // sent is one the registrar will accept once answered.
                ch = *DigestChallenge::parse(registrar->handle(bare, id)->header("WWW-Authenticate"));
                if (kind == "same")
                    ch.nonce = DigestAuthorization::parse(auth)->nonce;
            }
            ch.qopAuth = ch.qopOffered = true;
            ch.stale = kind == "stale";
            Message r = m.makeResponse(kind == "proxy" ? 407 : 401, {}, "t");
            r.addHeader(kind == "proxy" ? "Proxy-Authenticate" : "WWW-Authenticate", ch.toString());
            edge->send(id, r);
            return true;
        });
        makeAgent(QStringLiteral("pw-1001"));
        ASSERT_TRUE(startAgent());
        EXPECT_EQ(registerOnce(), c.finalCode);
        EXPECT_EQ(registers.size(), c.registerCount);
        // In the proxy case the last REGISTER must carry both answers: Proxy-Authorization for the
        // proxy's realm and Authorization for the registrar's.
        if (QByteArray(c.name).startsWith("proxy")) {
            ASSERT_FALSE(registers.isEmpty());
            EXPECT_TRUE(registers.back().header("Proxy-Authorization").contains("realm=\"edge-proxy\""));
            EXPECT_TRUE(registers.back().header("Authorization").contains("realm=\"velmora.test\""));
        }
        // Clears the hook and the agent before the next case; makeAgent then builds new ones on
        // the same edge and registrar.
        edge->setRequestHook({});
        registerer.reset();
        ua.reset();
    }
}

TEST_F(UserAgentTest, TransportLossIsReportedAsUnexpectedAndOwnClosesAreNot)
{
    makeAgent(QStringLiteral("pw-1001"));
    ASSERT_TRUE(startAgent());
    EXPECT_EQ(registerOnce(), 200);

    // The edge closes the socket, so the agent sees a loss it did not cause, flagged true.
    edge->dropConnections();
    ASSERT_TRUE(waitFor([&] { return losses.size() == 1; }));
    EXPECT_TRUE(losses.front());
    EXPECT_FALSE(ua->isConnected());

    std::optional<bool> back;
    ua->reconnect([&](bool ok, const QString &) { back = ok; });
    ASSERT_TRUE(waitFor([&] { return back.has_value(); }));
    EXPECT_TRUE(*back);
    EXPECT_EQ(registerOnce(), 200);

    // A close the agent asks for is reported at once and flagged false, so no wait is needed.
    ua->closeTransport();
    ASSERT_EQ(losses.size(), 2);
    EXPECT_FALSE(losses.back());

    ua->reconnect([&](bool ok, const QString &) { back = ok; });
    back.reset();
    ASSERT_TRUE(waitFor([&] { return back.has_value(); }));
    // stop reports its own close as well, also false.
    ua->stop();
    ASSERT_EQ(losses.size(), 3);
    EXPECT_FALSE(losses.back());
}

// Keep-alives go at the registrar's Flow-Timer, or every 25 s without one, and a live edge answers
// each. An edge gone silent (a half-open link: no close ever comes) is noticed once a keep-alive
// is left unanswered for the pong wait, as a loss of the transport.
TEST_F(UserAgentTest, AnEdgeThatWentSilentIsNoticedWithinTheKeepAliveIntervalAndThePongWait)
{
    // Manual time moves in 250 ms steps with events processed after each step, so the detection
    // time is measured to within one step.
    constexpr qint64 kStepMs = 250;
    struct Case
    {
        const char *name;
        int flowTimerSeconds;
        qint64 intervalMs;
    };
    // With a Flow-Timer of 60 s in the registrar's 200s, the keep-alive interval follows it at
    // 60,000 ms.
    const Case cases[] = {
        {"no Flow-Timer", 0, WsTransport::kDefaultKeepAliveMs},
        {"Flow-Timer of 60 s", 60, 60'000},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A new edge for each case, so its registrar announces that case's Flow-Timer.
        makeEdge(c.flowTimerSeconds);
        makeAgent(QStringLiteral("pw-1001"));
        losses.clear();
        keepAlivesAnswered = 0;
        ASSERT_TRUE(startAgent());
        ASSERT_EQ(registerOnce(), 200);

        // A live edge: every interval brings a keep-alive and its answer, and nothing is lost.
        for (int i = 1; i <= 3; ++i) {
            // Each interval of manual time must bring exactly one more answered keep-alive: 1
            // after the first advance, then 2, then 3.
            clock.advance(c.intervalMs);
            ASSERT_TRUE(waitFor([&] { return keepAlivesAnswered == i; })) << "keep-alive " << i;
        }
        EXPECT_TRUE(losses.isEmpty());

        // The edge stops reading and answering on its single connection without closing it; the 1
        // is the number of connections silenced.
        ASSERT_EQ(edge->silenceConnections(), 1);
        qint64 passed = 0;
        // Advances until the loss is reported or the upper bound is passed, so a missed detection
        // ends the loop instead of hanging.
        while (losses.isEmpty() && passed <= c.intervalMs + WsTransport::kPongWaitMs + kStepMs) {
            clock.advance(kStepMs);
            passed += kStepMs;
            QCoreApplication::processEvents();
        }
        ASSERT_EQ(losses, QList<bool>{true});
        EXPECT_FALSE(ua->isConnected());
        // Traced for 60 s: detection must take at least 48,000 ms (80% of the interval) plus the
        // pong wait, and at most 60,250 ms plus the pong wait. A keep-alive sent far too early or
        // too late, or a pong wait not kept, falls outside these bounds.
        EXPECT_GE(passed, c.intervalMs * 8 / 10 + WsTransport::kPongWaitMs) << "the interval was not followed";
        EXPECT_LE(passed, c.intervalMs + WsTransport::kPongWaitMs + kStepMs);
        // After a loss, the agent closes its side as well, so the edge's count reaches zero.
        EXPECT_TRUE(waitFor([&] { return edge->connectionCount() == 0; })) << "the silent socket was kept";

        // A new connection registers again and is kept alive like the first.
        std::optional<bool> back;
        ua->reconnect([&](bool ok, const QString &) { back = ok; });
        ASSERT_TRUE(waitFor([&] { return back.has_value(); }));
        ASSERT_TRUE(*back);
        EXPECT_EQ(registerOnce(), 200);
        clock.advance(c.intervalMs);
        // Four answered keep-alives in all: three before the silence and one on the new
        // connection.
        EXPECT_TRUE(waitFor([&] { return keepAlivesAnswered == 4; }));
    }
}

TEST_F(UserAgentTest, ARequestInFlightWhenTheSocketDropsFailsAtOnce)
{
    makeAgent(QStringLiteral("pw-1001"));
    ASSERT_TRUE(startAgent());
    // The edge stops answering REGISTERs, so the request stays pending in its transaction.
    edge->setAnswerRegisters(false);
    int code = 0;
    Registerer::RequestOptions o;
    o.onReject = [&](const Message &m) { code = m.statusCode(); };
    registerer->registerNow(o);
    ASSERT_TRUE(waitFor([&] { return registers.size() == 1; }));
    edge->dropConnections();
    ASSERT_TRUE(waitFor([&] { return code != 0; }));
    // Losing the socket fails the pending request at once with 503, without waiting for a
    // transaction timer, and the registerer is no longer waiting.
    EXPECT_EQ(code, 503);
    EXPECT_FALSE(registerer->waiting());
}

TEST_F(UserAgentTest, CallbacksOfAnEarlierGenerationNeverRun)
{
    makeAgent(QStringLiteral("pw-1001"));
    ASSERT_TRUE(startAgent());
    // The generation changes each time the agent is stopped and started again.
    const quint64 first = ua->generation();
    edge->setAnswerRegisters(false);
    bool called = false;
    Message options = ua->createRequest("OPTIONS", *Uri::parse("sip:velmora.test"), NameAddr{});
    ClientCallbacks cb;
    cb.onFinal = [&](const Message &) { called = true; };
    cb.onError = [&](RequestError) { called = true; };
    // The edge is not answering, so the request is still pending when stop is called.
    ua->sendRequest(options, cb, nullptr);
    ua->stop();
    ASSERT_TRUE(startAgent());
    EXPECT_GT(ua->generation(), first);
    // 64 s of manual time is the SIP transaction timeout at the default T1 of 500 ms, so any timer
    // the old request armed has come due; neither callback may run.
    clock.advance(64'000);
    EXPECT_FALSE(called);
}

TEST_F(UserAgentTest, ConnectFailureIsReported)
{
    QTcpServer probe;
    ASSERT_TRUE(probe.listen(QHostAddress::LocalHost));
    const quint16 port = probe.serverPort();
    // Binding and then closing leaves a local port with no listener, so the connect is refused.
    probe.close(); // nothing listens there now
    QUrl url(QStringLiteral("ws://127.0.0.1"));
    url.setPort(port);
    makeAgent(QStringLiteral("pw-1001"), url);
    EXPECT_FALSE(startAgent());
    EXPECT_FALSE(ua->isConnected());
}

TEST_F(UserAgentTest, EdgeRefusesAHandshakeWithoutTheSipSubprotocol)
{
    bool refused = false;
    QObject::connect(edge.get(), &WsEdge::handshakeRefused, edge.get(), [&] { refused = true; });
    QWebSocket plain;
    bool connected = false;
    bool ended = false;
    QObject::connect(&plain, &QWebSocket::connected, &plain, [&] { connected = true; });
    QObject::connect(&plain, &QWebSocket::disconnected, &plain, [&] { ended = true; });
    // A plain QWebSocket offers no subprotocol. The edge must refuse it during the handshake, so
    // connected never fires and no connection is counted.
    plain.open(edge->url());
    ASSERT_TRUE(waitFor([&] { return refused && ended; }));
    EXPECT_FALSE(connected);
    EXPECT_EQ(edge->connectionCount(), 0);
}

TEST_F(UserAgentTest, AnswersTheServersRequests)
{
    makeAgent(QStringLiteral("pw-1001"));
    ASSERT_TRUE(startAgent());
    struct Case
    {
        const char *name;
        QByteArray wire;
        int code;
    };
    // Each case pairs a server request with the code the agent must answer. 480 is for an INVITE
    // nobody takes, 481 for a To tag naming a dialog the agent lacks or a BYE outside any dialog,
    // 405 for a known but refused method, and 501 for an unknown one.
    const Case cases[] = {
        {"OPTIONS", serverRequest(), 200},
        {"INVITE with nobody to take it", withMethod(serverRequest(), "INVITE"), 480},
        {"re-INVITE for no dialog of ours",
         withMethod(serverRequest(), "INVITE")
             .replace("To: <sip:1001@velmora.test>", "To: <sip:1001@velmora.test>;tag=gone"),
         481},
        {"BYE outside a dialog", withMethod(serverRequest(), "BYE"), 481},
        {"known method we do not take", withMethod(serverRequest(), "SUBSCRIBE"), 405},
        {"unknown method", withMethod(serverRequest(), "FROB"), 501},
    };
    for (const auto &c : cases) {
        const auto answer = ask(c.wire);
        ASSERT_TRUE(answer) << c.name;
        EXPECT_EQ(answer->statusCode(), c.code) << c.name;
        // Every answer carries a To tag and echoes the request's Call-ID.
        EXPECT_FALSE(answer->to()->tag().isEmpty()) << c.name;
        EXPECT_EQ(answer->callId(), parseMessage(c.wire).message.callId()) << c.name;
        // 200 and 405 answers list the allowed methods, and INVITE must be among them.
        if (c.code == 200 || c.code == 405) {
            EXPECT_TRUE(answer->headerValues("Allow").contains("INVITE")) << c.name;
        }
    }
}

TEST_F(UserAgentTest, MalformedRequestsGet400OrAreDroppedAndNothingBreaks)
{
    makeAgent(QStringLiteral("pw-1001"));
    ASSERT_TRUE(startAgent());
    QList<QByteArray> malformed;
    QObject::connect(ua.get(), &UserAgent::malformedMessage, ua.get(),
                     [&](const QByteArray &why) { malformed << why; });
    const auto id = onlyConnection();

    // Raw frames straight onto the wire: the edge's own serialiser would tidy them.
    auto sendRaw = [&](const QByteArray &frame) {
        // The only QWebSocket child of the edge is the server side of the agent's single
        // connection.
        QWebSocket *socket = edge->findChild<QWebSocket *>();
        ASSERT_NE(socket, nullptr);
        socket->sendTextMessage(QString::fromUtf8(frame));
    };
    responses.clear();
    // Announces a 40-byte body that never follows; the agent answers with 400.
    sendRaw(serverRequest("Content-Length: 40\r\n"));
    ASSERT_TRUE(waitFor([&] { return !responses.isEmpty(); }));
    EXPECT_EQ(responses.front().statusCode(), 400);

    // Neither a non-SIP frame nor a response with no matching transaction gets an answer; each
    // only raises malformedMessage. With the 400 case that makes 3, while responses stays at 1.
    sendRaw("\x01\x02 not SIP at all");
    sendRaw("SIP/2.0 200 OK\r\nVia: SIP/2.0/WS x;branch=z9hG4bKnope\r\n\r\n");
    ASSERT_TRUE(waitFor([&] { return malformed.size() == 3; }));
    EXPECT_EQ(responses.size(), 1);

    // Still working afterwards.
    const auto answer = ask(serverRequest());
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->statusCode(), 200);
    EXPECT_TRUE(ua->isConnected());
    Q_UNUSED(id)
}

TEST_F(UserAgentTest, AFailedInviteIsAcknowledgedInItsTransaction)
{
    makeAgent(QStringLiteral("pw-1001"));
    ASSERT_TRUE(startAgent());
    QList<Message> seen;
    // The hook keeps the INVITE and the ACK from the registrar, records both, and answers the
    // INVITE with 486 using "busy" as the To tag.
    edge->setRequestHook([&](WsEdge::ConnectionId id, const Message &m) {
        seen << m;
        if (m.method() == "INVITE")
            edge->send(id, m.makeResponse(486, {}, "busy"));
        return m.method() == "INVITE" || m.method() == "ACK";
    });
    NameAddr to;
    to.uri = *Uri::parse("sip:911@velmora.test");
    Message invite = ua->createRequest("INVITE", to.uri, to);
    invite.addHeader("Contact", ua->contact().toString());
    invite.setBody("v=0\r\n", "application/sdp");
    int code = 0;
    ClientCallbacks cb;
    cb.onFinal = [&](const Message &m) { code = m.statusCode(); };
    ua->sendRequest(invite, cb, nullptr);
    // The INVITE, then the ACK: the agent sends the ACK for the final 486 without any callback
    // asking for it.
    ASSERT_TRUE(waitFor([&] { return seen.size() == 2; }));
    EXPECT_EQ(code, 486);
    const Message &sentInvite = seen[0];
    const Message &ack = seen[1];
    EXPECT_EQ(ack.method(), "ACK");
    // An ACK for a failure belongs to the INVITE's transaction: same branch, CSeq number and
    // request URI, with the To tag taken from the 486.
    EXPECT_EQ(ack.topVia()->branch(), sentInvite.topVia()->branch());
    EXPECT_EQ(ack.to()->tag(), "busy");
    EXPECT_EQ(ack.cseq()->number, sentInvite.cseq()->number);
    EXPECT_EQ(ack.requestUri(), sentInvite.requestUri());
}

TEST_F(UserAgentTest, EdgeClosesAHandshakeThatNeverEnds)
{
    QTcpSocket slow;
    bool closed = false;
    QObject::connect(&slow, &QTcpSocket::disconnected, &slow, [&] { closed = true; });
    slow.connectToHost(QHostAddress::LocalHost, edge->port());
    ASSERT_TRUE(waitFor([&] { return slow.state() == QAbstractSocket::ConnectedState; }));
    // The request headers stop without their closing blank line, so the handshake never completes.
    slow.write("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nSec-WebSocket-Protocol: sip\r\n");
    ASSERT_TRUE(waitFor([&] { return slow.bytesToWrite() == 0; }));
    // Give the edge a turn to read what came so far; nothing closes before the deadline.
    ASSERT_TRUE(waitFor([&] { return clock.pendingTimers() > 0; }));
    // The deadline runs on the manual clock: one millisecond short of it the socket stays open,
    // and the last millisecond closes it.
    clock.advance(WsEdge::kHandshakeTimeoutMs - 1);
    EXPECT_FALSE(closed);
    clock.advance(1);
    ASSERT_TRUE(waitFor([&] { return closed; }));

    // A completed handshake is not affected by the deadline.
    makeAgent(QStringLiteral("pw-1001"));
    ASSERT_TRUE(startAgent());
    // Twice the handshake deadline passes after the agent's handshake has completed, and the
    // connection stays usable.
    clock.advance(WsEdge::kHandshakeTimeoutMs * 2);
    EXPECT_TRUE(ua->isConnected());
    EXPECT_EQ(registerOnce(), 200);
}

// No frame is read into memory beyond the largest message we take: a frame that announces more
// ends the connection (as lost) from its header, whether or not the rest ever comes, and none of it
// reaches the SIP layer.
TEST_F(UserAgentTest, AFrameLargerThanAnyMessageWeTakeEndsTheConnectionAtItsHeader)
{
    // A WebSocket server written by hand, to send frames no WebSocket library would.
    QTcpServer raw;
    // The hand-written server answers the first complete handshake with a 101 that echoes the sip
    // subprotocol; after that it sends only what a case writes.
    ASSERT_TRUE(raw.listen(QHostAddress::LocalHost));
    QPointer<QTcpSocket> peer;
    QByteArray handshake;
    QObject::connect(&raw, &QTcpServer::newConnection, &raw, [&] {
        // peer is a QPointer, so it turns null if the socket is destroyed.
        peer = raw.nextPendingConnection();
        QObject::connect(peer, &QTcpSocket::readyRead, peer, [&] {
            handshake += peer->readAll();
            const qsizetype end = handshake.indexOf("\r\n\r\n");
            // Waits for the blank line that ends the request. Once the server has replied,
            // handshake starts with "done" and later bytes are ignored.
            if (end < 0 || handshake.startsWith("done"))
                return;
            QByteArray key;
            for (const QByteArray &line : handshake.first(end).split('\n'))
                if (line.toLower().startsWith("sec-websocket-key:"))
                    key = line.mid(18).trimmed();
            // Sec-WebSocket-Accept is the base64 SHA-1 of the client key followed by the fixed
            // GUID the WebSocket handshake defines; the client checks it before accepting the
            // connection.
            const QByteArray accept = QCryptographicHash::hash(QByteArray(key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11"),
                                                               QCryptographicHash::Sha1)
                                          .toBase64();
            peer->write("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                        "Sec-WebSocket-Accept: "
                        + accept + "\r\nSec-WebSocket-Protocol: sip\r\n\r\n");
            handshake = "done";
        });
    });
    QUrl url(QStringLiteral("ws://127.0.0.1"));
    url.setPort(raw.serverPort());

    // A binary frame (FIN, opcode 2, no mask) with its length in the 64-bit form.
    const auto frame = [](quint64 announced, qsizetype sent) -> QByteArray {
        // 0x7f in the length byte selects the eight-byte extended length that follows, written
        // most significant byte first by shifting from 56 down to 0.
        QByteArray f("\x82\x7f", 2);
        for (int shift = 56; shift >= 0; shift -= 8)
            f += char((announced >> shift) & 0xff);
        // Then sent bytes of payload, which may be fewer than announced.
        return f + QByteArray(sent, 'x');
    };
    struct Case
    {
        const char *name;
        QByteArray frame;
    };
    // The first case sends one byte over the limit, in full. The second announces 1 << 30 bytes
    // but sends only 1,024, so the connection must end on the header alone.
    const Case cases[] = {
        {"one byte over, all of it sent",
         frame(WsTransport::kMaxIncomingMessageBytes + 1, WsTransport::kMaxIncomingMessageBytes + 1)},
        {"a gigabyte announced, a little sent", frame(quint64(1) << 30, 1024)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        makeAgent(QStringLiteral("pw-1001"), url);
        losses.clear();
        int malformed = 0;
        QObject::connect(ua.get(), &UserAgent::malformedMessage, ua.get(), [&] { ++malformed; });
        ASSERT_TRUE(startAgent());
        // handshake equal to "done" also shows that no further bytes arrived after the 101.
        ASSERT_TRUE(waitFor([&] { return peer && handshake == "done"; }));
        peer->write(c.frame);
        ASSERT_TRUE(waitFor([&] { return !losses.isEmpty(); }));
        EXPECT_EQ(losses, QList<bool>{true});
        EXPECT_FALSE(ua->isConnected());
        // No part of the frame reached the SIP layer, so malformedMessage never fired.
        EXPECT_EQ(malformed, 0);
        // Cleared so the next case's connection is handled as a new handshake.
        handshake.clear();
    }
}

TEST_F(UserAgentTest, AServerThatDoesNotSpeakSipIsNotUsed)
{
    // A WebSocket server that accepts the connection but not the "sip" subprotocol.
    QWebSocketServer plain(QStringLiteral("plain"), QWebSocketServer::NonSecureMode);
    ASSERT_TRUE(plain.listen(QHostAddress::LocalHost));
    QUrl url(QStringLiteral("ws://127.0.0.1"));
    url.setPort(plain.serverPort());
    makeAgent(QStringLiteral("pw-1001"), url);
    std::optional<bool> started;
    QString error;
    ua->start([&](bool ok, const QString &why) {
        started = ok;
        error = why;
    });
    ASSERT_TRUE(waitFor([&] { return started.has_value(); }));
    EXPECT_FALSE(*started);
    // The start fails, and its message names the missing subprotocol.
    EXPECT_TRUE(error.contains(QStringLiteral("sip subprotocol"))) << error.toStdString();
    EXPECT_FALSE(ua->isConnected());
    // A connection that never started is not reported as a transport loss.
    EXPECT_TRUE(losses.isEmpty());
}

// Our password answers our registrar and outbound proxy only. A far end that challenges a request
// in the dialog, or a challenge for a realm we did not register with, gets no digest answer: the
// request fails and nobody collects a response computed from our password.
TEST_F(UserAgentTest, ChallengesAreAnsweredOnlyForOurOwnServers)
{
    struct Case
    {
        const char *name;
        bool registerFirst;
        QByteArray method;
        bool inDialog;
        int challenge; // 401 or 407
        QByteArray realm;
        bool answered;
    };
    const QByteArray ours = "pbx.velmora.test"; // the realm our REGISTER is challenged with
    // Read from the cases: once registered, a challenge is answered for the registered realm, and
    // on REGISTER also for a proxy's own realm, but not for another realm or just the domain.
    // Before registering, a realm equal to the domain is answered outside a dialog. A request
    // inside a dialog is never answered.
    const Case cases[] = {
        {"registration refresh", true, "REGISTER", false, 401, ours, true},
        {"registration through a proxy with its own realm", true, "REGISTER", false, 407, "edge-proxy", true},
        {"our call through the server", true, "INVITE", false, 407, ours, true},
        {"our call, registrar-style challenge", true, "INVITE", false, 401, ours, true},
        {"our call challenged for another realm", true, "INVITE", false, 407, "evil.example", false},
        {"our call challenged for the domain but not the registered realm", true, "INVITE", false, 401, "velmora.test",
         false},
        {"options for another realm", true, "OPTIONS", false, 401, "evil.example", false},
        {"hang-up challenged by the far end", true, "BYE", true, 401, ours, false},
        {"re-offer challenged by the far end", true, "INVITE", true, 407, ours, false},
        {"digit challenged by the far end", true, "INFO", true, 401, ours, false},
        {"update challenged by the far end", true, "UPDATE", true, 407, ours, false},
        {"not registered yet: our domain's realm", false, "INVITE", false, 407, "velmora.test", true},
        {"not registered yet: another realm", false, "INVITE", false, 407, "evil.example", false},
        {"not registered yet: in a dialog", false, "BYE", true, 401, "velmora.test", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QList<Message> seen;
        QByteArray challengeRealm;
        int challengeCode = 401;
        // The hook answers everything. Any request carrying a Digest Authorization or
        // Proxy-Authorization gets 200, any other is challenged with the current realm and code,
        // and ACKs are swallowed without being recorded.
        edge->setRequestHook([&](WsEdge::ConnectionId id, const Message &m) {
            if (m.method() == "ACK")
                return true;
            seen << m;
            const bool authorised =
                m.header("Authorization").startsWith("Digest") || m.header("Proxy-Authorization").startsWith("Digest");
            if (authorised) {
                edge->send(id, m.makeResponse(200, {}, "t"));
                return true;
            }
            DigestChallenge ch;
            ch.realm = challengeRealm;
            ch.nonce = randomHex(8);
            ch.qopAuth = ch.qopOffered = true;
            Message r = m.makeResponse(challengeCode, {}, "t");
            r.addHeader(challengeCode == 407 ? "Proxy-Authenticate" : "WWW-Authenticate", ch.toString());
            edge->send(id, r);
            return true;
        });
        makeAgent(QStringLiteral("pw-1001"));
        ASSERT_TRUE(startAgent());
        // Registering first with ours lets the agent learn the realm it registered with; cases
        // with registerFirst false test the state before that.
        if (c.registerFirst) {
            challengeRealm = ours;
            ASSERT_EQ(registerOnce(), 200);
        }
        seen.clear();
        // Set after registration, so only the request under test sees the case's realm and code.
        challengeRealm = c.realm;
        challengeCode = c.challenge;

        NameAddr to;
        to.uri = *Uri::parse("sip:2002@velmora.test");
        // A To tag makes the request one inside a dialog.
        if (c.inDialog)
            to.params.set("tag", "far");
        const Message request = ua->createRequest(c.method, to.uri, to);
        int finalCode = 0;
        // A REGISTER goes through the registerer, like a refresh; other methods go through
        // sendRequest with only an onFinal callback.
        if (c.method == "REGISTER") {
            finalCode = registerOnce();
        } else {
            ClientCallbacks cb;
            cb.onFinal = [&](const Message &r) { finalCode = r.statusCode(); };
            ua->sendRequest(request, std::move(cb), nullptr);
            ASSERT_TRUE(waitFor([&] { return finalCode != 0; }));
        }
        EXPECT_EQ(finalCode, c.answered ? 200 : c.challenge);
        // When answered, the challenged request and its retry are both seen. When not, only the
        // first is seen, and the challenge itself is the final code.
        ASSERT_EQ(seen.size(), c.answered ? 2 : 1);
        const char *header = c.challenge == 407 ? "Proxy-Authorization" : "Authorization";
        // The retry's authorization header must name the case's realm; an unanswered case has no
        // retry carrying it.
        EXPECT_EQ(seen.back().header(header).contains(QByteArray("realm=\"" + c.realm + "\"")), c.answered);
        edge->setRequestHook({});
        registerer.reset();
        ua.reset();
    }
}
