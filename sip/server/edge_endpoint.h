#pragma once

#include "session_endpoint.h"
#include "ws_edge.h"

#include <QtCore/QObject>
#include <QtCore/QPointer>

#include <map>

namespace vl::sip {

class TransactionLayer;

// The server's end of one WebSocket connection of our SIP edge, as a session endpoint: what the
// stand-in's call simulator uses to ring a registered softphone and to answer its INVITEs. It
// keeps its own transactions; responses of the connection reach it through the edge's signal.
class EdgeEndpoint : public QObject, public SessionEndpoint
{
    Q_OBJECT
public:
    EdgeEndpoint(WsEdge *edge, WsEdge::ConnectionId connection, NameAddr localAddress, base::Clock &clock,
                 QObject *parent = nullptr);
    ~EdgeEndpoint() override;

    WsEdge::ConnectionId connection() const { return m_connection; }

    // A request of the connection. False for a retransmission (drop it); otherwise the server
    // transaction is open and the caller answers it.
    bool admit(const Message &request);

    base::Clock &clock() const override { return m_clock; }
    Message createRequest(const QByteArray &method, const Uri &target, const NameAddr &to) const override;
    RequestId sendRequest(const Message &request, ClientCallbacks callbacks, QObject *context) override;
    bool sendCancel(RequestId invite, ClientCallbacks callbacks, QObject *context) override;
    bool sendAck(const Message &ack) override;
    bool respond(const Message &request, const Message &response) override;
    NameAddr localContact() const override { return m_contact; }
    QByteArray userAgentHeader() const override { return "velmora-standin/1.0"; }

private:
    Message withVia(Message message) const;
    ClientCallbacks guarded(ClientCallbacks callbacks, QObject *context) const;
    bool send(const Message &message);

    QPointer<WsEdge> m_edge;
    WsEdge::ConnectionId m_connection;
    NameAddr m_local;
    NameAddr m_contact;
    base::Clock &m_clock;
    TransactionLayer *m_transactions;
    std::map<RequestId, quint64> m_txns;
    RequestId m_next = 1;
};

} // namespace vl::sip
