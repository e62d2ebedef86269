#pragma once

#include "http_types.h"

#include <QtCore/QList>
#include <QtCore/QString>

#include <optional>

namespace vl::standin {

class RouteRegistry;
struct Services;

// Makes chosen routes misbehave on purpose, for trying the app against a service that goes wrong:
// the route runs as usual and its answer is then spoilt. Faults stay on until switched off
// (DELETE "/__standin/faults" or "/__standin/reset"). Requests are matched by method (empty: any)
// and exact path, without the query.
class FaultControl
{
public:
    enum class Kind {
        Garbage,        // 200 with bytes that are not JSON
        WrongTypes,     // every text of the answer a number, every number a text
        MissingFields,  // the members apps rely on (ids, slugs, tokens, lists) removed
        OversizedField, // every text of the answer `bytes` long
        HtmlPage,       // a proxy's HTML error page with the given status (default 502)
        ServerError,    // the given status (default 500) with {"error":"internal_error"}
        Slow,           // the real answer, `delayMs` late
    };

    struct Fault
    {
        QByteArray method;
        QString path;
        Kind kind = Kind::Garbage;
        int status = 0;
        qint64 bytes = 50LL * 1024 * 1024;
        qint64 delayMs = 0;
    };

    void add(Fault fault);
    void clear() { m_faults.clear(); }
    bool active() const { return !m_faults.isEmpty(); }

    // The answer the request gets with the faults in force, and how long to hold it back.
    Response apply(const QByteArray &method, const QString &path, Response response, qint64 *delayMs) const;

private:
    QList<Fault> m_faults;
};

// POST "/__standin/faults" {path, kind, method?, status?, bytes?, delayMs?} and
// DELETE "/__standin/faults" (all off). Only with --test-controls.
void addFaultRoutes(RouteRegistry &routes, Services &services);

} // namespace vl::standin
