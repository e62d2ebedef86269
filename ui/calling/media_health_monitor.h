#pragma once

#include "media_stats.h"

#include <QtCore/QList>
#include <QtCore/QString>
#include <QtCore/QVariantMap>

#include <deque>
#include <optional>

namespace vl::calling {

// How the incoming audio of a line's call is doing; "ok" when nothing watches it.
enum class MediaHealth { Ok, Poor, AudioStalled, AudioLost };

// "ok", "poor", "audio-stalled", "audio-lost".
QString mediaHealthName(MediaHealth health);
// The health a name stands for; "ok" for anything else.
MediaHealth mediaHealthFromName(const QString &name);

// Why a call's audio is not watched right now, checked in this order.
enum class WatchPause {
    None,
    Ended,
    NoLine,
    NotEstablished,
    Held,
    InactiveLine,
    NoPeerConnection,
    Renegotiating,
    RemoteHold,
};

// "ended", "no-line", "not-established", "held", "inactive-line", "no-peer-connection",
// "renegotiating", "remote-hold"; empty for None.
QString watchPauseName(WatchPause pause);

// One statistics reading; the monitor reads its incoming counters (totals since the peer
// connection started), jitter and round trip.
using MediaSample = media::MediaStats;

// Something the monitor wants written down: the event and its fields.
struct MediaHealthLog
{
    QString event;
    QVariantMap fields;
    bool operator==(const MediaHealthLog &) const = default;
};

// What one step of the monitor gave.
struct MediaHealthStep
{
    // The published health, when it changed in this step.
    std::optional<MediaHealth> changed;
    // A recovery attempt to run now, numbered from 1.
    std::optional<int> attempt;
    QList<MediaHealthLog> logs;
};

// Tells poor audio from stalled and lost audio, from samples taken about once a second. Pure
// state: time comes in with each step, the caller runs the recovery attempts it asks for and
// writes its log lines. Health reads counters only: a far end on mute still sends (silent)
// packets and is not a stall.
class MediaHealthMonitor
{
public:
    static constexpr qint64 kSampleIntervalMs = 1000;
    // After start, a renegotiation, a resume or a recovery attempt: no stall is detected.
    static constexpr qint64 kGraceMs = 2000;
    static constexpr qint64 kStallMs = 3000;
    static constexpr int kMaxAttempts = 3;
    static constexpr qint64 kAttemptSpacingMs = 15'000;
    // Silence after the stall or the last attempt that counts as lost.
    static constexpr qint64 kLostAfterMs = 10'000;
    static constexpr qint64 kQualityWindowMs = 5000;
    static constexpr double kBadLossRatio = 0.05; // above
    static constexpr double kBadRoundTripS = 0.4; // above
    static constexpr double kBadJitterS = 0.05;   // above
    // Bad (or good) this long before "poor" is set (or cleared).
    static constexpr qint64 kPoorAfterMs = 5000;

    // Log events.
    static inline const QString kPaused = QStringLiteral("media watch paused");
    static inline const QString kResumed = QStringLiteral("media watch resumed");
    static inline const QString kStallCleared = QStringLiteral("audio stall cleared");
    static inline const QString kRecovered = QStringLiteral("audio recovered");
    static inline const QString kStalled = QStringLiteral("audio stalled");
    static inline const QString kAttempt = QStringLiteral("audio recovery attempt");
    static inline const QString kLost = QStringLiteral("audio lost");
    static inline const QString kPoor = QStringLiteral("poor connection");
    static inline const QString kGoodAgain = QStringLiteral("connection good again");

    explicit MediaHealthMonitor(qint64 now);

    // One poll: the sample (none when the statistics could not be read), the time and why the
    // watch is paused, if it is.
    MediaHealthStep step(const std::optional<MediaSample> &sample, qint64 now, WatchPause pause);
    // The signalling came back to "stable": grace from now.
    void extendGrace(qint64 now);
    // The call's media moved to a new peer connection: its counters start again from zero and
    // the quality window with them.
    void resetCounters();

    MediaHealth current() const { return m_current; }

private:
    struct WindowEntry
    {
        qint64 at;
        quint64 received;
        qint64 lost;
    };

    void updateQuality(const MediaSample &sample, qint64 now, MediaHealthStep &out);
    void resetQuality();
    void publish(MediaHealthStep &out);

    qint64 m_graceUntil;
    quint64 m_lastPackets = 0;
    quint64 m_lastBytes = 0;
    qint64 m_lastProgressAt;
    std::optional<qint64> m_stalledSince;
    bool m_lost = false;
    int m_attempts = 0;
    std::optional<qint64> m_lastAttemptAt;
    WatchPause m_pause = WatchPause::None;
    std::deque<WindowEntry> m_window;
    bool m_poor = false;
    std::optional<qint64> m_badSince;
    std::optional<qint64> m_goodSince;
    MediaHealth m_current = MediaHealth::Ok;
};

} // namespace vl::calling
