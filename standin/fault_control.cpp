/*
 * Keeps the list of route faults, spoils route answers with them, and registers the control routes
 * that add or clear faults. addFault() validates a JSON request body into a Fault and stores it
 * through FaultControl::add(). apply() takes a finished answer with its method and path. The JSON
 * faults reparse the real body and rewrite it with rewritten(), Garbage, HtmlPage and ServerError
 * replace it outright, and Slow only raises the delay.
 */
#include "fault_control.h"

#include "route_registry.h"
#include "routes.h"
#include "test_controls.h"

#include <QtCore/QHash>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>

#include <algorithm>
#include <functional>

namespace vl::standin {

namespace {

// This caps "bytes" at 64 MiB; the header's default of 50 MiB lies under it.
constexpr qint64 kMaxOversizeBytes = 64LL * 1024 * 1024;
// This caps "delayMs" at two minutes.
constexpr qint64 kMaxFaultDelayMs = 120'000;

// Members the app needs to make sense of an answer.
const QStringList kRequiredNames{
    QStringLiteral("id"),          QStringLiteral("slug"),        QStringLiteral("token"),
    QStringLiteral("user"),        QStringLiteral("orgs"),        QStringLiteral("extensions"),
    QStringLiteral("sipUsername"), QStringLiteral("sipPassword"), QStringLiteral("sipDomain"),
    QStringLiteral("server"),      QStringLiteral("userId"),      QStringLiteral("type")};

// Applies leaf to every scalar of a JSON value and drops members named in `drop`.
QJsonValue rewritten(const QJsonValue &value, const std::function<QJsonValue(const QJsonValue &)> &leaf,
                     const QStringList &drop)
{
    // drop applies at every depth: {"data":{"id":1,"name":"a"}} with "id" dropped becomes
    // {"data":{"name":"a"}}. Strings, numbers, booleans and null all reach leaf.
    if (value.isObject()) {
        QJsonObject out;
        const QJsonObject in = value.toObject();
        for (auto it = in.begin(); it != in.end(); ++it) {
            if (!drop.contains(it.key()))
                out.insert(it.key(), rewritten(it.value(), leaf, drop));
        }
        return out;
    }
    if (value.isArray()) {
        QJsonArray out;
        for (const QJsonValue &item : value.toArray())
            out.append(rewritten(item, leaf, drop));
        return out;
    }
    return leaf(value);
}

Response spoilt(const Response &real, const std::function<QJsonValue(const QJsonValue &)> &leaf,
                const QStringList &drop)
{
    const QJsonDocument doc = QJsonDocument::fromJson(real.body);
    // A body that does not parse as an object is taken as an array. QJsonDocument gives an empty
    // array for a body that is not JSON at all, so such an answer becomes [].
    const QJsonValue value = doc.isObject() ? QJsonValue(doc.object()) : QJsonValue(doc.array());
    // The original status is kept, and only the body changes.
    return Response::json(rewritten(value, leaf, drop), real.status);
}

// The fault a control request names.
std::optional<FaultControl::Kind> kindNamed(const QString &name)
{
    static const QHash<QString, FaultControl::Kind> kinds{
        {QStringLiteral("garbage"), FaultControl::Kind::Garbage},
        {QStringLiteral("wrong-types"), FaultControl::Kind::WrongTypes},
        {QStringLiteral("missing-fields"), FaultControl::Kind::MissingFields},
        {QStringLiteral("oversized-field"), FaultControl::Kind::OversizedField},
        {QStringLiteral("html"), FaultControl::Kind::HtmlPage},
        {QStringLiteral("server-error"), FaultControl::Kind::ServerError},
        {QStringLiteral("slow"), FaultControl::Kind::Slow},
    };
    const auto it = kinds.constFind(name);
    // Unknown names give nullopt, which addFault() answers with a bad request.
    return it == kinds.cend() ? std::nullopt : std::optional<FaultControl::Kind>(*it);
}

} // namespace

void FaultControl::add(Fault fault)
{
    // A later fault on the same route replaces the earlier one.
    m_faults.removeIf([&](const Fault &f) { return f.method == fault.method && f.path == fault.path; });
    m_faults.append(std::move(fault));
}

Response FaultControl::apply(const QByteArray &method, const QString &path, Response response, qint64 *delayMs) const
{
    // The first matching fault in list order wins. An any-method fault and a method-specific fault
    // on the same path can both be listed, because add() only replaces an exact match of method
    // and path.
    for (const Fault &f : m_faults) {
        if (f.path != path || (!f.method.isEmpty() && f.method != method))
            continue;
        switch (f.kind) {
        case Kind::Garbage: {
            // The length is given explicitly because the literal begins with a NUL byte, where a
            // C-string copy would stop. The minus 1 drops the terminator.
            static const char kGarbage[] = "\x00\x01{{{ not json ]]\xff";
            return Response::text(QByteArray(kGarbage, sizeof kGarbage - 1), 200, "application/json");
        }
        case Kind::WrongTypes:
            // Example: {"id":"7","n":3,"ok":true} becomes {"id":12345,"n":"12345","ok":"yes"}.
            // Nulls are left alone.
            return spoilt(response,
                          [](const QJsonValue &v) -> QJsonValue {
                              if (v.isString())
                                  return 12345;
                              if (v.isDouble())
                                  return QStringLiteral("12345");
                              if (v.isBool())
                                  return QStringLiteral("yes");
                              return v;
                          },
                          {});
        case Kind::MissingFields:
            return spoilt(
                response, [](const QJsonValue &v) { return v; }, kRequiredNames);
        case Kind::OversizedField: {
            // One string of f.bytes 'x' characters is built once and then put in place of every
            // string value.
            const QString big(static_cast<qsizetype>(f.bytes), u'x');
            return spoilt(response, [&big](const QJsonValue &v) -> QJsonValue { return v.isString() ? big : v; }, {});
        }
        case Kind::HtmlPage:
            return Response::text("<html><head><title>502 Bad Gateway</title></head><body><h1>502 Bad Gateway</h1>"
                                  "<hr><center>proxy</center></body></html>",
                                  f.status ? f.status : 502, "text/html");
        // A status of 0 means the default.
        case Kind::ServerError: return Response::error(f.status ? f.status : 500, QStringLiteral("internal_error"));
        case Kind::Slow:
            // This only raises the delay: a larger delay already asked for is kept, and the real
            // answer passes through unchanged.
            if (delayMs)
                *delayMs = std::max(*delayMs, f.delayMs);
            return response;
        }
    }
    return response;
}

namespace {

Response addFault(Services &services, RouteContext &ctx)
{
    const auto json = ctx.request.json();
    if (!json || !json->isObject())
        return errors::invalidJson();
    const QJsonObject body = json->toObject();
    FaultControl::Fault fault;
    fault.path = body.value(QStringLiteral("path")).toString();
    // An absent method gives an empty one, which matches any method.
    fault.method = body.value(QStringLiteral("method")).toString().toUtf8();
    const auto kind = kindNamed(body.value(QStringLiteral("kind")).toString());
    if (!fault.path.startsWith(u'/') || !kind)
        return errors::badRequest(QStringLiteral("\"path\" and a known \"kind\" are required."));
    fault.kind = *kind;
    fault.status = body.value(QStringLiteral("status")).toInt(0);
    // A status of 0, given when the field is absent, keeps the kind's own default status.
    if (fault.status != 0 && (fault.status < 400 || fault.status > 599))
        return errors::badRequest(QStringLiteral("\"status\" must be an error status."));
    // An absent "bytes" keeps the 50 MiB default. Every value is clamped, so 0 becomes 1 and 100
    // MiB becomes 64 MiB.
    fault.bytes = std::clamp<qint64>(body.value(QStringLiteral("bytes")).toInteger(fault.bytes), 1, kMaxOversizeBytes);
    // An absent value means no delay. For example, 300000 is clamped to 120000.
    fault.delayMs = std::clamp<qint64>(body.value(QStringLiteral("delayMs")).toInteger(0), 0, kMaxFaultDelayMs);
    services.controls.faults().add(std::move(fault));
    return Response::noContent();
}

} // namespace

void addFaultRoutes(RouteRegistry &routes, Services &services)
{
    // The handlers capture services by reference, so services must outlive these routes.
    routes.add({"POST", QStringLiteral("/__standin/faults"), Access::Public, {}, [&services](RouteContext &ctx) {
                    return addFault(services, ctx);
                }});
    routes.add({"DELETE", QStringLiteral("/__standin/faults"), Access::Public, {}, [&services](RouteContext &) {
                    services.controls.faults().clear();
                    return Response::noContent();
                }});
}

} // namespace vl::standin
