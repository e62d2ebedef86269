#pragma once

#include <QtCore/QByteArrayView>
#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QUrl>

#include "clock.h"

class QWebSocket;

namespace vl::sip {

// SIP over WebSocket (RFC 7118), client side: one message per frame, the "sip" subprotocol asked
// for in the handshake and required in the answer. A fresh socket is made for every connect, and
// signals of an older socket are ignored, so a slow close of a replaced socket cannot reach us.
//
// A connected socket is kept alive and watched with RFC 5626 CRLF keep-alives: a "\r\n\r\n" ping
// after 80–100 % of the keep-alive interval, which the server answers with a "\r\n" pong. A pong
// missing after kPongWaitMs means the connection is dead even though no close ever came (a NAT
// that forgot us, a network gone half-open): the socket is dropped and disconnected(true) raised.
// A server's own ping is answered with a pong; neither ever reaches messageReceived().
class WsTransport : public QObject
{
    Q_OBJECT
public:
    enum class State { Disconnected, Connecting, Connected };

    static constexpr qint64 kConnectTimeoutMs = 10'000;
    // No message or frame from the server is taken beyond this; a larger one ends the connection.
    static constexpr qint64 kMaxIncomingMessageBytes = 65'535;
    // Without a Flow-Timer from the registrar: under the idle timeouts of common NATs and proxies.
    static constexpr qint64 kDefaultKeepAliveMs = 25'000;
    static constexpr qint64 kPongWaitMs = 10'000;
    static constexpr QByteArrayView kPing{"\r\n\r\n"};
    static constexpr QByteArrayView kPong{"\r\n"};

    explicit WsTransport(const QUrl &url, base::Clock &clock, QObject *parent = nullptr);
    ~WsTransport() override;

    // Opens a new connection unless one is open or opening; the outcome is connected() or
    // connectFailed().
    void open();
    // Closes on our own initiative: disconnected(false) follows when it was connected.
    void close();
    bool send(const QByteArray &message);
    // The keep-alive interval (the registrar's Flow-Timer); 0 or less restores the default. The
    // next ping is timed by it.
    void setKeepAliveInterval(qint64 ms);

    State state() const { return m_state; }
    bool isConnected() const { return m_state == State::Connected; }
    const QUrl &url() const { return m_url; }

Q_SIGNALS:
    void connected();
    void connectFailed(const QString &error);
    // unexpected: the connection ended without close() being called.
    void disconnected(bool unexpected);
    void messageReceived(const QByteArray &frame);
    // The server answered our keep-alive.
    void keepAliveAnswered();

private:
    void onSocketConnected(QWebSocket *socket);
    void onSocketDisconnected(QWebSocket *socket);
    void failConnect(const QString &error);
    void dropSocket();
    bool sendText(const QString &text);
    // Keep-alive: the next ping, the ping itself, the wait for its pong, the pong.
    void scheduleKeepAlive();
    void sendPing();
    void awaitPong();
    void onPong();
    void onPongMissing();
    void stopKeepAlive();

    QUrl m_url;
    base::Clock &m_clock;
    QPointer<QWebSocket> m_socket;
    State m_state = State::Disconnected;
    base::Clock::TimerId m_connectTimer = 0;
    qint64 m_keepAliveMs = kDefaultKeepAliveMs;
    base::Clock::TimerId m_keepAliveTimer = 0;
    base::Clock::TimerId m_pongTimer = 0;
    bool m_pingOut = false; // a ping went and its pong has not come
};

} // namespace vl::sip
