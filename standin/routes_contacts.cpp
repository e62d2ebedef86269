// The organisation's contacts as the phone reads them: suggestions while dialling.
#include "database.h"
#include "routes.h"

#include "phone_number.h"
#include "text_clean.h"

#include <QtCore/QJsonArray>
#include <QtCore/QJsonObject>
#include <QtCore/QUrlQuery>

#include <algorithm>

namespace vl::standin {

namespace {

// Default and ceiling for the suggest "limit"; for example limit=50 gives 20.
constexpr int kDefaultSuggestions = 8;
constexpr int kMaxSuggestions = 20;

// The row must already be positioned on a contact (id, display_name, company_name); each call runs
// one more query for that contact's numbers, in their stored position order.
QJsonObject contactJson(Database &db, const QSqlQuery &row)
{
    // Columns: id, display_name, company_name.
    const qint64 id = row.value(0).toLongLong();
    QJsonArray numbers;
    QSqlQuery n =
        db.exec(QStringLiteral("SELECT label, e164 FROM contact_numbers WHERE contact_id = ? ORDER BY position"), {id});
    while (n.next())
        numbers.append(QJsonObject{{QStringLiteral("label"), n.value(0).toString()},
                                   {QStringLiteral("e164"), n.value(1).toString()}});
    return QJsonObject{{QStringLiteral("id"), QString::number(id)},
                       {QStringLiteral("displayName"), row.value(1).toString()},
                       {QStringLiteral("companyName"), row.value(2).toString()},
                       {QStringLiteral("numbers"), numbers}};
}

// q: a number (two digits or more, written only with digits and number marks) matches contacts
// with a number containing its digits; anything else matches names and companies containing it,
// ignoring case and accents. Ordered by name.
Response suggest(Services &s, RouteContext &ctx)
{
    const QUrlQuery query = ctx.request.query();
    // Trimmed, so " 555 " searches the same as "555".
    const QString q = query.queryItemValue(QStringLiteral("q"), QUrl::FullyDecoded).trimmed();
    bool ok = false;
    int limit = query.queryItemValue(QStringLiteral("limit")).toInt(&ok);
    limit = std::clamp(ok ? limit : kDefaultSuggestions, 1, kMaxSuggestions);

    QJsonArray suggestions;
    QSqlQuery rows;
    // instr finds the query's digits anywhere in a stored number: "55-01" becomes "5501" and
    // matches "4155550100".
    if (base::phone::isNumberQuery(q)) {
        const QString digits = base::phone::asciiDigits(q);
        rows =
            s.db.exec(QStringLiteral("SELECT c.id, c.display_name, c.company_name FROM contacts c WHERE c.org_id = ? "
                                     "AND EXISTS (SELECT 1 FROM contact_numbers n WHERE n.contact_id = c.id "
                                     "AND instr(n.digits, ?) > 0) ORDER BY c.display_name, c.id LIMIT ?"),
                      {ctx.org->id, digits, limit});
    } else if (!q.isEmpty()) {
        // search_name is compared with searchForm(q), so the stored column has to be kept in that
        // same form for names to match.
        rows = s.db.exec(QStringLiteral("SELECT id, display_name, company_name FROM contacts WHERE org_id = ? "
                                        "AND instr(search_name, ?) > 0 ORDER BY display_name, id LIMIT ?"),
                         {ctx.org->id, base::text::searchForm(q), limit});
    }
    // An empty q runs no query; the default-constructed QSqlQuery is not active, so the loop is
    // skipped and the answer is an empty list.
    while (rows.isActive() && rows.next())
        suggestions.append(contactJson(s.db, rows));
    return Response::json(QJsonObject{{QStringLiteral("suggestions"), suggestions}});
}

} // namespace

void addContactRoutes(RouteRegistry &routes, Services &services)
{
    routes.add({"GET",
                QStringLiteral("/api/v1/orgs/{slug}/contacts/suggest"),
                Access::OrgMember,
                {},
                [&services](RouteContext &ctx) { return suggest(services, ctx); }});
}

} // namespace vl::standin
