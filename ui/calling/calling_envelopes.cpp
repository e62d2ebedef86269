/*
 * Turns realtime JSON envelopes into typed calling events. Each parser first checks that the
 * envelope is an object with the right "type", then validates its required and length-limited
 * fields, then extracts them. Extraction helpers never fail: a wrong type, a non-finite or
 * oversized number or a blank text reads as empty or nullopt. So a validated field that is bad
 * rejects the whole event, while a field that is not validated just reads absent.
 */
#include "calling_envelopes.h"

#include "json_read.h"
#include "text_clean.h"

#include <QtCore/QJsonObject>

#include <cmath>

namespace vl::calling {

namespace {

// Beyond this a double no longer holds every whole number: such ids and times are not real.
constexpr double kMaxWholeNumber = 9.0e15;
// The length limits apply to the raw string, before control characters and blanks are stripped.
constexpr qsizetype kMaxIdLength = 128;
constexpr qsizetype kMaxTextLength = 500;
constexpr qsizetype kMaxUrlLength = 4096;

// A non-object, a missing or non-string "type", or a different type name all read as nothing.
std::optional<QJsonObject> objectOfType(const QJsonValue &envelope, const char *type)
{
    if (!envelope.isObject())
        return std::nullopt;
    QJsonObject o = envelope.toObject();
    const QJsonValue t = o.value(QLatin1String("type"));
    if (!t.isString() || t.toString() != QLatin1String(type))
        return std::nullopt;
    return o;
}

QString text(const QJsonObject &o, const char *key)
{
    const QJsonValue v = o.value(QLatin1String(key));
    if (!v.isString())
        return {};
    // Non-string values read as empty; strings are reduced to one plain line.
    return base::text::plainLine(v.toString());
}

std::optional<qint64> wholeNumber(const QJsonObject &o, const char *key)
{
    const QJsonValue v = o.value(QLatin1String(key));
    if (!v.isDouble())
        return std::nullopt;
    const double d = v.toDouble();
    // NaN, infinities and magnitudes above the limit are rejected; the rest truncate toward zero,
    // so 12.9 gives 12 and -3.7 gives -3.
    if (!std::isfinite(d) || std::fabs(d) > kMaxWholeNumber)
        return std::nullopt;
    return static_cast<qint64>(std::trunc(d));
}

// An id the service may send as text or as a number.
QString idText(const QJsonObject &o, const char *key)
{
    if (o.value(QLatin1String(key)).isDouble()) {
        const auto n = wholeNumber(o, key);
        // A numeric id becomes decimal text (42.0 gives "42"); one beyond the limit reads as
        // empty.
        return n ? QString::number(*n) : QString();
    }
    return text(o, key);
}

// A flag that is on only when the event says so: true, 1 or "1".
bool flag(const QJsonObject &o, const char *key)
{
    const QJsonValue v = o.value(QLatin1String(key));
    // Only these three forms count as on. " 1 " is on after trimming, while false, 2 and "true"
    // are off.
    return v == QJsonValue(true) || (v.isDouble() && v.toDouble() == 1.0)
        || (v.isString() && v.toString().trimmed() == QLatin1String("1"));
}

std::optional<QString> optionalText(const QJsonObject &o, const char *key)
{
    QString s = text(o, key);
    // A text that is empty after cleaning counts as absent.
    if (s.isEmpty())
        return std::nullopt;
    return s;
}

// A present member of the wrong type, or an id of the wrong form: the event is malformed. Absent
// and null members are fine here; the parsers decide what is required.
bool wellTyped(const QJsonObject &o, const char *key, QJsonValue::Type type)
{
    const QJsonValue v = o.value(QLatin1String(key));
    return v.isUndefined() || v.isNull() || v.type() == type;
}

bool validId(const QJsonObject &o, const char *key)
{
    const QJsonValue v = o.value(QLatin1String(key));
    // A number must be finite and within the whole-number limit. Anything that is neither a number
    // nor a string, including absent, fails, so validId makes a field required.
    if (v.isDouble())
        return wholeNumber(o, key).has_value();
    if (!v.isString())
        return false;
    const QString id = v.toString().trimmed();
    return !id.isEmpty() && id.size() <= kMaxIdLength && base::json::hasForm(id, base::json::TextForm::Id);
}

bool validOptionalId(const QJsonObject &o, const char *key)
{
    const QJsonValue v = o.value(QLatin1String(key));
    // Absent, null or blank strings pass; any other value must be a valid id.
    return v.isUndefined() || v.isNull() || (v.isString() && v.toString().trimmed().isEmpty()) || validId(o, key);
}

bool shortText(const QJsonObject &o, const char *key, qsizetype max)
{
    // An absent or null member converts to an empty string and passes; a present member of another
    // type fails.
    return wellTyped(o, key, QJsonValue::String) && o.value(QLatin1String(key)).toString().size() <= max;
}

} // namespace

bool isEvent(const QJsonValue &envelope, const char *type)
{
    return objectOfType(envelope, type).has_value();
}

std::optional<CallRingingEvent> parseCallRinging(const QJsonValue &envelope)
{
    const auto o = objectOfType(envelope, kEventCallRinging);
    // Every text checked here must be a string no longer than kMaxTextLength, and userId is
    // required.
    if (!o || !validId(*o, "userId") || !validOptionalId(*o, "callControlId") || !shortText(*o, "from", kMaxTextLength)
        || !shortText(*o, "callerName", kMaxTextLength) || !shortText(*o, "callerCompany", kMaxTextLength)
        || !shortText(*o, "viaLabel", kMaxTextLength) || !shortText(*o, "transferredBy", kMaxTextLength))
        return std::nullopt;
    CallRingingEvent e;
    e.userId = idText(*o, "userId");
    e.from = text(*o, "from");
    e.callControlId = idText(*o, "callControlId");
    RingContext &r = e.ring;
    r.viaLabel = optionalText(*o, "viaLabel");
    // These numbers are not validated, so a wrong type or an oversized value simply reads as
    // absent.
    r.waitingSinceMs = wholeNumber(*o, "waitingSinceMs");
    r.callRef = wholeNumber(*o, "callRef");
    r.transferredBy = optionalText(*o, "transferredBy");
    r.hop = wholeNumber(*o, "hop");
    r.voicemail = flag(*o, "voicemail");
    r.recording = flag(*o, "recording");
    e.hasRingFields =
        r.viaLabel || r.waitingSinceMs || r.callRef || r.transferredBy || r.hop || r.voicemail || r.recording;
    r.callerName = optionalText(*o, "callerName");
    r.callerCompany = optionalText(*o, "callerCompany");
    return e;
}

std::optional<CallAttachedEvent> parseCallAttached(const QJsonValue &envelope)
{
    const auto o = objectOfType(envelope, kEventCallAttached);
    if (!o || !validId(*o, "agentCallControlId") || !validId(*o, "peerCallControlId")
        || !validOptionalId(*o, "extensionId"))
        return std::nullopt;
    CallAttachedEvent e;
    e.agentCallControlId = idText(*o, "agentCallControlId");
    e.peerCallControlId = idText(*o, "peerCallControlId");
    e.extensionId = idText(*o, "extensionId");
    // Rejects an id that reads empty after extraction, even though validId accepted it.
    if (e.agentCallControlId.isEmpty() || e.peerCallControlId.isEmpty())
        return std::nullopt;
    return e;
}

std::optional<OfferCancelledEvent> parseOfferCancelled(const QJsonValue &envelope)
{
    const auto o = objectOfType(envelope, kEventOfferCancelled);
    if (!o)
        return std::nullopt;
    // No field is validated: a missing or wrongly typed callSid or reason reads as empty.
    return OfferCancelledEvent{idText(*o, "callSid"), text(*o, "reason")};
}

std::optional<ScreenPopEvent> parseScreenPop(const QJsonValue &envelope)
{
    const auto o = objectOfType(envelope, kEventScreenPop);
    if (!o || !shortText(*o, "from", kMaxTextLength) || !shortText(*o, "url", kMaxUrlLength)
        || text(*o, "url").isEmpty())
        return std::nullopt;
    return ScreenPopEvent{text(*o, "from")};
}

} // namespace vl::calling
