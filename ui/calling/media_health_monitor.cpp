/*
 * Judges the received audio of one call from periodic samples. Each step compares the packet and
 * byte counters with the previous sample to find progress, lets silence count only after a grace
 * period, records a stall, requests spaced recovery attempts up to kMaxAttempts, and marks the
 * audio lost once an attempt has had kLostAfterMs without result. In parallel, updateQuality
 * grades loss, round-trip time and jitter over a sliding window. publish folds these flags into
 * one MediaHealth, lost over stalled over poor over ok, and reports only changes. The constructor
 * opens the first grace period.
 */
#include "media_health_monitor.h"

#include <algorithm>
#include <cmath>

namespace vl::calling {

QString mediaHealthName(MediaHealth health)
{
    switch (health) {
    case MediaHealth::Ok: return QStringLiteral("ok");
    case MediaHealth::Poor: return QStringLiteral("poor");
    case MediaHealth::AudioStalled: return QStringLiteral("audio-stalled");
    case MediaHealth::AudioLost: return QStringLiteral("audio-lost");
    }
    // Reached only for a value outside the enum.
    return QStringLiteral("ok");
}

MediaHealth mediaHealthFromName(const QString &name)
{
    // "ok" and any unknown name fall through to Ok.
    for (const MediaHealth h : {MediaHealth::Poor, MediaHealth::AudioStalled, MediaHealth::AudioLost}) {
        if (name == mediaHealthName(h))
            return h;
    }
    return MediaHealth::Ok;
}

QString watchPauseName(WatchPause pause)
{
    switch (pause) {
    case WatchPause::None: return {};
    case WatchPause::Ended: return QStringLiteral("ended");
    case WatchPause::NoLine: return QStringLiteral("no-line");
    case WatchPause::NotEstablished: return QStringLiteral("not-established");
    case WatchPause::Held: return QStringLiteral("held");
    case WatchPause::InactiveLine: return QStringLiteral("inactive-line");
    case WatchPause::NoPeerConnection: return QStringLiteral("no-peer-connection");
    case WatchPause::Renegotiating: return QStringLiteral("renegotiating");
    case WatchPause::RemoteHold: return QStringLiteral("remote-hold");
    }
    return {};
}

MediaHealthMonitor::MediaHealthMonitor(qint64 now)
    : m_graceUntil(now + kGraceMs)
    , m_lastProgressAt(now)
{
}

void MediaHealthMonitor::extendGrace(qint64 now)
{
    // Taking the larger end means a resume never shortens a grace an attempt already granted.
    m_graceUntil = std::max(m_graceUntil, now + kGraceMs);
}

void MediaHealthMonitor::resetCounters()
{
    // Zeroed counters make any positive count in the next sample count as progress.
    m_lastPackets = 0;
    m_lastBytes = 0;
    resetQuality();
}

void MediaHealthMonitor::resetQuality()
{
    m_window.clear();
    m_poor = false;
    m_badSince.reset();
    m_goodSince.reset();
}

MediaHealthStep MediaHealthMonitor::step(const std::optional<MediaSample> &sample, qint64 now, WatchPause pause)
{
    MediaHealthStep out;
    // A pause logs only when its reason changes. It clears the stall, the lost mark and the
    // quality state but keeps the attempt count, and publishes so the shown health drops back.
    if (pause != WatchPause::None) {
        const QString why = watchPauseName(pause);
        if (pause != m_pause)
            out.logs << MediaHealthLog{kPaused, {{QStringLiteral("why"), why}}};
        m_pause = pause;
        // Time spent paused is not silence.
        m_lastProgressAt = now;
        if (m_stalledSince) {
            out.logs << MediaHealthLog{
                kStallCleared, {{QStringLiteral("why"), why}, {QStringLiteral("stalledMs"), now - *m_stalledSince}}};
            m_stalledSince.reset();
        }
        m_lost = false;
        resetQuality();
        publish(out);
        return out;
    }
    // The first unpaused step after a pause logs the resume and grants a fresh grace, before any
    // sample is checked.
    if (m_pause != WatchPause::None) {
        out.logs << MediaHealthLog{kResumed, {{QStringLiteral("after"), watchPauseName(m_pause)}}};
        m_pause = WatchPause::None;
        extendGrace(now);
    }
    // Without a sample nothing is judged or published, though a resume log may still go out.
    if (!sample)
        return out;

    // Either counter rising is progress. Equal counters, or lower ones after a counter reset, are
    // silence, and the lower values become the new baseline.
    const bool progress = sample->packetsReceived > m_lastPackets || sample->bytesReceived > m_lastBytes;
    m_lastPackets = sample->packetsReceived;
    m_lastBytes = sample->bytesReceived;
    updateQuality(*sample, now, out);

    if (progress) {
        if (m_stalledSince) {
            out.logs << MediaHealthLog{kRecovered,
                                       {{QStringLiteral("silentMs"), now - *m_stalledSince},
                                        {QStringLiteral("attempts"), m_attempts},
                                        {QStringLiteral("wasLost"), m_lost}}};
            m_stalledSince.reset();
        }
        m_lost = false;
        m_lastProgressAt = now;
    } else if (now <= m_graceUntil) {
        if (!m_stalledSince)
            m_lastProgressAt = now;
    } else {
        if (!m_stalledSince && now - m_lastProgressAt >= kStallMs) {
            // The stall is dated from the last progress: progress at 5000 and this step at 5000 +
            // kStallMs gives silentMs kStallMs.
            m_stalledSince = m_lastProgressAt;
            out.logs << MediaHealthLog{kStalled,
                                       {{QStringLiteral("silentMs"), now - m_lastProgressAt},
                                        {QStringLiteral("packetsReceived"), sample->packetsReceived}}};
        }
        if (m_stalledSince) {
            const qint64 silentMs = now - *m_stalledSince;
            // The first attempt needs no spacing; later ones wait kAttemptSpacingMs. Each attempt
            // restarts the grace, so no further attempt or lost check happens until it ends.
            if (m_attempts < kMaxAttempts && (!m_lastAttemptAt || now - *m_lastAttemptAt >= kAttemptSpacingMs)) {
                ++m_attempts;
                m_lastAttemptAt = now;
                m_graceUntil = now + kGraceMs;
                out.attempt = m_attempts;
                out.logs << MediaHealthLog{
                    kAttempt, {{QStringLiteral("attempt"), m_attempts}, {QStringLiteral("silentMs"), silentMs}}};
            } else if (!m_lost) {
                // Lost is timed from the later of the stall start and the last attempt, and
                // checked only on steps where no attempt is due.
                const qint64 since = std::max(*m_stalledSince, m_lastAttemptAt.value_or(*m_stalledSince));
                if (now - since >= kLostAfterMs) {
                    m_lost = true;
                    out.logs << MediaHealthLog{kLost,
                                               {{QStringLiteral("silentMs"), silentMs},
                                                {QStringLiteral("attempts"), m_attempts},
                                                {QStringLiteral("attemptsLeft"), kMaxAttempts - m_attempts}}};
                }
            }
        }
    }
    publish(out);
    return out;
}

void MediaHealthMonitor::updateQuality(const MediaSample &sample, qint64 now, MediaHealthStep &out)
{
    m_window.push_back({now, sample.packetsReceived, sample.packetsLost});
    // At least two entries stay. The front is dropped while the second is already at or before the
    // window's start, so the oldest entry kept is the last one at or before now minus
    // kQualityWindowMs.
    while (m_window.size() > 2 && m_window[1].at <= now - kQualityWindowMs)
        m_window.pop_front();
    const WindowEntry &oldest = m_window.front();
    const WindowEntry &newest = m_window.back();
    // Counters that went backwards give 0, not a negative difference.
    const double received = newest.received > oldest.received ? double(newest.received - oldest.received) : 0.0;
    const double lost = newest.lost > oldest.lost ? double(newest.lost - oldest.lost) : 0.0;
    // 90 received and 10 lost in the window give 10 / 100 = 0.1; no packets at all give 0.
    const double lossRatio = received + lost > 0 ? lost / (received + lost) : 0.0;
    // A missing round-trip time or jitter counts as 0 and never makes a sample bad.
    const bool bad = lossRatio > kBadLossRatio || sample.roundTripTime.value_or(0) > kBadRoundTripS
                  || sample.jitter.value_or(0) > kBadJitterS;
    if (bad) {
        m_goodSince.reset();
        if (!m_badSince)
            m_badSince = now;
        // Poor needs kPoorAfterMs of unbroken bad samples, and good again needs as long of good
        // ones, so a single sample never flips it.
        if (!m_poor && now - *m_badSince >= kPoorAfterMs) {
            m_poor = true;
            const auto ms = [](const std::optional<double> &s) {
                // The sample's seconds become whole milliseconds, or an empty value when absent.
                return s ? QVariant(qint64(std::llround(*s * 1000))) : QVariant();
            };
            out.logs << MediaHealthLog{kPoor,
                                       {{QStringLiteral("lossPercent"), std::round(lossRatio * 1000) / 10},
                                        {QStringLiteral("rttMs"), ms(sample.roundTripTime)},
                                        {QStringLiteral("jitterMs"), ms(sample.jitter)}}};
        }
    } else {
        m_badSince.reset();
        if (!m_goodSince)
            m_goodSince = now;
        if (m_poor && now - *m_goodSince >= kPoorAfterMs) {
            m_poor = false;
            out.logs << MediaHealthLog{kGoodAgain, {}};
        }
    }
}

void MediaHealthMonitor::publish(MediaHealthStep &out)
{
    const MediaHealth health = m_lost         ? MediaHealth::AudioLost
                             : m_stalledSince ? MediaHealth::AudioStalled
                             : m_poor         ? MediaHealth::Poor
                                              : MediaHealth::Ok;
    // When the health has not changed, out.changed is left as it was, so callers see only
    // transitions.
    if (health == m_current)
        return;
    m_current = health;
    out.changed = health;
}

} // namespace vl::calling
