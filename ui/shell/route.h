#pragma once

#include <QtCore/QList>
#include <QtCore/QPair>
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

// The string form of one route id. head is the first path segment (the id, except for work-list,
// which reads "work/{typeKey}"); path parameters follow it, the last optionalPath of them may be
// missing; query parameters ({parameter, its name in the query string}) are written in this order
// when present.
struct RouteShape
{
    QString id;
    QString head;
    QStringList path = {};
    QList<QPair<QString, QString>> query = {};
    int optionalPath = 0;
    bool screen = true; // false: a valid id this program shows no screen for ("Not available yet")

    bool operator==(const RouteShape &) const = default;
};

namespace routes {
// Every route id this program knows: the shell's own table, then those features defined.
QStringList allIds();
bool isKnown(const QString &id);
// Ids that are valid but have no screen in this program ("Not available yet").
bool hasScreen(const QString &id);
// Adds a feature's route to the program's table (ShellRegistry::addRoute). Defining the same
// shape again changes nothing; false when the id is taken by another shape, which is kept.
bool define(const RouteShape &shape);
// Parameters of a route id: those in the path (required unless optional) and those in the query.
QStringList paramNames(const QString &id);
} // namespace routes

} // namespace vl::shell
