/*
 * Matches request paths against route patterns segment by segment. add splits each pattern once
 * and stores it at the same index as its route, so m_compiled and m_routes must keep the same
 * length and order. match splits the request path the same way and walks the routes in the order
 * they were added.
 */
#include "route_registry.h"

#include <QtCore/QUrl>

namespace vl::standin {

namespace {
QStringList split(const QString &path)
{
    QStringList segments = path.split(QLatin1Char('/'));
    // "/a/b" splits into "", "a", "b"; a trailing slash leaves one more empty segment, which keeps
    // "/a/b/" distinct from "/a/b".
    if (!segments.isEmpty() && segments.first().isEmpty())
        segments.removeFirst();
    return segments;
}

bool isPlaceholder(const QString &segment)
{
    // "{}" alone is two characters and is matched as a literal.
    return segment.size() > 2 && segment.startsWith(QLatin1Char('{')) && segment.endsWith(QLatin1Char('}'));
}
} // namespace

void RouteRegistry::add(Route route)
{
    m_compiled.append(Compiled{split(route.pattern)});
    m_routes.append(std::move(route));
}

RouteRegistry::Match RouteRegistry::match(const QByteArray &method, const QString &encodedPath) const
{
    Match result;
    const QStringList segments = split(encodedPath);
    for (qsizetype i = 0; i < m_routes.size(); ++i) {
        const QStringList &pattern = m_compiled.at(i).segments;
        if (pattern.size() != segments.size())
            continue;
        QHash<QString, QString> params;
        bool matches = true;
        for (qsizetype s = 0; s < pattern.size() && matches; ++s) {
            if (isPlaceholder(pattern.at(s))) {
                // Only placeholder segments are decoded; literal segments are compared still
                // encoded, and an empty segment, as in "/orgs//x", never fills a placeholder.
                const QString value = QUrl::fromPercentEncoding(segments.at(s).toUtf8());
                if (value.isEmpty())
                    matches = false;
                else
                    params.insert(pattern.at(s).mid(1, pattern.at(s).size() - 2), value);
            } else if (pattern.at(s) != segments.at(s)) {
                matches = false;
            }
        }
        if (!matches)
            continue;
        // Set before the method check, so a path served only for other methods still reports
        // pathKnown with no route.
        result.pathKnown = true;
        if (m_routes.at(i).method == method) {
            result.route = &m_routes.at(i);
            result.params = std::move(params);
            return result;
        }
    }
    return result;
}

} // namespace vl::standin
