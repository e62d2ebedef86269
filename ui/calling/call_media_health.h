#pragma once

#include "call_quality.h"
#include "media_watch.h"

#include "clock.h"

#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QVariantMap>

#include <memory>

namespace vl::calling {

class CallLines;
struct CallEvent;

// The media health of the two lines: a MediaWatch for each established call, from the moment it
// is established until it leaves its line. A line without a watched call is "ok".
class CallMediaHealth : public QObject
{
    Q_OBJECT
public:
    // The event raised on every change of a watched call's health.
    static inline const QString kCallMediaEvent = QStringLiteral("call.media");
    // Written when a watched call leaves its line, with its quality averaged over the call.
    static inline const QString kCallQualityEvent = QStringLiteral("call quality");

    CallMediaHealth(CallLines &lines, base::Clock &clock, QObject *parent = nullptr);
    ~CallMediaHealth() override;

    MediaHealth healthOf(LineId line) const { return m_health[slot(line)]; }
    // {primary, secondary, merged}, by name; "merged" has no call of its own and stays "ok".
    QVariantMap published() const;
    // The call-quality score of the line's call over the last second, none before two readings.
    std::optional<QualityScore> qualityOf(LineId line) const { return m_quality[slot(line)].current(); }
    // Stops every watch (teardown); the lines read "ok".
    void stopAll();

Q_SIGNALS:
    // The published health of some line changed (a change, or a reset when a call left).
    void changed();
    void traced(const QString &event, const QVariantMap &fields);
    // A statistics report of a line's call was read: its call-quality score may have changed.
    void qualityChanged();

private:
    static int slot(LineId line) { return line == LineId::Primary ? 0 : 1; }
    void onCallEvent(const CallEvent &event);
    void startWatch(LineId line, const QString &callId);
    void stopWatch(LineId line);
    void setHealth(LineId line, MediaHealth health);
    void log(const QString &event, const QVariantMap &fields);

    CallLines &m_lines;
    base::Clock &m_clock;
    // Children of this object: a stopped watch is deleted later, or with its owner.
    QPointer<MediaWatch> m_watches[2];
    MediaHealth m_health[2] = {MediaHealth::Ok, MediaHealth::Ok};
    CallQualityMeter m_quality[2];
};

} // namespace vl::calling
