#pragma once

#include "message.h"

#include "clock.h"

#include <QtCore/QObject>

#include <functional>
#include <map>

namespace vl::sip {

enum class RequestError {
    Timeout,   // no final answer within Timer B / Timer F
    Transport, // could not be sent, or the connection ended while waiting
    Aborted,   // discarded by its owner or the user agent stopped
};

struct ClientCallbacks
{
    std::function<void(const Message &)> onProvisional;
    std::function<void(const Message &)> onFinal;
    std::function<void(RequestError)> onError;
};

// Client and server transactions over a reliable transport (RFC 3261 §17 with T1 = 500 ms):
// nothing is retransmitted, Timer B and Timer F (64·T1) bound the wait for a final answer, and a
// non-2xx final answer to an INVITE is acknowledged here with the INVITE's branch.
class TransactionLayer : public QObject
{
    Q_OBJECT
public:
    using Id = quint64;
    using Sender = std::function<bool(const Message &)>;

    static constexpr qint64 kT1Ms = 500;
    static constexpr qint64 kTimerFMs = 64 * kT1Ms;
    static constexpr qint64 kTimerBMs = 64 * kT1Ms;

    TransactionLayer(base::Clock &clock, Sender sender, QObject *parent = nullptr);
    ~TransactionLayer() override;

    // The request must carry its top Via with a unique branch. Returns 0 and reports Transport
    // through onError (queued) when it cannot be sent.
    Id sendRequest(const Message &request, ClientCallbacks callbacks);
    // Forgets a client transaction without telling its owner.
    void discard(Id id);
    bool isPending(Id id) const { return m_clients.count(id) != 0; }
    // The request of a pending client transaction as it went on the wire, or nullptr.
    const Message *sentRequest(Id id) const;
    int pendingCount() const { return static_cast<int>(m_clients.size()); }
    // Ends every pending client transaction with the given error (connection lost, stop).
    void failAll(RequestError error);

    // A response from the peer: true when it matched a client transaction.
    bool handleResponse(const Message &response);

    // Server side: whether a request with this branch and method is still being answered.
    // Returns true when it is a retransmission, which the caller drops.
    bool isRetransmission(const Message &request) const;
    void beginServer(const Message &request);
    // Sends a response of a server transaction; a final one ends it.
    bool respond(const Message &request, const Message &response);

private:
    struct Client
    {
        Message request;
        QByteArray branch;
        QByteArray method;
        ClientCallbacks callbacks;
        base::Clock::TimerId timer = 0;
        bool proceeding = false;
    };

    void finish(Id id, std::function<void(ClientCallbacks &)> report);
    static QByteArray serverKey(const Message &request);

    base::Clock &m_clock;
    Sender m_sender;
    Id m_nextId = 1;
    std::map<Id, Client> m_clients;
    std::map<QByteArray, bool> m_servers; // key → still open
};

// "z9hG4bK" + random, the RFC 3261 magic cookie branch.
QByteArray newBranch();

} // namespace vl::sip
