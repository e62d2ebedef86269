#pragma once

#include "host_bridge.h"

#include <QtCore/QList>
#include <QtCore/QObject>
#include <QtCore/QPair>
#include <QtCore/QString>
#include <QtCore/QUrl>
#include <QtCore/QVariantMap>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <optional>
#include <span>

namespace vl::shell {

// Where a web-console route lives: under the organisation ("/orgs/[slug]"), the user's account
// ("/account"), the service's admin area ("/admin"), or at the root of the web origin.
enum class ConsoleScope { Org, Account, Admin, Public };

// One page of the service's web console. path is a list of segments; a segment written [name] is
// filled from the parameter of that name.
struct ConsoleRoute
{
    const char *id;   // dotted: space.area.item ("work.contacts.item")
    const char *path; // below the scope's prefix; "" for the space's root
    ConsoleScope scope;
    const char *space;  // "work", "setup", "account" or "admin"; nullptr for public routes
    const char *parent; // the route under which the console shows this one, or nullptr
};

// The whole table of console routes, in the console's own order.
std::span<const ConsoleRoute> consoleRoutes();
const ConsoleRoute *findConsoleRoute(QStringView id);
// The route's path with its scope's prefix, parameters still in brackets ("/orgs/[slug]/contacts/[id]").
QString consoleFullPath(const ConsoleRoute &route);

using ConsoleParams = QList<QPair<QString, QString>>;
// Query entries in order; an entry without a value is left out.
using ConsoleQuery = QList<QPair<QString, std::optional<QString>>>;

// A built link: the path and query to put after the web origin, or why there is none. An unknown
// id or a missing parameter is a mistake in the screen that asked, never the user's: the error text
// begins "consoleRoutes: unknown route id" or "consoleRoutes: href(" and names the route and the
// parameter, and nothing is opened.
struct ConsoleHref
{
    QString path;
    QString error;
    bool ok() const { return error.isEmpty(); }
};

// Substitutes each bracketed segment with the URL-encoded parameter of that name (org routes take
// the organisation's slug as "slug") and appends the query. Parameters are encoded as whole
// segments: "/" and "?" cannot change which page opens, and a parameter that is empty, "." or
// ".." is refused, since a browser would read it as a different path.
ConsoleHref consoleHref(QStringView id, const ConsoleParams &params, const ConsoleQuery &query = {});

// The same link under the web origin, or an empty URL with the reason in error. Only an http or
// https origin with a host gives a URL.
QUrl consoleUrl(const QUrl &webBase, QStringView id, const ConsoleParams &params, const ConsoleQuery &query = {},
                QString *error = nullptr);

// A plain path of the web origin ("/support", "/downloads"): an absolute path with no scheme,
// host, "//", backslash or dot segment; otherwise an empty URL.
QUrl webPathUrl(const QUrl &webBase, const QString &path);

// Opens console pages in the system browser for the screens of one organisation: "Open in the
// console" panels, the More menu's web rows, the account banner. It builds the URL from the route
// table and hands the host's opener only http and https URLs; anything else is refused and logged.
class ConsoleLinks : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The organisation shell provides the console links")
    Q_PROPERTY(QUrl webBaseUrl READ webBaseUrl CONSTANT)
    Q_PROPERTY(QString orgSlug READ orgSlug WRITE setOrgSlug NOTIFY orgSlugChanged)

public:
    // Hands a URL to the system browser; the host's opener in the application.
    using Opener = std::function<vl::core::HostResult(const QUrl &)>;

    ConsoleLinks(QUrl webBaseUrl, QString orgSlug, Opener opener, QObject *parent = nullptr);
    // Opens through the host bridge's opener.
    static Opener hostOpener(vl::core::HostBridge &bridge);

    QUrl webBaseUrl() const { return m_webBase; }
    QString orgSlug() const { return m_orgSlug; }
    void setOrgSlug(const QString &slug);

    // The URL of a console route; params and query are objects of strings (a null or undefined
    // query value is left out). The organisation's slug fills "slug" of org routes when params
    // has none. An empty URL when the route cannot be built.
    Q_INVOKABLE QUrl url(const QString &id, const QVariantMap &params = {}, const QVariantMap &query = {}) const;
    // Builds and opens; false when nothing was opened.
    Q_INVOKABLE bool open(const QString &id, const QVariantMap &params = {}, const QVariantMap &query = {});
    // Opens a plain path of the web origin ("/support", "/downloads").
    Q_INVOKABLE bool openWebPath(const QString &path);

    // C++ callers keep the order of their query entries.
    bool open(QStringView id, ConsoleParams params, const ConsoleQuery &query);

Q_SIGNALS:
    void orgSlugChanged();

private:
    QUrl build(QStringView id, ConsoleParams params, const ConsoleQuery &query) const;
    bool hand(const QUrl &url);

    QUrl m_webBase;
    QString m_orgSlug;
    Opener m_opener;
};

} // namespace vl::shell
