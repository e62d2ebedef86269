// Plays the far end of a whole conversation with one session manager: the input is a row of
// steps, each a control byte and a SIP frame, split at lines "%%". A step feeds its frame as a
// request (as written, or moved into the live session's dialog), as the answer to the newest
// request we sent, or as a stray answer; or it acts on our side (hang up, re-offer, answer the
// far end's offer, a digit) or moves the clock. State carries over from step to step, so the
// fuzzer reaches retransmission timers, crossing re-INVITEs and late answers to ended dialogs.
// Nothing may crash, and everything we send must be readable SIP.
#include "parser.h"
#include "session_manager.h"

#include "clock.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QPointer>

#include <cstdint>
#include <cstdlib>

using namespace vl::sip;

namespace {

void check(bool condition)
{
    if (!condition)
        std::abort();
}

const QByteArray kSdp = "v=0\r\no=- 2 1 IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\nm=audio 9 RTP/AVP 0\r\n";

// Keeps what would go on the wire and the callbacks of the requests we sent; the fuzz input
// plays the far end.
class MemoryEndpoint : public SessionEndpoint
{
public:
    vl::base::ManualClock manualClock;
    struct Sent
    {
        Message request;
        ClientCallbacks callbacks;
        QPointer<QObject> context;
        bool hasContext = false;
    };
    QList<Sent> pending;
    int sentCount = 0;

    vl::base::Clock &clock() const override { return const_cast<vl::base::ManualClock &>(manualClock); }
    Message createRequest(const QByteArray &method, const Uri &target, const NameAddr &to) const override
    {
        Message m = Message::request(method, target.toString());
        m.addHeader("Via", QByteArray("SIP/2.0/WS me.invalid;branch=z9hG4bKfz" + QByteArray::number(sentCount)));
        m.addHeader("From", "<sip:1001@velmora.test>;tag=fz");
        m.addHeader("To", to.toString());
        m.addHeader("Call-ID", "fuzz-out");
        m.addHeader("CSeq", QByteArray("1 " + method));
        return m;
    }
    // The user agent puts its own Via on every request as it leaves.
    static QByteArray onTheWire(Message request)
    {
        request.removeHeader("Via");
        request.prependHeader("Via", "SIP/2.0/WS me.invalid;branch=z9hG4bKwire");
        return request.serialize();
    }
    RequestId sendRequest(const Message &request, ClientCallbacks callbacks, QObject *context) override
    {
        check(parseMessage(onTheWire(request)).ok);
        ++sentCount;
        if (pending.size() > 16)
            pending.removeFirst();
        pending.append({request, std::move(callbacks), context, context != nullptr});
        return RequestId(sentCount);
    }
    bool sendCancel(RequestId, ClientCallbacks callbacks, QObject *context) override
    {
        Message cancel = Message::request("CANCEL", "sip:x@far.invalid");
        pending.append({cancel, std::move(callbacks), context, context != nullptr});
        return true;
    }
    bool sendAck(const Message &ack) override
    {
        check(parseMessage(onTheWire(ack)).ok);
        ++sentCount;
        return true;
    }
    bool respond(const Message &, const Message &response) override
    {
        check(parseMessage(response.serialize()).ok);
        ++sentCount;
        return true;
    }
    NameAddr localContact() const override { return *NameAddr::parse("<sip:x@me.invalid;transport=ws>"); }
    QByteArray userAgentHeader() const override { return "fuzz"; }

