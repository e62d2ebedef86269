#pragma once

#include "route.h"

#include <QtCore/QObject>

#include <optional>

namespace vl::shell {

// The one pending-route slot: {organisation slug, route}. A write replaces a route not yet taken
// and tells listeners; the shell of that slug takes it and opens it in its home tab.
class PendingRoute final : public QObject
{
    Q_OBJECT

public:
    static PendingRoute &instance();

    void write(const QString &slug, const Route &route);
    // The route for slug, cleared from the slot; nothing when the slot is empty or for another slug.
    std::optional<Route> take(const QString &slug);
    bool empty() const { return !m_route.has_value(); }
    void clear() { m_route.reset(); }

Q_SIGNALS:
    void written(const QString &slug);

private:
    using QObject::QObject;
    QString m_slug;
    std::optional<Route> m_route;
};

} // namespace vl::shell
