/*
 * Parses and writes the Session-Expires value and runs one dialog's session timer on the shared
 * clock. start() stores the interval and the refresh and expiry callbacks and arms both timers.
 * restart() re-arms them from now after a refresh. stop() or an expiry clears the interval, so
 * running() turns false.
 */
#include "session_timer.h"

#include <algorithm>

namespace vl::sip {

std::optional<SessionExpires> SessionExpires::parse(QByteArrayView text)
{
    const QList<QByteArray> parts = text.toByteArray().split(';');
    bool ok = false;
    const QByteArray delta = parts.value(0).trimmed();
    // Up to ten digits are delta-seconds; a day is far more than any interval we keep.
    if (delta.isEmpty() || delta.size() > 10)
        return std::nullopt;
    for (const char c : delta)
        if (c < '0' || c > '9')
            return std::nullopt;
    const qint64 seconds = delta.toLongLong(&ok);
    if (!ok || seconds < 1)
        return std::nullopt;
    SessionExpires out;
    // Capped at a day: "100000" gives 86400.
    out.seconds = int(std::min<qint64>(seconds, 86'400));
    for (qsizetype i = 1; i < parts.size(); ++i) {
        const QByteArray param = parts.at(i).trimmed();
        const qsizetype eq = param.indexOf('=');
        const QByteArray name = (eq < 0 ? param : param.left(eq)).trimmed().toLower();
        if (name != "refresher")
            continue; // other parameters are extensions we do not know
        const QByteArray value = eq < 0 ? QByteArray() : param.mid(eq + 1).trimmed().toLower();
        // A refresher with no value, or with a value other than uac or uas, rejects the whole
        // header; a repeated refresher keeps the last one.
        if (value != "uac" && value != "uas")
            return std::nullopt;
        out.refresher = value;
    }
    return out;
}

QByteArray SessionExpires::toString() const
{
    QByteArray out = QByteArray::number(seconds);
    if (!refresher.isEmpty())
        out += ";refresher=" + refresher;
    return out;
}

SessionTimer::SessionTimer(base::Clock &clock, QObject *context)
    : m_clock(clock)
    , m_context(context)
{
}

SessionTimer::~SessionTimer()
{
    stop();
}

qint64 SessionTimer::expiryMs(int seconds)
{
    // The interval less a third, at most 32 s: 90 s gives 60000 ms and 1800 s gives 1768000 ms.
    return (qint64(seconds) - std::min(32, seconds / 3)) * 1000;
}

void SessionTimer::start(int seconds, bool weRefresh, std::function<void()> refresh, std::function<void()> expired)
{
    m_seconds = seconds;
    m_weRefresh = weRefresh;
    m_refresh = std::move(refresh);
    m_expired = std::move(expired);
    arm();
}

void SessionTimer::restart()
{
    if (running())
        arm();
}

void SessionTimer::stop()
{
    m_clock.cancel(m_refreshTimer);
    m_clock.cancel(m_expiryTimer);
    m_refreshTimer = m_expiryTimer = 0;
    m_seconds = 0;
}

void SessionTimer::arm()
{
    // Both pending timers are cancelled first, so a restart never leaves an earlier interval's
    // callback armed.
    m_clock.cancel(m_refreshTimer);
    m_clock.cancel(m_expiryTimer);
    m_refreshTimer = 0;
    if (m_weRefresh) {
        // Half the interval in ms: 90 s refreshes after 45000 ms.
        m_refreshTimer = m_clock.after(qint64(m_seconds) * 500, m_context, [this] {
            // Cleared before the callback, so a refresh that calls restart() or stop() does not
            // cancel an id that has already fired.
            m_refreshTimer = 0;
            if (m_refresh)
                m_refresh();
        });
    }
    m_expiryTimer = m_clock.after(expiryMs(m_seconds), m_context, [this] {
        m_expiryTimer = 0;
        // running() is false before expired() runs, so a restart() from inside it does nothing.
        m_seconds = 0;
        m_clock.cancel(m_refreshTimer);
        m_refreshTimer = 0;
        if (m_expired)
            m_expired();
    });
}

} // namespace vl::sip
