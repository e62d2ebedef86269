// INVITE sessions between our user agent and our own WebSocket edge on loopback, every timer on
// virtual time. The far end is either a second SessionManager on the edge (both sides of the stack
// talk to each other) or a script written as raw SIP on the edge, for the races a real peer cannot
// be made to produce on demand.
#include "digest.h"
#include "edge_endpoint.h"
#include "parser.h"
#include "session_manager.h"
#include "user_agent.h"
#include "ws_edge.h"

#include "clock.h"
#include "test_support.h"

#include <QtTest/QSignalSpy>

#include <gtest/gtest.h>

using namespace vl::sip;
using vl::base::ManualClock;
using vl::test::waitFor;

namespace {

// kOffer and kAnswer differ only in the origin line's session id. Tests compare bodies byte for
// byte to tell which side's description arrived.
const QByteArray kOffer = "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\n"
                          "m=audio 9 UDP/TLS/RTP/SAVPF 111\r\nc=IN IP4 127.0.0.1\r\na=sendrecv\r\n";
const QByteArray kAnswer = "v=0\r\no=- 2 1 IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\n"
                           "m=audio 9 UDP/TLS/RTP/SAVPF 111\r\nc=IN IP4 127.0.0.1\r\na=sendrecv\r\n";
// kHoldOffer is kOffer with the origin version raised to 2 and a=sendonly instead of a=sendrecv. A
// re-offer carrying it can therefore be told apart from the original offer.
const QByteArray kHoldOffer = "v=0\r\no=- 1 2 IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\n"
                              "m=audio 9 UDP/TLS/RTP/SAVPF 111\r\nc=IN IP4 127.0.0.1\r\na=sendonly\r\n";

class SessionTest : public ::testing::Test
{
protected:
    // scripted: the edge side is raw SIP written by the test instead of a second SessionManager.
    void start(bool scripted)
    {
        // The edge gets no registrar and answers nothing itself. Every request is handled by the
        // hook below or by the test.
        edge = std::make_unique<WsEdge>(nullptr);
        ASSERT_TRUE(edge->listen());
        QObject::connect(edge.get(), &WsEdge::requestReceived, edge.get(),
                         [this](WsEdge::ConnectionId id, const Message &m) {
                             connection = id;
                             edgeRequests << m;
                         });
        QObject::connect(edge.get(), &WsEdge::responseReceived, edge.get(),
                         [this](WsEdge::ConnectionId, const Message &m) { edgeResponses << m; });
        // In the non-scripted mode, connecting builds the far side: an endpoint on the edge for
        // this connection and a SessionManager on it. Its incoming sessions are collected in
        // farIncoming.
        QObject::connect(edge.get(), &WsEdge::clientConnected, edge.get(), [this, scripted](WsEdge::ConnectionId id) {
            connection = id;
            if (scripted)
                return;
            NameAddr local;
            local.uri = *Uri::parse("sip:simulator@velmora.test");
            far = std::make_unique<EdgeEndpoint>(edge.get(), id, local, clock);
            farSessions = std::make_unique<SessionManager>(far.get());
            QObject::connect(farSessions.get(), &SessionManager::incomingSession, farSessions.get(),
                             [this](Session *s) { farIncoming << s; });
        });
        // Every branch returns true, so the edge never answers on its own. In scripted mode the
        // test writes the answers. Otherwise a request the far endpoint admits goes to the far
        // manager, and anything that manager does not handle gets 481.
        edge->setRequestHook([this](WsEdge::ConnectionId, const Message &m) {
            if (!farSessions)
                return true; // the script answers
            if (!far->admit(m))
                return true;
            if (farSessions->handleRequest(m))
                return true;
            far->respond(m, m.makeResponse(481, {}, "x"));
            return true;
        });

        UserAgentOptions u;
        u.server = edge->url();
        u.aor = *Uri::parse("sip:1001@velmora.test");
        u.clock = &clock;
        ua = std::make_unique<UserAgent>(u);
        sessions = std::make_unique<SessionManager>(ua.get());
        // Requests that reach our user agent go to our manager, and its incoming sessions are
        // collected in incoming.
        ua->setRequestHandler([this](const Message &m) { return sessions->handleRequest(m); });
        QObject::connect(sessions.get(), &SessionManager::incomingSession, sessions.get(),
                         [this](Session *s) { incoming << s; });
        bool started = false;
        ua->start([&](bool ok, const QString &) { started = ok; });
        // start returns once three things hold: our user agent is up, the edge has seen the
        // connection, and, unless scripted, the far manager exists. A timeout here fails this
        // helper only, and the calling test goes on.
        ASSERT_TRUE(waitFor([&] { return started && connection != 0 && (scripted || farSessions); }));
    }

    // Each SessionManager is destroyed before the object it was built on: ours before the user
    // agent, the far one before its endpoint. The edge goes last, since the endpoint was built on
    // it.
    void TearDown() override
    {
        sessions.reset();
        ua.reset();
        farSessions.reset();
        far.reset();
        edge.reset();
    }

    // Calls the far side's address with kOffer. The returned Session belongs to our manager, so
    // tests hold it in a QPointer, which turns null once the ended session is released.
    Session *dialOut(const QList<Header> &extra = {})
    {
        OutgoingInvite o;
        o.target = *Uri::parse("sip:simulator@velmora.test");
        o.displayName = QStringLiteral("Ann Agent");
        o.offerSdp = kOffer;
        o.extraHeaders = extra;
        return sessions->invite(o);
    }

    // Waits for the next request of this method at the edge (after `from` of them).
    std::optional<Message> edgeRequest(const QByteArray &method, int nth = 0)
    {
        // Each poll searches from the front and counts only requests of this method, so nth 0 is
        // the first of them and nth 1 the second. On timeout found stays empty and the caller's
        // ASSERT reports it.
        std::optional<Message> found;
        waitFor([&] {
            int seen = 0;
            // std::as_const keeps the range loop from detaching the shared QList.
            for (const auto &m : std::as_const(edgeRequests))
                if (m.method() == method && seen++ == nth) {
                    found = m;
                    return true;
                }
            return false;
        });
        return found;
    }
    int countEdge(const QByteArray &method) const
    {
        int n = 0;
        // Counts every request of the method seen so far. Tests take the count before a step and
        // compare it afterwards, to tell new requests from old ones.
        for (const auto &m : edgeRequests)
            n += m.method() == method;
        return n;
    }
    int countResponses(int code, const QByteArray &method) const
    {
        int n = 0;
        for (const auto &m : edgeResponses)
            n += m.statusCode() == code && m.cseqMethod() == method;
        return n;
    }

    // A raw INVITE from the edge to our user agent.
    Message rawInvite(const QByteArray &body, const QByteArray &contentType = "application/sdp",
                      bool withContact = true)
    {
        // The Request-URI is our user agent's own Contact, as a proxy would deliver it.
        Message m = Message::request("INVITE", ua->localContact().uri.toString());
        m.addHeader("Via", QByteArray("SIP/2.0/WS standin.invalid;branch=" + newBranch()));
        m.addHeader("Max-Forwards", "70");
        // A random From tag and Call-ID, plus a new branch, make each rawInvite a new dialog. One
        // test can send several without any being taken as a retransmission of another.
        m.addHeader("From", QByteArray("\"Caller\" <sip:+15551234567@velmora.test>;tag=" + randomHex(4)));
        m.addHeader("To", "<sip:1001@velmora.test>");
        m.addHeader("Call-ID", randomHex(8));
        m.addHeader("CSeq", "1 INVITE");
        // Without a Contact the INVITE is one that the bad-INVITE test expects to be refused with
        // 400.
        if (withContact)
            m.addHeader("Contact", "<sip:simulator@standin.invalid;transport=ws>");
        // An empty body means an INVITE without an offer.
        if (!body.isEmpty())
            m.setBody(body, contentType);
        return m;
    }
    // The ACK a scripted caller sends for a 2xx.
    Message rawAck(const Message &invite, const Message &ok)
    {
        // The Request-URI is the first Contact of the 200 with its angle brackets cut, so
        // "<sip:a@b>" becomes "sip:a@b". This works only if the Contact is exactly one bracketed
        // URI with nothing after the closing bracket.
        Message ack = Message::request("ACK", ok.headerValues("Contact").value(0).mid(1).chopped(1));
        // The new branch makes the ACK for a 2xx its own transaction.
        ack.addHeader("Via", QByteArray("SIP/2.0/WS standin.invalid;branch=" + newBranch()));
        ack.addHeader("From", invite.header("From"));
        // To from the 200 brings our tag, so the ACK names the dialog. Its CSeq number is the
        // INVITE's, with the method ACK.
        ack.addHeader("To", ok.header("To"));
        ack.addHeader("Call-ID", invite.callId());
        ack.addHeader("CSeq", QByteArray(QByteArray::number(invite.cseq()->number) + " ACK"));
        return ack;
    }
    // Matches on Call-ID and status code only, not CSeq. Inside one dialog a later 200 is
    // therefore not the first match: a re-INVITE's 200 needs nth 1, because the first INVITE's 200
    // already matches.
    std::optional<Message> responseTo(const Message &request, int code, int nth = 0)
    {
        std::optional<Message> found;
        waitFor([&] {
            int seen = 0;
            for (const auto &m : std::as_const(edgeResponses))
                if (m.callId() == request.callId() && m.statusCode() == code && seen++ == nth) {
                    found = m;
                    return true;
                }
            return false;
        });
        return found;
    }

