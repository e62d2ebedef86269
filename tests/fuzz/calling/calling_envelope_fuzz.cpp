// One realtime frame as the calling service reads it: the ring, attach and offer-cancelled
// events, their matching to the lines, the incoming-call alert and the end-of-ring watch. Nothing
// may crash or hang, and what is read back is always plain text.
#include "call_enrichment.h"
#include "calling_envelopes.h"
#include "incoming_call_alert.h"
#include "ring_end.h"

#include "recording_host.h"

#include "json_read.h"

#include <cstdint>
#include <cstdlib>

using namespace vl::calling;

namespace {

// Aborts on any control character, so the fuzzer records the input as a crash.
void mustBePlain(const QString &text)
{
    for (const QChar c : text)
        if (c.category() == QChar::Other_Control)
            std::abort();
}

// A ringing primary line with a parent sid and a peer leg, and a secondary line on a call, so that
// ringingLineFor and attachedLineFor have candidates to match.
LineViews lines()
{
    LineViews v;
    v[0].line = LineId::Primary;
    v[0].state.kind = LineKind::RingingIn;
    v[0].call = CallSnapshot{};
    v[0].call->parentCallSid = QStringLiteral("p-1");
    v[0].call->peerCallControlId = QStringLiteral("leg-1");
    v[1].line = LineId::Secondary;
    v[1].state.kind = LineKind::OnCall;
    v[1].call = CallSnapshot{};
    v[1].call->callControlId = QStringLiteral("a-2");
    return v;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // Inputs over 64 KiB are ignored to keep each run short.
    if (size > 64 * 1024)
        return 0;
    const auto parsed = vl::base::json::parse(QByteArray(reinterpret_cast<const char *>(data), qsizetype(size)));
    if (!parsed)
        return 0;
    const QJsonValue &envelope = *parsed;

    // These statics outlive each input, so state left by one frame carries over into the next.
    static vl::base::ManualClock clock;
    static vl::test::RecordingHost host;
    static IncomingCallAlert alert(clock, host);
    static RingEnd ringEnd(clock, host);
    static const LineViews views = lines();
    alert.setExtensionLoaded(true);

    if (const auto r = parseCallRinging(envelope)) {
        mustBePlain(r->from);
        mustBePlain(r->ring.viaLabel.value_or(QString()));
        mustBePlain(r->ring.transferredBy.value_or(QString()));
        RingContext merged;
        merged.merge(r->ring);
        (void)ringingLineFor(views, r->callControlId);
    }
    if (const auto a = parseCallAttached(envelope)) {
        // A parsed attach must carry both call ids.
        if (a->agentCallControlId.isEmpty() || a->peerCallControlId.isEmpty())
            std::abort();
        (void)attachedLineFor(views, *a, QStringLiteral("1"));
    }
    alert.onRealtime(envelope);
    ringEnd.onRealtime(envelope);
    // A copy of the primary line's call, given the ring context from this frame when it parses as
    // ringing.
    CallSnapshot call = *views[0].call;
    if (const auto r = parseCallRinging(envelope))
        call.ringContext = r->ring;
    ringEnd.ringEnded(call, CallEndReason::RemoteHangup);
    // Moves the clock past both the settle and the throttle periods before the notifications are
    // checked.
    clock.advance(RingEnd::kSettleMs + IncomingCallAlert::kThrottleMs);
    for (const auto &n : host.notifications)
        mustBePlain(n.second);
    // Cleared so the next input checks only its own notifications.
    host.notifications.clear();
    return 0;
}
