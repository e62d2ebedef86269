#include "ws_transport.h"

#include "sip_log.h"

#include <QtCore/QStringDecoder>
#include <QtNetwork/QNetworkRequest>
#include <QtWebSockets/QWebSocket>
#include <QtWebSockets/QWebSocketHandshakeOptions>

namespace vl::sip {

WsTransport::WsTransport(const QUrl &url, base::Clock &clock, QObject *parent)
    : QObject(parent)
    , m_url(url)
    , m_clock(clock)
{
}

WsTransport::~WsTransport()
{
    if (m_connectTimer)
        m_clock.cancel(m_connectTimer);
    if (m_socket) {
        m_socket->disconnect(this);
        m_socket->abort();
        delete m_socket.data();
    }
}

void WsTransport::open()
{
    if (m_state != State::Disconnected)
        return;
    dropSocket();
    auto *socket = new QWebSocket(QString(), QWebSocketProtocol::VersionLatest, this);
    socket->setMaxAllowedIncomingMessageSize(kMaxIncomingMessageBytes);
    m_socket = socket;
    m_state = State::Connecting;
    connect(socket, &QWebSocket::connected, this, [this, socket] { onSocketConnected(socket); });
    connect(socket, &QWebSocket::disconnected, this, [this, socket] { onSocketDisconnected(socket); });
    connect(socket, &QWebSocket::textMessageReceived, this, [this, socket](const QString &text) {
        if (socket == m_socket && m_state == State::Connected)
            Q_EMIT messageReceived(text.toUtf8());
    });
    connect(socket, &QWebSocket::binaryMessageReceived, this, [this, socket](const QByteArray &data) {
        if (socket == m_socket && m_state == State::Connected)
            Q_EMIT messageReceived(data);
    });
    m_connectTimer = m_clock.after(kConnectTimeoutMs, this, [this, socket] {
        m_connectTimer = 0;
        if (socket == m_socket && m_state == State::Connecting)
            failConnect(QStringLiteral("WebSocket connect timed out"));
    });
    QWebSocketHandshakeOptions options;
    options.setSubprotocols({QStringLiteral("sip")});
    qCDebug(lcSip) << "connecting to" << m_url.toDisplayString(QUrl::RemoveUserInfo);
    socket->open(QNetworkRequest(m_url), options);
}

void WsTransport::close()
{
    const bool wasConnected = m_state == State::Connected;
    const bool wasConnecting = m_state == State::Connecting;
    m_state = State::Disconnected;
    if (m_connectTimer) {
        m_clock.cancel(m_connectTimer);
        m_connectTimer = 0;
    }
    dropSocket();
    if (wasConnected)
        Q_EMIT disconnected(false);
    else if (wasConnecting)
        Q_EMIT connectFailed(QStringLiteral("closed while connecting"));
}

bool WsTransport::send(const QByteArray &message)
{
    if (m_state != State::Connected || !m_socket)
        return false;
    // RFC 7118: text frames for UTF-8 messages, binary frames otherwise.
    auto decoder = QStringDecoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder.decode(message);
    if (!decoder.hasError())
        return m_socket->sendTextMessage(text) >= 0;
    return m_socket->sendBinaryMessage(message) >= 0;
}

void WsTransport::onSocketConnected(QWebSocket *socket)
{
    if (socket != m_socket || m_state != State::Connecting)
        return;
    if (socket->subprotocol() != QLatin1String("sip")) {
        failConnect(QStringLiteral("the server did not accept the sip subprotocol"));
        return;
    }
    if (m_connectTimer) {
        m_clock.cancel(m_connectTimer);
        m_connectTimer = 0;
    }
    m_state = State::Connected;
    qCDebug(lcSip) << "WebSocket connected";
    Q_EMIT connected();
}

void WsTransport::onSocketDisconnected(QWebSocket *socket)
{
    if (socket != m_socket)
        return;
    const State was = m_state;
    const QString why = socket->errorString();
    m_state = State::Disconnected;
    if (m_connectTimer) {
        m_clock.cancel(m_connectTimer);
        m_connectTimer = 0;
    }
    dropSocket();
    if (was == State::Connected) {
        qCInfo(lcSip) << "WebSocket lost:" << why;
        Q_EMIT disconnected(true);
    } else if (was == State::Connecting) {
        Q_EMIT connectFailed(why.isEmpty() ? QStringLiteral("WebSocket connect failed") : why);
    }
}

void WsTransport::failConnect(const QString &error)
{
    m_state = State::Disconnected;
    if (m_connectTimer) {
        m_clock.cancel(m_connectTimer);
        m_connectTimer = 0;
    }
    dropSocket();
    qCInfo(lcSip) << "WebSocket connect failed:" << error;
    Q_EMIT connectFailed(error);
}

void WsTransport::dropSocket()
{
    if (!m_socket)
        return;
    QWebSocket *socket = m_socket;
    m_socket = nullptr;
    socket->disconnect(this);
    socket->close();
    socket->deleteLater();
}

} // namespace vl::sip