    // Our user agent answers an OPTIONS after it has dealt with everything sent before it.
    bool roundTrip()
    {
        // Our user agent handles messages in the order they arrive. A 200 to this OPTIONS
        // therefore means everything sent before it has been dealt with, which lets a test check
        // that something did not happen, such as a PRACK not going out.
        Message options = Message::request("OPTIONS", ua->localContact().uri.toString());
        options.addHeader("Via", QByteArray("SIP/2.0/WS standin.invalid;branch=" + newBranch()));
        options.addHeader("From", QByteArray("<sip:edge@velmora.test>;tag=" + randomHex(4)));
        options.addHeader("To", "<sip:1001@velmora.test>");
        options.addHeader("Call-ID", randomHex(8));
        options.addHeader("CSeq", "1 OPTIONS");
        // It goes on the same connection as everything else, so the ordering holds.
        edge->send(connection, options);
        return responseTo(options, 200).has_value();
    }

    // A request of the scripted caller inside the dialog its INVITE and our 200 made.
    Message rawInDialog(const Message &invite, const Message &ok, const QByteArray &method, quint32 cseq)
    {
        // The request goes to our Contact taken from the 200, with the brackets cut as in rawAck.
        // The caller picks the CSeq, and it must rise above the INVITE's 1 for each new request.
        Message m = Message::request(method, ok.headerValues("Contact").value(0).mid(1).chopped(1));
        m.addHeader("Via", QByteArray("SIP/2.0/WS standin.invalid;branch=" + newBranch()));
        m.addHeader("From", invite.header("From"));
        m.addHeader("To", ok.header("To"));
        m.addHeader("Call-ID", invite.callId());
        m.addHeader("CSeq", QByteArray(QByteArray::number(cseq) + ' ' + method));
        m.addHeader("Contact", "<sip:simulator@standin.invalid;transport=ws>");
        return m;
    }

    // An established call placed by us to the far end's SessionManager.
    std::pair<QPointer<Session>, QPointer<Session>> establishedCall()
    {
        QPointer<Session> ours = dialOut();
        EXPECT_TRUE(waitFor([&] { return !farIncoming.isEmpty(); }));
        QPointer<Session> theirs = farIncoming.takeLast();
        // The far side's confirmed fires when our ACK reaches it. Waiting for it as well as for
        // our Established state leaves no ACK in flight when the test goes on.
        QSignalSpy confirmed(theirs.data(), &Session::confirmed);
        theirs->accept(kAnswer);
        EXPECT_TRUE(waitFor([&] {
            return ours && ours->state() == Session::State::Established && confirmed.count() == 1;
        }));
        // QPointers let the caller check that neither session was released on the way.
        return {ours, theirs};
    }

    ManualClock clock;
    std::unique_ptr<WsEdge> edge;
    std::unique_ptr<EdgeEndpoint> far;
    std::unique_ptr<SessionManager> farSessions;
    std::unique_ptr<UserAgent> ua;
    std::unique_ptr<SessionManager> sessions;
    WsEdge::ConnectionId connection = 0;
    QList<Message> edgeRequests;
    QList<Message> edgeResponses;
    QList<QPointer<Session>> incoming;
    QList<QPointer<Session>> farIncoming;
};

} // namespace

TEST_F(SessionTest, OutgoingCallRingsIsAnsweredCarriesDigitsAndHoldThenTheFarEndHangsUp)
{
    start(false);
    // The extra header passed to dialOut reaches the far side unchanged on the INVITE it received,
    // and so does the display name.
    QPointer<Session> ours = dialOut({Header{"X-Client-State", "e30="}});
    QSignalSpy progress(ours.data(), &Session::progress);
    QSignalSpy answered(ours.data(), &Session::answered);
    ASSERT_TRUE(waitFor([&] { return !farIncoming.isEmpty(); }));
    QPointer<Session> theirs = farIncoming.front();
    EXPECT_EQ(theirs->remoteSdp(), kOffer);
    EXPECT_EQ(theirs->inviteRequest().header("X-Client-State"), "e30=");
    EXPECT_EQ(theirs->inviteRequest().from()->displayName, QStringLiteral("Ann Agent"));

    // ringing() without a description sends 180. Our side reports it as progress, with 180 as the
    // first argument, and stays Establishing.
    ASSERT_TRUE(theirs->ringing());
    ASSERT_TRUE(waitFor([&] { return progress.count() == 1; }));
    EXPECT_EQ(progress.at(0).at(0).toInt(), 180);
    EXPECT_EQ(ours->state(), Session::State::Establishing);

    QSignalSpy confirmed(theirs.data(), &Session::confirmed);
    // accept sends 200 with kAnswer. Both must arrive: answered on our side, and confirmed on
    // theirs once our ACK gets there.
    ASSERT_TRUE(theirs->accept(kAnswer));
    ASSERT_TRUE(waitFor([&] { return answered.count() == 1 && confirmed.count() == 1; }));
    EXPECT_EQ(answered.at(0).at(0).toByteArray(), kAnswer);
    EXPECT_EQ(ours->state(), Session::State::Established);

    // Keypad digit: the exact INFO the service expects.
    QSignalSpy digits(theirs.data(), &Session::dtmfReceived);
    ASSERT_TRUE(ours->sendDtmf(QLatin1Char('5')));
    ASSERT_TRUE(waitFor([&] { return digits.count() == 1; }));
    EXPECT_EQ(digits.at(0).at(0).value<QChar>(), QLatin1Char('5'));
    // edgeRequest finds the INFO as our side put it on the wire, so the header and body checks are
    // on the exact format sent.
    const auto info = edgeRequest("INFO");
    ASSERT_TRUE(info);
    EXPECT_EQ(info->header("Content-Type"), "application/dtmf-relay");
    EXPECT_EQ(info->header("Content-Disposition"), "render");
    EXPECT_EQ(info->body(), "Signal=5\r\nDuration=160");
    // 'x' is not a keypad digit, so nothing is sent and false is returned.
    EXPECT_FALSE(ours->sendDtmf(QLatin1Char('x')));

    // INFO the other way.
    QSignalSpy ourDigits(ours.data(), &Session::dtmfReceived);
    ASSERT_TRUE(theirs->sendDtmf(QLatin1Char('#')));
    ASSERT_TRUE(waitFor([&] { return ourDigits.count() == 1; }));
    EXPECT_EQ(ourDigits.at(0).at(0).value<QChar>(), QLatin1Char('#'));

    // Hold by re-INVITE from our side, answered by the far end.
    QSignalSpy reoffer(theirs.data(), &Session::remoteReoffer);
    QSignalSpy reanswered(ours.data(), &Session::reofferAnswered);
    ASSERT_TRUE(ours->reinvite(kHoldOffer));
    // Only one re-INVITE may be in progress per session. The second is refused at once and sends
    // nothing.
    EXPECT_FALSE(ours->reinvite(kOffer)) << "a second re-INVITE while one is pending";
    ASSERT_TRUE(waitFor([&] { return reoffer.count() == 1; }));
    EXPECT_EQ(reoffer.at(0).at(0).toByteArray(), kHoldOffer);
    ASSERT_TRUE(theirs->answerReoffer(kAnswer));
    ASSERT_TRUE(waitFor([&] { return reanswered.count() == 1; }));
    EXPECT_TRUE(reanswered.at(0).at(0).toBool());
    // Our side has sent two ACKs by now: the one that confirmed the call and the one for the hold
    // re-INVITE's 200.
    ASSERT_TRUE(waitFor([&] { return countEdge("ACK") == 2; }));

    // Resume from the far end's side this time.
    QSignalSpy ourReoffer(ours.data(), &Session::remoteReoffer);
    // The far side's re-INVITE is retried by waitFor until it is accepted, rather than asserted on
    // the first try.
    ASSERT_TRUE(waitFor([&] { return theirs->reinvite(kOffer); }));
    ASSERT_TRUE(waitFor([&] { return ourReoffer.count() == 1; }));
    ASSERT_TRUE(ours->answerReoffer(kAnswer));

    QSignalSpy ended(ours.data(), &Session::terminated);
    ASSERT_TRUE(waitFor([&] { return theirs->bye(); }));
    ASSERT_TRUE(waitFor([&] { return ended.count() == 1; }));
    // A BYE from the far side ends ours with RemoteBye, and our 200 to that BYE is seen at the
    // edge.
    EXPECT_EQ(ended.at(0).at(0).value<Session::EndReason>(), Session::EndReason::RemoteBye);
    EXPECT_TRUE(waitFor([&] { return countResponses(200, "BYE") == 1; }));
    // Both managers release ended sessions, which turns both QPointers null.
    EXPECT_TRUE(waitFor([&] { return ours.isNull() && theirs.isNull(); })) << "ended sessions are released";
}

