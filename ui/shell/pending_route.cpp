/*
 * A single process-wide slot holds one route for one slug; write overwrites it and signals, take
 * hands it over once.
 */
#include "pending_route.h"

namespace vl::shell {

PendingRoute &PendingRoute::instance()
{
    static PendingRoute slot;
    return slot;
}

void PendingRoute::write(const QString &slug, const Route &route)
{
    m_slug = slug;
    m_route = route;
    Q_EMIT written(slug);
}

std::optional<Route> PendingRoute::take(const QString &slug)
{
    if (!m_route || m_slug != slug)
        return std::nullopt;
    std::optional<Route> out = std::move(m_route);
    // Moving from an optional leaves it engaged, so reset is what makes a second take return
    // nothing.
    m_route.reset();
    return out;
}

} // namespace vl::shell
