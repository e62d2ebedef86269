#pragma once

#include "clock.h"

#include <QtCore/QByteArray>
#include <QtCore/QByteArrayView>

#include <functional>
#include <optional>

class QObject;

namespace vl::sip {

// Session-Expires (RFC 4028 §4): the interval in seconds and who refreshes, "uac" or "uas" (empty
// when the header names nobody).
struct SessionExpires
{
    int seconds = 0;
    QByteArray refresher;

    // nullopt for a value that is not delta-seconds (1 or more) with an optional refresher.
    static std::optional<SessionExpires> parse(QByteArrayView text);
    QByteArray toString() const;
};

// The keep-alive of one dialog's session (RFC 4028 §10). The refresher refreshes at half the
// interval; either end that has heard no refresh by the interval less a third (at most 32 s)
// considers the session gone.
class SessionTimer
{
public:
    // Our Min-SE: the shortest interval we take (RFC 4028 §5; 90 s is the RFC's floor).
    static constexpr int kMinSeconds = 90;

    SessionTimer(base::Clock &clock, QObject *context);
    ~SessionTimer();
    SessionTimer(const SessionTimer &) = delete;
    SessionTimer &operator=(const SessionTimer &) = delete;

    // (Re)starts the interval from now: refresh() at half of it when we refresh, expired() at its
    // end either way.
    void start(int seconds, bool weRefresh, std::function<void()> refresh, std::function<void()> expired);
    // A refresh went through: the same interval starts again.
    void restart();
    void stop();

    bool running() const { return m_seconds > 0; }
    int seconds() const { return m_seconds; }
    bool weRefresh() const { return m_weRefresh; }

    // When the session is gone without a refresh, counted from the start of an interval.
    static qint64 expiryMs(int seconds);

private:
    void arm();

    base::Clock &m_clock;
    QObject *m_context;
    int m_seconds = 0;
    bool m_weRefresh = false;
    std::function<void()> m_refresh;
    std::function<void()> m_expired;
    base::Clock::TimerId m_refreshTimer = 0;
    base::Clock::TimerId m_expiryTimer = 0;
};

} // namespace vl::sip
