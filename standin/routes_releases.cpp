/*
 * Keeps a release manifest and installer files in the settings table and serves them, with PUT
 * control routes that replace them. The manifest setting is the compact JSON of the last accepted
 * control request, and manifest() answers with its status and its body text. Installers are stored
 * base64-encoded under kFilePrefix plus the name. installer() decodes them, either as a normal
 * response or by writing raw HTTP to the socket. Reader and writer both check names with
 * safeFileName.
 */
#include "database.h"
#include "routes.h"

#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtNetwork/QTcpSocket>

namespace vl::standin {

namespace {

// The release feed the desktop updater reads: one manifest and the installers it names, both set
// by tests. Until a test sets a manifest the feed offers nothing (204).
const QString kManifestSetting = QStringLiteral("release_manifest");
const QString kFilePrefix = QStringLiteral("release_file:");
// The limit applies to the raw body; base64 stores 4 characters per 3 bytes, so a full
// 67,108,864-byte installer takes 89,478,488 characters.
constexpr qsizetype kMaxInstallerBytes = 64 * 1024 * 1024;

// Accepts 1 to 100 ASCII letters, digits, dots, dashes and underscores, not starting with a dot:
// "setup-1.2.exe" passes, while ".env", "a/b" and "é.exe" fail.
bool safeFileName(const QString &name)
{
    if (name.isEmpty() || name.size() > 100)
        return false;
    for (const QChar c : name) {
        if (!(c.isLetterOrNumber() && c.unicode() < 128) && c != u'.' && c != u'-' && c != u'_')
            return false;
    }
    return !name.startsWith(u'.');
}

Response manifest(Services &services)
{
    const auto stored = services.db.setting(kManifestSetting);
    if (!stored)
        return Response::noContent();
    // Unparseable stored text gives an empty object, so status falls back to 200 with an empty
    // body.
    const QJsonObject o = QJsonDocument::fromJson(stored->toUtf8()).object();
    const int status = o.value(QLatin1String("status")).toInt(200);
    if (status == 204)
        return Response::noContent();
    return Response::text(o.value(QLatin1String("body")).toString().toUtf8(), status, "application/json");
}

// An installer; "?length=0" leaves Content-Length out (the body ends when the connection closes).
Response installer(Services &services, RouteContext &ctx)
{
    const QString name = ctx.param(QStringLiteral("name"));
    const auto stored = safeFileName(name) ? services.db.setting(kFilePrefix + name) : std::nullopt;
    if (!stored)
        return errors::notFound();
    QByteArray bytes = QByteArray::fromBase64(stored->toLatin1());
    // Only exactly "0" takes the raw path; an absent or any other length value gets a normal
    // response.
    if (ctx.request.query().queryItemValue(QStringLiteral("length")) != QLatin1String("0"))
        return Response::text(bytes, 200, "application/octet-stream");
    // The takeOver callback writes the status line and headers itself without Content-Length, then
    // disconnects so the client sees where the body ends; bytes is moved into it.
    Response response;
    response.takeOver = [bytes = std::move(bytes)](QTcpSocket *socket) {
        socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nConnection: close\r\n\r\n");
        socket->write(bytes);
        socket->disconnectFromHost();
    };
    return response;
}

} // namespace

void addReleaseRoutes(RouteRegistry &routes, Services &services)
{
    routes.add({"GET", QStringLiteral("/releases/manifest.json"), Access::Public, {}, [&services](RouteContext &) {
                    return manifest(services);
                }});
    routes.add({"GET", QStringLiteral("/releases/files/{name}"), Access::Public, {}, [&services](RouteContext &ctx) {
                    return installer(services, ctx);
                }});
}

void addReleaseControlRoutes(RouteRegistry &routes, Services &services)
{
    // {"status": 200, "body": "…"}: what the manifest answers from now on (any text, so tests can
    // serve broken manifests); {"status": 204} offers nothing.
    routes.add(
        {"PUT", QStringLiteral("/__standin/releases/manifest"), Access::Public, {}, [&services](RouteContext &ctx) {
             const auto json = ctx.request.json();
             if (!json || !json->isObject())
                 return errors::invalidJson();
             const QJsonObject o = json->toObject();
             const int status = o.value(QLatin1String("status")).toInt(200);
             // status must be 200 to 599, and body must be a string unless status is 204. A
             // non-numeric status reads as 200, so {"status": "404", "body": "x"} is stored and
             // later served with 200.
             if (status < 200 || status > 599 || (!o.value(QLatin1String("body")).isString() && status != 204))
                 return errors::badRequest(QStringLiteral("\"status\" and a string \"body\" are required."));
             services.db.setSetting(kManifestSetting,
                                    QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact)));
             return Response::noContent();
         }});
    // The request body is the installer, served at "/releases/files/{name}".
    routes.add(
        {"PUT", QStringLiteral("/__standin/releases/files/{name}"), Access::Public, {}, [&services](RouteContext &ctx) {
             const QString name = ctx.param(QStringLiteral("name"));
             if (!safeFileName(name))
                 return errors::badRequest(QStringLiteral("The file name may hold letters, digits, ., - and _."));
             if (ctx.request.body.size() > kMaxInstallerBytes)
                 return errors::badRequest(QStringLiteral("The installer is too large."));
             services.db.setSetting(kFilePrefix + name, QString::fromLatin1(ctx.request.body.toBase64()));
             return Response::noContent();
         }});
}

} // namespace vl::standin
