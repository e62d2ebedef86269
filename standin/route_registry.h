#pragma once

#include "accounts.h"
#include "http_types.h"

#include <QtCore/QHash>
#include <QtCore/QList>
#include <QtCore/QStringList>

#include <functional>
#include <optional>

namespace vl::standin {

// Who may call a route. The server checks it before the handler runs:
//   Public     anyone;
//   User       a valid bearer token (else 401 "unauthorized");
//   OrgMember  a valid token and membership of the organisation named by the {slug} segment
//              (unknown slug: 404 "org_not_found", not a member: 403 "forbidden").
enum class Access { Public, User, OrgMember };

struct RouteContext
{
    const Request &request;
    QHash<QString, QString> params; // the {name} segments of the pattern, percent-decoded
    std::optional<UserRecord> user;
    std::optional<OrgRecord> org;
    std::optional<MembershipRecord> membership;

    QString param(const QString &name) const { return params.value(name); }
};

using RouteHandler = std::function<Response(RouteContext &)>;

struct Route
{
    QByteArray method;
    QString pattern;
    Access access = Access::Public;
    // The organisation module the route belongs to; when the organisation has it switched off
    // the answer is 404 "module_disabled". Empty for routes outside any module.
    QString module;
    RouteHandler handler;
};

// The table of routes, filled per area (routes_*.cpp). Patterns are paths whose segments are
// literal or "{name}" (matching one non-empty segment).
class RouteRegistry
{
public:
    void add(Route route);

    struct Match
    {
        const Route *route = nullptr;
        QHash<QString, QString> params;
        bool pathKnown = false; // some route has this path, perhaps for another method
    };
    Match match(const QByteArray &method, const QString &encodedPath) const;

    const QList<Route> &routes() const { return m_routes; }

private:
    struct Compiled
    {
        QStringList segments;
    };
    QList<Route> m_routes;
    QList<Compiled> m_compiled;
};

} // namespace vl::standin
