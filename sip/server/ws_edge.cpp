/*
 * Runs a plain WebSocket SIP server on top of a QTcpServer. Each new TCP socket's HTTP upgrade is
 * peeked at, and only a handshake offering the sip subprotocol is handed to the QWebSocketServer;
 * others get a 400. Each accepted WebSocket receives a ConnectionId and its frames are parsed.
 * Responses are emitted for endpoints; requests are emitted and then answered by the REGISTER
 * switches, the hook or the Registrar, in that order. Closing a WebSocket drops its registrar
 * bindings and emits clientDisconnected.
 */
#include "ws_edge.h"

#include "digest.h"
#include "parser.h"
#include "registrar.h"
#include "sip_log.h"
#include "ws_transport.h"

#include <QtCore/QStringDecoder>
#include <QtNetwork/QTcpServer>
#include <QtNetwork/QTcpSocket>
#include <QtWebSockets/QWebSocket>
#include <QtWebSockets/QWebSocketServer>

namespace vl::sip {

namespace {

// True when the handshake's Sec-WebSocket-Protocol lists "sip".
bool asksForSip(const QByteArray &head)
{
    // Lines are split on LF, so the trailing CR stays on each value and trimmed removes it; a
    // comma-separated list matches if any entry is sip.
    for (const auto &line : head.split('\n')) {
        const qsizetype colon = line.indexOf(':');
        if (colon <= 0)
            continue;
        if (!headerNameEquals(line.first(colon).trimmed(), "Sec-WebSocket-Protocol"))
            continue;
        for (const auto &token : line.mid(colon + 1).split(','))
            if (token.trimmed().compare("sip", Qt::CaseInsensitive) == 0)
                return true;
    }
    return false;
}

} // namespace

WsEdge::WsEdge(Registrar *registrar, QObject *parent)
    : QObject(parent)
    , m_registrar(registrar)
    , m_tcp(new QTcpServer(this))
    , m_ws(new QWebSocketServer(QStringLiteral("velmora-sip-edge"), QWebSocketServer::NonSecureMode, this))
{
    m_ws->setSupportedSubprotocols({QStringLiteral("sip")});
    connect(m_tcp, &QTcpServer::newConnection, this, &WsEdge::onTcpConnection);
    connect(m_ws, &QWebSocketServer::newConnection, this, &WsEdge::onWebSocket);
}

WsEdge::~WsEdge()
{
    for (auto *s : std::as_const(m_sockets)) {
        // Disconnecting first keeps the disconnected handler, which touches m_sockets and the
        // registrar, from running while the edge is being destroyed.
        s->disconnect(this);
        s->abort();
    }
}

bool WsEdge::listen(const QHostAddress &address, quint16 port)
{
    if (!m_tcp->listen(address, port)) {
        qCWarning(lcSip) << "SIP edge cannot listen:" << m_tcp->errorString();
        return false;
    }
    return true;
}

quint16 WsEdge::port() const
{
    return m_tcp->serverPort();
}

QUrl WsEdge::url() const
{
    QUrl url;
    url.setScheme(QStringLiteral("ws"));
    url.setHost(m_tcp->serverAddress().toString());
    url.setPort(port());
    return url;
}

void WsEdge::onTcpConnection()
{
    while (QTcpSocket *socket = m_tcp->nextPendingConnection()) {
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { inspectHandshake(socket); });
        // Until handover the socket deletes itself on disconnect; inspectHandshake removes this
        // link when the WebSocket server takes the socket.
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        if (m_registrar) {
            // A peer that never finishes its handshake does not keep the socket for good.
            const auto timer = m_registrar->clock().after(kHandshakeTimeoutMs, socket, [socket] {
                // Once handed over, the socket belongs to the WebSocket server and the timeout no
                // longer applies.
                if (socket->property("vlHandedOver").toBool())
                    return;
                qCInfo(lcSip) << "SIP edge: WebSocket handshake timed out";
                socket->abort();
            });
            socket->setProperty("vlHandshakeTimer", QVariant::fromValue(timer));
        }
    }
}

