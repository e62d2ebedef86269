#pragma once

#include "message.h"

#include <QtCore/QHash>
#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QSet>
#include <QtCore/QUrl>
#include <QtNetwork/QHostAddress>

#include <functional>

class QTcpServer;
class QTcpSocket;
class QWebSocket;
class QWebSocketServer;

namespace vl::sip {

class Registrar;

// The server end of SIP over WebSocket on a loopback port: a handshake must ask for the "sip"
// subprotocol (anything else gets HTTP 400 before any WebSocket exists), every frame is parsed
// as one message, malformed requests get 400 where they can be answered, and requests go to a
// hook first and then to the registrar. Knows nothing of HTTP routes.
class WsEdge : public QObject
{
    Q_OBJECT
public:
    using ConnectionId = quint64;
    // Takes a request before the registrar does; true when it answered (or will answer) it.
    using RequestHook = std::function<bool(ConnectionId, const Message &)>;

    static constexpr qsizetype kMaxHandshakeBytes = 8192;
    // A connection that has not completed its handshake by then is closed (on the registrar's clock).
    static constexpr qint64 kHandshakeTimeoutMs = 10'000;

    explicit WsEdge(Registrar *registrar, QObject *parent = nullptr);
    ~WsEdge() override;

    bool listen(const QHostAddress &address = QHostAddress::LocalHost, quint16 port = 0);
    quint16 port() const;
    QUrl url() const; // ws://127.0.0.1:<port>
    int connectionCount() const { return static_cast<int>(m_sockets.size()); }
    QList<ConnectionId> connections() const { return m_sockets.keys(); }

    void setRequestHook(RequestHook hook) { m_hook = std::move(hook); }
    bool send(ConnectionId id, const Message &message);

    // Test controls.
    // false: REGISTERs are read and never answered.
    void setAnswerRegisters(bool answer) { m_answerRegisters = answer; }
    // 401 or 403: every REGISTER is refused with it (401 with a fresh challenge); 0 turns it off.
    void setRegisterRejection(int statusCode) { m_registerRejection = statusCode; }
    // Aborts every connection at once, as a network failure would.
    void dropConnections();
    // The connections open now go silent, as a link gone half-open would: nothing they send is
    // read or answered (keep-alives included) and nothing reaches them, but no close comes either.
    // Later connections are not affected. Returns how many went silent.
    int silenceConnections();

Q_SIGNALS:
    void clientConnected(vl::sip::WsEdge::ConnectionId id);
    void clientDisconnected(vl::sip::WsEdge::ConnectionId id);
    void requestReceived(vl::sip::WsEdge::ConnectionId id, const vl::sip::Message &request);
    void responseReceived(vl::sip::WsEdge::ConnectionId id, const vl::sip::Message &response);
    void malformedMessage(vl::sip::WsEdge::ConnectionId id, const QByteArray &why);
    void handshakeRefused();

private:
    void onTcpConnection();
    void inspectHandshake(QTcpSocket *socket);
    void onWebSocket();
    void onFrame(ConnectionId id, const QByteArray &frame);

    QPointer<Registrar> m_registrar;
    QTcpServer *m_tcp = nullptr;
    QWebSocketServer *m_ws = nullptr;
    QHash<ConnectionId, QWebSocket *> m_sockets;
    QSet<ConnectionId> m_silent;
    ConnectionId m_nextId = 1;
    RequestHook m_hook;
    bool m_answerRegisters = true;
    int m_registerRejection = 0;
};

} // namespace vl::sip