TEST_F(SessionTest, IncomingInviteIsRejectedWithTheChosenCode)
{
    start(false);
    struct Case
    {
        const char *name;
        int code;
        QByteArray reason;
    };
    // The last case is not a standard code, so it is sent with the reason phrase given, and the
    // phrase is checked on the wire.
    const Case cases[] = {
        {"declined", 486, {}},
        {"declined everywhere", 603, {}},
        {"ring hung up", 480, {}},
        {"no free line", 499, "Device Busy"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        OutgoingInvite o;
        o.target = ua->localContact().uri;
        o.offerSdp = kOffer;
        // The far manager calls our user agent here, which makes our session the callee.
        QPointer<Session> theirs = farSessions->invite(o);
        const Message theirInvite = theirs->inviteRequest();
        QSignalSpy ended(theirs.data(), &Session::terminated);
        ASSERT_TRUE(waitFor([&] { return !incoming.isEmpty(); }));
        QPointer<Session> ours = incoming.takeFirst();
        EXPECT_EQ(ours->role(), Session::Role::Callee);
        ASSERT_TRUE(ours->ringing());
        // reject sends the final answer. accept afterwards returns false, since an INVITE takes
        // only one final answer.
        ASSERT_TRUE(ours->reject(c.code, c.reason));
        EXPECT_FALSE(ours->accept(kAnswer)) << "no answer after the final one";
        ASSERT_TRUE(waitFor([&] { return ended.count() == 1; }));
        // On the calling side the code arrives as the second argument of terminated, with
        // RemoteReject as the reason.
        EXPECT_EQ(ended.at(0).at(0).value<Session::EndReason>(), Session::EndReason::RemoteReject);
        EXPECT_EQ(ended.at(0).at(1).toInt(), c.code);
        if (!c.reason.isEmpty()) {
            const auto answer = responseTo(theirInvite, c.code);
            ASSERT_TRUE(answer);
            EXPECT_EQ(answer->reasonPhrase(), c.reason);
        }
        // The failure answer is acknowledged by the far end's transaction.
        ASSERT_TRUE(waitFor([&] { return ours.isNull(); }));
    }
    // After all four cases our manager holds no sessions.
    EXPECT_EQ(sessions->sessions().size(), 0);
}

TEST_F(SessionTest, CancelBeforeTheAnswerEndsBothSidesAndTheInviteGets487)
{
    start(false);
    QPointer<Session> ours = dialOut();
    QSignalSpy progress(ours.data(), &Session::progress);
    QSignalSpy ended(ours.data(), &Session::terminated);
    ASSERT_TRUE(waitFor([&] { return !farIncoming.isEmpty(); }));
    QPointer<Session> theirs = farIncoming.front();
    QSignalSpy theirEnd(theirs.data(), &Session::terminated);
    theirs->ringing();
    ASSERT_TRUE(waitFor([&] { return progress.count() == 1; }));

    // hangup before an answer cancels. Our session ends at once with LocalCancel, while the CANCEL
    // and the INVITE's 487 finish afterwards.
    ours->hangup();
    EXPECT_EQ(ended.count(), 1) << "the line is free at once";
    EXPECT_EQ(ended.at(0).at(0).value<Session::EndReason>(), Session::EndReason::LocalCancel);
    ASSERT_TRUE(waitFor([&] { return theirEnd.count() == 1; }));
    EXPECT_EQ(theirEnd.at(0).at(0).value<Session::EndReason>(), Session::EndReason::RemoteCancel);
    // The session object outlives its terminated signal until the 487 closes the INVITE
    // transaction, and only then is released.
    EXPECT_TRUE(waitFor([&] { return ours.isNull(); })) << "released once the 487 closed the INVITE";
    // No BYE goes out, because a cancelled INVITE never made a confirmed dialog.
    EXPECT_EQ(countEdge("BYE"), 0);
}

TEST_F(SessionTest, CancelWaitsForAProvisionalAnswerBeforeLeaving)
{
    start(true);
    QPointer<Session> ours = dialOut();
    const auto invite = edgeRequest("INVITE");
    ASSERT_TRUE(invite);
    ours->cancel();
    // processEvents lets anything the cancel queued go out before the count.
    QCoreApplication::processEvents();
    EXPECT_EQ(countEdge("CANCEL"), 0) << "RFC 3261 §9.1: no CANCEL before a provisional answer";
    // The scripted 180 is the provisional answer that lets the held CANCEL go out.
    edge->send(connection, invite->makeResponse(180, {}, "far1"));
    const auto cancel = edgeRequest("CANCEL");
    ASSERT_TRUE(cancel);
    // The CANCEL has to match the INVITE's transaction: the same top Via branch and the same CSeq
    // number.
    EXPECT_EQ(cancel->topVia()->branch(), invite->topVia()->branch());
    EXPECT_EQ(cancel->cseq()->number, invite->cseq()->number);
    edge->send(connection, cancel->makeResponse(200, {}, "far1"));
    // The far end then closes with 200 to the CANCEL and 487 to the INVITE. Our side acknowledges
    // the 487 and releases the session.
    edge->send(connection, invite->makeResponse(487, {}, "far1"));
    const auto ack = edgeRequest("ACK");
    ASSERT_TRUE(ack);
    EXPECT_TRUE(waitFor([&] { return ours.isNull(); }));
}

TEST_F(SessionTest, A200ThatCrossesOurCancelIsAcknowledgedAndEndedWithBye)
{
    start(true);
    QPointer<Session> ours = dialOut();
    QSignalSpy answered(ours.data(), &Session::answered);
    QSignalSpy ended(ours.data(), &Session::terminated);
    QSignalSpy stackBye(sessions.get(), &SessionManager::stackSentBye);
    const auto invite = edgeRequest("INVITE");
    ASSERT_TRUE(invite);
    Message ringing = invite->makeResponse(180, {}, "far2");
    // A 180 with a Contact and a To tag makes an early dialog, which the wait below sees through
    // dialog().
    ringing.addHeader("Contact", "<sip:simulator@standin.invalid;transport=ws>");
    edge->send(connection, ringing);
    ASSERT_TRUE(waitFor([&] { return ours->dialog().has_value(); }));
    ours->cancel();
    ASSERT_TRUE(edgeRequest("CANCEL"));
    // The far end had already answered: its 200 to the INVITE arrives after our CANCEL left.
    Message ok = invite->makeResponse(200, {}, "far2");
    ok.addHeader("Contact", "<sip:simulator@standin.invalid;transport=ws>");
    ok.setBody(kAnswer, "application/sdp");
    // This 200 arrives after our CANCEL left but still confirms a dialog at the far end. Our side
    // acknowledges it with the INVITE's CSeq number, then ends it with a BYE to the far Contact
    // carrying tag far2.
    edge->send(connection, ok);
    const auto ack = edgeRequest("ACK");
    const auto bye = edgeRequest("BYE");
    ASSERT_TRUE(ack);
    ASSERT_TRUE(bye);
    EXPECT_EQ(ack->cseq()->number, invite->cseq()->number);
    EXPECT_EQ(bye->to()->tag(), "far2");
    EXPECT_EQ(bye->requestUri(), "sip:simulator@standin.invalid;transport=ws");
    // The owner had already cancelled, so answered never fires. stackSentBye records the BYE the
    // stack sent without being asked, with 200 as its second argument.
    EXPECT_EQ(answered.count(), 0) << "the owner hung up: the answer is not reported";
    EXPECT_EQ(ended.count(), 1);
    ASSERT_EQ(stackBye.count(), 1);
    EXPECT_EQ(stackBye.at(0).at(1).toInt(), 200);
}

TEST_F(SessionTest, Our200IsResentUntilTheAckAndStopsThen)
{
    start(true);
    QSignalSpy arrived(sessions.get(), &SessionManager::incomingSession);
    const Message invite = rawInvite(kOffer);
    edge->send(connection, invite);
    ASSERT_TRUE(waitFor([&] { return !incoming.isEmpty(); }));
    // Our user agent sends 100 to the INVITE before the owner chooses anything.
    ASSERT_TRUE(responseTo(invite, 100));
    QPointer<Session> ours = incoming.front();
    QSignalSpy confirmed(ours.data(), &Session::confirmed);
    ASSERT_TRUE(ours->accept(kAnswer));
    ASSERT_TRUE(responseTo(invite, 200, 0));

    // T1, then 2·T1: two more copies of the same 200.
    clock.advance(Session::kT1Ms);
    ASSERT_TRUE(responseTo(invite, 200, 1));
    clock.advance(2 * Session::kT1Ms);
    const auto third = responseTo(invite, 200, 2);
    ASSERT_TRUE(third);
    EXPECT_EQ(third->body(), kAnswer);

    // The ACK is built from the third copy, whose To tag is the same as in every copy.
    edge->send(connection, rawAck(invite, *third));
    ASSERT_TRUE(waitFor([&] { return confirmed.count() == 1; }));
    // The count is taken after the ACK, then the clock passes the whole ACK wait. Any further copy
    // would raise the count.
    const int sent = countResponses(200, "INVITE");
    clock.advance(Session::kAckWaitMs);
    QCoreApplication::processEvents();
    EXPECT_EQ(countResponses(200, "INVITE"), sent) << "resent after the ACK";
    EXPECT_EQ(ours->state(), Session::State::Established);
    EXPECT_EQ(countEdge("BYE"), 0);
}

TEST_F(SessionTest, A200NeverAcknowledgedEndsTheCallWithBye)
{
    start(true);
    const Message invite = rawInvite(kOffer);
    edge->send(connection, invite);
    ASSERT_TRUE(waitFor([&] { return !incoming.isEmpty(); }));
    QPointer<Session> ours = incoming.front();
    QSignalSpy ended(ours.data(), &Session::terminated);
    ASSERT_TRUE(ours->accept(kAnswer));
    // Intervals double up to T2: 0.5, 1, 2, 4, 4 … s, for 32 s in all.
    for (qint64 t = 0; t < Session::kAckWaitMs; t += 500)
        clock.advance(500);
    ASSERT_TRUE(waitFor([&] { return ended.count() == 1; }));
    // The call ends with NoAck, and a BYE goes out to the far end.
    EXPECT_EQ(ended.at(0).at(0).value<Session::EndReason>(), Session::EndReason::NoAck);
    ASSERT_TRUE(edgeRequest("BYE"));
    // With the intervals above, the 200 goes out at 0, 0.5, 1.5, 3.5 and 7.5 s and then every 4 s
    // until 32 s, about eleven copies. The bounds 8 and 12 leave room at both ends.
    const int copies = countResponses(200, "INVITE");
    EXPECT_GE(copies, 8);
    EXPECT_LE(copies, 12);
}

TEST_F(SessionTest, ABadInviteIsAnsweredWithAnErrorAndTheCallInProgressGoesOn)
{
    start(false);
    auto [ours, theirs] = establishedCall();
    ASSERT_TRUE(ours && theirs);
    QSignalSpy refused(sessions.get(), &SessionManager::inviteRefused);

    struct Case
    {
        const char *name;
        Message invite;
        int code;
    };
    const QByteArray notSdp = "hello there";
    const QByteArray videoOnly = "v=0\r\ns=-\r\nm=video 9 RTP/AVP 96\r\n";
    const QByteArray badPort = "v=0\r\ns=-\r\nm=audio 99999999 RTP/AVP 0\r\n";
    // Requiring 100rel asks for an extension our side refuses when called, hence 420.
    Message requiresReliable = rawInvite(kOffer);
    requiresReliable.addHeader("Require", "100rel");
    // Each case is refused before any session is offered to the owner. No Contact gets 400, an
    // unknown required extension 420, and a non-SDP content type 415. A body that is no usable
    // audio offer gets 488: plain text, video only, a port far out of range, or an embedded NUL
    // byte.
    const Case cases[] = {
        {"no Contact", rawInvite(kOffer, "application/sdp", false), 400},
        {"requires an extension we lack", requiresReliable, 420},
        {"not SDP by type", rawInvite(kOffer, "text/plain"), 415},
        {"not SDP by content", rawInvite(notSdp), 488},
        {"no audio", rawInvite(videoOnly), 488},
        {"bad media line", rawInvite(badPort), 488},
        {"NUL in the body", rawInvite(QByteArray("v=0\r\nm=audio 9 RTP/AVP 0\r\n") + QByteArray(1, '\0') + "x"), 488},
    };
    // The scripted sender is the edge itself: connection is shared with the far manager.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        edge->send(connection, c.invite);
        // responseTo matches by Call-ID, and each rawInvite has its own, so the answer found
        // belongs to this case.
        const auto answer = responseTo(c.invite, c.code);
        ASSERT_TRUE(answer);
    }
    // Each refusal emits inviteRefused once.
    EXPECT_EQ(refused.count(), int(std::size(cases)));
    EXPECT_TRUE(incoming.isEmpty());

    // A malformed INVITE that the parser cannot even read is refused by the user agent.
    QSignalSpy malformed(ua.get(), &UserAgent::malformedMessage);
    // A Request-URI that does not parse makes the user agent report malformedMessage; the
    // manager's inviteRefused is not emitted for it.
    edge->send(connection, Message::request("INVITE", "not a uri"));
    ASSERT_TRUE(waitFor([&] { return malformed.count() == 1; }));

    // The call that was up is untouched and still works both ways.
    EXPECT_EQ(ours->state(), Session::State::Established);
    QSignalSpy digits(theirs.data(), &Session::dtmfReceived);
    ASSERT_TRUE(ours->sendDtmf(QLatin1Char('1')));
    ASSERT_TRUE(waitFor([&] { return digits.count() == 1; }));
    QSignalSpy reanswered(ours.data(), &Session::reofferAnswered);
    // The far side answers any re-offer at once, so the hold below can complete.
    QObject::connect(theirs.data(), &Session::remoteReoffer, theirs.data(),
                     [&](const QByteArray &) { theirs->answerReoffer(kAnswer); });
    ASSERT_TRUE(ours->reinvite(kHoldOffer));
    ASSERT_TRUE(waitFor([&] { return reanswered.count() == 1; }));
    EXPECT_TRUE(reanswered.at(0).at(0).toBool());
}

