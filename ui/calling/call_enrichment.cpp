/*
 * Applies realtime call events to the two call lines. handle parses an envelope as a ringing or
 * attached event, takes a snapshot of both lines with viewOf, picks a line with ringingLineFor or
 * attachedLineFor, then writes through CallLines with mergeRingContext or setCallControlIds. A
 * line is returned only when that write reports a change. Envelopes of either type that fail to
 * parse are counted and logged, and other types are ignored.
 */
#include "call_enrichment.h"

#include "calling_log.h"

namespace vl::calling {

namespace {

bool ringing(const LineView &v)
{
    return v.call && v.state.kind == LineKind::RingingIn;
}

} // namespace

std::optional<LineId> ringingLineFor(const LineViews &lines, const QString &callControlId)
{
    // With an id, a ringing line matching by parent call id or other-party leg id wins; an empty
    // id goes straight to the single-ring fallback.
    if (!callControlId.isEmpty()) {
        for (const LineView &v : lines)
            if (ringing(v) && (v.call->parentCallSid == callControlId || v.call->peerCallControlId == callControlId))
                return v.line;
    }
    std::optional<LineId> only;
    for (const LineView &v : lines) {
        if (!ringing(v))
            continue;
        // Two ringing lines and no id match give nullopt rather than a guess.
        if (only)
            return std::nullopt; // two rings: the event cannot say which
        only = v.line;
    }
    return only;
}

std::optional<LineId> attachedLineFor(const LineViews &lines, const CallAttachedEvent &e, const QString &ownExtensionId)
{
    const bool named = !e.extensionId.isEmpty();
    // An event naming another extension never touches a line here, even when its ids match.
    if (named && e.extensionId != ownExtensionId)
        return std::nullopt;
    // Empty ids never match, so an event with an empty leg id cannot claim a call that has no id
    // yet by equality.
    for (const LineView &v : lines)
        if (v.call
            && ((!v.call->peerCallControlId.isEmpty() && v.call->peerCallControlId == e.peerCallControlId)
                || (!v.call->callControlId.isEmpty() && v.call->callControlId == e.agentCallControlId)))
            return v.line;
    // Only an event naming this extension may hand its ids to a call that has none; an unnamed
    // event matches by ids alone.
    if (!named)
        return std::nullopt;
    // Array order makes the primary line win over the secondary when both calls lack ids.
    for (const LineView &v : lines)
        if (v.call && v.call->callControlId.isEmpty() && v.call->peerCallControlId.isEmpty())
            return v.line;
    return std::nullopt;
}

CallEnrichment::CallEnrichment(CallLines &lines, QString ownExtensionId)
    : m_lines(lines)
    , m_ownExtensionId(std::move(ownExtensionId))
{
}

LineViews CallEnrichment::viewOf(const CallLines &lines)
{
    LineViews out;
    const LineId ids[] = {LineId::Primary, LineId::Secondary};
    for (int i = 0; i < 2; ++i)
        out[size_t(i)] = LineView{ids[i], lines.lineState(ids[i]), lines.snapshot(ids[i])};
    return out;
}

std::optional<LineId> CallEnrichment::handle(const QJsonValue &envelope)
{
    if (const auto ringingEvent = parseCallRinging(envelope)) {
        // A ringing event without ring fields has nothing to merge.
        if (!ringingEvent->hasRingFields)
            return std::nullopt;
        const auto line = ringingLineFor(viewOf(m_lines), ringingEvent->callControlId);
        if (line && m_lines.mergeRingContext(*line, ringingEvent->ring))
            return line;
        return std::nullopt;
    }
    if (const auto attached = parseCallAttached(envelope)) {
        const auto line = attachedLineFor(viewOf(m_lines), *attached, m_ownExtensionId);
        if (line && m_lines.setCallControlIds(*line, attached->agentCallControlId, attached->peerCallControlId))
            return line;
        return std::nullopt;
    }
    // Reaching here means neither parser accepted the envelope; isEvent checks only the type, so a
    // known type that failed to parse is counted as malformed.
    for (const char *type : {kEventCallRinging, kEventCallAttached}) {
        if (isEvent(envelope, type)) {
            ++m_malformedDropped;
            qCWarning(lcCalling).noquote() << "malformed" << type << "dropped;" << m_malformedDropped << "so far";
        }
    }
    return std::nullopt;
}

} // namespace vl::calling
