/*
 * Runs one WebSocket connection at a time through Disconnected, Connecting and Connected. Each
 * open() makes a fresh QWebSocket, and every signal lambda captures that socket, so handlers can
 * tell a current socket from a replaced one and ignore the latter. A connect attempt ends in
 * connected() or connectFailed(): from the socket's own signals, from the connect timer, or from a
 * server that did not choose the "sip" subprotocol. Once connected, a keep-alive cycle runs:
 * scheduleKeepAlive arms a timer, sendPing writes the ping, awaitPong arms the pong wait, onPong
 * starts the cycle again, and onPongMissing aborts the socket and reports disconnected(true).
 * dropSocket is the shared teardown, and it also clears all keep-alive state.
 */
#include "ws_transport.h"

#include "sip_log.h"

#include <QtCore/QRandomGenerator>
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
    // The timer callbacks capture this, so they are cancelled here. Disconnecting the socket from
    // this before abort() keeps its disconnected signal away from a half-destroyed object.
    if (m_connectTimer)
        m_clock.cancel(m_connectTimer);
    stopKeepAlive();
    if (m_socket) {
        m_socket->disconnect(this);
        m_socket->abort();
        delete m_socket.data();
    }
}

void WsTransport::open()
{
    // While opening or connected, a second open() does nothing.
    if (m_state != State::Disconnected)
        return;
    // Clears any leftover socket and keep-alive state before the new socket is made.
    dropSocket();
    auto *socket = new QWebSocket(QString(), QWebSocketProtocol::VersionLatest, this);
    // Both limits: a frame is read whole before the message limit is looked at, so without the
    // frame limit a server announcing a huge frame would have it buffered first.
    socket->setMaxAllowedIncomingMessageSize(kMaxIncomingMessageBytes);
    socket->setMaxAllowedIncomingFrameSize(kMaxIncomingMessageBytes);
    m_socket = socket;
    m_state = State::Connecting;
    // Each handler gets the socket it was made for and compares it with m_socket, so late signals
    // from a replaced socket are ignored.
    connect(socket, &QWebSocket::connected, this, [this, socket] { onSocketConnected(socket); });
    connect(socket, &QWebSocket::disconnected, this, [this, socket] { onSocketDisconnected(socket); });
    const auto receive = [this, socket](const QByteArray &frame) {
        // Frames count only once onSocketConnected has checked the subprotocol and moved the state
        // to Connected.
        if (socket != m_socket || m_state != State::Connected)
            return;
        // Matching is exact. A frame of "\r\n" is a pong, and "\r\n\r\n" is the server's ping,
        // answered with a pong. Any other frame goes to messageReceived.
        if (frame == kPong)
            onPong();
        else if (frame == kPing)
            sendText(QString::fromLatin1(kPong));
        else
            Q_EMIT messageReceived(frame);
    };
    // Text frames are turned into UTF-8 bytes, so both frame kinds share the receive path.
    connect(socket, &QWebSocket::textMessageReceived, this, [receive](const QString &text) { receive(text.toUtf8()); });
    connect(socket, &QWebSocket::binaryMessageReceived, this, receive);
    // The 10 s timeout checks both socket and state, so a timer left from an earlier attempt
    // cannot fail a newer one.
    m_connectTimer = m_clock.after(kConnectTimeoutMs, this, [this, socket] {
        m_connectTimer = 0;
        if (socket == m_socket && m_state == State::Connecting)
            failConnect(QStringLiteral("WebSocket connect timed out"));
    });
    QWebSocketHandshakeOptions options;
    options.setSubprotocols({QStringLiteral("sip")});
    // RemoveUserInfo keeps any credentials in the URL out of the log.
    qCDebug(lcSip) << "connecting to" << m_url.toDisplayString(QUrl::RemoveUserInfo);
    socket->open(QNetworkRequest(m_url), options);
}

void WsTransport::close()
{
    // The old state picks the signal: Connected gives disconnected(false), Connecting gives
    // connectFailed, and Disconnected gives none.
    const bool wasConnected = m_state == State::Connected;
    const bool wasConnecting = m_state == State::Connecting;
    // dropSocket disconnects the socket from this, so a close on our side cannot also produce
    // onSocketDisconnected's disconnected(true).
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
    // The decoder is stateless, so each message is judged on its own. A message holding a byte
    // 0xFF is invalid UTF-8, sets hasError and goes out as a binary frame.
    const QString text = decoder.decode(message);
    if (!decoder.hasError())
        return sendText(text);
    return m_socket->sendBinaryMessage(message) >= 0;
}

bool WsTransport::sendText(const QString &text)
{
    // Pings and pongs use this too, so it writes nothing unless Connected.
    return m_state == State::Connected && m_socket && m_socket->sendTextMessage(text) >= 0;
}

