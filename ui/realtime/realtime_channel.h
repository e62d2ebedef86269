#pragma once

#include "clock.h"

#include <QCoro/QCoroTask>
#include <QtCore/QJsonValue>
#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QString>

#include <functional>
#include <memory>
#include <optional>

class QWebSocket;

namespace vl::realtime {

// Fetches one connection ticket: the ticket's token, or nothing when the request failed or the
// answer held no usable token.
using TicketSource = std::function<QCoro::Task<std::optional<QString>>()>;

// Retry delays: min(30 s, 1 s × 2^n) for the n-th consecutive failure, plus jitter in [0, 500] ms.
constexpr qint64 kRetryBaseMs = 1'000;
constexpr qint64 kRetryCapMs = 30'000;
constexpr qint64 kRetryJitterMs = 500;
// A socket counts as healthy once it delivered a valid event or stayed open this long; only then
// does the back-off start again from 1 s. A server that accepts and then drops or talks garbage
// meets a growing delay.
constexpr qint64 kHealthyAfterMs = 10'000;
// Socket frames beyond this close the socket (and the channel reconnects).
constexpr qint64 kMaxSocketMessageBytes = 16 * 1024 * 1024;

qint64 retryBaseDelayMs(int failedAttempts);

// One connection attempt chain to the service's event socket: fetch a ticket, open
// "<ws origin>/ws?token=<ticket>", read events, and after any failure try again on the back-off
// schedule, for ever, until close(). Nothing is ever sent on the socket.
class RealtimeChannel final : public QObject
{
    Q_OBJECT

public:
    struct Config
    {
        base::Clock &clock;
        TicketSource fetchTicket;
        QString apiBase; // "https://…" → "wss://…"
        // Jitter in [0, kRetryJitterMs]; a uniform random source unless a test fixes it.
        std::function<qint64()> jitter;
    };

    explicit RealtimeChannel(Config config, QObject *parent = nullptr);
    ~RealtimeChannel() override;

    // Starts the first attempt. Does nothing once started or closed.
    void start();
    // For good: cancels a pending retry and closes the socket. No further attempt is made.
    void close();

    bool isClosed() const { return m_closed; }
    bool isOpen() const;
    int failedAttempts() const { return m_failed; }
    // The delay of the retry now pending, or -1.
    qint64 pendingRetryDelayMs() const { return m_retryTimer ? m_pendingDelay : -1; }

    // The socket URL for a ticket, "http" at the start of the base replaced by "ws".
    static QUrl socketUrl(const QString &apiBase, const QString &ticket);

Q_SIGNALS:
    // A socket opened. afterGap: attempts had failed (or a socket had dropped) since this chain
    // last had an open socket, so events may have been missed.
    void opened(bool afterGap);
    // A parsed envelope that listeners should see.
    void event(const QJsonValue &envelope);
    // The socket closed or an attempt failed; a retry is scheduled unless the channel is closed.
    void lost();

private:
    QCoro::Task<void> attempt(quint64 generation);
    void openSocket(const QString &ticket);
    void onSocketClosed(QWebSocket *socket);
    void scheduleRetry();

    Config m_config;
    bool m_started = false;
    bool m_closed = false;
    int m_failed = 0;
    // Steps along the back-off schedule: counts failures and sockets that closed before they
    // proved healthy.
    int m_backoffStep = 0;
    qint64 m_openedAt = -1;     // when the current socket connected; -1 while none is open
    int m_unreadableFrames = 0; // frames that were not events, for the log
    quint64 m_generation = 0;
    base::Clock::TimerId m_retryTimer = 0;
    qint64 m_pendingDelay = -1;
    QPointer<QWebSocket> m_socket;
};

} // namespace vl::realtime
