// The phone's call history: an extension's recents, a call's detail with its recordings,
// summary and agent turns, and caller lookups by number.
#include "call_log.h"
#include "database.h"
#include "routes.h"
#include "service_time.h"

#include "phone_number.h"

#include <QtCore/QDateTime>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonObject>
#include <QtCore/QTimeZone>
#include <QtCore/QUrlQuery>
#include <QtSql/QSqlQuery>

#include <algorithm>

namespace vl::standin {

namespace {

// Default and ceiling for the recents "limit" parameter; recents clamps whatever it parses into
// 1..kMaxRecents, so limit=0 gives 1 and limit=500 gives 100.
constexpr int kDefaultRecents = 25;
constexpr int kMaxRecents = 100;
// Longest "numbers" array lookupNumbers accepts; a longer list is refused whole with 400 before
// any contact is looked up.
constexpr int kMaxLookupNumbers = 100;
// Settings key that summary reads and the call-summaries control route writes; only the exact text
// "1" turns the two-factor challenge on, so "0" or an absent key lets summaries through.
const QString kSummaryStepUpSetting = QStringLiteral("call_summaries_step_up");

// A null column (a time not yet set) gives an empty string, which optionalText later turns into
// JSON null; otherwise epoch milliseconds become a UTC ISO-8601 string with milliseconds.
QString isoTime(const QVariant &ms)
{
    if (ms.isNull())
        return {};
    return QDateTime::fromMSecsSinceEpoch(ms.toLongLong(), Qt::UTC).toString(Qt::ISODateWithMs);
}

// Empty text becomes JSON null, so clients get null rather than "" for missing optional fields; a
// NULL column read through toString() also arrives here empty.
QJsonValue optionalText(const QString &text)
{
    return text.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(text);
}

// The last ten digits: how the service matches a number to a contact's.
QString matchDigits(const QString &number)
{
    const QString digits = base::phone::asciiDigits(number);
    // right(10) returns the whole string when it is shorter, so "555-1234" gives "5551234" and "+1
    // (415) 555-0100" gives "4155550100"; with substr(n.digits, -10) in contactByNumber, numbers
    // that differ only in a leading country code match.
    return digits.right(10);
}

Response recents(Services &s, RouteContext &ctx)
{
    // The extension is looked up only inside the requesting organisation, so an id from another
    // organisation gets the same 404 as a missing one.
    const qint64 extensionId = ctx.param(QStringLiteral("extensionId")).toLongLong();
    QSqlQuery ext = s.db.exec(QStringLiteral("SELECT user_id FROM extensions WHERE id = ? AND org_id = ?"),
                              {extensionId, ctx.org->id});
    if (!ext.next())
        return Response::error(404, QStringLiteral("extension_not_found"),
                               QStringLiteral("There is no such extension."));
    // An extension with a NULL user_id is readable by any member of the organisation; one with a
    // user_id only by that user.
    if (!ext.value(0).isNull() && ext.value(0).toLongLong() != ctx.user->id)
        return errors::forbidden(QStringLiteral("This extension belongs to someone else."));
    bool ok = false;
    int limit = ctx.request.query().queryItemValue(QStringLiteral("limit")).toInt(&ok);
    // A missing or non-numeric limit leaves ok false and falls back to kDefaultRecents before
    // clamping.
    limit = std::clamp(ok ? limit : kDefaultRecents, 1, kMaxRecents);
    // Newest first; "id DESC" orders calls that share a started_at, so the order is stable. The
    // column indexes read below follow this select list.
    QSqlQuery rows = s.db.exec(
        QStringLiteral("SELECT id, call_sid, phone_number, direction, answered_at, started_at, ended_at, via_number, "
                       "via_label, peer_extension, peer_name, internal FROM call_records WHERE extension_id = ? "
                       "ORDER BY started_at DESC, id DESC LIMIT ?"),
        {extensionId, limit});
    QJsonArray out;
    while (rows.next()) {
        // A call counts as answered exactly when answered_at is set.
        const bool answered = !rows.value(4).isNull();
        // A call still in progress has no ended_at, so its duration runs to now; answered 30000 ms
        // ago, it shows 30 seconds.
        const qint64 end = rows.value(6).isNull() ? nowMs() : rows.value(6).toLongLong();
        // Integer division truncates to whole seconds, and max keeps the value from going negative
        // when the end is before the answer; unanswered calls report 0.
        const qint64 talk = answered ? std::max<qint64>(0, (end - rows.value(4).toLongLong()) / 1000) : 0;
        out.append(QJsonObject{{QStringLiteral("id"), rows.value(0).toString()},
                               {QStringLiteral("callSid"), rows.value(1).toString()},
                               {QStringLiteral("phoneNumber"), rows.value(2).toString()},
                               {QStringLiteral("direction"), rows.value(3).toString()},
                               {QStringLiteral("answered"), answered},
                               {QStringLiteral("startedAt"), isoTime(rows.value(5))},
                               {QStringLiteral("durationSecs"), talk},
                               {QStringLiteral("viaNumber"), optionalText(rows.value(7).toString())},
                               {QStringLiteral("viaLabel"), optionalText(rows.value(8).toString())},
                               {QStringLiteral("peerExtension"), optionalText(rows.value(9).toString())},
                               {QStringLiteral("peerName"), optionalText(rows.value(10).toString())},
                               {QStringLiteral("internal"), rows.value(11).toInt() != 0}});
    }
    // The list is wrapped in an object under "recents" rather than returned as a bare array.
    return Response::json(QJsonObject{{QStringLiteral("recents"), out}});
}

// The call of the organisation with that id, or an answer refusing it.
std::variant<QSqlQuery, Response> callRow(Services &s, RouteContext &ctx)
{
    bool ok = false;
    const qint64 id = ctx.param(QStringLiteral("id")).toLongLong(&ok);
    // The inner join drops a call whose extension row is missing, the left join keeps calls with
    // no assigned user (name NULL), and the last column counts the call's recordings.
    QSqlQuery q = s.db.exec(
        QStringLiteral("SELECT c.id, c.call_sid, c.direction, c.internal, c.phone_number, c.started_at, c.answered_at, "
                       "c.ended_at, c.via_label, c.via_number, c.extension_id, e.number, e.label, c.assigned_user_id, "
                       "u.name, c.is_voicemail, (SELECT count(*) FROM call_recordings r WHERE r.call_id = c.id) "
                       "FROM call_records c JOIN extensions e ON e.id = c.extension_id "
                       "LEFT JOIN users u ON u.id = c.assigned_user_id WHERE c.id = ? AND c.org_id = ?"),
        {ok ? id : -1, ctx.org->id});
    if (!q.next())
        return errors::notFound(QStringLiteral("There is no such call."));
    return q;
}

Response detail(Services &s, RouteContext &ctx)
{
    auto found = callRow(s, ctx);
    // get_if yields a pointer only when callRow produced a refusal, which is returned as is.
    if (auto *refused = std::get_if<Response>(&found))
        return *refused;
    const QSqlQuery &q = std::get<QSqlQuery>(found);
    // From and to depend on direction: an outbound call from extension "201" to "+14155550100"
    // gives fromE164 "201" and toE164 "+14155550100"; any other direction swaps them.
    const bool outbound = q.value(2).toString() == QLatin1String("outbound");
    const QString other = q.value(4).toString();
    const QString own = q.value(11).toString();
    const bool answered = !q.value(6).isNull();
    qint64 talk = 0;
    // Unlike recents, talk time is computed only once the call has ended, so an answered call
    // still in progress reports 0.
    if (answered && !q.value(7).isNull())
        talk = std::max<qint64>(0, (q.value(7).toLongLong() - q.value(6).toLongLong()) / 1000);
    QJsonObject d{
        {QStringLiteral("id"), q.value(0).toString()},
        {QStringLiteral("callSid"), q.value(1).toString()},
        {QStringLiteral("direction"), q.value(3).toInt() != 0 ? QStringLiteral("internal") : q.value(2).toString()},
        {QStringLiteral("fromE164"), optionalText(outbound ? own : other)},
        {QStringLiteral("toE164"), optionalText(outbound ? other : own)},
        {QStringLiteral("startedAt"), isoTime(q.value(5))},
        {QStringLiteral("answeredAt"), optionalText(isoTime(q.value(6)))},
        {QStringLiteral("endedAt"), optionalText(isoTime(q.value(7)))},
        {QStringLiteral("talkSecs"), answered ? QJsonValue(talk) : QJsonValue(QJsonValue::Null)},
        {QStringLiteral("phoneLabel"), optionalText(q.value(8).toString())},
        {QStringLiteral("phoneE164"), optionalText(q.value(9).toString())},
        {QStringLiteral("extensionId"), q.value(10).toString()},
        {QStringLiteral("extensionNumber"), own},
        {QStringLiteral("extensionDisplayName"), q.value(12).toString()},
        {QStringLiteral("assignedUserId"),
         q.value(13).isNull() ? QJsonValue(QJsonValue::Null) : QJsonValue(q.value(13).toString())},
        {QStringLiteral("assignedUserName"), optionalText(q.value(14).toString())},
        {QStringLiteral("isVoicemail"), q.value(15).toInt() != 0},
        {QStringLiteral("recordingCount"), q.value(16).toInt()}};
    // The detail object is wrapped under "detail".
    return Response::json(QJsonObject{{QStringLiteral("detail"), d}});
}

Response recordings(Services &s, RouteContext &ctx)
{
    // callRow is used here only as the organisation and existence check; value(0) below is the
    // call's own id.
    auto found = callRow(s, ctx);
    if (auto *refused = std::get_if<Response>(&found))
        return *refused;
    // Recordings come back in id order.
    QSqlQuery r = s.db.exec(QStringLiteral("SELECT id, kind, duration_secs, transcription FROM call_recordings "
                                           "WHERE call_id = ? ORDER BY id"),
                            {std::get<QSqlQuery>(found).value(0)});
    QJsonArray out;
    while (r.next())
        out.append(QJsonObject{{QStringLiteral("id"), r.value(0).toString()},
                               {QStringLiteral("kind"), r.value(1).toString()},
                               {QStringLiteral("durationSecs"), r.value(2).toInt()},
                               {QStringLiteral("transcription"), optionalText(r.value(3).toString())}});
    return Response::json(QJsonObject{{QStringLiteral("recordings"), out}});
}

// True when a call with the path's callSid exists in the requesting organisation; scalar returns
// an empty optional when no row matches.
bool callOfOrg(Services &s, const RouteContext &ctx)
{
    return s.db
        .scalar(QStringLiteral("SELECT 1 FROM call_records WHERE call_sid = ? AND org_id = ?"),
                {ctx.param(QStringLiteral("callSid")), ctx.org->id})
        .has_value();
}

// {"summary": null} until the summary is written.
Response summary(Services &s, RouteContext &ctx)
{
    // The existence check comes before the step-up check, so an unknown call gives 404 even while
    // step-up is on.
    if (!callOfOrg(s, ctx))
        return errors::notFound(QStringLiteral("There is no such call."));
    if (s.db.setting(kSummaryStepUpSetting).value_or(QString()) == QLatin1String("1"))
        return errors::mfaChallenge(QStringLiteral("mfa_step_up_required"), ctx.org->slug, {},
                                    QStringLiteral("Your organization asks for a two-factor check."));
    // A summary row whose ready_at is still in the future is treated as not written yet and
    // answers {"summary": null}.
    QSqlQuery q = s.db.exec(QStringLiteral("SELECT summary, outcome, next_step FROM call_summaries WHERE call_sid = ? "
                                           "AND ready_at <= ?"),
                            {ctx.param(QStringLiteral("callSid")), nowMs()});
    if (!q.next())
        return Response::json(QJsonObject{{QStringLiteral("summary"), QJsonValue::Null}});
    return Response::json(QJsonObject{
        {QStringLiteral("summary"), QJsonObject{{QStringLiteral("summary"), q.value(0).toString()},
                                                {QStringLiteral("outcome"), optionalText(q.value(1).toString())},
                                                {QStringLiteral("nextStep"), optionalText(q.value(2).toString())}}}});
}

// The stand-in has no receptionist: its calls have no agent turns.
Response agentTurns(Services &s, RouteContext &ctx)
{
    // Unknown calls still get 404, so clients can tell a missing call from one with no turns.
    if (!callOfOrg(s, ctx))
        return errors::notFound(QStringLiteral("There is no such call."));
    return Response::json(QJsonObject{{QStringLiteral("turns"), QJsonArray()}});
}

// Returns the contact id plus the query positioned on the contact's row (id, display_name,
// company_name).
std::optional<std::pair<qint64, QSqlQuery>> contactByNumber(Services &s, qint64 orgId, const QString &number)
{
    const QString digits = matchDigits(number);
    // Fewer than seven digits is too short to match on: "12345" finds nothing without querying.
    if (digits.size() < 7)
        return std::nullopt;
    // When several contacts share the number, the lowest contact id wins.
    QSqlQuery q = s.db.exec(QStringLiteral("SELECT c.id, c.display_name, c.company_name FROM contacts c JOIN "
                                           "contact_numbers n ON n.contact_id = c.id WHERE c.org_id = ? AND "
                                           "substr(n.digits, -10) = ? ORDER BY c.id LIMIT 1"),
                            {orgId, digits});
    if (!q.next())
        return std::nullopt;
    const qint64 id = q.value(0).toLongLong();
    return std::pair{id, q};
}

Response callerLookup(Services &s, RouteContext &ctx)
{
    // A missing phone parameter gives an empty string, which yields no digits and so {"found":
    // false}.
    const QString phone = ctx.request.query().queryItemValue(QStringLiteral("phone"), QUrl::FullyDecoded);
    const auto hit = contactByNumber(s, ctx.org->id, phone);
    if (!hit)
        return Response::json(QJsonObject{{QStringLiteral("found"), false}});
    return Response::json(QJsonObject{{QStringLiteral("found"), true},
                                      {QStringLiteral("displayName"), hit->second.value(1).toString()},
                                      {QStringLiteral("contactId"), QString::number(hit->first)}});
}

// {"numbers": [..]} → {"matches": [{"number", "contactId", "displayName", "companyName"}]}, one per
// number that belongs to a contact.
Response lookupNumbers(Services &s, RouteContext &ctx)
{
    const auto json = ctx.request.json();
    const QJsonValue numbers =
        json && json->isObject() ? json->toObject().value(QStringLiteral("numbers")) : QJsonValue();
    // A body that is not an object, or one without "numbers", leaves numbers undefined and is
    // refused here.
    if (!numbers.isArray() || numbers.toArray().size() > kMaxLookupNumbers)
        return errors::badRequest(QStringLiteral("\"numbers\" must list at most 100 numbers."));
    QJsonArray matches;
    for (const QJsonValue &n : numbers.toArray()) {
        // One non-string element refuses the whole request, even after earlier numbers matched.
        if (!n.isString())
            return errors::badRequest(QStringLiteral("\"numbers\" must list at most 100 numbers."));
        // Each number is looked up separately; numbers with no contact are left out, and a number
        // listed twice appears twice.
        if (const auto hit = contactByNumber(s, ctx.org->id, n.toString()))
            matches.append(QJsonObject{{QStringLiteral("number"), n.toString()},
                                       {QStringLiteral("contactId"), QString::number(hit->first)},
                                       {QStringLiteral("displayName"), hit->second.value(1).toString()},
                                       {QStringLiteral("companyName"), hit->second.value(2).toString()}});
    }
    return Response::json(QJsonObject{{QStringLiteral("matches"), matches}});
}

} // namespace

// Every route here needs org membership, and the handlers hold services by reference, so Services
// must outlive the registry.
void addCallRoutes(RouteRegistry &routes, Services &services)
{
    // Builds a GET route under /api/v1/orgs/{slug} that forwards to a plain handler function.
    const auto get = [&routes, &services](const QString &path, Response (*fn)(Services &, RouteContext &)) {
        routes.add({"GET",
                    QStringLiteral("/api/v1/orgs/{slug}") + path,
                    Access::OrgMember,
                    {},
                    [&services, fn](RouteContext &ctx) { return fn(services, ctx); }});
    };
    get(QStringLiteral("/extensions/{extensionId}/recents"), recents);
    get(QStringLiteral("/cdr/{id}"), detail);
    get(QStringLiteral("/cdr/{id}/recordings"), recordings);
    get(QStringLiteral("/calls/{callSid}/summary"), summary);
    get(QStringLiteral("/calls/{callSid}/agent-turns"), agentTurns);
    get(QStringLiteral("/crm/caller-lookup"), callerLookup);
    // Registered directly because the helper above only makes GET routes.
    routes.add({"POST",
                QStringLiteral("/api/v1/orgs/{slug}/contacts/lookup-numbers"),
                Access::OrgMember,
                {},
                [&services](RouteContext &ctx) { return lookupNumbers(services, ctx); }});
}

// Public route: it needs no login and changes settings shared by every organisation.
void addCallControlRoutes(RouteRegistry &routes, Services &services)
{
    // {"stepUp"?: bool, "delayMs"?: n}: call summaries ask for a fresh two-step check
    // ("mfa_step_up_required"); the summary of a call that ends is written delayMs after it.
    routes.add(
        {"POST", QStringLiteral("/__standin/call-summaries"), Access::Public, {}, [&services](RouteContext &ctx) {
             const auto json = ctx.request.json();
             // A missing or non-object body counts as an empty object: nothing changes and the
             // answer is 204.
             const QJsonObject body = json && json->isObject() ? json->toObject() : QJsonObject();
             const QJsonValue stepUp = body.value(QStringLiteral("stepUp"));
             const QJsonValue delay = body.value(QStringLiteral("delayMs"));
             // Both fields are validated before either is written, so a bad delayMs does not leave
             // stepUp half applied.
             if (!stepUp.isUndefined() && !stepUp.isBool())
                 return errors::badRequest(QStringLiteral("\"stepUp\" must be true or false."));
             if (!delay.isUndefined() && (!delay.isDouble() || delay.toDouble() < 0))
                 return errors::badRequest(QStringLiteral("\"delayMs\" must be a number of milliseconds."));
             if (stepUp.isBool())
                 services.db.setSetting(kSummaryStepUpSetting,
                                        stepUp.toBool() ? QStringLiteral("1") : QStringLiteral("0"));
             // Stored as text under CallLog's own settings key.
             if (delay.isDouble())
                 services.db.setSetting(QString::fromLatin1(CallLog::kSummaryDelaySetting),
                                        QString::number(delay.toInteger()));
             return Response::noContent();
         }});
}

} // namespace vl::standin
