/*
 * HTTP controls under /__standin let a test queue canned responses and delays for a method and
 * path, count the requests received, reset those controls, mint access tokens, switch organisation
 * modules, set or clear the desktop policy and stream a sized blob. Handlers read a JSON body
 * through objectBody and, for per-request controls, readTarget, then hand the result to
 * services.controls, accounts, tokens or the settings table. Control routes are registered as
 * Access::Public; the echo routes, which return a request as the service received it, need
 * organisation membership and optionally an enabled module.
 */
#include "accounts.h"
#include "blob_stream.h"
#include "database.h"
#include "fault_control.h"
#include "routes.h"
#include "test_controls.h"
#include "token_store.h"

#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>

namespace vl::standin {

namespace {

const QString kPolicySetting = QStringLiteral("desktop_policy");
// 2 GiB ceiling for blob sizes.
constexpr qint64 kMaxBlobSize = qint64(2) * 1024 * 1024 * 1024;
// Ten minutes in milliseconds, the longest delay accepted.
constexpr qint64 kMaxDelayMs = 10 * 60 * 1000;

// The request body as a JSON object, or the 400 answer to give instead.
std::variant<QJsonObject, Response> objectBody(const RouteContext &ctx)
{
    const auto json = ctx.request.json();
    if (!json || !json->isObject())
        return errors::invalidJson();
    return json->toObject();
}

// A CR or LF in a path or header text would start a new line in the HTTP response, so such values
// are refused.
bool hasLineBreak(const QString &text)
{
    return text.contains(QLatin1Char('\r')) || text.contains(QLatin1Char('\n'));
}

// {"method": "GET", "path": "/api/…", "times": n}: the part every matching control shares.
struct Target
{
    QByteArray method;
    QString path;
    int times = 1;
};

std::variant<Target, Response> readTarget(const QJsonObject &body)
{
    Target t;
    // Uppercased, so "get" targets GET; a missing method is empty and refused below.
    t.method = body.value(QStringLiteral("method")).toString().toUpper().toLatin1();
    t.path = body.value(QStringLiteral("path")).toString();
    if (t.method.isEmpty())
        return errors::badRequest(QStringLiteral("\"method\" is required."));
    // The path must start with "/" and carry no query: "/api/x?y=1" is refused.
    if (!t.path.startsWith(QLatin1Char('/')) || t.path.contains(QLatin1Char('?')) || hasLineBreak(t.path))
        return errors::badRequest(QStringLiteral("\"path\" must be an absolute path without a query."));
    const QJsonValue times = body.value(QStringLiteral("times"));
    if (!times.isUndefined()) {
        // toInt(0) gives 0 for anything but a whole number, so "times": 2.5 or "3" is refused; -1
        // applies the control to every matching request.
        t.times = times.toInt(0);
        if (!times.isDouble() || (t.times < 1 && t.times != -1))
            return errors::badRequest(QStringLiteral("\"times\" must be a positive count, or -1 for every request."));
    }
    return t;
}

Response nextResponse(Services &services, RouteContext &ctx)
{
    auto parsed = objectBody(ctx);
    if (auto *refused = std::get_if<Response>(&parsed))
        return *refused;
    const QJsonObject body = std::get<QJsonObject>(parsed);
    auto target = readTarget(body);
    if (auto *refused = std::get_if<Response>(&target))
        return *refused;
    const Target t = std::get<Target>(target);

    Response canned;
    // Status defaults to 200 when absent; a non-integer status reads as 200 too.
    canned.status = body.value(QStringLiteral("status")).toInt(200);
    if (canned.status < 100 || canned.status > 599)
        return errors::badRequest(QStringLiteral("\"status\" must be an HTTP status."));

    const QJsonValue content = body.value(QStringLiteral("body"));
    QByteArray contentType;
    // A string body is sent as raw UTF-8 text.
    if (content.isString()) {
        canned.body = content.toString().toUtf8();
        contentType = "text/plain; charset=utf-8";
    } else if (content.isObject() || content.isArray()) {
        // Objects and arrays are serialized with the requested status, and the headers
        // Response::json added are dropped so only those built below go out.
        canned = Response::json(content, canned.status);
        canned.headers.clear();
        contentType = "application/json";
    } else if (!content.isUndefined() && !content.isNull()) {
        canned.body = Response::json(content).body;
        contentType = "application/json";
    }
    // An explicit contentType wins, and an empty one means no Content-Type header at all.
    if (body.contains(QStringLiteral("contentType")))
        contentType = body.value(QStringLiteral("contentType")).toString().toUtf8();
    if (hasLineBreak(QString::fromUtf8(contentType)))
        return errors::badRequest(QStringLiteral("\"contentType\" must be one line."));
    if (!contentType.isEmpty())
        canned.headers.append({"Content-Type", contentType});

    // toObject gives an empty object for a non-object, so a malformed "headers" is ignored rather
    // than refused.
    const QJsonObject headers = body.value(QStringLiteral("headers")).toObject();
    for (auto it = headers.begin(); it != headers.end(); ++it) {
        const QString value = it.value().toString();
        if (it.key().isEmpty() || hasLineBreak(it.key()) || it.key().contains(QLatin1Char(':')) || hasLineBreak(value))
            return errors::badRequest(QStringLiteral("\"headers\" must map names to one-line texts."));
        if (it.key().compare(QLatin1String("Content-Length"), Qt::CaseInsensitive) == 0)
            continue; // always computed from the body
        canned.headers.append({it.key().toUtf8(), value.toUtf8()});
    }
    // Everything is validated before the canned response is queued, so a refused request queues
    // nothing.
    services.controls.addCannedResponse(t.method, t.path, std::move(canned), t.times);
    return Response::noContent();
}

Response delay(Services &services, RouteContext &ctx)
{
    auto parsed = objectBody(ctx);
    if (auto *refused = std::get_if<Response>(&parsed))
        return *refused;
    const QJsonObject body = std::get<QJsonObject>(parsed);
    auto target = readTarget(body);
    if (auto *refused = std::get_if<Response>(&target))
        return *refused;
    const Target t = std::get<Target>(target);
    const QJsonValue ms = body.value(QStringLiteral("ms"));
    // ms must be a number from 0 to 600000.
    if (!ms.isDouble() || ms.toDouble() < 0 || ms.toDouble() > kMaxDelayMs)
        return errors::badRequest(QStringLiteral("\"ms\" must be between 0 and %1.").arg(kMaxDelayMs));
    // The cast drops any fraction of a millisecond.
    services.controls.addDelay(t.method, t.path, static_cast<qint64>(ms.toDouble()), t.times);
    return Response::noContent();
}

Response requestCount(Services &services, RouteContext &ctx)
{
    const QUrlQuery query = ctx.request.query();
    const QString path = query.queryItemValue(QStringLiteral("path"), QUrl::FullyDecoded);
    const QByteArray method = query.queryItemValue(QStringLiteral("method")).toUpper().toLatin1();
    if (path.isEmpty())
        return errors::badRequest(QStringLiteral("\"path\" is required."));
    // With no method given, requests to the path are counted across all methods.
    const int n = method.isEmpty() ? services.controls.countAnyMethod(path) : services.controls.count(method, path);
    return Response::json(QJsonObject{{QStringLiteral("count"), n}});
}

Response mintToken(Services &services, RouteContext &ctx)
{
    auto parsed = objectBody(ctx);
    if (auto *refused = std::get_if<Response>(&parsed))
        return *refused;
    const QJsonObject body = std::get<QJsonObject>(parsed);
    const auto user = services.accounts.userByEmail(body.value(QStringLiteral("email")).toString());
    if (!user)
        return Response::error(404, QStringLiteral("user_not_found"),
                               QStringLiteral("There is no user with that e-mail."));
    const QJsonValue ttl = body.value(QStringLiteral("ttlSeconds"));
    if (!ttl.isUndefined() && !ttl.isDouble())
        return errors::badRequest(QStringLiteral("\"ttlSeconds\" must be a number."));
    // Without ttlSeconds the token store's default lifetime applies; a failed mint answers 500.
    const auto minted = services.tokens.mint(user->id, ttl.isDouble() ? static_cast<qint64>(ttl.toDouble())
                                                                      : TokenStore::kDefaultLifetimeSeconds);
    if (!minted)
        return errors::internal();
    return Response::json(QJsonObject{{QStringLiteral("accessToken"), QString::fromLatin1(minted->token)},
                                      {QStringLiteral("expiresAt"), minted->expiresAtMs},
                                      {QStringLiteral("expiresIn"), minted->lifetimeSeconds}});
}

Response setModule(Services &services, RouteContext &ctx)
{
    auto parsed = objectBody(ctx);
    if (auto *refused = std::get_if<Response>(&parsed))
        return *refused;
    const QJsonObject body = std::get<QJsonObject>(parsed);
    const auto org = services.accounts.orgBySlug(body.value(QStringLiteral("slug")).toString());
    if (!org)
        return Response::error(404, QStringLiteral("org_not_found"), QStringLiteral("There is no such organization."));
    const QString module = body.value(QStringLiteral("module")).toString();
    // "enabled" must be a real boolean; a string "true" is refused.
    if (module.isEmpty() || !body.value(QStringLiteral("enabled")).isBool())
        return errors::badRequest(QStringLiteral("\"module\" and \"enabled\" are required."));
    if (!services.accounts.setModule(org->id, module, body.value(QStringLiteral("enabled")).toBool()))
        return errors::internal();
    return Response::noContent();
}

Response setDesktopPolicy(Services &services, RouteContext &ctx)
{
    // Any JSON value is accepted, not only an object; the body is stored as its trimmed raw text
    // rather than re-serialized, so its formatting is kept.
    if (!ctx.request.json())
        return errors::invalidJson();
    if (!services.db.setSetting(kPolicySetting, QString::fromUtf8(ctx.request.body.trimmed())))
        return errors::internal();
    return Response::noContent();
}

Response clearDesktopPolicy(Services &services, RouteContext &)
{
    // isActive reports whether the DELETE ran; deleting a policy that was never set still answers
    // 204.
    if (!services.db.exec(QStringLiteral("DELETE FROM settings WHERE key = ?"), {kPolicySetting}).isActive())
        return errors::internal();
    return Response::noContent();
}

Response blob(RouteContext &ctx)
{
    const QUrlQuery query = ctx.request.query();
    bool ok = false;
    BlobStream::Options options;
    options.size = query.queryItemValue(QStringLiteral("size")).toLongLong(&ok);
    // The size parameter is required: when it is missing, ok stays false and the request is
    // refused.
    if (!ok || options.size < 0 || options.size > kMaxBlobSize)
        return errors::badRequest(QStringLiteral("\"size\" must be between 0 and %1.").arg(kMaxBlobSize));
    // The length is announced unless length=0 is given.
    options.announceLength = query.queryItemValue(QStringLiteral("length")) != QLatin1String("0");
    if (query.hasQueryItem(QStringLiteral("status"))) {
        options.status = query.queryItemValue(QStringLiteral("status")).toInt(&ok);
        // Only a status from 200 to 599 that may carry a body is accepted, since the blob is
        // streamed as the body.
        if (!ok || options.status < 200 || options.status > 599 || statusHasNoBody(options.status))
            return errors::badRequest(QStringLiteral("\"status\" must be an HTTP status with a body."));
    }
    if (query.hasQueryItem(QStringLiteral("cut"))) {
        options.cutAfter = query.queryItemValue(QStringLiteral("cut")).toLongLong(&ok);
        if (!ok || options.cutAfter < 0)
            return errors::badRequest(QStringLiteral("\"cut\" must be a byte count."));
    }
    // The response carries no body; takeOver hands the socket to BlobStream, which writes the
    // stream using a copy of the options.
    Response response;
    response.status = options.status;
    response.takeOver = [options](QTcpSocket *socket) { BlobStream::start(socket, options); };
    return response;
}

// Returns the request as the service received it, with selected headers, lowercased header names
// in arrival order, and the parsed JSON when the body parses.
Response echo(RouteContext &ctx)
{
    const Request &r = ctx.request;
    auto header = [&r](QByteArrayView name) -> QJsonValue {
        const auto value = r.header(name);
        // Absent headers show as null, so they stay distinct from headers sent empty.
        return value ? QJsonValue(QString::fromUtf8(*value)) : QJsonValue(QJsonValue::Null);
    };
    QJsonArray names;
    for (const auto &h : r.headers)
        names.append(QString::fromLatin1(h.first.toLower()));
    QJsonObject body{
        {QStringLiteral("method"), QString::fromLatin1(r.method)},
        {QStringLiteral("path"), r.path},
        {QStringLiteral("query"), QString::fromUtf8(r.rawQuery)},
        {QStringLiteral("headers"), QJsonObject{{QStringLiteral("Authorization"), header("Authorization")},
                                                {QStringLiteral("Accept"), header("Accept")},
                                                {QStringLiteral("Content-Type"), header("Content-Type")},
                                                {QStringLiteral("X-VL-MFA-Trust"), header("X-VL-MFA-Trust")}}},
        {QStringLiteral("headerNames"), names},
        {QStringLiteral("body"), QString::fromUtf8(r.body)},
        {QStringLiteral("user"), ctx.user->email},
        {QStringLiteral("org"), ctx.org->slug},
    };
    if (const auto json = r.json())
        body.insert(QStringLiteral("json"), *json);
    return Response::json(body);
}

} // namespace

void addControlRoutes(RouteRegistry &routes, Services &services)
{
    // Adapts a (Services&, RouteContext&) handler into the single-argument handler the registry
    // takes.
    auto with = [&services](Response (*fn)(Services &, RouteContext &)) {
        return [&services, fn](RouteContext &ctx) { return fn(services, ctx); };
    };
    routes.add({"POST", QStringLiteral("/__standin/next-response"), Access::Public, {}, with(nextResponse)});
    addFaultRoutes(routes, services);
    routes.add({"POST", QStringLiteral("/__standin/delay"), Access::Public, {}, with(delay)});
    routes.add({"GET", QStringLiteral("/__standin/requests"), Access::Public, {}, with(requestCount)});
    // Clears whatever services.controls holds, such as queued responses, delays and counts.
    routes.add({"POST", QStringLiteral("/__standin/reset"), Access::Public, {}, [&services](RouteContext &) {
                    services.controls.reset();
                    return Response::noContent();
                }});
    routes.add({"POST", QStringLiteral("/__standin/token"), Access::Public, {}, with(mintToken)});
    routes.add({"POST", QStringLiteral("/__standin/modules"), Access::Public, {}, with(setModule)});
    routes.add({"PUT", QStringLiteral("/__standin/desktop-policy"), Access::Public, {}, with(setDesktopPolicy)});
    routes.add({"DELETE", QStringLiteral("/__standin/desktop-policy"), Access::Public, {}, with(clearDesktopPolicy)});
    routes.add({"GET", QStringLiteral("/__standin/blob"), Access::Public, {}, blob});

    // Shows a client's request as the service received it.
    for (const char *method : {"GET", "POST", "PUT", "PATCH", "DELETE"}) {
        // The same echo handler serves all five methods.
        routes.add({method, QStringLiteral("/api/v1/orgs/{slug}/__echo"), Access::OrgMember, {}, echo});
        // The same behind a module: 404 "module_disabled" while the organisation has it off.
        routes.add({method,
                    QStringLiteral("/api/v1/orgs/{slug}/__echo/{module}"),
                    Access::OrgMember,
                    {},
                    [&services](RouteContext &ctx) {
                        // A disabled module answers 404 "module_disabled" before any echo is
                        // built.
                        if (!services.accounts.moduleEnabled(ctx.org->id, ctx.param(QStringLiteral("module"))))
                            return errors::moduleDisabled(ctx.param(QStringLiteral("module")));
                        return echo(ctx);
                    }});
    }
}

} // namespace vl::standin
