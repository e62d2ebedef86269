#pragma once

#include "call_lines.h"

#include <QtCore/QJsonValue>
#include <QtCore/QString>

#include <optional>

namespace vl::calling {

// The realtime events the calling service reads, taken apart defensively. The events that drive
// calls ("call.ringing", "screen.pop", "softphone.call_attached") read as nothing unless their
// required fields are valid (ids of the id form, a screen pop's URL) and their texts are texts of
// a sane length. Other fields of the wrong type are absent; texts lose control characters and
// surrounding blanks (an empty text is absent), numbers count only when finite and of a sane
// size. A value that is not an object of the named type reads as nothing.

inline constexpr auto kEventCallRinging = "call.ringing";
inline constexpr auto kEventCallAttached = "softphone.call_attached";
inline constexpr auto kEventOfferCancelled = "call.offer_cancelled";
inline constexpr auto kEventScreenPop = "screen.pop";

// Whether the envelope is an object of the named type, valid or not: a reader that gets nothing
// from its parser for such an envelope drops it as malformed.
bool isEvent(const QJsonValue &envelope, const char *type);

// "call.ringing": a ring for some user, with what the service knows about it.
struct CallRingingEvent
{
    QString userId;        // a text or whole-number id in text form; required
    QString from;          // the caller as the service names it
    QString callControlId; // the customer's call or leg the ring belongs to
    RingContext ring;      // viaLabel … recording, callerName, callerCompany
    // The event carries one of viaLabel, waitingSinceMs, callRef, transferredBy, hop, voicemail,
    // recording: only then does it add to a ring context.
    bool hasRingFields = false;
};
std::optional<CallRingingEvent> parseCallRinging(const QJsonValue &envelope);

// "softphone.call_attached": the service's leg ids for a call on some softphone. Nothing unless
// both ids are present.
struct CallAttachedEvent
{
    QString agentCallControlId;
    QString peerCallControlId;
    QString extensionId; // empty when the event names no extension
};
std::optional<CallAttachedEvent> parseCallAttached(const QJsonValue &envelope);

// "call.offer_cancelled": why the service stopped offering a call ("answered_elsewhere",
// "withdrawn", …).
struct OfferCancelledEvent
{
    QString callSid;
    QString reason;
};
std::optional<OfferCancelledEvent> parseOfferCancelled(const QJsonValue &envelope);

// "screen.pop": only its caller text matters to the incoming-call alert; a pop without a URL is
// malformed.
struct ScreenPopEvent
{
    QString from;
};
std::optional<ScreenPopEvent> parseScreenPop(const QJsonValue &envelope);

} // namespace vl::calling
