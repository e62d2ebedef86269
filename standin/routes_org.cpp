// The organisation routes the desktop needs to pick an organisation and an extension and to build
// its shell: the layout (with the extensions the user's softphone can use, the work types and the
// records modules), the extension list and an extension's caller ids.
#include "accounts.h"
#include "database.h"
#include "demo_seed.h"
#include "routes.h"
#include "routes_shell.h"

#include <QtCore/QJsonArray>
#include <QtCore/QJsonObject>

namespace vl::standin {

namespace {

// Turns the current row of an extensions query into JSON, reading columns 0 to 3 as id, number,
// label and user_id, so every query passed here must select those four first. Ids go out as
// decimal strings. ownedByUser needs a non-null user_id equal to userId. For example, user_id 7
// with userId 7 gives true and ownerUserId "7", while a NULL user_id gives false and a JSON null
// owner.
QJsonObject extensionJson(const QSqlQuery &q, qint64 userId)
{
    // Columns: id, number, label, user_id, owner name.
    const bool owned = !q.value(3).isNull() && q.value(3).toLongLong() == userId;
    QJsonObject o{{QStringLiteral("id"), QString::number(q.value(0).toLongLong())},
                  {QStringLiteral("extensionNumber"), q.value(1).toString()},
                  {QStringLiteral("displayName"), q.value(2).toString()},
                  {QStringLiteral("ownedByUser"), owned},
                  {QStringLiteral("ownerUserId"), q.value(3).isNull()
                                                      ? QJsonValue(QJsonValue::Null)
                                                      : QJsonValue(QString::number(q.value(3).toLongLong()))}};
    return o;
}

// Ends with a space so a WHERE clause can be appended directly, and selects the four columns
// extensionJson reads, in the order it reads them.
const QString kExtensionColumns = QStringLiteral("SELECT id, number, label, user_id FROM extensions ");

// Builds the shell layout from several reads: the usable softphone extensions, the user's
// organisations, the organisation's module rows, the member count and the test-set shell state.
// That state overrides labels, flags, work types and the invoice link. It dereferences ctx.org and
// ctx.user without checks, so both must be set when it runs.
Response layout(Services &s, RouteContext &ctx)
{
    const qint64 orgId = ctx.org->id;
    // Module lookup for this organisation, used for the records (crm), inbox and email switches.
    auto on = [&](const QString &module) { return s.accounts.moduleEnabled(orgId, module); };
    const bool crm = on(modules::kCrm);

    // Only extensions the user can use: their own and those nobody owns.
    QJsonArray webrtc;
    // number is TEXT, so ORDER BY sorts it as text: "100" comes before "20".
    QSqlQuery q =
        s.db.exec(kExtensionColumns
                      + QStringLiteral("WHERE org_id = ? AND kind = 'webrtc' AND (user_id = ? OR user_id IS NULL) "
                                       "ORDER BY number"),
                  {orgId, ctx.user->id});
    while (q.next())
        webrtc.append(extensionJson(q, ctx.user->id));

    QJsonArray switchable;
    // Every organisation the user belongs to, the current one included, ordered by id.
    QSqlQuery orgs = s.db.exec(QStringLiteral("SELECT o.slug, o.name FROM memberships m JOIN orgs o ON o.id = m.org_id "
                                              "WHERE m.user_id = ? ORDER BY o.id"),
                               {ctx.user->id});
    while (orgs.next())
        switchable.append(QJsonObject{{QStringLiteral("slug"), orgs.value(0).toString()},
                                      {QStringLiteral("name"), orgs.value(1).toString()}});

    QJsonObject modulesOn;
    QSqlQuery m =
        s.db.exec(QStringLiteral("SELECT module, enabled FROM org_modules WHERE org_id = ? ORDER BY module"), {orgId});
    // Only modules with a row in org_modules appear; any non-zero enabled value counts as on.
    while (m.next())
        modulesOn.insert(m.value(0).toString(), m.value(1).toInt() != 0);

    // An empty result from scalar becomes 0.
    const int members = s.db.scalar(QStringLiteral("SELECT count(*) FROM memberships WHERE org_id = ?"), {orgId})
                            .value_or(QVariant(0))
                            .toInt();
    const QJsonObject state = shellState(s, orgId);
    // Uses the stored value only when it is a JSON bool; a missing key or any other type falls
    // back, so "today": 1 or "today": "no" leaves the default true.
    auto flag = [&state](QLatin1StringView key, bool fallback) {
        const QJsonValue v = state.value(key);
        return v.isBool() ? v.toBool() : fallback;
    };
    // Defaults first, then every entry of the state's labels object replaces or adds a key:
    // {"contacts": "Clients", "deals": "Deals"} yields Clients, Companies, Properties and Deals. A
    // labels value that is not an object reads as empty and leaves the defaults.
    QJsonObject labels{{QStringLiteral("contacts"), QStringLiteral("Contacts")},
                       {QStringLiteral("companies"), QStringLiteral("Companies")},
                       {QStringLiteral("properties"), QStringLiteral("Properties")}};
    const QJsonObject labelState = state.value(QLatin1StringView("labels")).toObject();
    for (auto it = labelState.begin(); it != labelState.end(); ++it)
        labels.insert(it.key(), it.value());
    // Work types: what the controls set, else the two every records organisation starts with.
    const QJsonArray ticketTypes =
        state.value(QLatin1StringView("ticketTypes")).isArray()
            ? state.value(QLatin1StringView("ticketTypes")).toArray()
            : (crm ? QJsonArray{QJsonObject{{QStringLiteral("key"), QStringLiteral("job")},
                                            {QStringLiteral("label"), QStringLiteral("Job")},
                                            {QStringLiteral("pluralLabel"), QStringLiteral("Jobs")},
                                            {QStringLiteral("icon"), QStringLiteral("briefcase")},
                                            {QStringLiteral("enabled"), true}},
                                QJsonObject{{QStringLiteral("key"), QStringLiteral("case")},
                                            {QStringLiteral("label"), QStringLiteral("Case")},
                                            {QStringLiteral("pluralLabel"), QStringLiteral("Cases")},
                                            {QStringLiteral("icon"), QStringLiteral("folder")},
                                            {QStringLiteral("enabled"), true}}}
                   : QJsonArray{});
    // Missing or non-string values read as empty, which the response turns into null.
    const QString invoice = state.value(QLatin1StringView("pastDueInvoiceUrl")).toString();

    // companies, properties, today and calendar need both crm and their flag (default true).
    // contacts is always true, and inbox follows its module whatever crm says. email needs crm and
    // its module, and the leads view ignores crm and defaults to off. aiReceptionistEnabled and
    // wrapUp are fixed values.
    return Response::json(QJsonObject{
        {QStringLiteral("org"), QJsonObject{{QStringLiteral("id"), QString::number(orgId)},
                                            {QStringLiteral("slug"), ctx.org->slug},
                                            {QStringLiteral("name"), ctx.org->name}}},
        {QStringLiteral("crmEnabled"), crm},
        {QStringLiteral("crmModules"),
         QJsonObject{{QStringLiteral("contacts"), true},
                     {QStringLiteral("companies"), crm && flag(QLatin1StringView("companies"), true)},
                     {QStringLiteral("properties"), crm && flag(QLatin1StringView("properties"), true)},
                     {QStringLiteral("today"), crm && flag(QLatin1StringView("today"), true)},
                     {QStringLiteral("calendar"), crm && flag(QLatin1StringView("calendar"), true)},
                     {QStringLiteral("inbox"), on(modules::kInbox)},
                     {QStringLiteral("emailEnabled"), crm && on(modules::kEmail)},
                     {QStringLiteral("leadsViewEnabled"), flag(QLatin1StringView("leadsViewEnabled"), false)},
                     {QStringLiteral("leadsViewLabel"), state.value(QLatin1StringView("leadsViewLabel")).toString()},
                     {QStringLiteral("labels"), labels}}},
        {QStringLiteral("modules"), modulesOn},
        {QStringLiteral("ticketTypes"), ticketTypes},
        {QStringLiteral("inboxEnabled"), on(modules::kInbox)},
        {QStringLiteral("memberCount"), members},
        {QStringLiteral("sensitiveData"), flag(QLatin1StringView("sensitiveData"), false)},
        {QStringLiteral("aiReceptionistEnabled"), false},
        {QStringLiteral("webrtcExtensions"), webrtc},
        {QStringLiteral("switchableOrgs"), switchable},
        {QStringLiteral("wrapUp"), QJsonValue(QJsonValue::Null)},
        {QStringLiteral("pastDueInvoiceUrl"), invoice.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(invoice)},
    });
}

// Lists every extension of the organisation, of any kind and owner, unlike the filtered softphone
// list in layout. The query adds kind as a fifth column, which extensionJson ignores and which
// becomes the single device entry. active, routingKind, routingFlowId and presence are fixed
// values.
Response extensions(Services &s, RouteContext &ctx)
{
    QJsonArray list;
    QSqlQuery q = s.db.exec(QStringLiteral("SELECT id, number, label, user_id, kind FROM extensions WHERE org_id = ? "
                                           "ORDER BY number"),
                            {ctx.org->id});
    while (q.next()) {
        QJsonObject o = extensionJson(q, ctx.user->id);
        o.insert(QStringLiteral("active"), true);
        o.insert(QStringLiteral("routingKind"), QStringLiteral("person"));
        o.insert(QStringLiteral("routingFlowId"), QJsonValue(QJsonValue::Null));
        o.insert(QStringLiteral("presence"), QJsonObject{{QStringLiteral("status"), QStringLiteral("offline")}});
        o.insert(QStringLiteral("devices"), QJsonArray{QJsonObject{{QStringLiteral("kind"), q.value(4).toString()},
                                                                   {QStringLiteral("enabled"), true}}});
        list.append(o);
    }
    return Response::json(QJsonObject{{QStringLiteral("extensions"), list}});
}

Response callerIds(Services &s, RouteContext &ctx)
{
    bool ok = false;
    // A non-numeric id leaves ok false and answers 404, the same as an unknown one.
    const qint64 extensionId = ctx.param(QStringLiteral("id")).toLongLong(&ok);
    // The org_id condition makes an extension of another organisation answer the same 404 as one
    // that does not exist.
    if (!ok
        || !s.db.scalar(QStringLiteral("SELECT 1 FROM extensions WHERE id = ? AND org_id = ?"),
                        {extensionId, ctx.org->id}))
        return Response::error(404, QStringLiteral("extension_not_found"),
                               QStringLiteral("There is no such extension."));
    QJsonArray list;
    // is_primary DESC puts the primary number first, then the rest sorted by number as text.
    QSqlQuery q = s.db.exec(QStringLiteral("SELECT c.id, c.number, c.label, e.is_primary FROM extension_caller_ids e "
                                           "JOIN caller_ids c ON c.id = e.caller_id WHERE e.extension_id = ? "
                                           "ORDER BY e.is_primary DESC, c.number"),
                            {extensionId});
    while (q.next()) {
        list.append(QJsonObject{{QStringLiteral("phoneId"), QString::number(q.value(0).toLongLong())},
                                {QStringLiteral("number"), q.value(1).toString()},
                                {QStringLiteral("label"), q.value(2).toString()},
                                {QStringLiteral("isPrimary"), q.value(3).toInt() != 0}});
    }
    return Response::json(QJsonObject{{QStringLiteral("callerIds"), list}});
}

} // namespace

void addOrgRoutes(RouteRegistry &routes, Services &services)
{
    // Adapts a free handler to the RouteContext-only callable the registry takes by capturing
    // services by reference, so services must outlive the registered routes.
    auto with = [&services](Response (*fn)(Services &, RouteContext &)) {
        return [&services, fn](RouteContext &ctx) { return fn(services, ctx); };
    };
    // layout has an empty module field, while the two extension routes name modules::kPhone.
    routes.add({"GET", QStringLiteral("/api/v1/orgs/{slug}/layout"), Access::OrgMember, {}, with(layout)});
    routes.add({"GET", QStringLiteral("/api/v1/orgs/{slug}/extensions"), Access::OrgMember, modules::kPhone,
                with(extensions)});
    routes.add({"GET", QStringLiteral("/api/v1/orgs/{slug}/extensions/{id}/caller-ids"), Access::OrgMember,
                modules::kPhone, with(callerIds)});
}

} // namespace vl::standin
