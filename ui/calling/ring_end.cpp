/*
 * Decides what a ring that ended without being taken here means. RingEnd keeps recent
 * offer-cancelled notices, pruned by age and count. When a ringing call ends for a reason other
 * than a decline or a local hang-up, it waits kSettleMs, finds a notice with cancelNoticeFor and
 * turns it into an outcome with ringOutcomeFor. It raises a desktop notification for a missed call
 * and emits every outcome.
 */
#include "ring_end.h"

#include "call_surface.h"
#include "calling_log.h"

#include "host_bridge.h"
#include "phone_number.h"

#include <algorithm>

namespace vl::calling {

QString phoneDisplayForm(const QString &text)
{
    return base::phone::displayForm(text);
}

QString durationText(qint64 seconds)
{
    // Negative input shows as 0:00. Example: 3725 s gives h=1, m=2, s=5, so "1:02:05", and 65 s
    // gives "1:05".
    seconds = std::max<qint64>(0, seconds);
    const qint64 h = seconds / 3600;
    const qint64 m = (seconds / 60) % 60;
    const qint64 s = seconds % 60;
    const QString ss = QStringLiteral("%1").arg(s, 2, 10, QLatin1Char('0'));
    if (h > 0)
        return QStringLiteral("%1:%2:%3").arg(h).arg(m, 2, 10, QLatin1Char('0')).arg(ss);
    return QStringLiteral("%1:%2").arg(m).arg(ss);
}

std::optional<CancelNotice> cancelNoticeFor(const QList<CancelNotice> &notices, const CallSnapshot &call,
                                            qint64 ringEndedAt)
{
    // The parent call sid is tried before the other party's id. Empty ids are skipped, so an empty
    // sid never matches.
    for (const QString &id : {call.parentCallSid, call.peerCallControlId}) {
        if (id.isEmpty())
            continue;
        // The latest notice for the call, should the service have sent more than one.
        for (auto it = notices.crbegin(); it != notices.crend(); ++it)
            if (it->callSid == id)
                return *it;
    }
    // With no id match, the last notice is used when it came within 6000 ms on either side of the
    // ring's end. Example: a ring ending at 10000 and a notice at 15500 differ by 5500, so the
    // notice is used.
    if (notices.isEmpty())
        return std::nullopt;
    const CancelNotice &last = notices.last();
    if (std::abs(last.receivedAt - ringEndedAt) <= RingEnd::kNoticeMatchWindowMs)
        return last;
    return std::nullopt;
}

std::optional<RingOutcome> ringOutcomeFor(const CallSnapshot &call, const std::optional<CancelNotice> &notice,
                                          qint64 ringEndedAt, qint64 now)
{
    RingOutcome o;
    o.at = now;
    // An answered-elsewhere outcome carries no caller or detail.
    if (notice && notice->reason == QLatin1String("answered_elsewhere")) {
        o.kind = QStringLiteral("answered-elsewhere");
        o.lifetimeMs = RingOutcome::kAnsweredElsewhereLifetimeMs;
        return o;
    }
    // A withdrawn offer produces no outcome at all.
    if (notice && notice->reason == QLatin1String("withdrawn"))
        return std::nullopt;
    o.kind = QStringLiteral("missed");
    o.lifetimeMs = RingOutcome::kMissedLifetimeMs;
    o.caller = call.remoteCallerName.trimmed();
    if (o.caller.isEmpty())
        o.caller = phoneDisplayForm(call.peer);
    if (o.caller.isEmpty())
        o.caller = QStringLiteral("Unknown caller");
    // A via label wins over the waiting time. Example: waiting since 100000 with the ring ending
    // at 145000 gives 45 s, so "waited 0:45".
    if (call.ringContext && call.ringContext->viaLabel)
        o.detail = QStringLiteral("via ") + *call.ringContext->viaLabel;
    else if (call.ringContext && call.ringContext->waitingSinceMs)
        o.detail = QStringLiteral("waited ") + durationText((ringEndedAt - *call.ringContext->waitingSinceMs) / 1000);
    return o;
}

RingEnd::RingEnd(base::Clock &clock, core::HostBridge &host, QObject *parent)
    : QObject(parent)
    , m_clock(clock)
    , m_host(host)
{
}

void RingEnd::onRealtime(const QJsonValue &envelope)
{
    if (const auto e = parseOfferCancelled(envelope))
        noteOfferCancelled(*e);
}

void RingEnd::noteOfferCancelled(const OfferCancelledEvent &event)
{
    // Pruning first bounds the list by age. The count limit then drops the oldest notices beyond
    // 32.
    prune();
    m_notices.append(CancelNotice{event.callSid, event.reason, m_clock.now()});
    while (m_notices.size() > kMaxNotices)
        m_notices.removeFirst();
}

void RingEnd::prune()
{
    const qint64 now = m_clock.now();
    m_notices.removeIf([now](const CancelNotice &n) { return now - n.receivedAt > kNoticeKeepMs; });
}

void RingEnd::ringEnded(const CallSnapshot &call, CallEndReason reason)
{
    if (reason == CallEndReason::Declined || reason == CallEndReason::LocalHangup)
        return;
    const qint64 endedAt = m_clock.now();
    // The snapshot and the end time are captured now, so the match window is measured from the
    // ring's end and not from the later decision.
    m_clock.after(kSettleMs, this, [this, call, endedAt] { decide(call, endedAt); });
}

void RingEnd::decide(const CallSnapshot &call, qint64 endedAt)
{
    prune();
    const auto o = ringOutcomeFor(call, cancelNoticeFor(m_notices, call, endedAt), endedAt, m_clock.now());
    if (!o)
        return;
    if (o->kind == QLatin1String("missed")) {
        // The body is "caller · detail", or the caller alone when there is no detail.
        const QString body = o->detail.isEmpty() ? o->caller : o->caller + QStringLiteral(" · ") + o->detail;
        m_host.notifyPermitted(QStringLiteral("Missed call"), body);
    }
    Q_EMIT outcome(*o);
}

void RingEnd::onCallEvent(const CallEvent &event)
{
    // The event must carry both the call and the reason, and the line's state before the end must
    // be RingingIn.
    if (event.type == CallEventType::Ended && event.previous.kind == LineKind::RingingIn && event.call && event.reason)
        ringEnded(*event.call, *event.reason);
}

} // namespace vl::calling
