/*
 * Turns the service's JSON answers into the recents value types: recents, a call's detail,
 * recordings, summaries, caller lookups, number matches, signed links and the directory. Small
 * readers trim text, accept ids as text or whole numbers, bound second counts and parse ISO times
 * into UTC. The top-level readers skip or default entries that lack their key field instead of
 * rejecting the whole answer.
 */
#include "recent_call.h"

#include "json_read.h"

#include <QtCore/QJsonArray>
#include <QtCore/QJsonObject>

#include <cmath>
#include <limits>

namespace vl::recents {

namespace {

using base::json::nonEmptyString;

QString text(const QJsonValue &o, QLatin1StringView key)
{
    // A missing or non-text value reads as an empty string; a present one is trimmed.
    return base::json::string(o, key).value_or(QString()).trimmed();
}

// An id the service may write as text or as a whole number.
QString idText(const QJsonValue &o, QLatin1StringView key)
{
    const QJsonValue v = o[key];
    if (v.isString())
        return v.toString().trimmed();
    if (v.isDouble()) {
        const double d = v.toDouble();
        // A number becomes an id only when it is finite, whole and below 9e15. A double holds
        // every such integer exactly, so the cast loses nothing; e.g. 42.0 gives "42", while 42.5
        // or 1e16 give empty.
        if (std::isfinite(d) && d == std::floor(d) && std::abs(d) < 9e15)
            return QString::number(qint64(d));
    }
    return {};
}

bool flag(const QJsonValue &o, QLatin1StringView key)
{
    // Anything but a JSON true reads as false.
    return o[key].toBool(false);
}

// A count of seconds: a finite number from 0 up, rounded down; nothing otherwise.
std::optional<int> seconds(const QJsonValue &o, QLatin1StringView key)
{
    const QJsonValue v = o[key];
    if (!v.isDouble())
        return std::nullopt;
    const double d = v.toDouble();
    // Negative, infinite, NaN or out-of-int-range values give nothing; e.g. 12.9 truncates to 12.
    if (!std::isfinite(d) || d < 0 || d > std::numeric_limits<int>::max())
        return std::nullopt;
    return int(d);
}

QDateTime time(const QJsonValue &o, QLatin1StringView key)
{
    const QString t = text(o, key);
    if (t.isEmpty())
        return {};
    // Tries the form with milliseconds first, then plain ISO; text that parses as neither gives an
    // invalid time.
    QDateTime at = QDateTime::fromString(t, Qt::ISODateWithMs);
    if (!at.isValid())
        at = QDateTime::fromString(t, Qt::ISODate);
    return at.isValid() ? at.toUTC() : QDateTime();
}

QJsonArray listOf(const QJsonValue &answer, QLatin1StringView key)
{
    // A missing or non-array member yields an empty array, so the readers loop zero times.
    return answer[key].toArray();
}

} // namespace

bool isMissed(const RecentCall &call)
{
    // Only unanswered inbound calls count as missed; unanswered outbound calls do not.
    return call.direction == Direction::Inbound && !call.answered;
}

QString identity(const RecentCall &call)
{
    // The fallback key is the number joined by @ to the start time with milliseconds.
    if (!call.id.isEmpty())
        return call.id;
    if (!call.callSid.isEmpty())
        return call.callSid;
    return call.phoneNumber + u'@' + call.startedAt.toString(Qt::ISODateWithMs);
}

QList<RecentCall> readRecents(const QJsonValue &answer)
{
    QList<RecentCall> out;
    for (const QJsonValue &v : listOf(answer, QLatin1StringView("recents"))) {
        if (!v.isObject())
            continue;
        RecentCall c;
        const QString direction = text(v, QLatin1StringView("direction"));
        // Entries whose direction is neither inbound nor outbound, or whose start time cannot be
        // read, are skipped.
        if (direction == QLatin1String("inbound"))
            c.direction = Direction::Inbound;
        else if (direction == QLatin1String("outbound"))
            c.direction = Direction::Outbound;
        else
            continue;
        c.startedAt = time(v, QLatin1StringView("startedAt"));
        if (!c.startedAt.isValid())
            continue;
        c.id = idText(v, QLatin1StringView("id"));
        c.callSid = text(v, QLatin1StringView("callSid"));
        c.phoneNumber = text(v, QLatin1StringView("phoneNumber"));
        c.answered = flag(v, QLatin1StringView("answered"));
        c.durationSecs = seconds(v, QLatin1StringView("durationSecs")).value_or(0);
        c.viaNumber = text(v, QLatin1StringView("viaNumber"));
        c.viaLabel = text(v, QLatin1StringView("viaLabel"));
        c.peerExtension = text(v, QLatin1StringView("peerExtension"));
        c.peerName = text(v, QLatin1StringView("peerName"));
        c.internal = flag(v, QLatin1StringView("internal"));
        out.append(c);
    }
    return out;
}

std::optional<CallDetail> readCallDetail(const QJsonValue &answer)
{
    const QJsonValue d = answer[QLatin1StringView("detail")];
    // No detail object, or no id, means no detail at all, which the detail model shows as failed.
    if (!d.isObject())
        return std::nullopt;
    CallDetail c;
    c.id = idText(d, QLatin1StringView("id"));
    if (c.id.isEmpty())
        return std::nullopt;
    c.callSid = text(d, QLatin1StringView("callSid"));
    c.direction = text(d, QLatin1StringView("direction"));
    // Any other direction, including a missing one, is treated as inbound.
    if (c.direction != QLatin1String("outbound") && c.direction != QLatin1String("internal"))
        c.direction = QStringLiteral("inbound");
    c.fromE164 = text(d, QLatin1StringView("fromE164"));
    c.toE164 = text(d, QLatin1StringView("toE164"));
    c.startedAt = time(d, QLatin1StringView("startedAt"));
    c.answeredAt = time(d, QLatin1StringView("answeredAt"));
    c.endedAt = time(d, QLatin1StringView("endedAt"));
    c.talkSecs = seconds(d, QLatin1StringView("talkSecs"));
    c.phoneLabel = text(d, QLatin1StringView("phoneLabel"));
    c.phoneE164 = text(d, QLatin1StringView("phoneE164"));
    c.extensionId = idText(d, QLatin1StringView("extensionId"));
    c.extensionNumber = text(d, QLatin1StringView("extensionNumber"));
    c.extensionDisplayName = text(d, QLatin1StringView("extensionDisplayName"));
    c.assignedUserId = idText(d, QLatin1StringView("assignedUserId"));
    c.assignedUserName = text(d, QLatin1StringView("assignedUserName"));
    c.isVoicemail = flag(d, QLatin1StringView("isVoicemail"));
    // The seconds reader is reused: a non-negative count rounded down, 0 when absent.
    c.recordingCount = seconds(d, QLatin1StringView("recordingCount")).value_or(0);
    return c;
}

QList<CallRecording> readRecordings(const QJsonValue &answer)
{
    QList<CallRecording> out;
    for (const QJsonValue &v : listOf(answer, QLatin1StringView("recordings"))) {
        CallRecording r;
        // A non-object entry reads an empty id and is skipped like any entry without one.
        r.id = idText(v, QLatin1StringView("id"));
        if (r.id.isEmpty())
            continue;
        // A missing or empty kind defaults to "recording".
        r.kind = nonEmptyString(v, QLatin1StringView("kind")).value_or(QStringLiteral("recording"));
        r.durationSecs = seconds(v, QLatin1StringView("durationSecs")).value_or(0);
        r.transcription = text(v, QLatin1StringView("transcription"));
        out.append(r);
    }
    return out;
}

std::optional<CallSummary> readSummary(const QJsonValue &answer)
{
    const QJsonValue s = answer[QLatin1StringView("summary")];
    CallSummary out;
    out.summary = text(s, QLatin1StringView("summary"));
    // An empty or missing summary text means none has been written yet; the detail model polls for
    // it.
    if (out.summary.isEmpty())
        return std::nullopt;
    out.outcome = text(s, QLatin1StringView("outcome"));
    out.nextStep = text(s, QLatin1StringView("nextStep"));
    return out;
}

CallerLookup readCallerLookup(const QJsonValue &answer)
{
    CallerLookup out;
    out.found = flag(answer, QLatin1StringView("found"));
    // An answer not marked found returns a default lookup and drops any name it carries.
    if (!out.found)
        return {};
    out.displayName = text(answer, QLatin1StringView("displayName"));
    out.contactId = idText(answer, QLatin1StringView("contactId"));
    return out;
}

QHash<QString, ContactMatch> readNumberMatches(const QJsonValue &answer)
{
    QHash<QString, ContactMatch> out;
    for (const QJsonValue &v : listOf(answer, QLatin1StringView("matches"))) {
        const QString number = text(v, QLatin1StringView("number"));
        if (number.isEmpty())
            continue;
        // A number listed twice keeps its later entry, because insert replaces.
        out.insert(number, {text(v, QLatin1StringView("displayName")), text(v, QLatin1StringView("companyName"))});
    }
    return out;
}

std::optional<SignedUrl> readSignedUrl(const QJsonValue &answer)
{
    const QUrl url(text(answer, QLatin1StringView("url")), QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    // Only an http or https link with a host, parsed strictly, is accepted; the expiry is invalid
    // when absent.
    if (!url.isValid() || url.host().isEmpty() || (scheme != QLatin1String("http") && scheme != QLatin1String("https")))
        return std::nullopt;
    return SignedUrl{url, time(answer, QLatin1StringView("expiresAt"))};
}

QList<Colleague> readDirectory(const QJsonValue &answer)
{
    QList<Colleague> out;
    for (const QJsonValue &v : listOf(answer, QLatin1StringView("extensions"))) {
        Colleague c;
        c.extensionNumber = text(v, QLatin1StringView("extensionNumber"));
        // Entries without an extension number are skipped; presence comes from a nested status
        // field.
        if (c.extensionNumber.isEmpty())
            continue;
        c.displayName = text(v, QLatin1StringView("displayName"));
        c.sipTarget = text(v, QLatin1StringView("sipTarget"));
        c.presence = text(v[QLatin1StringView("presence")], QLatin1StringView("status"));
        out.append(c);
    }
    return out;
}

} // namespace vl::recents
