/*
 * Sends JSON requests for the signed-in user's support requests and tickets, and turns each answer
 * into a SupportResult. send is the single path to the transport: it joins the trimmed base URL
 * and the path, adds a bearer token fetched at call time, and sorts the answer into a parsed
 * success, an empty success or a SupportError. The public calls only pick the method and path, and
 * listTickets also narrows the answer. platformName and context are static and make no request.
 */
#include "support_client.h"

#include "json_read.h"

#include <QtCore/QJsonDocument>
#include <QtCore/QSysInfo>
#include <QtCore/QUrl>

namespace vl::core {

namespace {
// context compares deviceMode to this value only, so any other mode, including an empty one, is
// described as the softphone.
constexpr QLatin1StringView kCompanionMode{"companion"};
}

SupportError SupportError::fromResponse(int status, const QByteArray &text)
{
    SupportError e;
    e.status = status;
    // An unparseable body leaves body as Null, so neither field lookup below finds anything. For
    // example, status 502 with an HTML body gives "Request failed (502)".
    if (auto parsed = base::json::parse(text))
        e.body = *parsed;
    if (auto message = base::json::nonEmptyString(e.body, QLatin1StringView("message")))
        e.message = *message;
    else if (auto code = base::json::nonEmptyString(e.body, QLatin1StringView("error")))
        e.message = *code;
    else
        e.message = QStringLiteral("Request failed (%1)").arg(status);
    return e;
}

// A transport failure keeps status 0 and a Null body, which is how it differs from an answer the
// service sent.
SupportError SupportError::transport(const QString &text)
{
    SupportError e;
    e.message = text;
    return e;
}

QueryError SupportError::toQueryError() const
{
    // The error code is the body's `error` string, or empty when there is none, while the message
    // is the text fromResponse chose.
    return QueryError{status, base::json::string(body, QLatin1StringView("error")).value_or(QString()), message};
}

SupportClient::SupportClient(QString baseUrl, std::function<QString()> getToken, Transport &transport)
    : m_baseUrl(std::move(baseUrl))
    , m_getToken(std::move(getToken))
    , m_transport(&transport)
{
    // Trailing slashes are stripped so that joining a path that starts with "/" never gives "//".
    // A base ending in several slashes loses all of them.
    while (m_baseUrl.endsWith(u'/'))
        m_baseUrl.chop(1);
}

QCoro::Task<SupportResult> SupportClient::send(QByteArray method, QString path, std::optional<QJsonObject> body) const
{
    HttpRequest request;
    request.method = std::move(method);
    request.url = QUrl(m_baseUrl + path);
    // The token is fetched again for each request, so a renewed session token is picked up. No
    // callback or an empty token sends no Authorization header.
    const QString token = m_getToken ? m_getToken() : QString();
    if (!token.isEmpty())
        request.headers.append({"Authorization", "Bearer " + token.toUtf8()});
    // Only calls with a body declare JSON content; listTickets passes nullopt.
    if (body) {
        request.headers.append({QByteArray("Content-Type"), QByteArray("application/json")});
        request.body = QJsonDocument(*body).toJson(QJsonDocument::Compact);
    }
    const FetchResult fetched = co_await m_transport->fetch(std::move(request));
    if (fetched.failed())
        co_return SupportResult::failure(SupportError::transport(fetched.error));
    const HttpResponse &response = *fetched.response;
    if (!response.ok())
        co_return SupportResult::failure(SupportError::fromResponse(response.status, response.body));
    // A 204 or an empty body succeeds with Undefined, which callers can tell apart from a parsed
    // JSON null.
    if (response.status == 204 || response.body.isEmpty())
        co_return SupportResult::success(QJsonValue(QJsonValue::Undefined));
    if (auto parsed = base::json::parse(response.body))
        co_return SupportResult::success(std::move(*parsed));
    // A success that is not JSON cannot be read: report it like a failure of that status.
    co_return SupportResult::failure(SupportError::fromResponse(response.status, response.body));
}

QCoro::Task<SupportResult> SupportClient::createRequest(QJsonObject body) const
{
    return send("POST", QStringLiteral("/api/v1/me/support-requests"), std::move(body));
}

QCoro::Task<SupportResult> SupportClient::listTickets() const
{
    SupportResult result = co_await send("GET", QStringLiteral("/api/v1/me/tickets"), std::nullopt);
    if (!result.ok())
        co_return result;
    // An answer that is not an object, or whose `tickets` is missing or not an array, becomes an
    // empty array and not an error.
    const QJsonValue tickets =
        result.value.isObject() ? result.value.toObject().value(QLatin1StringView("tickets")) : QJsonValue();
    co_return SupportResult::success(tickets.isArray() ? tickets : QJsonArray());
}

QString SupportClient::platformName(const QString &kernelType, const QString &productType)
{
    // Matches are exact and lowercase. For example, kernel "linux" with product "android", or
    // "darwin" with "ios", falls through to "Desktop".
    if (kernelType == QLatin1StringView("winnt"))
        return QStringLiteral("Windows");
    if (kernelType == QLatin1StringView("darwin")
        && (productType == QLatin1StringView("macos") || productType == QLatin1StringView("osx")))
        return QStringLiteral("macOS");
    if (kernelType == QLatin1StringView("linux") && productType != QLatin1StringView("android"))
        return QStringLiteral("Linux");
    return QStringLiteral("Desktop");
}

QString SupportClient::platformName()
{
    return platformName(QSysInfo::kernelType(), QSysInfo::productType());
}

QJsonObject SupportClient::context(const QString &appVersion, const QString &deviceMode)
{
    QJsonObject context{
        {QStringLiteral("app"), QStringLiteral("desktop")},
        {QStringLiteral("platform"), platformName()},
        {QStringLiteral("device"), deviceMode == kCompanionMode ? QStringLiteral("Desk phone companion")
                                                                : QStringLiteral("Softphone on this computer")},
    };
    // appVersion is left out entirely when it is unknown, rather than sent empty.
    if (!appVersion.isEmpty())
        context.insert(QStringLiteral("appVersion"), appVersion);
    return context;
}

} // namespace vl::core
