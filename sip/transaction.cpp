/*
 * Runs client transactions keyed by a local id and server transactions keyed by branch, host and
 * method, sending everything through the Sender callback. A client transaction stays in m_clients
 * from sendRequest until its final response, its timer, discard() or failAll(). finish() removes
 * it before reporting, so callbacks may start or discard transactions. Server entries only filter
 * retransmissions: beginServer() opens one and respond() with a final status closes it.
 */
#include "transaction.h"

#include "digest.h"
#include "sip_log.h"

#include <QtCore/QMetaObject>

namespace vl::sip {

QByteArray newBranch()
{
    // The fixed prefix marks the branch as RFC 3261 style, so the far end can match on the branch
    // alone.
    return "z9hG4bK" + randomHex(10);
}

TransactionLayer::TransactionLayer(base::Clock &clock, Sender sender, QObject *parent)
    : QObject(parent)
    , m_clock(clock)
    , m_sender(std::move(sender))
{
}

TransactionLayer::~TransactionLayer()
{
    for (auto &[id, c] : m_clients)
        if (c.timer)
            m_clock.cancel(c.timer);
}

TransactionLayer::Id TransactionLayer::sendRequest(const Message &request, ClientCallbacks callbacks)
{
    const auto via = request.topVia();
    // A request with no top Via or no branch could never have its responses matched, so it is
    // refused the same way as a send failure.
    if (!via || via->branch().isEmpty() || !m_sender(request)) {
        // Reported on the next turn of the event loop so callers see one order of events.
        QMetaObject::invokeMethod(
            this,
            [cb = std::move(callbacks)] {
                if (cb.onError)
                    cb.onError(RequestError::Transport);
            },
            Qt::QueuedConnection);
        return 0;
    }
    const Id id = m_nextId++;
    Client c;
    c.request = request;
    c.branch = via->branch();
    c.method = request.method();
    c.callbacks = std::move(callbacks);
    // Both are 64·T1, which is 32000 ms.
    const qint64 timeout = c.method == "INVITE" ? kTimerBMs : kTimerFMs;
    c.timer = m_clock.after(timeout, this, [this, id] {
        auto it = m_clients.find(id);
        if (it == m_clients.end())
            return;
        // Zeroed so a later finish() or discard() does not cancel a timer that has already fired.
        // A proceeding INVITE then waits with no timer until a final answer, discard() or
        // failAll().
        it->second.timer = 0;
        // An INVITE that got a provisional answer waits for the far end (Proceeding has no timer
        // on a reliable transport); its owner cancels it.
        if (it->second.method == "INVITE" && it->second.proceeding)
            return;
        qCInfo(lcSip) << it->second.method << "timed out";
        finish(id, [](ClientCallbacks &cb) {
            if (cb.onError)
                cb.onError(RequestError::Timeout);
        });
    });
    m_clients.emplace(id, std::move(c));
    return id;
}

void TransactionLayer::discard(Id id)
{
    auto it = m_clients.find(id);
    if (it == m_clients.end())
        return;
    if (it->second.timer)
        m_clock.cancel(it->second.timer);
    m_clients.erase(it);
}

const Message *TransactionLayer::sentRequest(Id id) const
{
    auto it = m_clients.find(id);
    return it == m_clients.end() ? nullptr : &it->second.request;
}

void TransactionLayer::failAll(RequestError error)
{
    // Ids are collected first because finish() erases entries and callbacks may add new ones while
    // the map is walked.
    std::vector<Id> ids;
    for (const auto &[id, c] : m_clients)
        ids.push_back(id);
    for (Id id : ids)
        finish(id, [error](ClientCallbacks &cb) {
            if (cb.onError)
                cb.onError(error);
        });
}

void TransactionLayer::finish(Id id, std::function<void(ClientCallbacks &)> report)
{
    auto it = m_clients.find(id);
    if (it == m_clients.end())
        return;
    if (it->second.timer)
        m_clock.cancel(it->second.timer);
    // Callbacks are moved out and the entry erased before reporting, so a callback that sends or
    // discards requests finds the map already settled.
    ClientCallbacks callbacks = std::move(it->second.callbacks);
    m_clients.erase(it);
    report(callbacks);
}

bool TransactionLayer::handleResponse(const Message &response)
{
    const auto via = response.topVia();
    if (!via)
        return false;
    const QByteArray branch = via->branch();
    const QByteArray method = response.cseqMethod();
    for (auto it = m_clients.begin(); it != m_clients.end(); ++it) {
        Client &c = it->second;
        // Matching needs both the branch and the CSeq method: a CANCEL shares its INVITE's branch
        // but is a separate transaction.
        if (c.branch != branch || c.method != method)
            continue;
        const Id id = it->first;
        if (response.statusCode() < 200) {
            c.proceeding = true;
            if (c.callbacks.onProvisional) {
                // A copy is called, so the callback can discard this transaction without
                // destroying the function it is running in.
                auto cb = c.callbacks.onProvisional;
                cb(response);
            }
            return true;
        }
        if (c.method == "INVITE" && response.statusCode() >= 300) {
            // ACK for a failed INVITE belongs to the transaction: same branch, the answer's To.
            Message ack = Message::request("ACK", c.request.requestUri());
            ack.addHeader("Via", c.request.headerValues("Via").value(0));
            for (const auto &route : c.request.headerValues("Route"))
                ack.addHeader("Route", route);
            ack.addHeader("Max-Forwards", "70");
            ack.addHeader("From", c.request.header("From"));
            ack.addHeader("To", response.header("To"));
            ack.addHeader("Call-ID", c.request.callId());
            const auto cseq = c.request.cseq();
            // The ACK reuses the INVITE's CSeq number, so "7 INVITE" gives "7 ACK". It is sent
            // without a transaction of its own, and 2xx answers get no ACK here.
            ack.addHeader("CSeq", CSeq{cseq ? cseq->number : 1, "ACK"}.toString());
            m_sender(ack);
        }
        finish(id, [&response](ClientCallbacks &cb) {
            if (cb.onFinal)
                cb.onFinal(response);
        });
        return true;
    }
    return false;
}

QByteArray TransactionLayer::serverKey(const Message &request)
{
    const auto via = request.topVia();
    QByteArray method = request.method();
    if (method == "ACK")
        method = "INVITE";
    // For example "z9hG4bKabc|h.invalid|INVITE". An ACK maps onto its INVITE's key, and a request
    // with no Via gives "|INVITE".
    return (via ? via->branch() + '|' + via->host : QByteArray()) + '|' + method;
}

bool TransactionLayer::isRetransmission(const Message &request) const
{
    // An ACK is never treated as a retransmission, so every ACK reaches the request handler.
    if (request.method() == "ACK")
        return false;
    return m_servers.count(serverKey(request)) != 0;
}

void TransactionLayer::beginServer(const Message &request)
{
    if (request.method() == "ACK")
        return;
    m_servers[serverKey(request)] = true;
}

bool TransactionLayer::respond(const Message &request, const Message &response)
{
    // A provisional answer keeps the entry, so a repeated INVITE is still dropped while the owner
    // decides.
    const bool sent = m_sender(response);
    // Timer J and Timer H are zero on a reliable transport: a final answer ends the transaction.
    if (response.statusCode() >= 200)
        m_servers.erase(serverKey(request));
    return sent;
}

} // namespace vl::sip
