#pragma once

#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QUrl>

#include "clock.h"

class QWebSocket;

namespace vl::sip {

// SIP over WebSocket (RFC 7118), client side: one message per frame, the "sip" subprotocol asked
// for in the handshake and required in the answer. A fresh socket is made for every connect, and
// signals of an older socket are ignored, so a slow close of a replaced socket cannot reach us.
class WsTransport : public QObject
{
    Q_OBJECT
public:
    enum class State { Disconnected, Connecting, Connected };

    static constexpr qint64 kConnectTimeoutMs = 10'000;
    static constexpr qint64 kMaxIncomingMessageBytes = 65'535;

    explicit WsTransport(const QUrl &url, base::Clock &clock, QObject *parent = nullptr);
    ~WsTransport() override;

    // Opens a new connection unless one is open or opening; the outcome is connected() or
    // connectFailed().
    void open();
    // Closes on our own initiative: disconnected(false) follows when it was connected.
    void close();
    bool send(const QByteArray &message);

    State state() const { return m_state; }
    bool isConnected() const { return m_state == State::Connected; }
    const QUrl &url() const { return m_url; }

Q_SIGNALS:
    void connected();
    void connectFailed(const QString &error);
    // unexpected: the connection ended without close() being called.
    void disconnected(bool unexpected);
    void messageReceived(const QByteArray &frame);

private:
    void onSocketConnected(QWebSocket *socket);
    void onSocketDisconnected(QWebSocket *socket);
    void failConnect(const QString &error);
    void dropSocket();

    QUrl m_url;
    base::Clock &m_clock;
    QPointer<QWebSocket> m_socket;
    State m_state = State::Disconnected;
    base::Clock::TimerId m_connectTimer = 0;
};

} // namespace vl::sip
