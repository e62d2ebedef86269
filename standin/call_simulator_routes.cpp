// The service routes and test controls of the call simulator.
#include "call_simulator.h"

#include "call_log.h"

#include "database.h"
#include "route_registry.h"
#include "routes.h"
#include "sip_edge.h"

#include <QtCore/QJsonArray>
#include <QtCore/QJsonObject>
#include <QtCore/QUuid>
#include <QtSql/QSqlQuery>

#include <cmath>

namespace vl::standin {

namespace {

// Parses the request body as JSON and hands back either the object or the invalidJson response;
// every route here returns that response unchanged via std::get_if, so a missing body, a malformed
// body and a top-level array or number are all refused in the same way.
std::variant<QJsonObject, Response> objectBody(const RouteContext &ctx)
{
    const auto json = ctx.request.json();
    if (!json || !json->isObject())
        return errors::invalidJson();
    return json->toObject();
}

// A leg id is "v3:" plus a 36-character UUID without braces, 39 characters in all, which fits
// within the 128-character limit the hangup route puts on each id.
QByteArray newLegId()
{
    return "v3:" + QUuid::createUuid().toByteArray(QUuid::WithoutBraces);
}

// Maps each CallState to the lower-case word the GET /__standin/calls route reports; a value
// outside the enum falls through to an empty string.
QString stateName(CallSimulator::CallState s)
{
    switch (s) {
    case CallSimulator::CallState::Ringing: return QStringLiteral("ringing");
    case CallSimulator::CallState::Answered: return QStringLiteral("answered");
    case CallSimulator::CallState::Held: return QStringLiteral("held");
    case CallSimulator::CallState::Ended: return QStringLiteral("ended");
    }
    return {};
}

// Returns the value of the first ring header whose name matches case-insensitively, or an empty
// value when none does.
QByteArray headerValue(const CallSimulator::Ring &ring, const QByteArray &name)
{
    for (const sip::Header &h : ring.headers)
        if (h.name.compare(name, Qt::CaseInsensitive) == 0)
            return h.value;
    return {};
}

} // namespace

// Adds a call-log entry only when addRoutes has set m_services and a call log exists; otherwise,
// or when the user name cannot be split or matched, it returns quietly and the ring stays
// unrecorded.
void CallSimulator::recordRing(const QByteArray &callId, const QString &sipUser, const QString &callerNumber,
                               const QString &callSid)
{
    if (!m_services || !m_services->callLog)
        return;
    // SIP user names are "{slug}-{extension number}"; slugs may hold dashes, numbers do not.
    const qsizetype dash = sipUser.lastIndexOf(QLatin1Char('-'));
    if (dash <= 0)
        return;
    // Looks up the extension by org slug and number, which yields its id (column 0) and its org id
    // (column 1) for the log entry.
    QSqlQuery q = m_services->db.exec(QStringLiteral("SELECT e.id, e.org_id FROM extensions e JOIN orgs o ON o.id = "
                                                     "e.org_id WHERE o.slug = ? AND e.number = ?"),
                                      {sipUser.left(dash), sipUser.mid(dash + 1)});
    if (!q.next())
        return;
    // When the ring carried no X-Call-Sid, a fresh "v3:" id is made in the same form as newLegId,
    // so the entry still has a call sid.
    m_services->callLog->noteRing(
        callId,
        {q.value(1).toLongLong(), q.value(0).toLongLong(), QStringLiteral("inbound"), callerNumber,
         callSid.isEmpty() ? QStringLiteral("v3:") + QUuid::createUuid().toString(QUuid::WithoutBraces) : callSid});
}

void CallSimulator::addRoutes(RouteRegistry &routes, Services &services)
{
    // Kept so recordRing, which the control routes call, can reach the database and the call log.
    m_services = &services;
    // The service calls the caller's own softphone (which answers it automatically) and bridges
    // it to the destination; here the destination is a simulated party playing the tone.
    routes.add({"POST",
                QStringLiteral("/api/v1/orgs/{slug}/calls/dial-outbound"),
                Access::OrgMember,
                {},
                [this, &services](RouteContext &ctx) -> Response {
                    auto parsed = objectBody(ctx);
                    if (auto *refused = std::get_if<Response>(&parsed))
                        return *refused;
                    const QJsonObject body = std::get<QJsonObject>(parsed);
                    const QJsonValue ext = body.value(QStringLiteral("fromExtensionId"));
                    // fromExtensionId may arrive as a string or a number: "42" gives 42, a
                    // non-numeric string gives 0, and a missing or fractional value gives -1. None
                    // of these fail here; a bad id simply matches no extension and ends in 404.
                    const qint64 extensionId = ext.isString() ? ext.toString().toLongLong() : ext.toInteger(-1);
                    const QString target = body.value(QStringLiteral("target")).toString().trimmed();
                    // The target is trimmed before checking, so a blank target and one longer than
                    // 64 characters both get this 400.
                    if (target.isEmpty() || target.size() > 64)
                        return errors::badRequest(QStringLiteral("\"target\" is required."));
                    // Only WebRTC extensions of the caller's own org can dial, so another org's
                    // extension id is reported as not found.
                    QSqlQuery q = services.db.exec(QStringLiteral("SELECT number, user_id FROM extensions "
                                                                  "WHERE id = ? AND org_id = ? AND kind = 'webrtc'"),
                                                   {extensionId, ctx.org->id});
                    if (!q.next())
                        return Response::error(404, QStringLiteral("extension_not_found"),
                                               QStringLiteral("There is no such extension."));
                    // Only the extension's owner places calls from it.
                    if (!q.value(1).isNull() && q.value(1).toLongLong() != ctx.user->id)
                        return errors::forbidden(QStringLiteral("This extension belongs to someone else."));
                    // Two fresh legs: the agent leg rings the caller's softphone, and the
                    // destination leg stands for the far party. Both go into the ring headers and
                    // into the call's legs, so hangupLegs can later find the call by either one.
                    const QByteArray agent = newLegId();
                    const QByteArray dest = newLegId();
                    Ring r;
                    // The user name is built from the org slug and the extension number; this is
                    // the form recordRing splits at its last dash.
                    r.user = SipEdge::sipUsername(ctx.org->slug, q.value(0).toString()).toUtf8();
                    r.callerName = target;
                    r.headers = {{"X-Call-Sid", agent},
                                 {"X-Velmora-Peer-Call-Sid", dest},
                                 {"X-Session-Id", QUuid::createUuid().toByteArray(QUuid::WithoutBraces)}};
                    r.target = target.toUtf8();
                    r.legs = {agent, dest};
                    // ring() returns an empty id when the softphone has no binding on the edge;
                    // that becomes 409, and nothing is written to the log.
                    const QByteArray callId = ring(r);
                    if (callId.isEmpty())
                        return Response::error(409, QStringLiteral("softphone_offline"),
                                               QStringLiteral("The softphone is not registered."));
                    // The outbound entry is logged under the agent leg id as its call sid, the
                    // same value sent in X-Call-Sid.
                    if (services.callLog)
                        services.callLog->noteRing(callId, {ctx.org->id, extensionId, QStringLiteral("outbound"),
                                                            target, QString::fromLatin1(agent)});
                    // Both leg ids go back to the client, which can then pass them to the hangup
                    // route below.
                    return Response::json(QJsonObject{
                        {QStringLiteral("agentCallControlId"), QString::fromLatin1(agent)},
                        {QStringLiteral("destCallControlId"), QString::fromLatin1(dest)}});
                }});
    // {"callControlIds": [leg ids]}: the service ends those legs; ids it does not know are
    // already gone, which is no error.
    routes.add({"POST",
                QStringLiteral("/api/v1/orgs/{slug}/calls/hangup"),
                Access::OrgMember,
                {},
                [this](RouteContext &ctx) -> Response {
                    auto parsed = objectBody(ctx);
                    if (auto *refused = std::get_if<Response>(&parsed))
                        return *refused;
                    const QJsonValue ids = std::get<QJsonObject>(parsed).value(QStringLiteral("callControlIds"));
                    // Between 1 and 16 ids are accepted.
                    if (!ids.isArray() || ids.toArray().isEmpty() || ids.toArray().size() > 16)
                        return errors::badRequest(QStringLiteral("\"callControlIds\" must list the legs to hang up."));
                    QList<QByteArray> legs;
                    // Every id is checked before any hang-up, so one bad entry refuses the whole
                    // request and leaves every call untouched.
                    for (const QJsonValue &id : ids.toArray()) {
                        if (!id.isString() || id.toString().isEmpty() || id.toString().size() > 128)
                            return errors::badRequest(
                                QStringLiteral("\"callControlIds\" must list the legs to hang up."));
                        legs << id.toString().toUtf8();
                    }
                    // The count of calls ended is ignored: the route answers 204 even when no call
                    // matched.
                    hangupLegs(legs);
                    return Response::noContent();
                }});
}

void CallSimulator::addControlRoutes(RouteRegistry &routes)
{
    // {"user": SIP user, "callerName"?, "headers"?: {name: value}, "unusableOffer"?: bool} → {"callId"}
    routes.add(
        {"POST", QStringLiteral("/__standin/calls/ring"), Access::Public, {}, [this](RouteContext &ctx) -> Response {
             auto parsed = objectBody(ctx);
             if (auto *refused = std::get_if<Response>(&parsed))
                 return *refused;
             const QJsonObject body = std::get<QJsonObject>(parsed);
             Ring r;
             // A missing "user" yields an empty user name, which is passed to ring() as it is.
             r.user = body.value(QStringLiteral("user")).toString().toUtf8();
             r.callerName = body.value(QStringLiteral("callerName")).toString();
             r.unusableOffer = body.value(QStringLiteral("unusableOffer")).toBool();
             // A missing or non-object "headers" value becomes an empty object, and non-string
             // header values become empty strings.
             const QJsonObject headers = body.value(QStringLiteral("headers")).toObject();
             // Only the service's own headers: the SIP framing (Via, Call-ID …) stays ours.
             for (auto it = headers.begin(); it != headers.end(); ++it)
                 if (it.key().startsWith(QLatin1String("X-"), Qt::CaseInsensitive))
                     r.headers.append({it.key().toUtf8(), it.value().toString().toUtf8()});
             // A caller that keeps a session timer: "90;refresher=uas" and the like (RFC 4028).
             if (const QString expires = body.value(QStringLiteral("sessionExpires")).toString(); !expires.isEmpty())
                 r.headers.append({"Session-Expires", expires.toUtf8()});
             // On success the call id is recorded as an inbound ring; a 409 here means nothing is
             // recorded.
             const QByteArray id = ring(r);
             if (id.isEmpty())
                 return Response::error(409, QStringLiteral("softphone_offline"),
                                        QStringLiteral("That user has no registration."));
             // The caller number defaults to the Ring struct's own default number and is cut to
             // 128 characters before it is logged.
             const QString caller = body.value(QStringLiteral("callerNumber")).toString(QStringLiteral("+15551234567"));
             // The call sid comes from an X-Call-Sid header the test supplied, matched in any
             // case; without one, recordRing makes its own.
             recordRing(id, QString::fromUtf8(r.user), caller.left(128),
                        QString::fromUtf8(headerValue(r, "X-Call-Sid")));
             return Response::json(QJsonObject{{QStringLiteral("callId"), QString::fromLatin1(id)}});
         }});
    routes.add(
        {"POST", QStringLiteral("/__standin/calls/hangup"), Access::Public, {}, [this](RouteContext &ctx) -> Response {
             auto parsed = objectBody(ctx);
             if (auto *refused = std::get_if<Response>(&parsed))
                 return *refused;
             // A missing or non-string callId becomes an empty id, which hangup() is asked about
             // like any other id.
             const QByteArray id = std::get<QJsonObject>(parsed).value(QStringLiteral("callId")).toString().toUtf8();
             return hangup(id) ? Response::noContent() : errors::notFound(QStringLiteral("No such call."));
         }});
    // {"callId"}: the simulated party answers the softphone's ringing INVITE.
    routes.add(
        {"POST", QStringLiteral("/__standin/calls/answer"), Access::Public, {}, [this](RouteContext &ctx) -> Response {
             auto parsed = objectBody(ctx);
             if (auto *refused = std::get_if<Response>(&parsed))
                 return *refused;
             const QByteArray id = std::get<QJsonObject>(parsed).value(QStringLiteral("callId")).toString().toUtf8();
             return answer(id) ? Response::noContent() : errors::notFound(QStringLiteral("No such ringing call."));
         }});
    routes.add(
        {"POST", QStringLiteral("/__standin/calls/hold"), Access::Public, {}, [this](RouteContext &ctx) -> Response {
             auto parsed = objectBody(ctx);
             if (auto *refused = std::get_if<Response>(&parsed))
                 return *refused;
             const QJsonObject body = std::get<QJsonObject>(parsed);
             const QByteArray id = body.value(QStringLiteral("callId")).toString().toUtf8();
             // "held" defaults to true, so {"callId"} alone puts the call on hold and {"held":
             // false} resumes it.
             return hold(id, body.value(QStringLiteral("held")).toBool(true))
                      ? Response::noContent()
                      : errors::notFound(QStringLiteral("No such answered call."));
         }});
    // {"callId", "stopRtp"?: bool, "dropPercent"?: 0..100}: the simulated party's RTP stops, or
    // that share of it is lost; {"callId"} alone sends normally again.
    routes.add(
        {"POST", QStringLiteral("/__standin/calls/media"), Access::Public, {}, [this](RouteContext &ctx) -> Response {
             auto parsed = objectBody(ctx);
             if (auto *refused = std::get_if<Response>(&parsed))
                 return *refused;
             const QJsonObject body = std::get<QJsonObject>(parsed);
             const QByteArray id = body.value(QStringLiteral("callId")).toString().toUtf8();
             const QJsonValue stop = body.value(QStringLiteral("stopRtp"));
             const QJsonValue drop = body.value(QStringLiteral("dropPercent"));
             // A key that is absent is allowed; present but of the wrong type, it is refused.
             if (!stop.isUndefined() && !stop.isBool())
                 return errors::badRequest(QStringLiteral("\"stopRtp\" must be true or false."));
             // JSON numbers are doubles, so the check needs a whole value: 25 passes, 12.5 or 101
             // is refused.
             if (!drop.isUndefined()
                 && (!drop.isDouble() || drop.toDouble() != std::floor(drop.toDouble()) || drop.toDouble() < 0
                     || drop.toDouble() > 100))
                 return errors::badRequest(QStringLiteral("\"dropPercent\" must be a whole number from 0 to 100."));
             // An absent stopRtp counts as false and an absent dropPercent as 0.
             return impairMedia(id, stop.toBool(false), drop.toInt(0))
                      ? Response::noContent()
                      : errors::notFound(QStringLiteral("No such call."));
         }});
    // {"answering": "answer" | "busy" | "decline" | "ring"}: what the softphone's INVITEs meet.
    routes.add({"POST",
                QStringLiteral("/__standin/calls/answering"),
                Access::Public,
                {},
                [this](RouteContext &ctx) -> Response {
                    auto parsed = objectBody(ctx);
                    if (auto *refused = std::get_if<Response>(&parsed))
                        return *refused;
                    // A missing or non-string value becomes an empty mode, which falls to the 400
                    // below and leaves the current answering mode unchanged.
                    const QString mode = std::get<QJsonObject>(parsed).value(QStringLiteral("answering")).toString();
                    if (mode == QLatin1String("answer"))
                        setAnswering(Answering::Answer);
                    else if (mode == QLatin1String("busy"))
                        setAnswering(Answering::Busy);
                    else if (mode == QLatin1String("decline"))
                        setAnswering(Answering::Decline);
                    else if (mode == QLatin1String("ring"))
                        setAnswering(Answering::RingOnly);
                    else if (mode == QLatin1String("early"))
                        setAnswering(Answering::EarlyMedia);
                    else
                        return errors::badRequest(
                            QStringLiteral("\"answering\" must be answer, busy, decline, ring or early."));
                    return Response::noContent();
                }});
    routes.add(
        {"GET", QStringLiteral("/__standin/calls"), Access::Public, {}, [this](RouteContext &) -> Response {
             QJsonArray out;
             // Each call in calls() is reported with its state word from stateName; "legs" is an
             // empty array for calls that have no service leg ids.
             for (const CallInfo &c : calls()) {
                 QJsonObject o{{QStringLiteral("callId"), QString::fromLatin1(c.id)},
                               {QStringLiteral("fromSoftphone"), c.fromSoftphone},
                               {QStringLiteral("state"), stateName(c.state)},
                               {QStringLiteral("digits"), c.digits},
                               {QStringLiteral("target"), QString::fromUtf8(c.target)},
                               {QStringLiteral("remoteHold"), c.remoteHold}};
                 QJsonArray legs;
                 for (const QByteArray &leg : c.legs)
                     legs.append(QString::fromLatin1(leg));
                 o.insert(QStringLiteral("legs"), legs);
                 out.append(o);
             }
             // The hung-up legs are every leg id hangupLegs has received, whether or not a call
             // matched it.
             QJsonArray hungUp;
             for (const QByteArray &leg : hungUpLegs())
                 hungUp.append(QString::fromLatin1(leg));
             return Response::json(QJsonObject{{QStringLiteral("calls"), out}, {QStringLiteral("hungUpLegs"), hungUp}});
         }});
}

} // namespace vl::standin
