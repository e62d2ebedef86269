#include "database.h"
#include "routes.h"

#include <QtCore/QJsonArray>
#include <QtCore/QJsonObject>

namespace vl::standin {

namespace {
const QString kPolicySetting = QStringLiteral("desktop_policy");

QJsonObject defaultPolicy()
{
    return QJsonObject{
        {QStringLiteral("minVersion"), QStringLiteral("1.0.0")},
        {QStringLiteral("recommendedVersion"), QStringLiteral("1.1.5")},
        {QStringLiteral("blockedVersions"), QJsonArray{}},
        {QStringLiteral("message"), QJsonValue::Null},
        {QStringLiteral("notesUrl"), QStringLiteral("https://velmora.app/downloads/whats-new")},
        {QStringLiteral("downloadUrl"), QStringLiteral("https://velmora.app/downloads")},
    };
}
} // namespace

void addPublicRoutes(RouteRegistry &routes, Services &services)
{
    // The update policy of the desktop application. The test control "/__standin/desktop-policy"
    // replaces it with any JSON text, so clients can be tested against odd policies too.
    routes.add(
        {"GET", QStringLiteral("/api/v1/public/desktop-policy"), Access::Public, {}, [&services](RouteContext &) {
             const auto stored = services.db.setting(kPolicySetting);
             if (!stored)
                 return Response::json(defaultPolicy());
             return Response{200, {{"Content-Type", "application/json"}}, stored->toUtf8(), {}};
         }});
}

} // namespace vl::standin