TEST_F(SessionTest, AHostileReofferIsRefusedAndTheSessionKeepsItsDescriptions)
{
    start(false);
    auto [ours, theirs] = establishedCall();
    ASSERT_TRUE(ours && theirs);
    QSignalSpy reoffer(ours.data(), &Session::remoteReoffer);
    QSignalSpy reanswered(theirs.data(), &Session::reofferAnswered);
    // An unparseable description in a re-INVITE is refused with 488 before our owner hears of it.
    // No remoteReoffer fires, and the far side's reofferAnswered carries false and 488.
    ASSERT_TRUE(waitFor([&] { return theirs->reinvite("v=0\r\nnot a line\r\n"); }));
    ASSERT_TRUE(waitFor([&] { return reanswered.count() == 1; }));
    EXPECT_FALSE(reanswered.at(0).at(0).toBool());
    EXPECT_EQ(reanswered.at(0).at(1).toInt(), 488);
    EXPECT_EQ(reoffer.count(), 0);
    // Our remote description is still the kAnswer the far side accepted the call with.
    EXPECT_EQ(ours->remoteSdp(), kAnswer);
    EXPECT_EQ(ours->state(), Session::State::Established);
    EXPECT_EQ(theirs->state(), Session::State::Established);
}

TEST_F(SessionTest, EarlyMediaAnswerAndDigitsBeforeTheCallIsAnswered)
{
    start(false);
    QPointer<Session> ours = dialOut();
    QSignalSpy progress(ours.data(), &Session::progress);
    ASSERT_TRUE(waitFor([&] { return !farIncoming.isEmpty(); }));
    QPointer<Session> theirs = farIncoming.front();
    // ringing with a description sends 183 with it. Progress reports 183 as the first argument and
    // the body as the third.
    ASSERT_TRUE(theirs->ringing(kAnswer));
    ASSERT_TRUE(waitFor([&] { return progress.count() == 1; }));
    EXPECT_EQ(progress.at(0).at(0).toInt(), 183);
    EXPECT_EQ(progress.at(0).at(2).toByteArray(), kAnswer);
    // Still dialing, but the digit goes in the early dialog.
    QSignalSpy digits(theirs.data(), &Session::dtmfReceived);
    // The INFO travels in the early dialog that the 183 made.
    ASSERT_TRUE(ours->sendDtmf(QLatin1Char('9')));
    ASSERT_TRUE(waitFor([&] { return digits.count() == 1; }));
    QSignalSpy answered(ours.data(), &Session::answered);
    ASSERT_TRUE(theirs->accept(kAnswer));
    ASSERT_TRUE(waitFor([&] { return answered.count() == 1; }));
}

TEST_F(SessionTest, AnInviteNoOneAnswersIsRefusedWith480)
{
    start(true);
    const Message invite = rawInvite(kOffer);
    edge->send(connection, invite);
    ASSERT_TRUE(waitFor([&] { return !incoming.isEmpty(); }));
    QPointer<Session> ours = incoming.front();
    QSignalSpy ended(ours.data(), &Session::terminated);
    // Nobody accepts or rejects. After kUnansweredInviteMs our side answers 480 and ends the
    // session with Unanswered.
    clock.advance(Session::kUnansweredInviteMs);
    ASSERT_TRUE(responseTo(invite, 480));
    ASSERT_EQ(ended.count(), 1);
    EXPECT_EQ(ended.at(0).at(0).value<Session::EndReason>(), Session::EndReason::Unanswered);
}

TEST_F(SessionTest, RemoteCancelDuringRingingAndACancelForNothing)
{
    start(true);
    const Message invite = rawInvite(kOffer);
    edge->send(connection, invite);
    ASSERT_TRUE(waitFor([&] { return !incoming.isEmpty(); }));
    QPointer<Session> ours = incoming.takeFirst();
    QSignalSpy ended(ours.data(), &Session::terminated);
    ours->ringing();
    // cancelFor builds the CANCEL that matches the INVITE, which then gets 487.
    const Message cancel = cancelFor(invite);
    edge->send(connection, cancel);
    ASSERT_TRUE(responseTo(invite, 487));
    ASSERT_TRUE(waitFor([&] { return ended.count() == 1; }));
    EXPECT_EQ(ended.at(0).at(0).value<Session::EndReason>(), Session::EndReason::RemoteCancel);
    EXPECT_TRUE(waitFor([&] { return ours.isNull(); }));

    // A CANCEL for nothing we know gets 481.
    const Message stray = cancelFor(rawInvite(kOffer));
    edge->send(connection, stray);
    ASSERT_TRUE(responseTo(stray, 481));
}

