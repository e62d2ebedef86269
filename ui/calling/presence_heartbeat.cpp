/*
 * Sends "connected" reports through the post callback on a repeating clock timer. beat posts, then
 * schedules itself kIntervalMs later, and stop cancels the pending timer. m_timer is nonzero while
 * a beat is scheduled, which is what running() reports.
 */
#include "presence_heartbeat.h"

namespace vl::calling {

PresenceHeartbeat::PresenceHeartbeat(base::Clock &clock, Post post, QObject *parent)
    : QObject(parent)
    , m_clock(clock)
    , m_post(std::move(post))
{
}

PresenceHeartbeat::~PresenceHeartbeat()
{
    stop();
}

void PresenceHeartbeat::onStatus(EngineStatus status)
{
    switch (status) {
    case EngineStatus::Online:
        // Stopping first keeps a repeated Online status from starting a second chain of beats.
        stop();
        beat();
        break;
    case EngineStatus::Offline:
    case EngineStatus::Error: stop(); break;
    case EngineStatus::Connecting: break;
    }
}

void PresenceHeartbeat::beat()
{
    m_post(true);
    m_timer = m_clock.after(kIntervalMs, this, [this] {
        m_timer = 0;
        beat();
    });
}

void PresenceHeartbeat::stop()
{
    if (m_timer)
        m_clock.cancel(m_timer);
    m_timer = 0;
}

void PresenceHeartbeat::stopAndReportOffline()
{
    stop();
    m_post(false);
}

} // namespace vl::calling
