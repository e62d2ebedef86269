#pragma once

#include "softphone_engine.h"

#include "clock.h"

#include <QtCore/QObject>

#include <functional>

namespace vl::calling {

// Tells the service whether the softphone is reachable: on every "online" status it reports
// connected at once and then every 45 s; "offline" or "error" stop it; going offline or tearing
// down stops it and reports not connected. Failures of the report are the poster's to ignore.
class PresenceHeartbeat final : public QObject
{
    Q_OBJECT
public:
    static constexpr qint64 kIntervalMs = 45'000;
    using Post = std::function<void(bool connected)>;

    PresenceHeartbeat(base::Clock &clock, Post post, QObject *parent = nullptr);
    ~PresenceHeartbeat() override;

    void onStatus(EngineStatus status);
    void stopAndReportOffline();
    bool running() const { return m_timer != 0; }

private:
    void beat();
    void stop();

    base::Clock &m_clock;
    Post m_post;
    base::Clock::TimerId m_timer = 0;
};

} // namespace vl::calling