TEST_F(SessionTest, ReofferGlareIsSettledByOneRetry)
{
    start(false);
    auto [ours, theirs] = establishedCall();
    ASSERT_TRUE(ours && theirs);
    QSignalSpy ourResult(ours.data(), &Session::reofferAnswered);
    // Both sides answer a re-offer as soon as it arrives, so only the crossing of the two
    // re-INVITEs can keep them from succeeding.
    QObject::connect(theirs.data(), &Session::remoteReoffer, theirs.data(),
                     [&](const QByteArray &) { theirs->answerReoffer(kAnswer); });
    QObject::connect(ours.data(), &Session::remoteReoffer, ours.data(),
                     [&](const QByteArray &) { ours->answerReoffer(kAnswer); });
    QSignalSpy theirResult(theirs.data(), &Session::reofferAnswered);
    ASSERT_TRUE(ours->reinvite(kHoldOffer));
    ASSERT_TRUE(theirs->reinvite(kHoldOffer));
    // Each side answers the other's re-INVITE with 491, and countResponses sees the one our side
    // sent. The ACKs at the edge include the call's own ACK and ours for the 491 we received.
    ASSERT_TRUE(waitFor([&] { return countResponses(491, "INVITE") == 1 && countEdge("ACK") >= 2; }));
    // The callee (the far end here) tries again first, then the caller.
    clock.advance(Session::kGlareMinMs - 1);
    ASSERT_TRUE(waitFor([&] { return theirResult.count() == 1; }));
    EXPECT_TRUE(theirResult.at(0).at(0).toBool());
    EXPECT_EQ(ourResult.count(), 0);
    clock.advance(Session::kGlareMaxMs);
    ASSERT_TRUE(waitFor([&] { return ourResult.count() == 1; }));
    EXPECT_TRUE(ourResult.at(0).at(0).toBool());
    EXPECT_EQ(ours->state(), Session::State::Established);
}

// Behind a record-routing proxy (the provider's WebSocket edge), every request inside the dialog
// must name the proxies in Route, or the proxy cannot relay it: the caller's ACK and BYE never
// reach us and our 200 goes unacknowledged.
TEST_F(SessionTest, TheDialogGoesThroughTheRecordRoutingProxiesOnBothSides)
{
    start(true);
    // Two proxies, in the order the Record-Route headers carry them. The callee routes through
    // them as they are, the caller in reverse, which is reversed.
    const QList<QByteArray> recorded = {"<sip:p1.velmora.test;transport=ws;lr>", "<sip:p2.velmora.test;lr>"};
    const QList<QByteArray> reversed = {recorded.at(1), recorded.at(0)};
    // The scripted far end's Contact, where every in-dialog request is addressed.
    const QByteArray farContact = "sip:simulator@standin.invalid;transport=ws";

    // Sends the next in-dialog request from our side and returns it as the edge saw it.
    struct Step
    {
        const char *name;
        QByteArray method;
        std::function<bool(Session *)> send;
    };
    const Step steps[] = {
        {"digit", "INFO", [](Session *s) { return s->sendDtmf(QLatin1Char('3')); }},
        {"re-offer", "INVITE", [](Session *s) { return s->reinvite(kHoldOffer); }},
        {"hang-up", "BYE", [](Session *s) { return s->bye(); }},
    };
    // walk sends each step from our side and checks that it goes to the far Contact with exactly
    // the expected Route list. A re-INVITE is answered 200 by the test, and its ACK must carry the
    // same Request-URI and Route.
    const auto walk = [&](Session *ours, const QList<QByteArray> &route) {
        for (const Step &step : steps) {
            SCOPED_TRACE(step.name);
            // The count taken before the step makes the request found the one this step sent.
            const int before = countEdge(step.method);
            ASSERT_TRUE(step.send(ours));
            const auto sent = edgeRequest(step.method, before);
            ASSERT_TRUE(sent);
            EXPECT_EQ(sent->requestUri(), farContact);
            EXPECT_EQ(sent->headerValues("Route"), route);
            if (step.method == "INVITE") {
                Message ok = sent->makeResponse(200, {}, {});
                ok.addHeader("Contact", QByteArray("<" + farContact + ">"));
                ok.setBody(kAnswer, "application/sdp");
                const int acks = countEdge("ACK");
                edge->send(connection, ok);
                const auto ack = edgeRequest("ACK", acks);
                ASSERT_TRUE(ack);
                EXPECT_EQ(ack->requestUri(), farContact);
                EXPECT_EQ(ack->headerValues("Route"), route);
            }
        }
    };

    {
        SCOPED_TRACE("we are called");
        Message invite = rawInvite(kOffer);
        for (const QByteArray &rr : recorded)
            invite.addHeader("Record-Route", rr);
        edge->send(connection, invite);
        ASSERT_TRUE(waitFor([&] { return !incoming.isEmpty(); }));
        QPointer<Session> ours = incoming.takeFirst();
        ASSERT_TRUE(ours->ringing());
        const auto ringing = responseTo(invite, 180);
        ASSERT_TRUE(ringing);
        // Our 180 and 200 copy the INVITE's Record-Route unchanged.
        EXPECT_EQ(ringing->headerValues("Record-Route"), recorded);
        QSignalSpy confirmed(ours.data(), &Session::confirmed);
        ASSERT_TRUE(ours->accept(kAnswer));
        const auto ok = responseTo(invite, 200);
        ASSERT_TRUE(ok);
        EXPECT_EQ(ok->headerValues("Record-Route"), recorded);
        edge->send(connection, rawAck(invite, *ok));
        ASSERT_TRUE(waitFor([&] { return confirmed.count() == 1; }));
        walk(ours, recorded);
    }
    {
        SCOPED_TRACE("we call");
        const int invites = countEdge("INVITE");
        QPointer<Session> ours = dialOut();
        const auto invite = edgeRequest("INVITE", invites);
        ASSERT_TRUE(invite);
        // No Route goes on our first INVITE: no route has been recorded yet.
        EXPECT_FALSE(invite->hasHeader("Route"));
        QSignalSpy answered(ours.data(), &Session::answered);
        Message ok = invite->makeResponse(200, {}, "far9");
        for (const QByteArray &rr : recorded)
            ok.addHeader("Record-Route", rr);
        ok.addHeader("Contact", QByteArray("<" + farContact + ">"));
        ok.setBody(kAnswer, "application/sdp");
        const int acks = countEdge("ACK");
        edge->send(connection, ok);
        const auto ack = edgeRequest("ACK", acks);
        ASSERT_TRUE(ack);
        EXPECT_EQ(ack->requestUri(), farContact);
        EXPECT_EQ(ack->headerValues("Route"), reversed) << "the caller uses the Record-Route in reverse";
        EXPECT_NE(ack->topVia()->branch(), invite->topVia()->branch()) << "the ACK for a 2xx is a new transaction";
        ASSERT_TRUE(waitFor([&] { return answered.count() == 1; }));
        walk(ours, reversed);
    }
    {
        SCOPED_TRACE("the far end refuses our call");
        const int invites = countEdge("INVITE");
        QPointer<Session> ours = dialOut();
        const auto invite = edgeRequest("INVITE", invites);
        ASSERT_TRUE(invite);
        Message busy = invite->makeResponse(486, {}, "far10");
        for (const QByteArray &rr : recorded)
            busy.addHeader("Record-Route", rr);
        busy.addHeader("Contact", QByteArray("<" + farContact + ">"));
        const int acks = countEdge("ACK");
        edge->send(connection, busy);
        const auto ack = edgeRequest("ACK", acks);
        ASSERT_TRUE(ack);
        // Hop by hop: the INVITE's own transaction, branch and route, never the answer's.
        EXPECT_EQ(ack->topVia()->branch(), invite->topVia()->branch());
        // Request-URI, branch and Route all follow the INVITE; only the To tag comes from the
        // answer.
        EXPECT_EQ(ack->requestUri(), invite->requestUri());
        EXPECT_EQ(ack->headerValues("Route"), invite->headerValues("Route"));
        EXPECT_EQ(ack->to()->tag(), "far10");
    }
}

