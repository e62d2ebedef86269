#pragma once

#include "call_state.h"
#include "media_health_monitor.h"

#include "clock.h"
#include "media_stats.h"

#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QVariantMap>

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>

namespace vl::media {
class PeerConnection;
} // namespace vl::media

namespace vl::calling {

class CallLines;

// Why the watch of the call `callId` on `line` is paused now, if it is: the call ended or left
// the line, is not established, is held, is not on the active line, has no media, is
// renegotiating, or the far end holds it (its description says sendonly or inactive).
WatchPause watchPauseOf(const CallLines &lines, LineId line, const QString &callId);

// The watch of one established call: its statistics read once a second (never two reads at a
// time), fed to a MediaHealthMonitor. The grace is extended whenever the call's media comes back
// to "stable" signalling; when the call's media is replaced, its counters start again.
class MediaWatch : public QObject
{
    Q_OBJECT
public:
    struct Hooks
    {
        std::function<WatchPause()> pause;
        std::function<media::PeerConnection *()> media;
        // A recovery attempt (numbered from 1) the monitor asks for.
        std::function<void(int attempt)> recover;
    };

    MediaWatch(base::Clock &clock, QString callId, LineId line, Hooks hooks, QObject *parent = nullptr);
    ~MediaWatch() override;

    // No more polls; a read under way is dropped when it completes.
    void stop();

    const QString &callId() const { return m_callId; }

Q_SIGNALS:
    void healthChanged(vl::calling::MediaHealth health);
    // A line of the watch's log, with the line and the call id among its fields.
    void logged(const QString &event, const QVariantMap &fields);
    // Every statistics report read while the watch was not paused.
    void sampled(const vl::media::MediaStats &stats);

private:
    void schedule();
    QCoro::Task<> poll();
    void feed(const std::optional<MediaSample> &sample, WatchPause pause);
    void followMedia(media::PeerConnection *pc);

    base::Clock &m_clock;
    QString m_callId;
    LineId m_line;
    Hooks m_hooks;
    MediaHealthMonitor m_monitor;
    QPointer<media::PeerConnection> m_media;
    QMetaObject::Connection m_signaling;
    base::Clock::TimerId m_timer = 0;
    bool m_inFlight = false;
    bool m_stopped = false;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace vl::calling
