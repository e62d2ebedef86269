/*
 * Presents one WebSocket connection of a WsEdge as a SessionEndpoint. Outgoing requests get a
 * fresh Via and pass through a TransactionLayer, which writes each message back through send onto
 * that connection. Responses come from the edge's responseReceived signal, filtered by connection
 * id; any that no transaction claims go to deliverStray. Incoming requests must pass admit before
 * the caller answers them with respond. A disconnect of this connection fails all open client
 * transactions with a transport error.
 */
#include "edge_endpoint.h"

#include "digest.h"
#include "transaction.h"

namespace vl::sip {

EdgeEndpoint::EdgeEndpoint(WsEdge *edge, WsEdge::ConnectionId connection, NameAddr localAddress, base::Clock &clock,
                           QObject *parent)
    : QObject(parent)
    , m_edge(edge)
    , m_connection(connection)
    , m_local(std::move(localAddress))
    , m_clock(clock)
{
    m_contact.uri = m_local.uri;
    m_contact.uri.params.set("transport", "ws");
    m_transactions = new TransactionLayer(
        m_clock, [this](const Message &m) { return send(m); }, this);
    connect(edge, &WsEdge::responseReceived, this, [this](WsEdge::ConnectionId id, const Message &response) {
        if (id != m_connection)
            return;
        if (!m_transactions->handleResponse(response))
            deliverStray(response);
    });
    connect(edge, &WsEdge::clientDisconnected, this, [this](WsEdge::ConnectionId id) {
        if (id == m_connection)
            m_transactions->failAll(RequestError::Transport);
    });
}

EdgeEndpoint::~EdgeEndpoint() = default;

bool EdgeEndpoint::send(const Message &message)
{
    // False once the edge object is destroyed (the QPointer reads null) or when the edge cannot
    // write to the connection.
    return m_edge && m_edge->send(m_connection, message);
}

bool EdgeEndpoint::admit(const Message &request)
{
    if (m_transactions->isRetransmission(request))
        return false;
    // Opening the server transaction here is what lets respond match the request later and lets
    // isRetransmission recognise its repeats.
    m_transactions->beginServer(request);
    return true;
}

Message EdgeEndpoint::createRequest(const QByteArray &method, const Uri &target, const NameAddr &to) const
{
    // Each call draws a new From tag and Call-ID and starts CSeq at 1; no Via is set here, because
    // sendRequest and sendAck add it.
    Message m = Message::request(method, target.toString());
    NameAddr from = m_local;
    from.params.set("tag", randomHex(6));
    m.addHeader("Max-Forwards", "70");
    m.addHeader("From", from.toString());
    m.addHeader("To", to.toString());
    m.addHeader("Call-ID", randomHex(12));
    m.addHeader("CSeq", CSeq{1, method}.toString());
    m.addHeader("User-Agent", userAgentHeader());
    return m;
}

Message EdgeEndpoint::withVia(Message message) const
{
    Via via;
    via.transport = "WS";
    via.host = "standin.invalid";
    via.params.set("branch", newBranch());
    // Any Via already present is dropped and one with a new branch takes its place, so every
    // message passed in, ACK included, leaves as a new transaction.
    message.removeHeader("Via");
    message.prependHeader("Via", via.toString());
    return message;
}

ClientCallbacks EdgeEndpoint::guarded(ClientCallbacks callbacks, QObject *context) const
{
    QPointer<QObject> guard(context);
    // With no context the callbacks always run; with one, they stop once that object is destroyed.
    // An empty callback is skipped either way.
    const bool hasContext = context != nullptr;
    const auto live = [guard, hasContext] { return !hasContext || guard; };
    ClientCallbacks cb;
    cb.onProvisional = [live, fn = callbacks.onProvisional](const Message &r) {
        if (live() && fn)
            fn(r);
    };
    cb.onFinal = [live, fn = callbacks.onFinal](const Message &r) {
        if (live() && fn)
            fn(r);
    };
    cb.onError = [live, fn = callbacks.onError](RequestError e) {
        if (live() && fn)
            fn(e);
    };
    return cb;
}

EdgeEndpoint::RequestId EdgeEndpoint::sendRequest(const Message &request, ClientCallbacks callbacks, QObject *context)
{
    // The id is drawn even when the transaction layer returns 0; such an id gets no m_txns entry,
    // so sendCancel refuses it.
    const RequestId id = m_next++;
    const quint64 txn = m_transactions->sendRequest(withVia(request), guarded(std::move(callbacks), context));
    if (txn)
        m_txns[id] = txn;
    // Above 256 entries, every mapping whose transaction is no longer pending is dropped; a later
    // sendCancel for a dropped id returns false.
    if (m_txns.size() > 256) {
        for (auto it = m_txns.begin(); it != m_txns.end();)
            it = m_transactions->isPending(it->second) ? std::next(it) : m_txns.erase(it);
    }
    return id;
}

bool EdgeEndpoint::sendCancel(RequestId invite, ClientCallbacks callbacks, QObject *context)
{
    auto it = m_txns.find(invite);
    if (it == m_txns.end())
        return false;
    const Message *sent = m_transactions->sentRequest(it->second);
    // Only a still-mapped INVITE can be cancelled, and the CANCEL is built from the request
    // exactly as it was sent.
    if (!sent || sent->method() != "INVITE")
        return false;
    return m_transactions->sendRequest(cancelFor(*sent), guarded(std::move(callbacks), context)) != 0;
}

bool EdgeEndpoint::sendAck(const Message &ack)
{
    return send(withVia(ack));
}

bool EdgeEndpoint::respond(const Message &request, const Message &response)
{
    return m_transactions->respond(request, response);
}

} // namespace vl::sip
