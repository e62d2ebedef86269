// What the organisation shell reads besides the layout: the session context (the role's
// permissions, suspension) and the user's app preferences; and the test control that switches an
// organisation's shell facts (work types, modules, permissions, suspension, dunning).
#include "routes_shell.h"
#include "accounts.h"
#include "database.h"
#include "routes.h"

#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>

namespace vl::standin {

namespace {

// The permission names the desktop reads, and what each seeded role holds of them beyond its
// stored list ("*" holds everything).
const QStringList kShellPermissions = {
    QStringLiteral("messages.view"),   QStringLiteral("messages.send"), QStringLiteral("inbox.view"),
    QStringLiteral("inbox.send"),      QStringLiteral("inbox.work"),    QStringLiteral("voicemail.view_all"),
    QStringLiteral("contacts.manage"), QStringLiteral("work.view"),     QStringLiteral("work.manage"),
    QStringLiteral("calendar.view"),   QStringLiteral("calendar.book"), QStringLiteral("billing.view"),
    QStringLiteral("billing.manage")};

// Permissions a seeded role holds beyond its stored list: admin gets every shell permission except
// billing.manage, agent gets the eight listed, and any other role key gets nothing.
QStringList roleDefaults(const QString &roleKey)
{
    if (roleKey == QLatin1String("admin")) {
        QStringList all = kShellPermissions;
        all.removeAll(QStringLiteral("billing.manage"));
        return all;
    }
    if (roleKey == QLatin1String("agent"))
        return {QStringLiteral("messages.view"), QStringLiteral("messages.send"), QStringLiteral("inbox.view"),
                QStringLiteral("inbox.send"),    QStringLiteral("inbox.work"),    QStringLiteral("contacts.manage"),
                QStringLiteral("work.view"),     QStringLiteral("calendar.view")};
    return {};
}

// Setting key of an organisation's shell state, e.g. "shell.state.12" for org 12.
QString stateKey(qint64 orgId)
{
    return QStringLiteral("shell.state.%1").arg(orgId);
}

// Preferences are kept per user and per organisation: org 12 and user 7 give "app-prefs.12.7".
QString prefsKey(qint64 orgId, qint64 userId)
{
    return QStringLiteral("app-prefs.%1.%2").arg(orgId).arg(userId);
}

// A missing setting, unparseable text or JSON that is not an object all read as an empty object.
QJsonObject readObject(Database &db, const QString &key)
{
    const auto text = db.setting(key);
    return text ? QJsonDocument::fromJson(text->toUtf8()).object() : QJsonObject();
}

// Returns whether setSetting succeeded; callers answer 500 on false.
bool writeObject(Database &db, const QString &key, const QJsonObject &object)
{
    return db.setSetting(key, QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact)));
}

// pushPreviews defaults to on and no work type is pinned.
QJsonObject defaultPrefs()
{
    return {{QStringLiteral("pinnedWorkType"), QJsonValue(QJsonValue::Null)}, {QStringLiteral("pushPreviews"), true}};
}

// Works out the role's permissions in order of precedence. A permissions array in the shell state
// replaces everything, even "*". Otherwise "*" gives the full shell list. Otherwise the stored
// list comes first and the role defaults are appended without duplicates. An agent storing
// ["billing.view"] gets billing.view, then the eight agent permissions. With no membership and no
// override, the list is empty.
Response sessionContext(Services &s, RouteContext &ctx)
{
    const QJsonObject state = shellState(s, ctx.org->id);
    QStringList permissions;
    if (state.value(QLatin1StringView("permissions")).isArray()) {
        // Non-string entries become empty strings.
        for (const QJsonValue &p : state.value(QLatin1StringView("permissions")).toArray())
            permissions.append(p.toString());
    } else if (ctx.membership) {
        if (ctx.membership->permissions.contains(QStringLiteral("*"))) {
            permissions = kShellPermissions;
        } else {
            permissions = ctx.membership->permissions;
            for (const QString &p : roleDefaults(ctx.membership->roleKey)) {
                if (!permissions.contains(p))
                    permissions.append(p);
            }
        }
    }
    // An empty or non-string reason goes out as null; suspended is false unless the state holds
    // true.
    const QString reason = state.value(QLatin1StringView("suspendedReason")).toString();
    return Response::json(QJsonObject{
        {QStringLiteral("org"),
         QJsonObject{
             {QStringLiteral("id"), QString::number(ctx.org->id)},
             {QStringLiteral("slug"), ctx.org->slug},
             {QStringLiteral("name"), ctx.org->name},
             {QStringLiteral("suspended"), state.value(QLatin1StringView("suspended")).toBool(false)},
             {QStringLiteral("suspendedReason"), reason.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(reason)},
             {QStringLiteral("role"),
              QJsonObject{{QStringLiteral("key"), ctx.membership ? ctx.membership->roleKey : QString()},
                          {QStringLiteral("name"), ctx.membership ? ctx.membership->roleName : QString()},
                          {QStringLiteral("permissions"), QJsonArray::fromStringList(permissions)}}}}},
        {QStringLiteral("user"), QJsonObject{{QStringLiteral("userId"), QString::number(ctx.user->id)},
                                             {QStringLiteral("email"), ctx.user->email}}},
        {QStringLiteral("effectiveTimeZone"), QJsonValue(QJsonValue::Null)},
    });
}

