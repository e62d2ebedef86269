/*
 * Turns each calling enum into the fixed lowercase text used in traces and status text, and parses
 * a line's text back into its LineId. Each switch names every enumerator, so the empty string
 * after it is returned only for a value outside the enum.
 */
#include "call_state.h"

namespace vl::calling {

QString statusName(EngineStatus status)
{
    switch (status) {
    case EngineStatus::Offline: return QStringLiteral("offline");
    case EngineStatus::Connecting: return QStringLiteral("connecting");
    case EngineStatus::Online: return QStringLiteral("online");
    case EngineStatus::Error: return QStringLiteral("error");
    }
    return {};
}

QString lineName(LineId line)
{
    // Any value other than Primary reads as "secondary".
    return line == LineId::Primary ? QStringLiteral("primary") : QStringLiteral("secondary");
}

std::optional<LineId> lineFromName(const QString &name)
{
    // Exact match only: other case, surrounding blanks or any other text give nullopt, so lineName
    // followed by lineFromName always gives back the same line.
    if (name == QLatin1String("primary"))
        return LineId::Primary;
    if (name == QLatin1String("secondary"))
        return LineId::Secondary;
    return std::nullopt;
}

QString lineKindName(LineKind kind)
{
    switch (kind) {
    case LineKind::Idle: return QStringLiteral("idle");
    case LineKind::Dialing: return QStringLiteral("dialing");
    case LineKind::RingingIn: return QStringLiteral("ringing-in");
    case LineKind::OnCall: return QStringLiteral("on-call");
    case LineKind::OnHold: return QStringLiteral("on-hold");
    }
    return {};
}

QString directionName(CallDirection direction)
{
    return direction == CallDirection::Inbound ? QStringLiteral("inbound") : QStringLiteral("outbound");
}

QString callEventName(CallEventType type)
{
    switch (type) {
    // Only the event names carry a prefix, "call.".
    case CallEventType::Incoming: return QStringLiteral("call.incoming");
    case CallEventType::Update: return QStringLiteral("call.update");
    case CallEventType::Ended: return QStringLiteral("call.ended");
    }
    return {};
}

QString endReasonName(CallEndReason reason)
{
    switch (reason) {
    case CallEndReason::Declined: return QStringLiteral("declined");
    case CallEndReason::LocalHangup: return QStringLiteral("local-hangup");
    case CallEndReason::RemoteHangup: return QStringLiteral("remote-hangup");
    case CallEndReason::Failed: return QStringLiteral("failed");
    case CallEndReason::Destroyed: return QStringLiteral("destroyed");
    }
    return {};
}

} // namespace vl::calling
