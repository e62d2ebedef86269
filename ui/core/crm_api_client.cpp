/*
 * Sends calls to the CRM API under one organisation's path and turns each answer into a CrmResult.
 * callRaw builds the request: Accept, the caller's headers, the bearer token, a form or JSON body
 * and the query string. The file-local send caps the answer size and maps failures, 204, empty and
 * non-JSON bodies. queryFn wraps a GET in a closure for the server-state cache, which turns CRM
 * errors into QueryError values.
 */
#include "crm_api_client.h"

#include "json_read.h"
#include "service_answers.h"
#include "service_errors.h"

#include <QtCore/QJsonArray>
#include <QtCore/QUrl>

namespace vl::core {

namespace {

QString encode(const QString &text)
{
    // Uses QUrl's default set, so "a b/c" becomes "a%20b%2Fc".
    return QString::fromLatin1(QUrl::toPercentEncoding(text));
}

bool skipped(const QJsonValue &value)
{
    // Null, undefined, "" and [] leave the parameter out entirely; false and 0 are still sent.
    return value.isNull() || value.isUndefined() || (value.isString() && value.toString().isEmpty())
        || (value.isArray() && value.toArray().isEmpty());
}

QString paramText(const QJsonValue &value)
{
    if (!value.isArray())
        return base::json::toText(value);
    // Array items are joined with commas, and null items leave an empty slot: three items with a
    // null in the middle give "x,,z". The comma is then encoded with the rest.
    QStringList items;
    for (const QJsonValue item : value.toArray())
        items.append(item.isNull() || item.isUndefined() ? QString() : base::json::toText(item));
    return items.join(u',');
}

QString trimTrailingSlashes(QString url)
{
    while (url.endsWith(u'/'))
        url.chop(1);
    return url;
}

// Sets a header, replacing one of the same name (any case).
void setHeader(Headers &headers, const QByteArray &name, const QByteArray &value)
{
    // The first match is replaced and takes the new name's casing; other duplicates stay.
    for (auto &[key, existing] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0) {
            key = name;
            existing = value;
            return;
        }
    }
    headers.append({name, value});
}

QCoro::Task<CrmResult> send(Transport *transport, HttpRequest request)
{
    // Taken before the request is moved, for the failure logs.
    const QString path = request.url.path();
    request.maxBodyBytes = kApiAnswerMaxBytes;
    const FetchResult fetched = co_await transport->fetch(std::move(request));
    if (fetched.failed()) {
        // Only oversized answers are logged here; other transport failures go back as transport
        // errors without a log line.
        if (fetched.tooLarge) {
            logServiceFailure(path, 0, {}, fetched.error);
            co_return CrmResult::failure(CrmApiError::unreadable(0));
        }
        co_return CrmResult::failure(CrmApiError::transport(fetched.error));
    }
    const HttpResponse &response = *fetched.response;
    // 204 is checked before the body, so it is always a success with an undefined value.
    if (response.status == 204)
        co_return CrmResult::success(QJsonValue(QJsonValue::Undefined));
    if (!response.ok()) {
        QJsonValue body = readCrmBody(response.body);
        logServiceFailure(path, response.status, response.body, QStringLiteral("error answer"));
        co_return CrmResult::failure(CrmApiError::fromResponse(response.status, body));
    }
    // A 2xx with no body is also a success with an undefined value, not a parse failure.
    if (response.body.isEmpty())
        co_return CrmResult::success(QJsonValue(QJsonValue::Undefined));
    // A success that is not JSON (a proxy's HTML page, a cut-off answer) is no answer at all.
    std::optional<QJsonValue> parsed = base::json::parse(response.body);
    if (!parsed) {
        logServiceFailure(path, response.status, response.body, QStringLiteral("not JSON"));
        co_return CrmResult::failure(CrmApiError::unreadable(response.status));
    }
    co_return CrmResult::success(std::move(*parsed));
}

} // namespace

QString buildQueryString(const QueryParams &params)
{
    QStringList parts;
    for (const auto &[name, value] : params) {
        if (skipped(value))
            continue;
        parts.append(encode(name) + u'=' + encode(paramText(value)));
    }
    // No parameters left gives "", so the URL has no "?"; {"q":"a b","x":""} gives "?q=a%20b".
    return parts.isEmpty() ? QString() : u'?' + parts.join(u'&');
}

CrmApiClient::CrmApiClient(QString baseUrl, QString slug, TokenSource getToken, Transport &transport)
    : m_baseUrl(trimTrailingSlashes(std::move(baseUrl)))
    , m_slug(std::move(slug))
    , m_orgPrefix(QStringLiteral("/api/v1/orgs/") + encode(m_slug))
    , m_getToken(std::move(getToken))
    , m_transport(&transport)
{
}

QString CrmApiClient::segment(const QString &text)
{
    return encode(text);
}

QCoro::Task<CrmResult> CrmApiClient::call(QByteArray method, QString path, CrmCallOptions options) const
{
    return callRaw(std::move(method), m_orgPrefix + path, std::move(options));
}

QCoro::Task<CrmResult> CrmApiClient::callRaw(QByteArray method, QString path, CrmCallOptions options) const
{
    HttpRequest request;
    request.method = std::move(method);
    request.signal = std::move(options.signal);

    // Accept comes first, so a caller header can replace it. Authorization and Content-Type are
    // set afterwards and override any the caller gave.
    Headers headers{{"Accept", "application/json"}};
    for (const auto &[name, value] : std::as_const(options.headers))
        setHeader(headers, name, value);
    // No token source, or an empty token, sends no Authorization header.
    const QString token = m_getToken ? m_getToken() : QString();
    if (!token.isEmpty())
        setHeader(headers, "Authorization", "Bearer " + token.toUtf8());

    // A form wins over a JSON body; an undefined body sends no body and no Content-Type.
    if (options.form) {
        auto encoded = options.form->encode();
        setHeader(headers, "Content-Type", encoded.contentType);
        request.body = std::move(encoded.body);
    } else if (options.body && !options.body->isUndefined()) {
        setHeader(headers, "Content-Type", "application/json");
        request.body = base::json::serialize(*options.body);
    }
    request.headers = std::move(headers);
    // The path is joined as given, so callers encode variable parts with segment.
    request.url = QUrl(m_baseUrl + path + buildQueryString(options.query));
    return send(m_transport, std::move(request));
}

QueryFn CrmApiClient::queryFn(QString path, QueryParams query) const
{
    // The closure holds its own copy of the client, so it can run after the caller's client is
    // gone; the transport it points to must still exist.
    return [client = *this, path = std::move(path), query = std::move(query)]() -> QCoro::Task<QueryResult> {
        CrmCallOptions options;
        options.query = query;
        const CrmResult result = co_await client.call("GET", path, std::move(options));
        // Failures reach the cache only as status, code and message.
        if (!result.ok())
            co_return QueryResult::failure(result.error->toQueryError());
        co_return QueryResult::success(result.value);
    };
}

} // namespace vl::core
