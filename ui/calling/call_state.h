#pragma once

#include <QtCore/QObject>
#include <QtCore/QString>

#include <optional>

namespace vl::calling {

// The states the calling service models, each once: the engine's status, a line's kind, a call's
// direction, what the lines report and why a call ended. The texts beside them are the system's
// own words for them (traces, the shell's status text); code compares the enums.
Q_NAMESPACE

enum class EngineStatus { Offline, Connecting, Online, Error };
Q_ENUM_NS(EngineStatus)
// "offline", "connecting", "online", "error".
QString statusName(EngineStatus status);

// What the engine tells its listeners: a status change, or that the SIP credentials were refused
// (the call events come with the calls).
enum class EngineEventType { Status, Unauthorized };
Q_ENUM_NS(EngineEventType)

enum class LineId { Primary, Secondary };
Q_ENUM_NS(LineId)
// "primary", "secondary".
QString lineName(LineId line);
std::optional<LineId> lineFromName(const QString &name);

// A line as the screens see it: idle, or one of the states of the call on it.
enum class LineKind { Idle, Dialing, RingingIn, OnCall, OnHold };
Q_ENUM_NS(LineKind)
// "idle", "dialing", "ringing-in", "on-call", "on-hold".
QString lineKindName(LineKind kind);

// An auto-answered call the service placed for us is outbound.
enum class CallDirection { Inbound, Outbound };
Q_ENUM_NS(CallDirection)
// "inbound", "outbound".
QString directionName(CallDirection direction);

// A call arrived ringing on a line; the line's state or its call changed; the call left the line.
enum class CallEventType { Incoming, Update, Ended };
Q_ENUM_NS(CallEventType)
// "call.incoming", "call.update", "call.ended".
QString callEventName(CallEventType type);

// Why a call left its line: the user declined the ring or hung up, the far end hung up, the call
// failed (never came up, media unusable, transport gone), or the lines were torn down.
enum class CallEndReason { Declined, LocalHangup, RemoteHangup, Failed, Destroyed };
Q_ENUM_NS(CallEndReason)
// "declined", "local-hangup", "remote-hangup", "failed", "destroyed".
QString endReasonName(CallEndReason reason);

} // namespace vl::calling
