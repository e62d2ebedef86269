#include "realtime_channel.h"

#include "realtime_envelope.h"
#include "realtime_logging.h"

#include <QtCore/QRandomGenerator>
#include <QtCore/QUrlQuery>
#include <QtWebSockets/QWebSocket>

#include <algorithm>

namespace vl::realtime {

qint64 retryBaseDelayMs(int failedAttempts)
{
    // 2^5 s already passes the cap; avoid shifting into overflow for long outages.
    if (failedAttempts >= 5)
        return kRetryCapMs;
    return std::min(kRetryCapMs, kRetryBaseMs << std::max(0, failedAttempts));
}

RealtimeChannel::RealtimeChannel(Config config, QObject *parent)
    : QObject(parent)
    , m_config(std::move(config))
{
    if (!m_config.jitter)
        m_config.jitter = [] { return qint64(QRandomGenerator::global()->bounded(int(kRetryJitterMs) + 1)); };
}

RealtimeChannel::~RealtimeChannel()
{
    close();
}

bool RealtimeChannel::isOpen() const
{
    return m_socket && m_socket->state() == QAbstractSocket::ConnectedState;
}

QUrl RealtimeChannel::socketUrl(const QString &apiBase, const QString &ticket)
{
    QString base = apiBase;
    if (base.startsWith(QLatin1String("http"), Qt::CaseInsensitive))
        base.replace(0, 4, QStringLiteral("ws"));
    while (base.endsWith(u'/'))
        base.chop(1);
    // The ticket is opaque: every reserved character is escaped, "+" and "=" included.
    const QByteArray encoded = QUrl::toPercentEncoding(ticket);
    return QUrl(base + QStringLiteral("/ws?token=") + QString::fromLatin1(encoded), QUrl::StrictMode);
}

void RealtimeChannel::start()
{
    if (m_started || m_closed)
        return;
    m_started = true;
    attempt(++m_generation);
}

void RealtimeChannel::close()
{
    if (m_closed)
        return;
    m_closed = true;
    ++m_generation;
    if (m_retryTimer) {
        m_config.clock.cancel(m_retryTimer);
        m_retryTimer = 0;
    }
    if (QWebSocket *socket = m_socket.data()) {
        m_socket = nullptr;
        socket->disconnect(this);
        socket->abort();
        socket->deleteLater();
    }
}

QCoro::Task<void> RealtimeChannel::attempt(quint64 generation)
{
    if (m_closed)
        co_return;
    QPointer<RealtimeChannel> self(this);
    TicketSource fetch = m_config.fetchTicket; // the task must not depend on this object's storage
    std::optional<QString> ticket;
    if (fetch) {
        try {
            ticket = co_await fetch();
        } catch (...) {
            ticket.reset();
        }
    }
    if (!self || self->m_closed || self->m_generation != generation)
        co_return;
    if (!ticket || ticket->isEmpty()) {
        qCDebug(lcRealtime) << "realtime ticket request failed; retrying";
        Q_EMIT lost();
        scheduleRetry();
        co_return;
    }
    openSocket(*ticket);
}

void RealtimeChannel::openSocket(const QString &ticket)
{
    auto *socket = new QWebSocket(QString(), QWebSocketProtocol::VersionLatest, this);
    socket->setMaxAllowedIncomingMessageSize(kMaxSocketMessageBytes);
    socket->setMaxAllowedIncomingFrameSize(kMaxSocketMessageBytes);
    m_socket = socket;
    connect(socket, &QWebSocket::connected, this, [this, socket] {
        if (socket != m_socket)
            return;
        const bool afterGap = m_failed > 0;
        m_failed = 0;
        // The back-off holds until the socket proves healthy (a valid event, or time).
        m_openedAt = m_config.clock.now();
        qCDebug(lcRealtime) << "realtime socket open";
        Q_EMIT opened(afterGap);
    });
    connect(socket, &QWebSocket::textMessageReceived, this, [this, socket](const QString &text) {
        if (socket != m_socket)
            return;
        if (auto envelope = parseEnvelope(text.toUtf8())) {
            // Only an event proves the server healthy; any JSON value still reaches listeners.
            if (!envelopeType(*envelope).isEmpty())
                m_backoffStep = 0;
            Q_EMIT event(*envelope);
        } else {
            ++m_unreadableFrames;
            qCDebug(lcRealtime) << "realtime frame dropped: not an event;" << m_unreadableFrames << "so far";
        }
    });
    // Binary frames carry nothing for us and are left unread.
    connect(socket, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), this,
            [this, socket](QAbstractSocket::SocketError error) {
                if (socket != m_socket)
                    return;
                // The error text may quote the URL, which holds the ticket: log the code only.
                qCDebug(lcRealtime) << "realtime socket error" << int(error);
                socket->abort();
                onSocketClosed(socket); // a socket that never connected may not report disconnected
            });
    connect(socket, &QWebSocket::disconnected, this, [this, socket] { onSocketClosed(socket); });
    socket->open(socketUrl(m_config.apiBase, ticket));
}

void RealtimeChannel::onSocketClosed(QWebSocket *socket)
{
    socket->deleteLater();
    if (socket != m_socket)
        return;
    m_socket = nullptr;
    if (m_closed)
        return;
    if (m_openedAt >= 0 && m_config.clock.now() - m_openedAt >= kHealthyAfterMs)
        m_backoffStep = 0; // a connection that held: a drop now is retried after about 1 s
    m_openedAt = -1;
    qCDebug(lcRealtime) << "realtime socket closed; retrying";
    Q_EMIT lost();
    scheduleRetry();
}

void RealtimeChannel::scheduleRetry()
{
    if (m_closed || m_retryTimer)
        return;
    const qint64 jitter = std::clamp<qint64>(m_config.jitter(), 0, kRetryJitterMs);
    m_pendingDelay = retryBaseDelayMs(m_backoffStep) + jitter;
    ++m_failed;
    m_backoffStep = std::min(m_backoffStep + 1, 32);
    const quint64 generation = ++m_generation;
    m_retryTimer = m_config.clock.after(m_pendingDelay, this, [this, generation] {
        m_retryTimer = 0;
        m_pendingDelay = -1;
        attempt(generation);
    });
}

} // namespace vl::realtime
