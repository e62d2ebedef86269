/*
 * Turns a console page id into a web link. consoleHref looks the id up in the fixed table,
 * prefixes the scope's path, fills each bracketed segment from the named parameters
 * (percent-encoded), and appends the query. consoleUrl joins that onto the web base and checks
 * that the result is still an http or https URL with a host. ConsoleLinks supplies the
 * organisation slug for organisation pages, converts QML maps into parameters and query, and
 * passes every finished URL through hand, the only place the opener is called. webPathUrl builds a
 * link from a raw path instead and refuses any path that could leave the base.
 */
#include "console_links.h"

#include "shell_logging.h"

#include <algorithm>

namespace vl::shell {

namespace {

using S = ConsoleScope;

// Every page of the web console the desktop may link to. Ids, paths and parents are the console's;
// keep them exactly as the console names them.
constexpr ConsoleRoute kRoutes[] = {
    {"work.root", "", S::Org, "work", nullptr},
    {"work.home", "/home", S::Org, "work", nullptr},
    {"work.home.dashboard", "/home/dashboard", S::Org, "work", "work.home"},
    {"work.home.dashboard.item", "/home/dashboard/[id]", S::Org, "work", "work.home.dashboard"},
    {"work.inbox", "/inbox", S::Org, "work", nullptr},
    {"work.inbox.print", "/inbox/print", S::Org, "work", "work.inbox"},
    {"work.mail", "/mail", S::Org, "work", "work.inbox"},
    {"work.calls", "/calls", S::Org, "work", nullptr},
    {"work.tasks", "/tasks", S::Org, "work", nullptr},
    {"work.tasks.item", "/tasks/[taskId]", S::Org, "work", "work.tasks"},
    {"work.calendar", "/calendar", S::Org, "work", nullptr},
    {"work.approvals", "/approvals", S::Org, "work", nullptr},
    {"work.workType", "/work/[typeKey]", S::Org, "work", nullptr},
    {"work.workType.item", "/work/[typeKey]/[id]", S::Org, "work", "work.workType"},
    {"work.contacts", "/contacts", S::Org, "work", nullptr},
    {"work.contacts.item", "/contacts/[id]", S::Org, "work", "work.contacts"},
    {"work.companies", "/companies", S::Org, "work", "work.contacts"},
    {"work.companies.item", "/companies/[id]", S::Org, "work", "work.companies"},
    {"work.properties", "/properties", S::Org, "work", "work.contacts"},
    {"work.properties.item", "/properties/[id]", S::Org, "work", "work.properties"},
    {"work.leads", "/leads", S::Org, "work", "work.contacts"},
    {"work.lists", "/lists", S::Org, "work", "work.contacts"},
    {"work.lists.item", "/lists/[id]", S::Org, "work", "work.lists"},
    {"work.lists.call", "/lists/[id]/call", S::Org, "work", "work.lists"},
    {"work.lists.import", "/lists/import", S::Org, "work", "work.lists"},
    {"work.reports", "/reports", S::Org, "work", nullptr},
    {"work.reports.calls", "/reports/calls", S::Org, "work", "work.reports"},
    {"work.reports.calls.item", "/reports/calls/[callId]", S::Org, "work", "work.reports.calls"},
    {"work.reports.queues", "/reports/queues", S::Org, "work", "work.reports"},
    {"work.reports.queues.item", "/reports/queues/[queueId]", S::Org, "work", "work.reports.queues"},
    {"work.reports.agents", "/reports/agents", S::Org, "work", "work.reports"},
    {"work.reports.agents.item", "/reports/agents/[extensionId]", S::Org, "work", "work.reports.agents"},
    {"work.reports.ivr", "/reports/ivr", S::Org, "work", "work.reports"},
    {"work.reports.receptionists", "/reports/receptionists", S::Org, "work", "work.reports"},
    {"work.reports.usage", "/reports/usage", S::Org, "work", "work.reports"},
    {"work.reports.spend", "/reports/spend", S::Org, "work", "work.reports"},
    {"work.reports.messages", "/reports/messages", S::Org, "work", "work.reports"},
    {"work.reports.support", "/reports/support", S::Org, "work", "work.reports"},
    {"work.reports.sales", "/reports/sales", S::Org, "work", "work.reports"},
    {"setup.overview", "/setup", S::Org, "setup", nullptr},
    {"setup.getStarted", "/setup/get-started", S::Org, "setup", nullptr},
    {"setup.numbers", "/setup/numbers", S::Org, "setup", nullptr},
    {"setup.numbers.diagnose", "/setup/numbers/[id]/diagnose", S::Org, "setup", "setup.numbers"},
    {"setup.extensions", "/setup/extensions", S::Org, "setup", nullptr},
    {"setup.devices", "/setup/devices", S::Org, "setup", nullptr},
    {"setup.devices.onboard", "/setup/devices/onboard", S::Org, "setup", "setup.devices"},
    {"setup.flows", "/setup/flows", S::Org, "setup", nullptr},
    {"setup.flows.new", "/setup/flows/new", S::Org, "setup", "setup.flows"},
    {"setup.flows.item", "/setup/flows/[id]", S::Org, "setup", "setup.flows"},
    {"setup.flows.history", "/setup/flows/[id]/history", S::Org, "setup", "setup.flows"},
    {"setup.queues", "/setup/queues", S::Org, "setup", nullptr},
    {"setup.voicemail", "/setup/voicemail", S::Org, "setup", nullptr},
    {"setup.texting", "/setup/texting", S::Org, "setup", nullptr},
    {"setup.texting.registration", "/setup/texting/registration", S::Org, "setup", "setup.texting"},
    {"setup.prompts", "/setup/prompts", S::Org, "setup", nullptr},
    {"setup.prompts.item", "/setup/prompts/[id]", S::Org, "setup", "setup.prompts"},
    {"setup.receptionists", "/setup/receptionists", S::Org, "setup", nullptr},
    {"setup.receptionists.item", "/setup/receptionists/[id]", S::Org, "setup", "setup.receptionists"},
    {"setup.receptionists.knowledge", "/setup/receptionists/knowledge", S::Org, "setup", "setup.receptionists"},
    {"setup.integrations", "/setup/integrations", S::Org, "setup", nullptr},
    {"setup.business.profile", "/setup/business/profile", S::Org, "setup", nullptr},
    {"setup.business.hours", "/setup/business/hours", S::Org, "setup", "setup.business.profile"},
    {"setup.business.workspace", "/setup/business/workspace", S::Org, "setup", "setup.business.profile"},
    {"setup.people.users", "/setup/people/users", S::Org, "setup", nullptr},
    {"setup.people.roles", "/setup/people/roles", S::Org, "setup", "setup.people.users"},
    {"setup.people.security", "/setup/people/security", S::Org, "setup", "setup.people.users"},
    {"setup.people.activity", "/setup/people/activity", S::Org, "setup", "setup.people.users"},
    {"setup.people.supportVisits", "/setup/people/support-visits", S::Org, "setup", "setup.people.users"},
    {"setup.billing", "/setup/billing", S::Org, "setup", nullptr},
    {"setup.billing.invoice", "/setup/billing/invoices/[id]", S::Org, "setup", "setup.billing"},
    {"setup.storage", "/setup/storage", S::Org, "setup", nullptr},
    {"setup.calling.defaults", "/setup/calling/defaults", S::Org, "setup", nullptr},
    {"setup.calling.recording", "/setup/calling/recording", S::Org, "setup", "setup.calling.defaults"},
    {"setup.calling.outcomes", "/setup/calling/outcomes", S::Org, "setup", "setup.calling.defaults"},
    {"setup.inbox", "/setup/inbox", S::Org, "setup", nullptr},
    {"setup.email", "/setup/email", S::Org, "setup", nullptr},
    {"setup.email.sending", "/setup/email/sending", S::Org, "setup", "setup.email"},
    {"setup.email.rules", "/setup/email/rules", S::Org, "setup", "setup.email"},
    {"setup.email.replies", "/setup/email/replies", S::Org, "setup", "setup.email"},
    {"setup.email.attachments", "/setup/email/attachments", S::Org, "setup", "setup.email"},
    {"setup.email.log", "/setup/email/log", S::Org, "setup", "setup.email"},
    {"setup.records.workTypes", "/setup/records/work-types", S::Org, "setup", nullptr},
    {"setup.records.workTypes.item", "/setup/records/work-types/[typeId]", S::Org, "setup", "setup.records.workTypes"},
    {"setup.records.sources", "/setup/records/sources", S::Org, "setup", "setup.records.workTypes"},
    {"setup.records.fields", "/setup/records/fields", S::Org, "setup", "setup.records.workTypes"},
    {"setup.records.tags", "/setup/records/tags", S::Org, "setup", "setup.records.workTypes"},
    {"setup.records.types", "/setup/records/types", S::Org, "setup", "setup.records.workTypes"},
    {"setup.records.lifecycle", "/setup/records/lifecycle", S::Org, "setup", "setup.records.workTypes"},
    {"setup.calendars", "/setup/calendars", S::Org, "setup", nullptr},
    {"setup.emergency", "/setup/emergency", S::Org, "setup", nullptr},
    {"setup.privacy.consent", "/setup/privacy/consent", S::Org, "setup", nullptr},
    {"setup.privacy.doNotCall", "/setup/privacy/do-not-call", S::Org, "setup", "setup.privacy.consent"},
    {"setup.privacy.dncData", "/setup/privacy/dnc-data", S::Org, "setup", "setup.privacy.consent"},
    {"setup.privacy.retention", "/setup/privacy/retention", S::Org, "setup", "setup.privacy.consent"},
    {"account.root", "", S::Account, "account", nullptr},
    {"account.profile", "/profile", S::Account, "account", nullptr},
    {"account.security", "/security", S::Account, "account", nullptr},
    {"account.notifications", "/notifications", S::Account, "account", nullptr},
    {"account.email", "/email", S::Account, "account", nullptr},
    {"account.emergency", "/emergency", S::Account, "account", nullptr},
    {"account.apiKeys", "/api-keys", S::Account, "account", nullptr},
    {"account.connectedApps", "/connected-apps", S::Account, "account", nullptr},
    {"account.tickets", "/tickets", S::Account, "account", nullptr},
    {"account.tickets.item", "/tickets/[id]", S::Account, "account", "account.tickets"},
    {"account.phone", "/phone", S::Account, "account", nullptr},
    {"admin.root", "", S::Admin, "admin", nullptr},
    {"admin.liveOps", "/live-ops", S::Admin, "admin", nullptr},
    {"admin.organizations", "/organizations", S::Admin, "admin", nullptr},
    {"admin.organizations.record", "/organizations/[slug]", S::Admin, "admin", "admin.organizations"},
    {"admin.leads", "/leads", S::Admin, "admin", nullptr},
    {"admin.find", "/find", S::Admin, "admin", nullptr},
    {"admin.find.calls", "/find/calls", S::Admin, "admin", "admin.find"},
    {"admin.find.calls.item", "/find/calls/[id]", S::Admin, "admin", "admin.find"},
    {"admin.find.extensions", "/find/extensions", S::Admin, "admin", "admin.find"},
    {"admin.find.extensions.item", "/find/extensions/[id]", S::Admin, "admin", "admin.find"},
    {"admin.find.held", "/find/held", S::Admin, "admin", "admin.find"},
    {"admin.find.trafficRules", "/find/traffic-rules", S::Admin, "admin", "admin.find"},
    {"admin.ai.providers", "/ai/providers", S::Admin, "admin", nullptr},
    {"admin.ai.model", "/ai/model", S::Admin, "admin", "admin.ai.providers"},
    {"admin.ai.cost", "/ai/cost", S::Admin, "admin", "admin.ai.providers"},
    {"admin.access.audit", "/access/audit", S::Admin, "admin", nullptr},
    {"admin.access.admins", "/access/admins", S::Admin, "admin", "admin.access.audit"},
    {"admin.email", "/email", S::Admin, "admin", nullptr},
    {"admin.email.log", "/email/log", S::Admin, "admin", "admin.email"},
    {"admin.email.inbound", "/email/inbound", S::Admin, "admin", "admin.email"},
    {"admin.email.suppressions", "/email/suppressions", S::Admin, "admin", "admin.email"},
    {"admin.email.health", "/email/health", S::Admin, "admin", "admin.email"},
    {"admin.notices", "/notices", S::Admin, "admin", nullptr},
    {"admin.porting", "/porting", S::Admin, "admin", nullptr},
    {"admin.inventory", "/inventory", S::Admin, "admin", nullptr},
    {"admin.appReleases", "/app-releases", S::Admin, "admin", nullptr},
    {"admin.audio", "/audio", S::Admin, "admin", nullptr},
    {"admin.website", "/website", S::Admin, "admin", nullptr},
    {"admin.quotes", "/quotes", S::Admin, "admin", nullptr},
    {"admin.quotes.new", "/quotes/new", S::Admin, "admin", "admin.quotes"},
    {"admin.quotes.item", "/quotes/[id]", S::Admin, "admin", "admin.quotes"},
    {"admin.invoices", "/invoices", S::Admin, "admin", nullptr},
    {"admin.invoices.item", "/invoices/[id]", S::Admin, "admin", "admin.invoices"},
    {"admin.usage", "/usage", S::Admin, "admin", nullptr},
    {"admin.pricing", "/pricing", S::Admin, "admin", nullptr},
    {"admin.tax", "/tax", S::Admin, "admin", nullptr},
    {"admin.setAside", "/set-aside", S::Admin, "admin", nullptr},
    {"admin.compliance", "/compliance", S::Admin, "admin", nullptr},
    {"admin.compliance.doc", "/compliance/docs/[slug]", S::Admin, "admin", "admin.compliance"},
    {"admin.compliance.export", "/compliance/export", S::Admin, "admin", "admin.compliance"},
    {"admin.compliance.doc.export", "/compliance/docs/[slug]/export", S::Admin, "admin", "admin.compliance.doc"},
    {"admin.legal", "/legal", S::Admin, "admin", nullptr},
    {"admin.legal.item", "/legal/[id]", S::Admin, "admin", "admin.legal"},
    {"admin.legal.record", "/legal/[id]/record", S::Admin, "admin", "admin.legal"},
    {"admin.callDisclosure", "/call-disclosure", S::Admin, "admin", nullptr},
    {"admin.blog", "/blog", S::Admin, "admin", nullptr},
    {"public.login", "/login", S::Public, nullptr, nullptr},
    {"public.mfa", "/mfa", S::Public, nullptr, nullptr},
    {"public.orgPicker", "/orgs", S::Public, nullptr, nullptr},
    {"public.handoffDone", "/handoff/done", S::Public, nullptr, nullptr},
    {"public.oauthAuthorize", "/oauth/authorize", S::Public, nullptr, nullptr},
    {"public.cliAuthorize", "/cli-authorize", S::Public, nullptr, nullptr},
    {"public.accountDeletion", "/account-deletion", S::Public, nullptr, nullptr},
    {"public.support", "/support", S::Public, nullptr, nullptr},
    {"public.help", "/help", S::Public, nullptr, nullptr},
    {"public.helpSearch", "/help/search", S::Public, nullptr, nullptr},
    {"public.downloads", "/downloads", S::Public, nullptr, nullptr},
    {"public.quote", "/q/[token]", S::Public, nullptr, nullptr},
    {"public.ticket", "/t/[token]", S::Public, nullptr, nullptr},
    {"public.renew", "/renew/[token]", S::Public, nullptr, nullptr},
    {"public.invite", "/invite/[token]", S::Public, nullptr, nullptr},
    {"public.appointment", "/appointments/[token]", S::Public, nullptr, nullptr},
};

// Prefix of the error that consoleHref logs and returns when an id is not in the table; the id
// follows in quotes.
constexpr auto kUnknownId = "consoleRoutes: unknown route id";

// encodeURIComponent: everything but letters, digits and - _ . ! ~ * ' ( ) is percent-encoded.
QString encodeComponent(const QString &value)
{
    // Text is encoded as UTF-8 bytes: "a b/c" becomes "a%20b%2Fc", so a value can never add a path
    // segment, while "!*'()" stays as written.
    return QString::fromLatin1(QUrl::toPercentEncoding(value, QByteArrayLiteral("!*'()")));
}

// Wraps text in double quotes for error messages, so an empty id or value still shows as "" in the
// log.
QString quoted(QStringView text)
{
    return QLatin1Char('"') + text.toString() + QLatin1Char('"');
}

// Returns the first parameter with this name, or null. The pointer points into params and is valid
// only as long as params lives.
const QString *paramNamed(const ConsoleParams &params, QStringView name)
{
    for (const auto &[key, value] : params) {
        if (key == name)
            return &value;
    }
    return nullptr;
}

// A URL passes only when it parsed, its scheme is http or https in any letter case, and it names a
// host. An empty QUrl fails.
bool isWebOrigin(const QUrl &url)
{
    const QString scheme = url.scheme().toLower();
    return url.isValid() && (scheme == u"http" || scheme == u"https") && !url.host().isEmpty();
}

// The origin (and any base path) without a trailing slash, percent-encoded.
QString baseText(const QUrl &webBase)
{
    // The base's query and fragment are dropped, and then every trailing slash goes. Since the
    // joined path always starts with one slash, a base path ending in "/app/" and "/orgs/acme"
    // join as "/app/orgs/acme".
    QString text = QString::fromLatin1(webBase.adjusted(QUrl::RemoveQuery | QUrl::RemoveFragment).toEncoded());
    while (text.endsWith(QLatin1Char('/')))
        text.chop(1);
    return text;
}

QUrl joined(const QUrl &webBase, const QString &pathAndQuery)
{
    // Both callers pass text that starts with "/" and is already percent-encoded, so it is parsed
    // strictly. Malformed text gives an invalid URL, which the callers' isWebOrigin check then
    // refuses.
    return QUrl::fromEncoded((baseText(webBase) + pathAndQuery).toLatin1(), QUrl::StrictMode);
}

} // namespace

// A view over the static table, valid for the whole run and in table order.
std::span<const ConsoleRoute> consoleRoutes()
{
    return kRoutes;
}

const ConsoleRoute *findConsoleRoute(QStringView id)
{
    // A linear search over the table that returns the first entry whose id matches exactly, or
    // null when none does.
    const auto it = std::find_if(std::begin(kRoutes), std::end(kRoutes),
                                 [&](const ConsoleRoute &route) { return id == QLatin1String(route.id); });
    return it == std::end(kRoutes) ? nullptr : &*it;
}

QString consoleFullPath(const ConsoleRoute &route)
{
    const QString path = QLatin1String(route.path);
    switch (route.scope) {
    // Organisation pages live under the slug placeholder, which consoleHref fills like any other
    // parameter. "work.tasks" becomes "/orgs/[slug]/tasks", and "work.root", whose path is empty,
    // becomes just "/orgs/[slug]".
    case ConsoleScope::Org: return QStringLiteral("/orgs/[slug]") + path;
    case ConsoleScope::Account: return QStringLiteral("/account") + path;
    case ConsoleScope::Admin: return QStringLiteral("/admin") + path;
    // Public paths are used as they stand, with no prefix.
    case ConsoleScope::Public: break;
    }
    return path;
}

ConsoleHref consoleHref(QStringView id, const ConsoleParams &params, const ConsoleQuery &query)
{
    // An unknown id is logged at critical level and its error is returned with an empty path;
    // nothing is built.
    const ConsoleRoute *route = findConsoleRoute(id);
    if (!route) {
        const QString error = QString::fromLatin1(kUnknownId) + QLatin1Char(' ') + quoted(id);
        qCCritical(lcShell).noquote() << error;
        return {{}, error};
    }
    const QString full = consoleFullPath(*route);
    QString path;
    // Splitting skips empty parts, so the leading slash and any doubled slash vanish, and each
    // kept segment gets exactly one slash in front.
    for (const QStringView segment : QStringView(full).split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        path += QLatin1Char('/');
        // Only a segment wholly wrapped in brackets is a parameter. Literal segments are copied
        // without encoding, exactly as the table gives them.
        if (!(segment.startsWith(QLatin1Char('[')) && segment.endsWith(QLatin1Char(']')))) {
            path += segment;
            continue;
        }
        // The name inside the brackets: "[taskId]" gives "taskId".
        const QStringView name = segment.mid(1, segment.size() - 2);
        const QString *value = paramNamed(params, name);
        QString error;
        if (!value) {
            error = QStringLiteral("consoleRoutes: href(%1) is missing the parameter %2").arg(quoted(id), quoted(name));
        } else if (value->isEmpty() || *value == u"." || *value == u"..") {
            error = QStringLiteral("consoleRoutes: href(%1) cannot use %2 as the parameter %3")
                        .arg(quoted(id), quoted(*value), quoted(name));
        }
        if (!error.isEmpty()) {
            qCCritical(lcShell).noquote() << error;
            return {{}, error};
        }
        // For example, "work.tasks.item" with slug "acme" and taskId "7 a" gives
        // "/orgs/acme/tasks/7%20a".
        path += encodeComponent(*value);
    }
    // Only a full path with no segments at all ends up empty here; the href is then the root.
    if (path.isEmpty())
        path = QStringLiteral("/");

    QStringList entries;
    // Entries keep the order of query. A key whose value is unset is left out altogether, while an
    // empty value still gives "key=".
    for (const auto &[key, value] : query) {
        if (value)
            entries.append(encodeComponent(key) + QLatin1Char('=') + encodeComponent(*value));
    }
    // For example, tab "notes" plus an unset x adds "?tab=notes". Keys and values are both
    // encoded.
    if (!entries.isEmpty())
        path += QLatin1Char('?') + entries.join(QLatin1Char('&'));
    return {path, {}};
}

QUrl consoleUrl(const QUrl &webBase, QStringView id, const ConsoleParams &params, const ConsoleQuery &query,
                QString *error)
{
    // Stores the reason when the caller asked for it and returns an empty URL; it logs nothing
    // itself.
    auto fail = [&](QString why) {
        if (error)
            *error = std::move(why);
        return QUrl();
    };
    // Like fail, but logs a warning first, for failures that consoleHref has not already logged.
    auto refuse = [&](QString why) {
        qCWarning(lcShell).noquote() << "console link refused:" << why;
        return fail(std::move(why));
    };
    const ConsoleHref href = consoleHref(id, params, query);
    // consoleHref has already logged its own error, so it is passed on without a second log line.
    if (!href.ok())
        return fail(href.error);
    // The base is checked before joining, so a base such as a file URL never yields a link.
    if (!isWebOrigin(webBase))
        return refuse(QStringLiteral("the web origin is not an http or https URL"));
    const QUrl url = joined(webBase, href.path);
    // The joined text is checked again: it has to parse strictly and still be http or https with a
    // host.
    if (!isWebOrigin(url))
        return refuse(QStringLiteral("the console link is not a valid URL"));
    return url;
}

// Builds a link from a site-relative path that is outside the route table. Any failure gives an
// empty URL.
QUrl webPathUrl(const QUrl &webBase, const QString &path)
{
    // The path has to be rooted at the base: it must start with "/" but not "//", which would name
    // a host, and it may hold no backslash.
    if (!isWebOrigin(webBase) || !path.startsWith(QLatin1Char('/')) || path.startsWith(QStringLiteral("//"))
        || path.contains(QLatin1Char('\\')))
        return {};
    // Parsed strictly on its own, the path must still carry no scheme and no host. A query or
    // fragment it holds is kept.
    const QUrl relative(path, QUrl::StrictMode);
    if (!relative.isValid() || !relative.scheme().isEmpty() || !relative.host().isEmpty())
        return {};
    // Segments are checked after full decoding, so "%2E%2E" counts as ".." and is refused too.
    for (const QString &segment : relative.path(QUrl::FullyDecoded).split(QLatin1Char('/'))) {
        if (segment == u"." || segment == u"..")
            return {};
    }
    // Every failure here or earlier returns an empty URL, which openWebPath logs and hand then
    // refuses.
    const QUrl url = joined(webBase, QString::fromLatin1(relative.toEncoded()));
    return isWebOrigin(url) ? url : QUrl();
}

// The opener may be empty; every open call then returns false from hand.
ConsoleLinks::ConsoleLinks(QUrl webBaseUrl, QString orgSlug, Opener opener, QObject *parent)
    : QObject(parent)
    , m_webBase(std::move(webBaseUrl))
    , m_orgSlug(std::move(orgSlug))
    , m_opener(std::move(opener))
{
}

// The lambda holds bridge by reference, so the HostBridge must outlive every ConsoleLinks given
// this opener.
ConsoleLinks::Opener ConsoleLinks::hostOpener(vl::core::HostBridge &bridge)
{
    return [&bridge](const QUrl &url) { return bridge.openUrl(url); };
}

// Only later build calls see the new slug; URLs already built keep the old one. The signal fires
// only on a real change.
void ConsoleLinks::setOrgSlug(const QString &slug)
{
    if (m_orgSlug == slug)
        return;
    m_orgSlug = slug;
    Q_EMIT orgSlugChanged();
}

namespace {

ConsoleParams paramsFrom(const QVariantMap &map)
{
    ConsoleParams params;
    for (auto it = map.cbegin(); it != map.cend(); ++it) {
        // Null or undefined values are dropped, so such a parameter is reported as missing by
        // consoleHref. The rest become text, so 42 becomes "42".
        if (!it.value().isNull() && it.value().isValid())
            params.append({it.key(), it.value().toString()});
    }
    return params;
}

ConsoleQuery queryFrom(const QVariantMap &map)
{
    ConsoleQuery query;
    for (auto it = map.cbegin(); it != map.cend(); ++it) {
        // Null or undefined values stay as unset entries and are left out of the query.
        // QVariantMap iterates by key, so a map holding b 1 and a 2 gives "?a=2&b=1".
        if (it.value().isNull() || !it.value().isValid())
            query.append({it.key(), std::nullopt});
        else
            query.append({it.key(), it.value().toString()});
    }
    return query;
}

} // namespace

QUrl ConsoleLinks::build(QStringView id, ConsoleParams params, const ConsoleQuery &query) const
{
    const ConsoleRoute *route = findConsoleRoute(id);
    // params is a copy, so the slug is added without touching the caller's list. Only organisation
    // routes get it, only when the caller gave no slug (an explicit one wins), and only when one
    // is known. Without it, consoleHref fails on the missing slug.
    if (route && route->scope == ConsoleScope::Org && !paramNamed(params, u"slug") && !m_orgSlug.isEmpty())
        params.append({QStringLiteral("slug"), m_orgSlug});
    return consoleUrl(m_webBase, id, params, query);
}

QUrl ConsoleLinks::url(const QString &id, const QVariantMap &params, const QVariantMap &query) const
{
    // Entry point for QML maps; any failure gives an empty URL.
    return build(id, paramsFrom(params), queryFrom(query));
}

bool ConsoleLinks::open(const QString &id, const QVariantMap &params, const QVariantMap &query)
{
    // Returns false when the link cannot be built, because hand refuses the empty URL it then
    // receives.
    return hand(url(id, params, query));
}

// C++ entry point: params are moved in, and build adds the slug.
bool ConsoleLinks::open(QStringView id, ConsoleParams params, const ConsoleQuery &query)
{
    return hand(build(id, std::move(params), query));
}

bool ConsoleLinks::openWebPath(const QString &path)
{
    const QUrl built = webPathUrl(m_webBase, path);
    // Logged here; hand then returns false for the empty URL.
    if (built.isEmpty())
        qCWarning(lcShell) << "web path refused";
    return hand(built);
}

bool ConsoleLinks::hand(const QUrl &url)
{
    // Only http and https reach the opener, whatever built the URL.
    if (!isWebOrigin(url) || !m_opener)
        return false;
    // The opener's HostResult decides the outcome: a failed open is logged with its error and
    // reported as false.
    if (const vl::core::HostResult result = m_opener(url); !result.ok()) {
        qCWarning(lcShell) << "[vl desktop] openUrl failed" << result.error;
        return false;
    }
    return true;
}

} // namespace vl::shell