// An INVITE without an offer (a B2BUA, a carrier) gets our offer in the 200 and must bring the
// answer in its ACK; without a usable one the call cannot have media and is ended with BYE.
TEST_F(SessionTest, AnOfferlessInviteGetsOurOfferAndTheAckBringsTheAnswer)
{
    start(true);
    struct Case
    {
        const char *name;
        QByteArray ackBody;
        QByteArray ackType;
        bool answered;
    };
    const Case cases[] = {
        {"answer in the ACK", kAnswer, "application/sdp", true},
        {"ACK without a body", {}, {}, false},
        {"ACK with a body that is not SDP by type", kAnswer, "text/plain", false},
        {"ACK with a broken description", "v=0\r\nnot a line\r\n", "application/sdp", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // An empty body makes rawInvite send no offer.
        const Message invite = rawInvite({});
        edge->send(connection, invite);
        ASSERT_TRUE(waitFor([&] { return !incoming.isEmpty(); }));
        QPointer<Session> ours = incoming.takeFirst();
        // awaitingOffer stays true until our side puts its own offer in the 200, and the remote
        // description is still empty.
        EXPECT_TRUE(ours->awaitingOffer());
        EXPECT_TRUE(ours->remoteSdp().isEmpty());
        QSignalSpy answerInAck(ours.data(), &Session::answerInAck);
        QSignalSpy confirmed(ours.data(), &Session::confirmed);
        QSignalSpy ended(ours.data(), &Session::terminated);
        ASSERT_TRUE(ours->ringing());
        // With no offer received, the description given to accept is our offer rather than an
        // answer.
        ASSERT_TRUE(ours->accept(kOffer));
        EXPECT_FALSE(ours->awaitingOffer());
        const auto ok = responseTo(invite, 200);
        ASSERT_TRUE(ok);
        EXPECT_EQ(ok->body(), kOffer);
        Message ack = rawAck(invite, *ok);
        // Cases without a body send a bare ACK; the others attach the given body and type.
        if (!c.ackBody.isEmpty())
            ack.setBody(c.ackBody, c.ackType);
        // The BYE count is taken before the ACK, so any BYE found is one the ACK caused.
        const int byes = countEdge("BYE");
        edge->send(connection, ack);
        if (c.answered) {
            ASSERT_TRUE(waitFor([&] { return confirmed.count() == 1; }));
            ASSERT_EQ(answerInAck.count(), 1);
            EXPECT_EQ(answerInAck.at(0).at(0).toByteArray(), kAnswer);
            EXPECT_EQ(ours->remoteSdp(), kAnswer);
            EXPECT_EQ(ours->state(), Session::State::Established);
            ASSERT_TRUE(ours->bye());
        } else {
            ASSERT_TRUE(waitFor([&] { return ended.count() == 1; }));
            // An ACK without a usable answer ends the session with Failed and sends a BYE in the
            // same Call-ID. Neither answerInAck nor confirmed fires.
            EXPECT_EQ(ended.at(0).at(0).value<Session::EndReason>(), Session::EndReason::Failed);
            EXPECT_EQ(answerInAck.count(), 0);
            EXPECT_EQ(confirmed.count(), 0);
            const auto bye = edgeRequest("BYE", byes);
            ASSERT_TRUE(bye);
            EXPECT_EQ(bye->callId(), invite.callId());
        }
        EXPECT_TRUE(waitFor([&] { return ours.isNull(); }));
    }
}

// A re-INVITE asked for while our 200 still waits for its ACK (hold pressed the moment a call is
// answered) is neither refused nor sent early: it leaves once the ACK has come.
TEST_F(SessionTest, AReinviteAskedForBeforeTheAckLeavesOnceTheAckComes)
{
    start(true);
    const Message invite = rawInvite(kOffer);
    edge->send(connection, invite);
    ASSERT_TRUE(waitFor([&] { return !incoming.isEmpty(); }));
    QPointer<Session> ours = incoming.takeFirst();
    QSignalSpy reanswered(ours.data(), &Session::reofferAnswered);
    ASSERT_TRUE(ours->accept(kAnswer));
    const auto ok = responseTo(invite, 200);
    ASSERT_TRUE(ok);
    // The re-INVITE is accepted but held while our 200 is still unacknowledged. A second one is
    // refused meanwhile.
    ASSERT_TRUE(ours->reinvite(kHoldOffer));
    EXPECT_FALSE(ours->reinvite(kOffer)) << "a second one while the first waits";

    // Our 200 is resent while unacknowledged; no re-INVITE went before it.
    clock.advance(Session::kT1Ms);
    // After T1 our 200 is resent while the re-INVITE still waits: no INVITE from our side has
    // reached the edge.
    ASSERT_TRUE(responseTo(invite, 200, 1));
    EXPECT_EQ(countEdge("INVITE"), 0);

    edge->send(connection, rawAck(invite, *ok));
    // The ACK releases the held re-INVITE, which carries kHoldOffer. Its 200 with kAnswer is
    // reported as true, with the body as the third argument.
    const auto reinvite = edgeRequest("INVITE");
    ASSERT_TRUE(reinvite);
    EXPECT_EQ(reinvite->body(), kHoldOffer);
    Message reOk = reinvite->makeResponse(200, {}, {});
    reOk.addHeader("Contact", "<sip:simulator@standin.invalid;transport=ws>");
    reOk.setBody(kAnswer, "application/sdp");
    edge->send(connection, reOk);
    ASSERT_TRUE(waitFor([&] { return reanswered.count() == 1; }));
    EXPECT_TRUE(reanswered.at(0).at(0).toBool());
    EXPECT_EQ(reanswered.at(0).at(2).toByteArray(), kAnswer);
    ASSERT_TRUE(ours->bye());
    EXPECT_TRUE(waitFor([&] { return ours.isNull(); }));
}

TEST_F(SessionTest, AReinviteWithoutAnOfferGetsOursAndTheAckBringsTheAnswer)
{
    start(true);
    struct Case
    {
        const char *name;
        QByteArray ackBody;
        bool answered;
    };
    const Case cases[] = {
        {"session refresh answered in the ACK", kHoldOffer, true},
        {"ACK without the answer", {}, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const Message invite = rawInvite(kOffer);
        edge->send(connection, invite);
        ASSERT_TRUE(waitFor([&] { return !incoming.isEmpty(); }));
        QPointer<Session> ours = incoming.takeFirst();
        QSignalSpy confirmed(ours.data(), &Session::confirmed);
        ASSERT_TRUE(ours->accept(kAnswer));
        const auto ok = responseTo(invite, 200);
        ASSERT_TRUE(ok);
        edge->send(connection, rawAck(invite, *ok));
        ASSERT_TRUE(waitFor([&] { return confirmed.count() == 1; }));

        QSignalSpy requested(ours.data(), &Session::offerRequested);
        QSignalSpy reoffer(ours.data(), &Session::remoteReoffer);
        QSignalSpy answerInAck(ours.data(), &Session::answerInAck);
        QSignalSpy ended(ours.data(), &Session::terminated);
        // An empty-bodied INVITE made to look in-dialog: the first call's Call-ID and From, our To
        // tag, CSeq 2, and our Contact as the Request-URI.
        Message reinvite = rawInvite({});
        reinvite.setHeader("Call-ID", invite.callId());
        reinvite.setHeader("From", invite.header("From"));
        reinvite.setHeader("To", ok->header("To"));
        reinvite.setHeader("CSeq", "2 INVITE");
        reinvite.setRequestUri(ok->headerValues("Contact").value(0).mid(1).chopped(1));
        edge->send(connection, reinvite);
        // An offerless re-INVITE asks our owner for an offer through offerRequested; remoteReoffer
        // does not fire.
        ASSERT_TRUE(waitFor([&] { return requested.count() == 1; }));
        EXPECT_EQ(reoffer.count(), 0);
        EXPECT_TRUE(ours->awaitingOffer());
        ASSERT_TRUE(ours->answerReoffer(kOffer));
        // nth 1, because the first INVITE's 200 shares the Call-ID and is the first match.
        const auto reOk = responseTo(reinvite, 200, 1);
        ASSERT_TRUE(reOk);
        EXPECT_EQ(reOk->cseq()->number, 2u);
        EXPECT_EQ(reOk->body(), kOffer);
        Message ack = rawAck(reinvite, *reOk);
        if (!c.ackBody.isEmpty())
            ack.setBody(c.ackBody, "application/sdp");
        const int byes = countEdge("BYE");
        edge->send(connection, ack);
        if (c.answered) {
            ASSERT_TRUE(waitFor([&] { return answerInAck.count() == 1; }));
            EXPECT_EQ(answerInAck.at(0).at(0).toByteArray(), kHoldOffer);
            EXPECT_EQ(ours->state(), Session::State::Established);
            // The re-INVITE's ACK brings the answer through answerInAck but does not emit
            // confirmed again.
            EXPECT_EQ(confirmed.count(), 1) << "a re-INVITE's ACK confirms nothing new";
            ASSERT_TRUE(ours->bye());
        } else {
            ASSERT_TRUE(waitFor([&] { return ended.count() == 1; }));
            // Without the answer in the ACK the session ends with Failed and sends a BYE.
            EXPECT_EQ(ended.at(0).at(0).value<Session::EndReason>(), Session::EndReason::Failed);
            ASSERT_TRUE(edgeRequest("BYE", byes));
        }
        EXPECT_TRUE(waitFor([&] { return ours.isNull(); }));
    }
}

// Carriers send their 18x reliably when the INVITE supports it; each must be acknowledged with
// PRACK in its early dialog or the carrier never goes on to its 200 (and early media stays dark).
TEST_F(SessionTest, ReliableProvisionalsAreAcknowledgedWithPrack)
{
    start(true);
    QPointer<Session> ours = dialOut();
    QSignalSpy progress(ours.data(), &Session::progress);
    const auto invite = edgeRequest("INVITE");
    ASSERT_TRUE(invite);
    // Our INVITE lists 100rel and timer in Supported, which is what lets the far end send reliable
    // provisionals.
    EXPECT_EQ(invite->headerValues("Supported"), (QList<QByteArray>{"100rel", "timer"}));
    const QList<QByteArray> recorded = {"<sip:carrier.velmora.test;lr>"};
    const QByteArray farContact = "sip:gw@carrier.velmora.test;transport=ws";

    struct Case
    {
        const char *name;
        int code;
        QByteArray require;
        QByteArray rseq;
        bool body;
        bool prack; // a PRACK with this RSeq goes out
        bool reported;
    };
    // Reliable responses must raise RSeq by one. 7 is acknowledged, 7 again is a retransmission, 9
    // skips 8 and is dropped, and 8 is the next and is acknowledged. A reliable response without
    // RSeq is reported but gets no PRACK.
    const Case cases[] = {
        {"unreliable ringing", 180, {}, {}, false, false, true},
        {"reliable early media", 183, "100rel", "7", true, true, true},
        {"the same one again", 183, "100rel", "7", true, false, false},
        {"one that skips a number", 183, "100rel", "9", false, false, false},
        {"the next one", 180, "100rel", "8", false, true, true},
        {"reliable without RSeq", 180, "100rel", {}, false, false, true},
    };
    int reported = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Message r = invite->makeResponse(c.code, {}, "carrier1");
        r.addHeader("Record-Route", recorded.front());
        r.addHeader("Contact", QByteArray("<" + farContact + ">"));
        if (!c.require.isEmpty())
            r.addHeader("Require", c.require);
        if (!c.rseq.isEmpty())
            r.addHeader("RSeq", c.rseq);
        if (c.body)
            r.setBody(kAnswer, "application/sdp");
        // The PRACK count is taken before each step, so the PRACK is looked for only among the new
        // ones.
        const int pracks = countEdge("PRACK");
        edge->send(connection, r);
        if (c.reported)
            ++reported;
        // roundTrip makes sure our side has dealt with the response before the counts are checked,
        // so a missing PRACK or progress signal is really missing.
        ASSERT_TRUE(roundTrip());
        EXPECT_EQ(progress.count(), reported);
        if (c.prack) {
            const auto prack = edgeRequest("PRACK", pracks);
            ASSERT_TRUE(prack);
            // RAck is the RSeq, the INVITE's CSeq number and its method; with CSeq 1 the first
            // would read "7 1 INVITE".
            EXPECT_EQ(prack->header("RAck"),
                      QByteArray(c.rseq + ' ' + QByteArray::number(invite->cseq()->number) + " INVITE"));
            // The PRACK goes in the early dialog: to the far Contact, through the recorded route,
            // with the far To tag and a CSeq above the INVITE's.
            EXPECT_EQ(prack->requestUri(), farContact);
            EXPECT_EQ(prack->headerValues("Route"), recorded);
            EXPECT_EQ(prack->to()->tag(), "carrier1");
            EXPECT_GT(prack->cseq()->number, invite->cseq()->number);
            edge->send(connection, prack->makeResponse(200, {}, {}));
        } else {
            EXPECT_EQ(countEdge("PRACK"), pracks);
        }
    }
    // Index 1 is the reliable 183, the second response reported.
    EXPECT_EQ(progress.at(1).at(2).toByteArray(), kAnswer) << "early media from the reliable 183";

    // The 200 confirms the dialog; the ACK's CSeq is the INVITE's, the PRACKs' numbers are kept.
    Message ok = invite->makeResponse(200, {}, "carrier1");
    ok.addHeader("Record-Route", recorded.front());
    ok.addHeader("Contact", QByteArray("<" + farContact + ">"));
    ok.setBody(kAnswer, "application/sdp");
    edge->send(connection, ok);
    const auto ack = edgeRequest("ACK");
    ASSERT_TRUE(ack);
    // The ACK for the 200 keeps the INVITE's CSeq number even though PRACKs used higher ones.
    EXPECT_EQ(ack->cseq()->number, invite->cseq()->number);
    ASSERT_TRUE(waitFor([&] { return ours->state() == Session::State::Established; }));
    ASSERT_TRUE(ours->bye());
    const auto bye = edgeRequest("BYE");
    ASSERT_TRUE(bye);
    const auto lastPrack = edgeRequest("PRACK", countEdge("PRACK") - 1);
    ASSERT_TRUE(lastPrack);
    // The BYE's CSeq is above every PRACK's, so the dialog's count kept rising through the PRACKs.
    EXPECT_GT(bye->cseq()->number, lastPrack->cseq()->number);
}

TEST_F(SessionTest, WhenCalledWeSayWhatWeSupportAndRefuseWhatWeDoNot)
{
    start(true);
    struct Case
    {
        const char *name;
        QList<QByteArray> require;
        int code;
        QByteArray unsupported;
    };
    // outbound and timer are supported when called, 100rel is not. Unsupported lists every
    // required tag we lack, gathered across Require headers in order.
    const Case cases[] = {
        {"nothing required", {}, 180, {}},
        {"what we support", {"outbound"}, 180, {}},
        {"session timers", {"timer"}, 180, {}},
        {"reliable provisionals", {"100rel"}, 420, "100rel"},
        {"two we lack, over two fields", {"foo, 100rel", "precondition"}, 420, "foo, 100rel, precondition"},
        {"one we support and one we lack", {"outbound, foo"}, 420, "foo"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Message invite = rawInvite(kOffer);
        for (const QByteArray &r : c.require)
            invite.addHeader("Require", r);
        edge->send(connection, invite);
        if (c.code == 420) {
            const auto refused = responseTo(invite, 420);
            ASSERT_TRUE(refused);
            EXPECT_EQ(refused->header("Unsupported"), c.unsupported);
            // A 420 still says what we do support.
            EXPECT_EQ(refused->header("Supported"), "outbound, timer");
            continue;
        }
        ASSERT_TRUE(waitFor([&] { return !incoming.isEmpty(); }));
        QPointer<Session> ours = incoming.takeFirst();
        ASSERT_TRUE(ours->ringing());
        const auto ringing = responseTo(invite, 180);
        ASSERT_TRUE(ringing);
        EXPECT_EQ(ringing->header("Supported"), "outbound, timer");
        // Our 180 never carries Require, so it is never sent reliably.
        EXPECT_FALSE(ringing->hasHeader("Require")) << "our ringing is never sent reliably";
        ASSERT_TRUE(ours->reject(486));
    }
    EXPECT_TRUE(incoming.isEmpty());
}

// Session timers when called (RFC 4028): an interval below our minimum gets 422 with our Min-SE;
// otherwise our 200 names the interval and the refresher. The caller's refreshes (UPDATE without a
// body, or a re-INVITE) keep the call up; without one we end it with BYE at the interval less a
// third. An UPDATE with an offer is refused: offers come in re-INVITEs.
TEST_F(SessionTest, WhenCalledTheCallersSessionTimerIsKeptAndItsSilenceEndsTheCall)
{
    start(true);
    {
        Message tooShort = rawInvite(kOffer);
        // 30 s is below our minimum of 90, so the INVITE gets 422 with Min-SE 90. A value that
        // does not parse gets 400, and neither INVITE offers a session.
        tooShort.addHeader("Session-Expires", "30");
        edge->send(connection, tooShort);
        const auto refused = responseTo(tooShort, 422);
        ASSERT_TRUE(refused);
        EXPECT_EQ(refused->header("Min-SE"), "90");
        Message unreadable = rawInvite(kOffer);
        unreadable.addHeader("Session-Expires", "soon");
        edge->send(connection, unreadable);
        ASSERT_TRUE(responseTo(unreadable, 400));
        EXPECT_TRUE(incoming.isEmpty());
    }

    struct Case
    {
        const char *name;
        QByteArray sessionExpires;
        QByteArray supported;
        QByteArray answered; // our 200's Session-Expires
        bool require;        // our 200 requires the caller to refresh
    };
    // When the caller supports timer, our 200 names uac as refresher and requires timer. Without
    // it we keep the refresh ourselves as uas and do not require it.
    const Case cases[] = {
        {"the caller refreshes", "120;refresher=uac", "timer", "120;refresher=uac", true},
        {"no refresher named", "120", "timer", "120;refresher=uac", true},
        {"a caller without the extension", "120", {}, "120;refresher=uas", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Clearing per case keeps the UPDATE and BYE counts to this case alone.
        edgeRequests.clear();
        Message invite = rawInvite(kOffer);
        invite.addHeader("Session-Expires", c.sessionExpires);
        if (!c.supported.isEmpty())
            invite.addHeader("Supported", c.supported);
        // Allowing UPDATE lets our side refresh by UPDATE when it is the refresher.
        invite.addHeader("Allow", "INVITE, ACK, BYE, CANCEL, UPDATE");
        edge->send(connection, invite);
        ASSERT_TRUE(waitFor([&] { return !incoming.isEmpty(); }));
        QPointer<Session> ours = incoming.takeFirst();
        ASSERT_TRUE(ours->accept(kAnswer));
        const auto ok = responseTo(invite, 200);
        ASSERT_TRUE(ok);
        EXPECT_EQ(ok->header("Session-Expires"), c.answered);
        EXPECT_EQ(ok->headerValues("Require").contains("timer"), c.require);
        EXPECT_TRUE(ok->header("Allow").contains("UPDATE"));
        edge->send(connection, rawAck(invite, *ok));
        ASSERT_TRUE(roundTrip());

        // The end time comes from SessionTimer::expiryMs(120), so the test follows whatever the
        // timer computes.
        const qint64 expiry = SessionTimer::expiryMs(120);
        if (!c.require) {
            // We refresh, by UPDATE since the caller allows it, at half the interval.
            clock.advance(60'000);
            const auto update = edgeRequest("UPDATE");
            ASSERT_TRUE(update);
            EXPECT_TRUE(update->body().isEmpty());
            EXPECT_EQ(update->header("Session-Expires"), "120;refresher=uac");
            Message answer = update->makeResponse(200, {}, {});
            answer.addHeader("Session-Expires", "120;refresher=uac");
            edge->send(connection, answer);
            ASSERT_TRUE(roundTrip());
            EXPECT_FALSE(ours->isEnded());
            ours->bye();
            ASSERT_TRUE(edgeRequest("BYE"));
            continue;
        }
        // The caller refreshes once by UPDATE, once by re-INVITE; each restarts the interval.
        clock.advance(expiry - 1'000);
        Message update = rawInDialog(invite, *ok, "UPDATE", 2);
        update.addHeader("Session-Expires", "120;refresher=uac");
        edge->send(connection, update);
        const auto updated = responseTo(update, 200);
        ASSERT_TRUE(updated);
        EXPECT_EQ(updated->header("Session-Expires"), "120;refresher=uac");
        // An UPDATE with an offer, CSeq 3, is refused with 488.
        Message offerInUpdate = rawInDialog(invite, *ok, "UPDATE", 3);
        offerInUpdate.setBody(kOffer, "application/sdp");
        edge->send(connection, offerInUpdate);
        ASSERT_TRUE(responseTo(offerInUpdate, 488));

        // Another expiry less 1 s brings the total past one full expiry since the call began. No
        // BYE shows the UPDATE restarted the timer.
        clock.advance(expiry - 1'000);
        EXPECT_EQ(countEdge("BYE"), 0);
        Message refresh = rawInDialog(invite, *ok, "INVITE", 4);
        refresh.addHeader("Session-Expires", "120;refresher=uac");
        refresh.setBody(kOffer, "application/sdp");
        QSignalSpy reoffer(ours.data(), &Session::remoteReoffer);
        edge->send(connection, refresh);
        // wait runs the event loop for up to 5 s of real time; the virtual clock does not move
        // meanwhile.
        ASSERT_TRUE(reoffer.wait(5000));
        ASSERT_TRUE(ours->answerReoffer(kAnswer));
        const auto refreshed = responseTo(refresh, 200);
        ASSERT_TRUE(refreshed);
        EXPECT_EQ(refreshed->header("Session-Expires"), "120;refresher=uac");
        edge->send(connection, rawAck(refresh, *refreshed));
        ASSERT_TRUE(roundTrip());

        // Then silence: BYE at the interval less a third, not before.
        QSignalSpy ended(ours.data(), &Session::terminated);
        // Counted from the re-INVITE refresh, expiry less 1 ms brings nothing. The last
        // millisecond sends BYE and ends the session with 408 as the second argument.
        clock.advance(expiry - 1);
        EXPECT_EQ(countEdge("BYE"), 0);
        clock.advance(1);
        ASSERT_TRUE(edgeRequest("BYE"));
        ASSERT_EQ(ended.count(), 1);
        EXPECT_EQ(ended.at(0).at(1).toInt(), 408);
    }
}

// Session timers when we call: the far end's 200 makes us the refresher; we refresh by UPDATE
// when it allows one and by re-INVITE with our description otherwise, and a refresh answered 481
// ends the call with BYE. A 422 to our INVITE sends it once more with the far end's minimum.
TEST_F(SessionTest, WhenWeCallWeRefreshAsTheFarEndAsksAndAFailedRefreshEndsTheCall)
{
    start(true);
    struct Case
    {
        const char *name;
        QByteArray allow;
        QByteArray refreshMethod;
    };
    const Case cases[] = {
        {"the far end takes UPDATE", "INVITE, ACK, BYE, UPDATE", "UPDATE"},
        {"the far end takes no UPDATE", "INVITE, ACK, BYE", "INVITE"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        edgeRequests.clear();
        QPointer<Session> ours = dialOut();
        const auto invite = edgeRequest("INVITE");
        ASSERT_TRUE(invite);
        EXPECT_TRUE(invite->headerValues("Supported").contains("timer"));
        Message ok = invite->makeResponse(200, {}, "far1");
        ok.addHeader("Contact", "<sip:gw@carrier.velmora.test;transport=ws>");
        ok.addHeader("Allow", c.allow);
        // The far end's 200 names uac, which is us, as the refresher and requires timer.
        ok.addHeader("Session-Expires", "100;refresher=uac");
        ok.addHeader("Require", "timer");
        ok.setBody(kAnswer, "application/sdp");
        edge->send(connection, ok);
        ASSERT_TRUE(edgeRequest("ACK"));
        ASSERT_TRUE(waitFor([&] { return ours->state() == Session::State::Established; }));

        // The refresh is due at half of 100 s, 50,000 ms. In the INVITE case the first INVITE is
        // already counted, so one INVITE before it and the refresh as nth 1.
        clock.advance(50'000 - 1);
        EXPECT_EQ(countEdge(c.refreshMethod), c.refreshMethod == "INVITE" ? 1 : 0);
        clock.advance(1);
        const auto refresh = edgeRequest(c.refreshMethod, c.refreshMethod == "INVITE" ? 1 : 0);
        ASSERT_TRUE(refresh);
        EXPECT_EQ(refresh->header("Session-Expires"), "100;refresher=uac");
        // An UPDATE refresh has no body; a re-INVITE refresh carries our description and needs its
        // 200 acknowledged.
        EXPECT_EQ(refresh->body().isEmpty(), c.refreshMethod == "UPDATE");
        Message answer = refresh->makeResponse(200, {}, {});
        answer.addHeader("Session-Expires", "100;refresher=uac");
        if (c.refreshMethod == "INVITE")
            answer.setBody(kAnswer, "application/sdp");
        edge->send(connection, answer);
        if (c.refreshMethod == "INVITE") {
            ASSERT_TRUE(edgeRequest("ACK", 1));
        }
        ASSERT_TRUE(roundTrip());

        // The next refresh is answered 481: the dialog is gone at the far end.
        QSignalSpy ended(ours.data(), &Session::terminated);
        const int sent = countEdge(c.refreshMethod);
        // Each poll advances the clock by 1 s until the next refresh appears, so the test need not
        // compute its time.
        ASSERT_TRUE(waitFor([&] {
            clock.advance(1'000);
            return countEdge(c.refreshMethod) > sent;
        }));
        const auto second = edgeRequest(c.refreshMethod, sent);
        ASSERT_TRUE(second);
        // A 481 says the dialog is gone. Our side ends the call with BYE, and terminated carries
        // 481 as its second argument.
        edge->send(connection, second->makeResponse(481, {}, {}));
        ASSERT_TRUE(edgeRequest("BYE"));
        // wait only runs when terminated has not already been emitted.
        ASSERT_TRUE(ended.count() == 1 || ended.wait(5000));
        EXPECT_EQ(ended.at(0).at(1).toInt(), 481);
    }

    edgeRequests.clear();
    QPointer<Session> ours = dialOut();
    const auto first = edgeRequest("INVITE");
    ASSERT_TRUE(first);
    // A 422 with Min-SE 120 makes our side send the INVITE once more, with Session-Expires and
    // Min-SE both 120, the same Call-ID and a higher CSeq. The call is not ended.
    Message tooSmall = first->makeResponse(422, {}, "far2");
    tooSmall.addHeader("Min-SE", "120");
    edge->send(connection, tooSmall);
    const auto again = edgeRequest("INVITE", 1);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->header("Session-Expires"), "120");
    EXPECT_EQ(again->header("Min-SE"), "120");
    EXPECT_EQ(again->callId(), first->callId());
    EXPECT_GT(again->cseq()->number, first->cseq()->number);
    EXPECT_FALSE(ours->isEnded());
    Message refusedAgain = again->makeResponse(422, {}, "far2");
    refusedAgain.addHeader("Min-SE", "240");
    edge->send(connection, refusedAgain);
    // A second 422 ends the call instead of a further retry, so exactly two INVITEs go out.
    ASSERT_TRUE(waitFor([&] { return !ours || ours->isEnded(); })) << "one retry only";
    EXPECT_EQ(countEdge("INVITE"), 2);
}
