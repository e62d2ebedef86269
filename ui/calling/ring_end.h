#pragma once

#include "calling_envelopes.h"
#include "softphone_calls.h"

#include "clock.h"

#include <QtCore/QJsonValue>
#include <QtCore/QList>
#include <QtCore/QObject>

#include <optional>

namespace vl::core {
class HostBridge;
}

namespace vl::calling {

// The display form of a number on the call surfaces: base::phone::displayForm.
QString phoneDisplayForm(const QString &text);
// Whole seconds as "m:ss", from one hour on "h:mm:ss".
QString durationText(qint64 seconds);

// What the user is told about a ring that stopped without being taken here: a banner that goes
// after lifetimeMs.
struct RingOutcome
{
    static constexpr qint64 kMissedLifetimeMs = 5000;
    static constexpr qint64 kAnsweredElsewhereLifetimeMs = 3000;

    QString kind;   // "missed" or "answered-elsewhere"
    QString caller; // missed only
    QString detail; // missed only; may be empty
    qint64 at = 0;
    qint64 lifetimeMs = 0;

    bool operator==(const RingOutcome &) const = default;
};

// A "call.offer_cancelled" as remembered: why the offer stopped and when we heard it.
struct CancelNotice
{
    QString callSid;
    QString reason;
    qint64 receivedAt = 0;
};

// The notice that explains a ring's end: one naming the call's parent call, else one naming its
// other party's leg, else the last one received if it came within 6000 ms of the ring's end.
std::optional<CancelNotice> cancelNoticeFor(const QList<CancelNotice> &notices, const CallSnapshot &call,
                                            qint64 ringEndedAt);

// The outcome of a ring that ended without the user declining it: "answered-elsewhere" for a
// notice with reason "answered_elsewhere", nothing for "withdrawn", otherwise "missed" with the
// caller (the remote caller name, else the peer in display form, else "Unknown caller") and the
// detail ("via " + via label, else "waited " + how long the caller had waited when the ring
// ended).
std::optional<RingOutcome> ringOutcomeFor(const CallSnapshot &call, const std::optional<CancelNotice> &notice,
                                          qint64 ringEndedAt, qint64 now);

// The end of a ring: a ringing line's call that ended without the user declining it is looked at
// again 1200 ms later, when the service has had time to say why the offer stopped. A missed call
// raises the desktop notification "Missed call"; every outcome is published for the banners.
class RingEnd : public QObject
{
    Q_OBJECT
public:
    static constexpr qint64 kSettleMs = 1200;
    static constexpr qint64 kNoticeMatchWindowMs = 6000;
    // Notices older than this, or beyond this count, are forgotten.
    static constexpr qint64 kNoticeKeepMs = 60'000;
    static constexpr int kMaxNotices = 32;

    RingEnd(base::Clock &clock, core::HostBridge &host, QObject *parent = nullptr);

    // Remembers a "call.offer_cancelled"; any other envelope is ignored.
    void onRealtime(const QJsonValue &envelope);
    void noteOfferCancelled(const OfferCancelledEvent &event);

    // A ringing line's call ended for reason: declined and local hang-up (the user's doing)
    // produce nothing.
    void ringEnded(const CallSnapshot &call, CallEndReason reason);
    // Follows the lines' events and calls ringEnded for a call that ended while its line was
    // ringing (the state the end event names as the one before).
    void onCallEvent(const CallEvent &event);

    QList<CancelNotice> notices() const { return m_notices; }

Q_SIGNALS:
    void outcome(const vl::calling::RingOutcome &outcome);

private:
    void decide(const CallSnapshot &call, qint64 endedAt);
    void prune();

    base::Clock &m_clock;
    core::HostBridge &m_host;
    QList<CancelNotice> m_notices;
};

} // namespace vl::calling
