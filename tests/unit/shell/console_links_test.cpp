// Links into the web console: the route table, the link-building rule, and what reaches the
// system browser.
#include "console_links.h"

#include <QtCore/QRegularExpression>
#include <QtCore/QSet>
#include <gtest/gtest.h>

using namespace vl::shell;

namespace {

// Web origin for the fixture's links; every URL opened through the fixture starts with it.
const QUrl kWeb(QStringLiteral("https://app.velmora.example"));

// Route ids and test names are ASCII, so Latin-1 conversion is exact.
QString l1(const char *text)
{
    return QString::fromLatin1(text);
}

// Checks the shape of the whole table: ids unique, each id's first word matching its space (or
// public, with a null space, for public routes), org scope exactly for the work and setup spaces,
// and every path either empty or a slash-separated list of valid segments.
TEST(ConsoleRouteTable, IsCompleteAndConsistent)
{
    const auto routes = consoleRoutes();
    // The exact route count, so adding or removing a route must update this number.
    EXPECT_EQ(routes.size(), 167u);
    QSet<QString> ids;
    // A segment is either one bracketed placeholder name of letters, such as [slug], or lowercase
    // letters, digits and hyphens.
    const QRegularExpression segment(QStringLiteral("^(\\[[A-Za-z]+\\]|[a-z0-9-]+)$"));
    for (const ConsoleRoute &route : routes) {
        const QString id = QString::fromLatin1(route.id);
        SCOPED_TRACE(route.id);
        EXPECT_FALSE(ids.contains(id)) << "duplicate id";
        ids.insert(id);
        // Ids are space.area.item; the first word is the space, or "public" for public routes.
        const QString first = id.section(QLatin1Char('.'), 0, 0);
        if (route.scope == ConsoleScope::Public) {
            EXPECT_EQ(route.space, nullptr);
            EXPECT_EQ(first, QStringLiteral("public"));
        } else {
            ASSERT_NE(route.space, nullptr);
            EXPECT_EQ(first, QLatin1String(route.space));
        }
        // So account, admin and public routes are never org-scoped, and org routes are recognised
        // by their space alone.
        EXPECT_EQ(route.scope == ConsoleScope::Org, first == u"work" || first == u"setup");
        const QString path = QLatin1String(route.path);
        EXPECT_TRUE(path.isEmpty() || path.startsWith(QLatin1Char('/')));
        for (const QString &part : path.split(QLatin1Char('/'), Qt::SkipEmptyParts))
            EXPECT_TRUE(segment.match(part).hasMatch()) << part.toStdString();
    }
    // Every parent is a route of the same space.
    for (const ConsoleRoute &route : routes) {
        if (!route.parent)
            continue;
        // Parent ids are looked up through findConsoleRoute, so a parent must itself be in the
        // table; for public routes both spaces are null and compare equal.
        const ConsoleRoute *parent = findConsoleRoute(l1(route.parent));
        ASSERT_NE(parent, nullptr) << route.id << " → " << route.parent;
        EXPECT_EQ(QLatin1String(parent->space), QLatin1String(route.space)) << route.id;
    }
    // The space roots and a few routes the screens use exist as spelled.
    for (const char *id : {"work.root", "account.root", "admin.root", "work.inbox", "work.workType.item",
                           "setup.billing", "account.notifications", "account.phone", "account.tickets.item",
                           "public.help", "public.helpSearch", "public.support"}) {
        EXPECT_NE(findConsoleRoute(l1(id)), nullptr) << id;
    }
}

// For every route, each [name] in consoleFullPath is filled with v-name, a value with nothing to
// escape and no dot segment, so the built path must equal plain text substitution; a route whose
// full path is empty builds as /.
TEST(ConsoleRouteTable, EveryRouteBuildsWithItsParameters)
{
    const QRegularExpression bracket(QStringLiteral("\\[([A-Za-z]+)\\]"));
    for (const ConsoleRoute &route : consoleRoutes()) {
        SCOPED_TRACE(route.id);
        ConsoleParams params;
        const QString full = consoleFullPath(route);
        for (auto it = bracket.globalMatch(full); it.hasNext();) {
            const QString name = it.next().captured(1);
            params.append({name, QStringLiteral("v-") + name});
        }
        const ConsoleHref href = consoleHref(l1(route.id), params);
        ASSERT_TRUE(href.ok()) << href.error.toStdString();
        QString expected = full;
        for (const auto &[name, value] : params)
            expected.replace(QLatin1Char('[') + name + QLatin1Char(']'), value);
        EXPECT_EQ(href.path, expected.isEmpty() ? QStringLiteral("/") : expected);
        // And without one of them, it is refused.
        if (!params.isEmpty()) {
            // Dropping the first parameter must make the same route fail, showing every
            // placeholder is required; routes without placeholders skip this.
            const ConsoleHref missing = consoleHref(l1(route.id), params.mid(1));
            EXPECT_FALSE(missing.ok());
        }
    }
}

struct HrefCase
{
    const char *name;
    const char *id;
    ConsoleParams params;
    ConsoleQuery query;
    const char *expected;
};

// Parameter values are escaped one segment at a time: space, slash, question mark, ampersand, hash
// and percent become percent escapes, non-ASCII text is written as percent-escaped UTF-8, and the
// marks - _ . ! ~ * ' ( ) pass through. Query values use the same escaping and keep their given
// order; entries with no value are skipped but empty strings stay as key=, and parameters the
// route does not use are ignored.
TEST(ConsoleHrefTest, BuildsPathsAndQueries)
{
    const QString org = QStringLiteral("org1");
    // Puts slug first, ahead of any other parameters the case passes.
    auto slug = [&](ConsoleParams more = {}) {
        more.prepend({QStringLiteral("slug"), org});
        return more;
    };
    const HrefCase cases[] = {
        {"contact with a space", "work.contacts.item", slug({{"id", "a b"}}), {}, "/orgs/org1/contacts/a%20b"},
        {"slash and question mark stay inside the segment",
         "work.contacts.item",
         slug({{"id", "a/b?c"}}),
         {},
         "/orgs/org1/contacts/a%2Fb%3Fc"},
        {"ampersand, hash and percent",
         "work.tasks.item",
         slug({{"taskId", "x&y#z%"}}),
         {},
         "/orgs/org1/tasks/x%26y%23z%25"},
        {"non-ASCII",
         "work.companies.item",
         slug({{"id", "Zoë 東京"}}),
         {},
         "/orgs/org1/companies/Zo%C3%AB%20%E6%9D%B1%E4%BA%AC"},
        {"characters encodeURIComponent keeps",
         "work.properties.item",
         slug({{"id", "a-b_c.d!e~f*g'h(i)"}}),
         {},
         "/orgs/org1/properties/a-b_c.d!e~f*g'h(i)"},
        {"two parameters",
         "work.workType.item",
         slug({{"typeKey", "jobs"}, {"id", "42"}}),
         {},
         "/orgs/org1/work/jobs/42"},
        {"organisation root", "work.root", slug(), {}, "/orgs/org1"},
        {"setup page", "setup.billing", slug(), {}, "/orgs/org1/setup/billing"},
        {"email thread in the console",
         "work.inbox",
         slug(),
         {{"c", "email:th-9 x"}},
         "/orgs/org1/inbox?c=email%3Ath-9%20x"},
        {"account page with the organisation",
         "account.notifications",
         {},
         {{"org", "org1"}},
         "/account/notifications?org=org1"},
        {"account root", "account.root", {}, {}, "/account"},
        {"account ticket", "account.tickets.item", {{"id", "T-7"}}, {}, "/account/tickets/T-7"},
        {"admin root", "admin.root", {}, {}, "/admin"},
        {"admin record names its own slug",
         "admin.organizations.record",
         {{"slug", "acme"}},
         {},
         "/admin/organizations/acme"},
        {"public page", "public.helpSearch", {}, {{"q", "caller id"}}, "/help/search?q=caller%20id"},
        {"public token", "public.invite", {{"token", "t0k+en="}}, {}, "/invite/t0k%2Ben%3D"},
        {"query keeps its order and skips empty entries",
         "public.help",
         {},
         {{"b", "2"}, {"skip", std::nullopt}, {"a", "1"}, {"empty", ""}},
         "/help?b=2&a=1&empty="},
        {"extra parameters are ignored", "work.calls", slug({{"id", "unused"}}), {}, "/orgs/org1/calls"},
    };
    for (const HrefCase &c : cases) {
        SCOPED_TRACE(c.name);
        const ConsoleHref href = consoleHref(l1(c.id), c.params, c.query);
        ASSERT_TRUE(href.ok()) << href.error.toStdString();
        EXPECT_EQ(href.path, QString::fromUtf8(c.expected));
    }
}

// Failures leave the path empty and carry an error: an unknown id, including an in-app route name,
// gives the unknown-route message with the id, while a missing, empty, . or .. parameter gives an
// href( message naming the route and the quoted parameter.
TEST(ConsoleHrefTest, MistakesAreNamedAndBuildNothing)
{
    struct Case
    {
        const char *name;
        const char *id;
        ConsoleParams params;
        const char *errorStart;
        const char *errorNames;
    };
    const Case cases[] = {
        {"unknown id", "work.nowhere", {}, "consoleRoutes: unknown route id", "work.nowhere"},
        {"id of the in-app routes", "contact", {}, "consoleRoutes: unknown route id", "contact"},
        {"no id for an item", "work.contacts.item", {{"slug", "org1"}}, "consoleRoutes: href(", "\"id\""},
        {"no organisation", "work.contacts", {}, "consoleRoutes: href(", "\"slug\""},
        {"empty parameter", "work.contacts.item", {{"slug", "org1"}, {"id", ""}}, "consoleRoutes: href(", "\"id\""},
        {"dot segment", "work.contacts.item", {{"slug", "org1"}, {"id", ".."}}, "consoleRoutes: href(", "\"id\""},
        {"single dot", "account.tickets.item", {{"id", "."}}, "consoleRoutes: href(", "\"id\""},
        {"dot-dot slug", "setup.billing", {{"slug", ".."}}, "consoleRoutes: href(", "\"slug\""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const ConsoleHref href = consoleHref(l1(c.id), c.params);
        EXPECT_FALSE(href.ok());
        EXPECT_TRUE(href.path.isEmpty());
        EXPECT_TRUE(href.error.startsWith(QLatin1String(c.errorStart))) << href.error.toStdString();
        EXPECT_TRUE(href.error.contains(QLatin1String(c.errorNames))) << href.error.toStdString();
        // Only href( errors are required to repeat the route id.
        if (QLatin1String(c.errorStart) == QLatin1String("consoleRoutes: href(")) {
            EXPECT_TRUE(href.error.contains(QLatin1String(c.id))) << href.error.toStdString();
        }
    }
}

// consoleUrl appends the route path beneath the base, which must be http or https with a host: the
// scheme is matched regardless of case and written in lower case, trailing slashes on the base
// path collapse so /console// becomes /console/, and any other scheme, a missing host or an empty
// base yields an empty URL with the error set.
TEST(ConsoleUrlTest, GoesUnderAnHttpWebOriginOnly)
{
    const ConsoleParams params{{QStringLiteral("slug"), QStringLiteral("org1")},
                               {QStringLiteral("id"), QStringLiteral("a b")}};
    struct Case
    {
        const char *base;
        const char *expected; // empty: refused
    };
    const Case cases[] = {
        {"https://app.velmora.example", "https://app.velmora.example/orgs/org1/contacts/a%20b"},
        {"https://app.velmora.example/", "https://app.velmora.example/orgs/org1/contacts/a%20b"},
        {"HTTP://127.0.0.1:8080", "http://127.0.0.1:8080/orgs/org1/contacts/a%20b"},
        {"https://app.velmora.example/console//", "https://app.velmora.example/console/orgs/org1/contacts/a%20b"},
        {"ftp://app.velmora.example", ""},
        {"javascript:alert(1)", ""},
        {"file:///etc", ""},
        {"velmora://auth", ""},
        {"https://", ""},
        {"", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.base);
        QString error;
        const QUrl url = consoleUrl(QUrl(QString::fromLatin1(c.base)), u"work.contacts.item", params, {}, &error);
        EXPECT_EQ(QString::fromLatin1(url.toEncoded()), QString::fromLatin1(c.expected));
        // The error is filled exactly when the case expects a refusal.
        EXPECT_EQ(error.isEmpty(), *c.expected != '\0') << error.toStdString();
    }
}

// The opener records every URL it is handed before deciding the result, so a failed open still
// shows up in opened; once failNext is set every following call fails.
class ConsoleLinksTest : public ::testing::Test
{
protected:
    ConsoleLinks links{kWeb, QStringLiteral("org1"), [this](const QUrl &url) {
                           opened.append(url);
                           return failNext ? vl::core::HostResult::fail(QStringLiteral("no browser"))
                                           : vl::core::HostResult{};
                       }};
    QList<QUrl> opened;
    bool failNext = false;
};

// ConsoleLinks fills the organisation slug for org routes from its own state, so callers pass only
// the other parameters; account routes get the organisation only through an explicit org query, a
// null QVariant in the query is left out, and setOrgSlug changes the slug for later links.
TEST_F(ConsoleLinksTest, OpensRoutesOfTheOrganisationInTheBrowser)
{
    EXPECT_TRUE(links.open(QStringLiteral("work.contacts.item"), {{QStringLiteral("id"), QStringLiteral("a b")}}));
    EXPECT_TRUE(links.open(QStringLiteral("setup.billing")));
    EXPECT_TRUE(links.open(QStringLiteral("account.phone"), {}, {{QStringLiteral("org"), links.orgSlug()}}));
    // From QML a null query value is left out.
    EXPECT_TRUE(links.open(QStringLiteral("public.helpSearch"), {},
                           {{QStringLiteral("q"), QStringLiteral("voicemail pin")},
                            {QStringLiteral("x"), QVariant()}}));
    EXPECT_TRUE(links.open(u"work.inbox", {}, {{QStringLiteral("c"), QStringLiteral("email:th1")}}));
    links.setOrgSlug(QStringLiteral("acme"));
    EXPECT_TRUE(links.open(QStringLiteral("work.tasks")));
    QStringList urls;
    for (const QUrl &url : opened)
        urls.append(QString::fromLatin1(url.toEncoded()));
    EXPECT_EQ(urls, (QStringList{QStringLiteral("https://app.velmora.example/orgs/org1/contacts/a%20b"),
                                 QStringLiteral("https://app.velmora.example/orgs/org1/setup/billing"),
                                 QStringLiteral("https://app.velmora.example/account/phone?org=org1"),
                                 QStringLiteral("https://app.velmora.example/help/search?q=voicemail%20pin"),
                                 QStringLiteral("https://app.velmora.example/orgs/org1/inbox?c=email%3Ath1"),
                                 QStringLiteral("https://app.velmora.example/orgs/acme/tasks")}));
}

// An unknown id or a missing id parameter is refused before the opener is called, and url()
// returns an empty URL for the same mistake; an opener failure makes open return false after
// exactly one call.
TEST_F(ConsoleLinksTest, MistakesAndFailuresOpenNothing)
{
    EXPECT_FALSE(links.open(QStringLiteral("work.nowhere")));
    EXPECT_FALSE(links.open(QStringLiteral("work.contacts.item")));
    EXPECT_TRUE(links.url(QStringLiteral("work.contacts.item")).isEmpty());
    EXPECT_TRUE(opened.isEmpty());

    failNext = true;
    EXPECT_FALSE(links.open(QStringLiteral("work.calls")));
    EXPECT_EQ(opened.size(), 1);
}

TEST_F(ConsoleLinksTest, PlainWebPathsStayOnTheWebOrigin)
{
    // openWebPath accepts only an absolute path on the web origin: a relative path, a
    // protocol-relative or full URL, a script URL, a dot segment (also when percent-encoded),
    // backslashes and the empty string are all refused without reaching the opener.
    EXPECT_TRUE(links.openWebPath(QStringLiteral("/support")));
    EXPECT_TRUE(links.openWebPath(QStringLiteral("/downloads")));
    ASSERT_EQ(opened.size(), 2);
    EXPECT_EQ(opened[0], QUrl(QStringLiteral("https://app.velmora.example/support")));
    EXPECT_EQ(opened[1], QUrl(QStringLiteral("https://app.velmora.example/downloads")));
    for (const char *path : {"support", "//evil.example/x", "https://evil.example/", "javascript:alert(1)", "/../admin",
                             "/a/%2e%2e/b", "\\\\evil.example\\share", "/x\\y", ""}) {
        SCOPED_TRACE(path);
        EXPECT_FALSE(links.openWebPath(QString::fromLatin1(path)));
    }
    EXPECT_EQ(opened.size(), 2);
}

TEST(ConsoleLinksScheme, OnlyHttpAndHttpsReachTheOpener)
{
    // A base origin that is not http or https makes every route and web path fail before the
    // opener, whatever the scheme.
    for (const char *base : {"mailto:someone@velmora.example", "tel:5551234", "file:///home", "javascript:void(0)",
                             "velmora://tel/1", "data:text/html,hi"}) {
        SCOPED_TRACE(base);
        int calls = 0;
        // The counter is captured by reference and starts at zero for each base.
        ConsoleLinks links(QUrl(QString::fromLatin1(base)), QStringLiteral("org1"), [&](const QUrl &) {
            ++calls;
            return vl::core::HostResult{};
        });
        EXPECT_FALSE(links.open(QStringLiteral("work.calls")));
        EXPECT_FALSE(links.open(QStringLiteral("public.support")));
        EXPECT_FALSE(links.openWebPath(QStringLiteral("/support")));
        EXPECT_EQ(calls, 0);
    }
}

} // namespace