void WsEdge::inspectHandshake(QTcpSocket *socket)
{
    // Look at the handshake without consuming it; QWebSocketServer reads it afterwards.
    const QByteArray head = socket->peek(kMaxHandshakeBytes);
    const qsizetype end = head.indexOf("\r\n\r\n");
    if (end < 0) {
        // A head that fills kMaxHandshakeBytes without a blank line falls through to the 400
        // refusal.
        if (head.size() < kMaxHandshakeBytes)
            return; // wait for the rest
    } else if (asksForSip(head.first(end))) {
        // Dropping this object's links stops inspectHandshake from running again, and removing the
        // deleteLater link keeps the socket from being deleted under the WebSocket server.
        socket->disconnect(this);
        disconnect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        socket->setProperty("vlHandedOver", true);
        if (m_registrar)
            m_registrar->clock().cancel(socket->property("vlHandshakeTimer").value<quint64>());
        m_ws->handleConnection(socket);
        return;
    }
    qCInfo(lcSip) << "SIP edge refused a WebSocket handshake without the sip subprotocol";
    // The refused socket keeps its deleteLater link and is freed once the close completes.
    socket->disconnect(this);
    socket->write("HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    socket->disconnectFromHost();
    Q_EMIT handshakeRefused();
}

void WsEdge::onWebSocket()
{
    while (QWebSocket *socket = m_ws->nextPendingConnection()) {
        socket->setParent(this);
        socket->setMaxAllowedIncomingMessageSize(WsTransport::kMaxIncomingMessageBytes);
        const ConnectionId id = m_nextId++;
        m_sockets.insert(id, socket);
        connect(socket, &QWebSocket::textMessageReceived, this,
                [this, id](const QString &text) { onFrame(id, text.toUtf8()); });
        connect(socket, &QWebSocket::binaryMessageReceived, this,
                [this, id](const QByteArray &data) { onFrame(id, data); });
        // Removal from m_sockets and m_silent comes before the registrar call and the signal, so
        // their handlers already see the connection as gone.
        connect(socket, &QWebSocket::disconnected, this, [this, id, socket] {
            m_sockets.remove(id);
            m_silent.remove(id);
            socket->deleteLater();
            if (m_registrar)
                m_registrar->dropConnection(id);
            Q_EMIT clientDisconnected(id);
        });
        Q_EMIT clientConnected(id);
    }
}

bool WsEdge::send(ConnectionId id, const Message &message)
{
    QWebSocket *socket = m_sockets.value(id);
    if (!socket)
        return false;
    // A silenced connection stays open but swallows writes; returning true makes callers treat the
    // send as done.
    if (m_silent.contains(id))
        return true; // written into a link that no longer carries anything
    // RFC 7118: text frames for UTF-8 messages, binary frames otherwise.
    const QByteArray wire = message.serialize();
    // A stateless UTF-8 decoder flags any invalid byte sequence, for example in a binary body, and
    // the whole message then goes as one binary frame.
    auto decoder = QStringDecoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder.decode(wire);
    if (!decoder.hasError())
        return socket->sendTextMessage(text) >= 0;
    return socket->sendBinaryMessage(wire) >= 0;
}

void WsEdge::dropConnections()
{
    // Iterates a copy, since each abort can run the disconnected handler, which erases from
    // m_sockets.
    const auto sockets = m_sockets;
    for (auto *s : sockets)
        s->abort();
}

int WsEdge::silenceConnections()
{
    // Only connections open now are silenced, and the returned count is their number; later
    // connections carry traffic normally.
    for (auto it = m_sockets.cbegin(); it != m_sockets.cend(); ++it)
        m_silent.insert(it.key());
    return static_cast<int>(m_sockets.size());
}

void WsEdge::onFrame(ConnectionId id, const QByteArray &frame)
{
    if (m_silent.contains(id))
        return;
    // RFC 5626 §3.5.1 keep-alive: a double CRLF is answered with a single one; a single CRLF (a
    // pong to nothing we sent) is dropped. Neither is a SIP message.
    if (frame == WsTransport::kPing) {
        if (QWebSocket *socket = m_sockets.value(id))
            socket->sendTextMessage(QString::fromLatin1(WsTransport::kPong));
        return;
    }
    if (frame == WsTransport::kPong)
        return;
    ParseResult parsed = parseMessage(frame);
    if (!parsed.ok) {
        qCInfo(lcSip) << "SIP edge: malformed message:" << parsed.error;
        if (parsed.canAnswer)
            send(id, parsed.message.makeResponse(400, "Bad Request", randomHex(6)));
        Q_EMIT malformedMessage(id, parsed.error);
        return;
    }
    const Message &m = parsed.message;
    if (m.isResponse()) {
        Q_EMIT responseReceived(id, m);
        return;
    }
    // Every request is signalled first, even one that the switches or the hook then swallow.
    Q_EMIT requestReceived(id, m);
    if (m.method() == "REGISTER") {
        // With m_answerRegisters false, a REGISTER gets no answer at all.
        if (!m_answerRegisters)
            return;
        if (m_registerRejection == 403) {
            send(id, m.makeResponse(403, {}, randomHex(6)));
            return;
        }
        // The nonce of this forced challenge is not stored in the Registrar, so a digest answer to
        // it is never accepted there.
        if (m_registerRejection == 401) {
            DigestChallenge c;
            c.realm = m_registrar ? m_registrar->options().realm : QByteArray("velmora.test");
            c.nonce = randomHex(16);
            c.qopAuth = c.qopOffered = true;
            Message r = m.makeResponse(401, {}, randomHex(6));
            r.addHeader("WWW-Authenticate", c.toString());
            send(id, r);
            return;
        }
    }
    // A hook that returns true has taken the request, and the registrar is not consulted.
    if (m_hook && m_hook(id, m))
        return;
    if (!m_registrar)
        return;
    if (auto answer = m_registrar->handle(m, id))
        send(id, *answer);
}

} // namespace vl::sip
