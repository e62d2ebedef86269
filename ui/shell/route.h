#pragma once

#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtCore/QVariantMap>

#include <optional>

namespace vl::shell {

// An in-app screen address: a route id and its parameters (all text). Its canonical string form
// ("contact/42?tab=work") tells pushed screens apart and resets a screen's error state when the
// route changes; values are percent-encoded in it, so any text survives the round trip.
struct Route
{
    QString id;
    QVariantMap params;

    QString param(const QString &name) const { return params.value(name).toString(); }
    bool operator==(const Route &other) const { return toString() == other.toString(); }

    // The canonical string form; empty when the id is unknown or a required parameter is missing.
    QString toString() const;
    bool isValid() const { return !toString().isEmpty(); }

    static Route tab(const QString &tabId) { return {QStringLiteral("tab"), {{QStringLiteral("tab"), tabId}}}; }
    static Route of(const QString &id, QVariantMap params = {}) { return {id, std::move(params)}; }
    // Reads a string form back; nothing for unknown ids, wrong segment counts or missing values.
    static std::optional<Route> parse(const QString &text);
};

namespace routes {
// Every route id this program knows, in the order of the route table.
const QStringList &allIds();
bool isKnown(const QString &id);
// Ids that are valid but have no screen in this program ("Not available yet").
bool hasScreen(const QString &id);
// Parameters of a route id: those in the path (required unless optional) and those in the query.
QStringList paramNames(const QString &id);
} // namespace routes

} // namespace vl::shell