    // The frame as the answer to the newest request still waiting: its callbacks run as a client
    // transaction would run them.
    void answerNewest(Message response)
    {
        if (pending.isEmpty())
            return;
        Sent sent = pending.takeLast();
        if (sent.hasContext && !sent.context)
            return;
        // The answer names the request it answers, as the transaction layer makes sure.
        response.setHeader("Call-ID", sent.request.callId());
        if (auto cseq = sent.request.cseq())
            response.setHeader("CSeq", cseq->toString());
        if (response.statusCode() < 200) {
            if (sent.callbacks.onProvisional)
                sent.callbacks.onProvisional(response);
            pending.append(std::move(sent));
        } else if (sent.callbacks.onFinal) {
            sent.callbacks.onFinal(response);
        }
    }
    void failNewest()
    {
        if (pending.isEmpty())
            return;
        Sent sent = pending.takeLast();
        if ((!sent.hasContext || sent.context) && sent.callbacks.onError)
            sent.callbacks.onError(RequestError::Timeout);
    }
    void stray(const Message &response) { deliverStray(response); }
};

// The frame moved into the session's dialog: its Call-ID and tags, a CSeq past the last.
Message intoDialog(Message m, const Session &session, quint32 cseq)
{
    const auto &dialog = session.dialog();
    if (!dialog)
        return m;
    m.setHeader("Call-ID", dialog->callId);
    if (auto to = m.to()) {
        to->params.set("tag", dialog->localTag);
        m.setHeader("To", to->toString());
    }
    if (auto from = m.from()) {
        from->params.set("tag", dialog->remoteTag);
        m.setHeader("From", from->toString());
    }
    m.setHeader("CSeq", QByteArray(QByteArray::number(cseq) + ' ' + m.method()));
    return m;
}

QList<QByteArray> steps(const QByteArray &input)
{
    QList<QByteArray> out;
    qsizetype from = 0;
    while (from <= input.size() && out.size() < 64) {
        qsizetype at = input.indexOf("\n%%\n", from);
        if (at < 0)
            at = input.size();
        out.append(input.mid(from, at - from));
        from = at + 4;
    }
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static int argc = 1;
    static char name[] = "sip_dialog_sequence_fuzz";
    static char *argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);

    const QList<QByteArray> parts = steps(QByteArray(reinterpret_cast<const char *>(data), qsizetype(size)));
    MemoryEndpoint endpoint;
    {
        SessionManager manager(&endpoint);
        QPointer<Session> session;
        QObject::connect(&manager, &SessionManager::incomingSession, &manager, [&](Session *s) { session = s; });
        quint32 cseq = 100;
        for (const QByteArray &part : parts) {
            if (part.isEmpty())
                continue;
            const quint8 control = quint8(part.at(0));
            const QByteArray frame = part.mid(1);
            const ParseResult parsed = parseMessage(frame);
            // ASCII digits name the steps in the seeds: "0" is step 0 and so on.
            switch ((control + 2) % 10) {
            case 0: // the frame as written
                if (parsed.ok && parsed.message.isRequest())
                    manager.handleRequest(parsed.message);
                else if (parsed.ok)
                    endpoint.stray(parsed.message);
                break;
            case 1: // the frame inside the live dialog
                if (parsed.ok && parsed.message.isRequest() && session)
                    manager.handleRequest(intoDialog(parsed.message, *session, ++cseq));
                break;
            case 2: // the answer to our newest request
                if (parsed.ok && !parsed.message.isRequest())
                    endpoint.answerNewest(parsed.message);
                break;
            case 3: endpoint.failNewest(); break;
            case 4: // our own call, when none is up
                if (!session) {
                    OutgoingInvite invite;
                    invite.target = *Uri::parse("sip:911@velmora.test");
                    invite.offerSdp = kSdp;
                    session = manager.invite(invite);
                }
                break;
            case 5:
                if (session)
                    session->hangup();
                break;
            case 6:
                if (session)
                    session->reinvite(kSdp);
                break;
            case 7: // our side answers whatever waits for an answer
                if (session) {
                    session->ringing(control & 0x10 ? kSdp : QByteArray());
                    session->accept(kSdp);
                    session->answerReoffer(kSdp);
                }
                break;
            case 8:
                if (session) {
                    session->sendDtmf(QLatin1Char('5'));
                    session->rejectReoffer();
                }
                break;
            case 9: // time passes: up to about a minute, in half-second steps
                endpoint.manualClock.advance(qint64(control / 10) * 500);
                break;
            }
            QCoreApplication::sendPostedEvents();
            if (control & 0x80)
                manager.connectionLost();
        }
        endpoint.manualClock.advance(64 * 500);
        QCoreApplication::sendPostedEvents();
    }
    QCoreApplication::sendPostedEvents();
    return 0;
}
