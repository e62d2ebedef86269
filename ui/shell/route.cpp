/*
 * Keeps the program-wide table of route shapes and converts routes to and from strings with it.
 * The shell's rows are built on first use and routes::define appends features' rows. toString
 * writes the head, the path parameters by position and the row's query list, percent-encoding each
 * value; parse splits the text and takes the first row whose head and segment count fit. The
 * contact tab is normalised the same way in both directions, so a parsed contact route prints back
 * as written.
 */
#include "route.h"

#include <QtCore/QUrl>

#include <vector>

namespace vl::shell {

namespace {

// The shell's own routes, one row per id; features add theirs with routes::define().
std::vector<RouteShape> &table()
{
    // parse takes the first row whose head and segment count fit: "work/sales" matches work-list
    // and "work/sales/7" matches work. A fifth number lets that many last path parameters be left
    // out; a trailing false marks a route with no screen.
    static std::vector<RouteShape> shapes = {
        {"tab", "tab", {"tab"}, {}},
        {"keypad", "keypad", {"number"}, {}},
        {"conv", "conv", {"conversationId"}, {}},
        {"compose",
         "compose",
         {"channel"},
         {{"to", "to"}, {"draft", "draft"}, {"thread", "thread"}, {"mode", "mode"}, {"message", "message"}}},
        {"contact", "contact", {"contactId"}, {{"tab", "tab"}}},
        {"contact-new", "contact-new", {}, {{"number", "number"}, {"name", "name"}, {"scan", "scan"}}},
        {"company", "company", {"companyId"}, {}},
        {"property", "property", {"propertyId"}, {}},
        {"companies", "companies", {}, {}},
        {"properties", "properties", {}, {}},
        {"work-list", "work", {"typeKey"}, {}},
        {"work", "work", {"typeKey", "ticketId"}, {}},
        {"work-new", "work-new", {"typeKey"}, {{"contactId", "contact"}}},
        {"calendar", "calendar", {}, {{"date", "date"}}},
        {"appt", "appt", {"appointmentId"}, {}},
        {"appt-new", "appt-new", {}, {{"contactId", "contact"}}},
        {"tasks", "tasks", {}, {}},
        {"task", "task", {"taskId"}, {}},
        {"search", "search", {}, {{"q", "q"}}},
        {"drafts", "drafts", {}, {}},
        {"approvals", "approvals", {}, {}},
        {"approval", "approval", {"proposalId"}, {}},
        {"lists", "lists", {}, {}},
        {"list", "list", {"listId"}, {}},
        {"list-call", "list-call", {"listId"}, {}},
        {"leads", "leads", {}, {{"view", "view"}}},
        {"inbox-views", "inbox-views", {}, {}},
        {"call", "call", {"callId"}, {}},
        {"phone-contact", "phone-contact", {"contactId"}, {}},
        {"phone-contact-form", "phone-contact-form", {"contactId"}, {{"number", "number"}, {"name", "name"}}, 1},
        {"phone-search", "phone-search", {}, {{"q", "q"}}},
        {"phone-text", "phone-text", {"phoneId", "peer"}, {}},
        {"phone-text-new", "phone-text-new", {}, {}},
        {"phone-voicemail", "phone-voicemail", {"voicemailId"}, {}},
        {"notifications", "notifications", {}, {}},
        {"call-handling", "call-handling", {}, {}},
        {"my-voicemail", "my-voicemail", {}, {}},
        {"caller-id", "caller-id", {}, {}},
        {"this-device", "this-device", {}, {}},
        {"help", "help", {}, {}},
        {"help-contact", "help-contact", {}, {}},
        {"your-role", "your-role", {}, {}},
        {"about", "about", {}, {}},
        {"ready-check", "ready-check", {}, {}},
        {"take-calls-on", "take-calls-on", {}, {}},
        {"tray-shortcuts", "tray-shortcuts", {}, {}},
        {"contacts-import", "contacts-import", {}, {}, 0, false},
        {"settings", "settings", {}, {}, 0, false},
        {"this-window", "this-window", {}, {}, 0, false},
        {"ready", "ready", {}, {}, 0, false},
        {"stay-connected", "stay-connected", {}, {}, 0, false},
        {"device-contacts", "device-contacts", {}, {}, 0, false},
    };
    // Returned by reference so define can append; an append may move the rows, so a pointer from
    // shapeFor should not be kept across a define.
    return shapes;
}

const RouteShape *shapeFor(const QString &id)
{
    for (const RouteShape &s : table()) {
        if (id == s.id)
            return &s;
    }
    return nullptr;
}

QString encode(const QString &value)
{
    // Everything outside the unreserved characters is escaped, '/', '?', '&' and '=' included, so
    // a value never reads as a separator; the output is ASCII.
    return QString::fromLatin1(QUrl::toPercentEncoding(value));
}

QString decode(QStringView text)
{
    // Escapes become bytes again and are read as UTF-8, undoing encode.
    return QUrl::fromPercentEncoding(text.toLatin1());
}

// The contact screen's tab as written: "activity" is the default and not written; an old "deals"
// means the work tab.
QString contactTab(const QString &tab)
{
    if (tab == QLatin1String("deals"))
        return QStringLiteral("work");
    if (tab == QLatin1String("activity"))
        return {};
    return tab;
}

QString queryValue(const RouteShape &shape, const QString &param, const QVariant &value)
{
    const QString text = value.toString();
    if (shape.id == QLatin1String("contact") && param == QLatin1String("tab"))
        return contactTab(text);
    if (shape.id == QLatin1String("contact-new") && param == QLatin1String("scan")) {
        // scan is written as "1" or not at all: a bool variant counts as it is, and text counts as
        // on unless it is empty, "0" or "false".
        const bool on = value.typeId() == QMetaType::Bool
                          ? value.toBool()
                          : (!text.isEmpty() && text != QLatin1String("0") && text != QLatin1String("false"));
        return on ? QStringLiteral("1") : QString();
    }
    return text;
}

} // namespace

QString Route::toString() const
{
    const RouteShape *shape = shapeFor(id);
    if (!shape)
        return {};
    QString out = shape->head;
    // For phone-contact-form, whose one path parameter is optional, required is 0, so a route
    // without contactId still prints "phone-contact-form" and its query.
    const int required = int(shape->path.size()) - shape->optionalPath;
    for (int i = 0; i < int(shape->path.size()); ++i) {
        const QString value = param(shape->path[i]);
        // Absent and empty values both count as missing; stopping at the first gap matters because
        // parse assigns segments to path names by position.
        if (value.isEmpty()) {
            if (i < required)
                return {};
            break; // optional path parameters end at the first missing one
        }
        out += QLatin1Char('/') + encode(value);
    }
    QStringList query;
    for (const auto &[param, name] : shape->query) {
        // An absent parameter reads as empty text and is left out; pairs follow the row's order.
        // contact with contactId 42 and tab "deals" prints "contact/42?tab=work".
        const QString value = queryValue(*shape, param, params.value(param));
        if (!value.isEmpty())
            query.append(name + QLatin1Char('=') + encode(value));
    }
    if (!query.isEmpty())
        out += QLatin1Char('?') + query.join(QLatin1Char('&'));
    return out;
}

std::optional<Route> Route::parse(const QString &text)
{
    const qsizetype mark = text.indexOf(QLatin1Char('?'));
    const QStringView pathPart = mark < 0 ? QStringView(text) : QStringView(text).left(mark);
    const QStringView queryPart = mark < 0 ? QStringView() : QStringView(text).mid(mark + 1);
    const QList<QStringView> segments = pathPart.split(QLatin1Char('/'));
    if (segments.isEmpty() || segments.first().isEmpty())
        return std::nullopt;
    // "contact/42" splits into two segments, so given is 1.
    const int given = int(segments.size()) - 1;

    for (const RouteShape &shape : table()) {
        if (segments.first() != shape.head)
            continue;
        const int total = int(shape.path.size());
        // Accepts any count from the required parameters up to all of them.
        if (given > total || given < total - shape.optionalPath)
            continue;
        Route route{shape.id, {}};
        bool complete = true;
        for (int i = 0; i < given; ++i) {
            const QString value = decode(segments[i + 1]);
            // Once a row fits, an empty segment, as in "contact/", rejects the whole text without
            // trying later rows.
            if (value.isEmpty()) {
                complete = false;
                break;
            }
            route.params.insert(shape.path[i], value);
        }
        if (!complete)
            return std::nullopt;
        if (!queryPart.isEmpty()) {
            // Empty pairs are skipped, a name without '=' has no value and is dropped, names the
            // row does not list are ignored, and a repeated name keeps its last non-empty value.
            for (QStringView pair : queryPart.split(QLatin1Char('&'), Qt::SkipEmptyParts)) {
                const qsizetype eq = pair.indexOf(QLatin1Char('='));
                const QStringView name = eq < 0 ? pair : pair.left(eq);
                const QString value = eq < 0 ? QString() : decode(pair.mid(eq + 1));
                // Query names map back to parameters: for work-new "contact=7" sets contactId.
                for (const auto &[param, queryName] : shape.query) {
                    if (name == queryName && !value.isEmpty())
                        route.params.insert(param, value);
                }
            }
        }
        // So "tab=activity" is dropped and "tab=deals" becomes "work", as toString writes them.
        if (route.id == QLatin1String("contact") && route.params.contains(QStringLiteral("tab"))) {
            const QString tab = contactTab(route.param(QStringLiteral("tab")));
            if (tab.isEmpty())
                route.params.remove(QStringLiteral("tab"));
            else
                route.params.insert(QStringLiteral("tab"), tab);
        }
        return route;
    }
    return std::nullopt;
}

namespace routes {

QStringList allIds()
{
    QStringList ids;
    for (const RouteShape &s : table())
        ids.append(s.id);
    return ids;
}

bool isKnown(const QString &id)
{
    return shapeFor(id) != nullptr;
}

bool hasScreen(const QString &id)
{
    const RouteShape *shape = shapeFor(id);
    // False for an unknown id and for a row marked without a screen.
    return shape && shape->screen;
}

QStringList paramNames(const QString &id)
{
    QStringList names;
    if (const RouteShape *shape = shapeFor(id)) {
        // Query parameters appear under their parameter names, such as contactId rather than
        // contact.
        names = shape->path;
        for (const auto &[param, name] : shape->query)
            names.append(param);
    }
    return names;
}

bool define(const RouteShape &shape)
{
    // Shapes compare field by field, screen and optionalPath included, so a copy differing only
    // there is refused.
    if (const RouteShape *known = shapeFor(shape.id))
        return *known == shape;
    table().push_back(shape);
    return true;
}

} // namespace routes

} // namespace vl::shell
