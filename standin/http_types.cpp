/*
 * Gives a request query, header, bearer-token and JSON views of its raw fields, and builds the
 * Response values that routes return. Response::json writes any JSON value compactly with a JSON
 * content type. Response::error, the errors namespace and mfaChallenge all build on it, so every
 * failure has the same object shape. reasonPhrase and statusHasNoBody supply the per-status facts
 * needed when an answer is written out.
 */
#include "http_types.h"

#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QJsonParseError>

namespace vl::standin {

QUrlQuery Request::query() const
{
    // The query keeps its percent-encoding; callers choose the decoding when they read a value.
    return QUrlQuery(QString::fromUtf8(rawQuery));
}

std::optional<QByteArray> Request::header(QByteArrayView name) const
{
    // A linear scan in sending order, so a repeated header yields its first value and later copies
    // are ignored.
    for (const auto &[key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return std::nullopt;
}

QByteArray Request::bearerToken() const
{
    const QByteArray value = header("Authorization").value_or(QByteArray()).trimmed();
    constexpr QByteArrayView scheme = "Bearer ";
    // For "Authorization: bearer  abc ", trimming gives "bearer  abc". Its first seven bytes match
    // "Bearer " ignoring case, and the rest, trimmed, is "abc". A bare "Bearer" is six bytes after
    // trimming and yields an empty token.
    if (value.size() <= scheme.size()
        || QByteArrayView(value).first(scheme.size()).compare(scheme, Qt::CaseInsensitive) != 0)
        return {};
    return value.mid(scheme.size()).trimmed();
}

std::optional<QJsonValue> Request::json() const
{
    // Whitespace-only bodies count as absent rather than as a parse error.
    if (body.trimmed().isEmpty())
        return std::nullopt;
    // QJsonDocument only takes objects and arrays at the top; wrap to accept any JSON value.
    QJsonParseError error{};
    // Body "42" becomes "[42]" and yields 42. Body "1,2" becomes a two-element array, which the
    // size check refuses, so exactly one value is required.
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray("[" + body + "]"), &error);
    if (error.error != QJsonParseError::NoError || !doc.isArray() || doc.array().size() != 1)
        return std::nullopt;
    return doc.array().at(0);
}

Response Response::json(const QJsonValue &value, int status)
{
    QByteArray body;
    if (value.isObject())
        body = QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact);
    else if (value.isArray())
        body = QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact);
    else {
        // A scalar is wrapped in a one-element array because QJsonDocument only writes objects and
        // arrays. Compact output has no spaces, so dropping the first and last byte of "[true]"
        // leaves exactly "true".
        body = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
        body = body.mid(1, body.size() - 2);
    }
    // takeOver stays empty, so the buffered body is what gets sent.
    return Response{status, {{"Content-Type", "application/json"}}, body, {}};
}

Response Response::noContent()
{
    return Response{204, {}, {}, {}};
}

Response Response::error(int status, const QString &code, const QString &detail)
{
    QJsonObject body{{QStringLiteral("error"), code}};
    // The detail key is left out rather than sent empty, so without a detail clients see
    // {"error":"code"} alone.
    if (!detail.isEmpty())
        body.insert(QStringLiteral("detail"), detail);
    return json(body, status);
}

Response Response::text(const QByteArray &body, int status, const QByteArray &contentType)
{
    return Response{status, {{"Content-Type", contentType}}, body, {}};
}

namespace errors {

Response badRequest(const QString &detail)
{
    return Response::error(400, QStringLiteral("invalid_request"), detail);
}

Response invalidJson()
{
    return Response::error(400, QStringLiteral("invalid_json"), QStringLiteral("The request body is not valid JSON."));
}

Response unauthorized(const QString &detail)
{
    return Response::error(401, QStringLiteral("unauthorized"), detail);
}

Response forbidden(const QString &detail)
{
    return Response::error(403, QStringLiteral("forbidden"), detail);
}

Response notFound(const QString &detail)
{
    return Response::error(404, QStringLiteral("not_found"), detail);
}

Response methodNotAllowed()
{
    return Response::error(405, QStringLiteral("method_not_allowed"),
                           QStringLiteral("This method is not allowed here."));
}

Response moduleDisabled(const QString &module)
{
    // Uses 404 like not_found, but with its own code and the module name in the detail.
    return Response::error(404, QStringLiteral("module_disabled"),
                           QStringLiteral("The %1 module is not enabled for this organization.").arg(module));
}

Response internal(const QString &detail)
{
    return Response::error(500, QStringLiteral("internal_error"), detail);
}

Response mfaChallenge(const QString &kind, const QString &org, const QString &graceUntil, const QString &detail)
{
    // Unlike Response::error, the code is the caller's kind, and org, graceUntil and detail are
    // each optional.
    QJsonObject body{{QStringLiteral("error"), kind}};
    if (!org.isEmpty())
        body.insert(QStringLiteral("org"), org);
    if (!graceUntil.isEmpty())
        body.insert(QStringLiteral("graceUntil"), graceUntil);
    if (!detail.isEmpty())
        body.insert(QStringLiteral("detail"), detail);
    return Response::json(body, 403);
}

} // namespace errors

QByteArray reasonPhrase(int status)
{
    // Unlisted statuses, such as 418 and also 205, get the generic phrase "Status".
    switch (status) {
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 204: return "No Content";
    case 206: return "Partial Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 413: return "Payload Too Large";
    case 415: return "Unsupported Media Type";
    case 422: return "Unprocessable Entity";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    default: return "Status";
    }
}

bool statusHasNoBody(int status)
{
    // Covers every informational 1xx status plus 204, 205 and 304, the statuses for which HTTP
    // sends no content.
    return (status >= 100 && status < 200) || status == 204 || status == 205 || status == 304;
}

} // namespace vl::standin
