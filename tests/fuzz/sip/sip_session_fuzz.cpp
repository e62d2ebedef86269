// Feeds arbitrary frames to the INVITE side as the far end's requests: a new INVITE (its SDP
// checked, a session made and answered), then the same frame again inside that session's dialog
// (re-INVITE, INFO, BYE, ACK, CANCEL …). Nothing may crash, and every session that is made must
// be answered.
#include "parser.h"
#include "session_manager.h"

#include "clock.h"

#include <QtCore/QCoreApplication>

#include <cstdint>
#include <cstdlib>

using namespace vl::sip;

namespace {

void check(bool condition)
{
    if (!condition)
        std::abort();
}

// Keeps what would go on the wire; the fuzz input plays the far end.
class MemoryEndpoint : public SessionEndpoint
{
public:
    vl::base::ManualClock manualClock;
    QList<Message> sent;

    vl::base::Clock &clock() const override { return const_cast<vl::base::ManualClock &>(manualClock); }
    Message createRequest(const QByteArray &method, const Uri &target, const NameAddr &to) const override
    {
        Message m = Message::request(method, target.toString());
        m.addHeader("From", "<sip:1001@velmora.test>;tag=fz");
        m.addHeader("To", to.toString());
        m.addHeader("Call-ID", "fuzz");
        m.addHeader("CSeq", QByteArray("1 " + method));
        return m;
    }
    RequestId sendRequest(const Message &request, ClientCallbacks, QObject *) override
    {
        sent.append(request);
        return ++next;
    }
    bool sendCancel(RequestId, ClientCallbacks, QObject *) override { return true; }
    bool sendAck(const Message &ack) override
    {
        sent.append(ack);
        return true;
    }
    bool respond(const Message &, const Message &response) override
    {
        // Whatever we answer must itself be readable SIP.
        check(parseMessage(response.serialize()).ok);
        sent.append(response);
        return true;
    }
    NameAddr localContact() const override { return *NameAddr::parse("<sip:x@me.invalid;transport=ws>"); }
    QByteArray userAgentHeader() const override { return "fuzz"; }

private:
    RequestId next = 0;
};

const QByteArray kAnswer = "v=0\r\no=- 2 1 IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\nm=audio 9 RTP/AVP 0\r\n";

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static int argc = 1;
    static char name[] = "sip_session_fuzz";
    static char *argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);

    const QByteArray frame(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    sdpProblem(frame);
    const ParseResult parsed = parseMessage(frame);
    if (!parsed.ok || !parsed.message.isRequest())
        return 0;
    sdpProblem(parsed.message.body());

    MemoryEndpoint endpoint;
    {
        SessionManager manager(&endpoint);
        QPointer<Session> session;
        QObject::connect(&manager, &SessionManager::incomingSession, &manager, [&](Session *s) { session = s; });
        manager.handleRequest(parsed.message);
        if (session) {
            check(!sdpProblem(session->remoteSdp()).size());
            session->ringing();
            session->accept(kAnswer);
            // The same frame inside the dialog we just made.
            Message inDialog = parsed.message;
            if (auto to = inDialog.to()) {
                to->params.set("tag", session->dialog()->localTag);
                inDialog.setHeader("To", to->toString());
            }
            inDialog.setHeader("CSeq", QByteArray("2 " + inDialog.method()));
            manager.handleRequest(inDialog);
            if (session && !session->isEnded()) {
                session->answerReoffer(kAnswer);
                session->sendDtmf(QLatin1Char('5'));
                endpoint.manualClock.advance(Session::kAckWaitMs);
            }
        }
        QCoreApplication::sendPostedEvents();
    }
    QCoreApplication::sendPostedEvents();
    return 0;
}