// Defaults overlaid with the stored object: stored {"pushPreviews": false} returns pinnedWorkType
// null and pushPreviews false.
Response getPrefs(Services &s, RouteContext &ctx)
{
    QJsonObject prefs = defaultPrefs();
    const QJsonObject stored = readObject(s.db, prefsKey(ctx.org->id, ctx.user->id));
    for (auto it = stored.begin(); it != stored.end(); ++it)
        prefs.insert(it.key(), it.value());
    return Response::json(prefs);
}

// Validates each field and merges it into a local copy. The first bad or unknown field returns 400
// before anything is written, so a request is saved whole or not at all. A null pinnedWorkType is
// stored as null, not removed. The answer is getPrefs read again, so it shows the full merged
// preferences.
Response patchPrefs(Services &s, RouteContext &ctx)
{
    const auto body = ctx.request.json();
    if (!body || !body->isObject())
        return Response::error(400, QStringLiteral("invalid_json"), QStringLiteral("The body must be a JSON object."));
    const QJsonObject changes = body->toObject();
    QJsonObject stored = readObject(s.db, prefsKey(ctx.org->id, ctx.user->id));
    for (auto it = changes.begin(); it != changes.end(); ++it) {
        if (it.key() == QLatin1String("pinnedWorkType")) {
            // Null, or a string of at most 64 UTF-16 units; the key is not checked against the
            // organisation's work types.
            if (!it.value().isNull() && !(it.value().isString() && it.value().toString().size() <= 64))
                return Response::error(400, QStringLiteral("invalid_pinned_work_type"),
                                       QStringLiteral("\"pinnedWorkType\" must be a work type key or null."));
        } else if (it.key() == QLatin1String("pushPreviews")) {
            if (!it.value().isBool())
                return Response::error(400, QStringLiteral("invalid_push_previews"),
                                       QStringLiteral("\"pushPreviews\" must be true or false."));
        } else {
            return Response::error(400, QStringLiteral("unknown_field"),
                                   QStringLiteral("Unknown field: %1").arg(it.key()));
        }
        stored.insert(it.key(), it.value());
    }
    if (!writeObject(s.db, prefsKey(ctx.org->id, ctx.user->id), stored))
        return Response::error(500, QStringLiteral("internal"));
    return getPrefs(s, ctx);
}

// POST /__standin/shell-state {"slug": …, fields…}: merges the fields into the organisation's
// shell state; a null field goes back to its default.
Response setShellState(Services &s, RouteContext &ctx)
{
    const auto body = ctx.request.json();
    if (!body || !body->isObject())
        return Response::error(400, QStringLiteral("invalid_json"), QStringLiteral("The body must be a JSON object."));
    QJsonObject fields = body->toObject();
    // take removes slug so the field loop below does not reject it as unknown.
    const auto org = s.accounts.orgBySlug(fields.take(QStringLiteral("slug")).toString());
    if (!org)
        return Response::error(404, QStringLiteral("org_not_found"), QStringLiteral("There is no such organization."));
    // Values are stored without type checks and readers apply their own, so "today": "no" is kept
    // here but layout's flag falls back to true.
    static const QStringList known = {
        "suspended", "suspendedReason", "pastDueInvoiceUrl", "ticketTypes",      "today",
        "calendar",  "companies",       "properties",        "leadsViewEnabled", "leadsViewLabel",
        "labels",    "permissions",     "sensitiveData"};
    // Merges over the current state; an unknown field later in the body returns 400 before the
    // write, leaving the state unchanged.
    QJsonObject state = shellState(s, org->id);
    for (auto it = fields.begin(); it != fields.end(); ++it) {
        if (!known.contains(it.key()))
            return Response::error(400, QStringLiteral("unknown_field"),
                                   QStringLiteral("Unknown field: %1").arg(it.key()));
        // Removing the key lets readers fall back to their defaults.
        if (it.value().isNull())
            state.remove(it.key());
        else
            state.insert(it.key(), it.value());
    }
    if (!writeObject(s.db, stateKey(org->id), state))
        return Response::error(500, QStringLiteral("internal"));
    return Response::noContent();
}

} // namespace

// Reads the setting on every call, so a control change shows in the next layout or session-context
// response.
QJsonObject shellState(Services &services, qint64 orgId)
{
    return readObject(services.db, stateKey(orgId));
}

void addShellRoutes(RouteRegistry &routes, Services &services)
{
    // Same adapter as in the organisation routes: services is captured by reference and must
    // outlive the routes.
    auto with = [&services](Response (*fn)(Services &, RouteContext &)) {
        return [&services, fn](RouteContext &ctx) { return fn(services, ctx); };
    };
    routes.add(
        {"GET", QStringLiteral("/api/v1/orgs/{slug}/session-context"), Access::OrgMember, {}, with(sessionContext)});
    routes.add({"GET", QStringLiteral("/api/v1/orgs/{slug}/me/app-prefs"), Access::OrgMember, {}, with(getPrefs)});
    routes.add({"PATCH", QStringLiteral("/api/v1/orgs/{slug}/me/app-prefs"), Access::OrgMember, {}, with(patchPrefs)});
}

void addShellControlRoutes(RouteRegistry &routes, Services &services)
{
    // Registered as Access::Public, like the release controls.
    routes.add({"POST", QStringLiteral("/__standin/shell-state"), Access::Public, {}, [&services](RouteContext &ctx) {
                    return setShellState(services, ctx);
                }});
}

} // namespace vl::standin
