/*
 * Watches one call's incoming audio by reading its peer connection's statistics on a clock timer
 * that schedules itself again each second, and feeds each reading (or its absence) to a
 * MediaHealthMonitor together with the pause reason from the hooks. Each monitor step becomes
 * logged and healthChanged signals and, when it asks for one, a call to the recover hook.
 * followMedia tracks which peer connection is current: a swap resets the monitor's counters, and
 * that connection's signalling returning to stable extends the grace. m_inFlight allows one read
 * at a time, and m_alive lets a read that finishes after destruction return without touching
 * members.
 */
#include "media_watch.h"

#include "calling_log.h"
#include "softphone_calls.h"

#include "detach.h"
#include "peer_connection.h"
#include "sdp_text.h"

#include <utility>

namespace vl::calling {

// The checks run in the order of WatchPause and the first match wins, so a held call on an
// inactive line reports Held, not InactiveLine. A snapshot whose id differs means the line now
// carries another call, which also counts as Ended.
WatchPause watchPauseOf(const CallLines &lines, LineId line, const QString &callId)
{
    const auto call = lines.snapshot(line);
    if (!call || call->id != callId)
        return WatchPause::Ended;
    const sip::Session *session = lines.session(line);
    if (!session || session->isEnded())
        return WatchPause::Ended;
    if (session->state() != sip::Session::State::Established)
        return WatchPause::NotEstablished;
    const media::PeerConnection *pc = lines.media(line);
    // Held is tested before the active line and before the peer connection exists, so a line on
    // hold with no peer connection still reports Held.
    if (lines.lineState(line).kind == LineKind::OnHold || (pc && pc->isHeld()))
        return WatchPause::Held;
    if (lines.activeLine() != line)
        return WatchPause::InactiveLine;
    if (!pc || pc->isClosed())
        return WatchPause::NoPeerConnection;
    // A state other than Stable and a negotiation still under way both count as renegotiating.
    if (pc->signalingState() != media::PeerConnection::SignalingState::Stable || pc->isNegotiating())
        return WatchPause::Renegotiating;
    // A far end that only sends, or is inactive, sends no audio to us, so silence there is not a
    // stall.
    const media::Direction remote = media::sdp::direction(pc->remoteDescription());
    if (remote == media::Direction::SendOnly || remote == media::Direction::Inactive)
        return WatchPause::RemoteHold;
    return WatchPause::None;
}

MediaWatch::MediaWatch(base::Clock &clock, QString callId, LineId line, Hooks hooks, QObject *parent)
    : QObject(parent)
    , m_clock(clock)
    , m_callId(std::move(callId))
    , m_line(line)
    , m_hooks(std::move(hooks))
    , m_monitor(clock.now())
{
    // The media hook is optional here. This first followMedia only connects to the signalling,
    // because there is no earlier connection whose counters would need a reset.
    followMedia(m_hooks.media ? m_hooks.media() : nullptr);
    schedule();
}

MediaWatch::~MediaWatch()
{
    *m_alive = false;
    // alive is cleared before stop so that a poll still awaiting statistics sees it on resuming
    // and returns without touching this object.
    stop();
}

void MediaWatch::stop()
{
    m_stopped = true;
    // m_timer is zeroed before the cancel, so a later stop finds no timer to cancel.
    if (m_timer)
        m_clock.cancel(std::exchange(m_timer, 0));
    disconnect(m_signaling);
}

void MediaWatch::schedule()
{
    if (m_stopped)
        return;
    // The next tick is scheduled first in the callback, so polling keeps its one-second pace while
    // a read is slow. A tick that finds a read in flight is skipped rather than queued.
    m_timer = m_clock.after(MediaHealthMonitor::kSampleIntervalMs, this, [this] {
        m_timer = 0;
        schedule();
        if (!m_inFlight)
            base::detach(poll());
    });
}

void MediaWatch::followMedia(media::PeerConnection *pc)
{
    if (pc == m_media)
        return;
    // A swap counts as a replacement only when a previous connection is still held.
    const bool replaced = m_media != nullptr;
    disconnect(m_signaling);
    m_media = pc;
    if (replaced) // a new connection counts its packets from zero
        m_monitor.resetCounters();
    if (!pc)
        return;
    // The connection handle is kept so that stop and the next followMedia can disconnect it.
    m_signaling = connect(pc, &media::PeerConnection::signalingStateChanged, this,
                          [this](media::PeerConnection::SignalingState state) {
                              if (state == media::PeerConnection::SignalingState::Stable)
                                  m_monitor.extendGrace(m_clock.now());
                          });
}

QCoro::Task<> MediaWatch::poll()
{
    // This guards a call made while stopped or while another read is pending.
    if (m_stopped || m_inFlight)
        co_return;
    WatchPause pause = m_hooks.pause();
    // The step is still fed with no sample, so the monitor can record the end before the watch
    // stops for good.
    if (pause == WatchPause::Ended) {
        feed(std::nullopt, pause);
        stop();
        co_return;
    }
    // While paused, nothing is read, but the monitor still gets a step so it can log the pause and
    // hold its timers.
    if (pause != WatchPause::None) {
        feed(std::nullopt, pause);
        co_return;
    }
    media::PeerConnection *pc = m_hooks.media();
    followMedia(pc);
    if (!pc)
        co_return;
    // m_inFlight is set before the await and cleared after it. alive is copied because `this` may
    // be gone when the await resumes.
    m_inFlight = true;
    const std::shared_ptr<bool> alive = m_alive;
    QPointer<media::PeerConnection> guard(pc);
    const media::MediaStats stats = co_await pc->stats();
    // After destruction, the coroutine returns without touching any member, m_inFlight included.
    if (!*alive)
        co_return;
    m_inFlight = false;
    if (m_stopped)
        co_return;
    // The pause is read again because the call may have ended, been held or changed line during
    // the read.
    pause = m_hooks.pause();
    if (pause == WatchPause::Ended) {
        stop();
        co_return;
    }
    // A read from a connection replaced meanwhile says nothing about the new one.
    if (!guard || guard != m_hooks.media()) {
        feed(std::nullopt, pause);
        co_return;
    }
    // Listeners get only valid readings taken while not paused. The monitor still gets the reading
    // together with any pause that arose meanwhile.
    if (stats.valid && pause == WatchPause::None)
        Q_EMIT sampled(stats);
    // An invalid report is treated like a failed read: a step with no sample.
    feed(stats.valid ? std::optional(stats) : std::nullopt, pause);
}

void MediaWatch::feed(const std::optional<MediaSample> &sample, WatchPause pause)
{
    const MediaHealthStep step = m_monitor.step(sample, m_clock.now(), pause);
    // The line and the call id are added to each log's fields and replace any fields of the same
    // name.
    for (const MediaHealthLog &l : step.logs) {
        QVariantMap fields = l.fields;
        fields.insert(QStringLiteral("line"), lineName(m_line));
        fields.insert(QStringLiteral("callId"), m_callId);
        Q_EMIT logged(l.event, fields);
    }
    if (step.changed)
        Q_EMIT healthChanged(*step.changed);
    // The attempt number is acted on only when a recover hook is set. An exception from the hook
    // is caught and logged with the attempt and its message, so it does not leave this step.
    if (step.attempt && m_hooks.recover) {
        try {
            m_hooks.recover(*step.attempt);
        } catch (const std::exception &e) {
            Q_EMIT logged(QStringLiteral("audio recovery attempt threw"),
                          {{QStringLiteral("attempt"), *step.attempt},
                           {QStringLiteral("error"), QString::fromUtf8(e.what())},
                           {QStringLiteral("line"), lineName(m_line)},
                           {QStringLiteral("callId"), m_callId}});
        }
    }
}

} // namespace vl::calling