void WsTransport::setKeepAliveInterval(qint64 ms)
{
    // For example, an interval of 0 or -1 gives 25000.
    const qint64 interval = ms > 0 ? ms : kDefaultKeepAliveMs;
    // An unchanged value keeps the armed timer, so a repeated Flow-Timer does not push the next
    // ping back.
    if (interval == m_keepAliveMs)
        return;
    m_keepAliveMs = interval;
    // m_keepAliveTimer is 0 while a pong is awaited. In that case onPong schedules the next ping
    // later, with the new interval.
    if (m_keepAliveTimer)
        scheduleKeepAlive(); // the next ping follows the new interval; one on its way keeps its wait
}

void WsTransport::scheduleKeepAlive()
{
    if (m_keepAliveTimer)
        m_clock.cancel(m_keepAliveTimer);
    // RFC 5626 §4.4.1: a random 80–100 % of the interval, so that clients started together do not
    // ping together.
    const qint64 delay = m_keepAliveMs - qint64(QRandomGenerator::global()->bounded(quint64(m_keepAliveMs / 5 + 1)));
    m_keepAliveTimer = m_clock.after(delay, this, [this] {
        m_keepAliveTimer = 0;
        sendPing();
    });
}

void WsTransport::sendPing()
{
    // At most one ping is ever outstanding.
    if (m_state != State::Connected || m_pingOut)
        return;
    // A ping that cannot be written is handled like a missing pong: the connection is given up.
    if (!sendText(QString::fromLatin1(kPing))) {
        onPongMissing();
        return;
    }
    m_pingOut = true;
    awaitPong();
}

void WsTransport::awaitPong()
{
    // The wait starts on the event loop's next turn, when the socket can write the ping: time in
    // which nothing could be written or read (a machine waking from sleep, whose timers all come
    // due at once) is not counted against the server.
    QMetaObject::invokeMethod(
        this,
        [this, socket = QPointer<QWebSocket>(m_socket)] {
            // Skips the wait when the socket was replaced, when the pong already came, or when a
            // wait is already armed.
            if (!socket || socket != m_socket || !m_pingOut || m_pongTimer)
                return;
            m_pongTimer = m_clock.after(kPongWaitMs, this, [this] {
                m_pongTimer = 0;
                onPongMissing();
            });
        },
        Qt::QueuedConnection);
}

void WsTransport::onPong()
{
    // A pong with no ping out neither resets the cycle nor emits keepAliveAnswered.
    if (!m_pingOut)
        return; // not ours to count
    m_pingOut = false;
    if (m_pongTimer) {
        m_clock.cancel(m_pongTimer);
        m_pongTimer = 0;
    }
    // The next ping is timed from this pong.
    scheduleKeepAlive();
    Q_EMIT keepAliveAnswered();
}

void WsTransport::onPongMissing()
{
    // close() or a socket disconnect may already have ended the connection.
    if (m_state != State::Connected)
        return;
    qCInfo(lcSip) << "WebSocket lost: keep-alive unanswered for" << kPongWaitMs << "ms";
    m_state = State::Disconnected;
    // A dead link would hold a closing handshake up for good: the socket is aborted.
    if (m_socket) {
        QWebSocket *socket = m_socket;
        m_socket = nullptr;
        socket->disconnect(this);
        socket->abort();
        socket->deleteLater();
    }
    stopKeepAlive();
    Q_EMIT disconnected(true);
}

void WsTransport::stopKeepAlive()
{
    // Clearing the flag lets the next connection start a fresh cycle.
    m_pingOut = false;
    if (m_keepAliveTimer)
        m_clock.cancel(m_keepAliveTimer);
    if (m_pongTimer)
        m_clock.cancel(m_pongTimer);
    // The ids are zeroed because callers test them to know whether a timer is armed.
    m_keepAliveTimer = m_pongTimer = 0;
}

void WsTransport::onSocketConnected(QWebSocket *socket)
{
    if (socket != m_socket || m_state != State::Connecting)
        return;
    // A completed handshake without "sip" is treated as a failed connect.
    if (socket->subprotocol() != QLatin1String("sip")) {
        failConnect(QStringLiteral("the server did not accept the sip subprotocol"));
        return;
    }
    if (m_connectTimer) {
        m_clock.cancel(m_connectTimer);
        m_connectTimer = 0;
    }
    // Keep-alive starts only now; the first ping comes after 80–100 % of m_keepAliveMs.
    m_state = State::Connected;
    qCDebug(lcSip) << "WebSocket connected";
    scheduleKeepAlive();
    Q_EMIT connected();
}

void WsTransport::onSocketDisconnected(QWebSocket *socket)
{
    if (socket != m_socket)
        return;
    const State was = m_state;
    // The error text is read before dropSocket lets the socket go.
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
    // The state is set before connectFailed is emitted, so a handler may call open() again at
    // once.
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
    stopKeepAlive();
    if (!m_socket)
        return;
    QWebSocket *socket = m_socket;
    m_socket = nullptr;
    socket->disconnect(this);
    // The socket is disconnected from this first, so its close cannot reach onSocketDisconnected.
    // deleteLater is used because this can run inside one of the socket's own signal handlers.
    socket->close();
    socket->deleteLater();
}

} // namespace vl::sip
