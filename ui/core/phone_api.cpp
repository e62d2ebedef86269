/*
 * Sends requests to the organisation's phone service and turns each answer into a PhoneResult,
 * holding either parsed JSON or a PhoneApiError. The constructor fixes the base and organisation
 * URLs once. When both an MFA hook and a transport are given, it wraps the transport in an owned
 * ChallengeTransport that every later request goes through. request and requestRoot differ only in
 * the URL prefix and both hand off to send, while requestMultipart builds its own request. All
 * three read the token at call time, await the transport's fetch and pass the outcome through
 * failureOf, which fires the 401 hook and logs before building the error.
 */
#include "phone_api.h"

#include "http.h"
#include "json_read.h"
#include "service_answers.h"
#include "service_errors.h"

#include <QtCore/QUrl>

namespace vl::core {

PhoneApiError PhoneApiError::fromResponse(int status, const QByteArray &statusText, const QString &path,
                                          const QByteArray &text)
{
    PhoneApiError e;
    e.status = status;
    // A body that is not JSON leaves body as Null, so neither lookup below finds anything and the
    // formatted fallback is used.
    if (auto parsed = base::json::parse(text))
        e.body = *parsed;
    if (auto detail = base::json::nonEmptyString(e.body, QLatin1StringView("detail")))
        e.message = *detail;
    else if (auto code = base::json::string(e.body, QLatin1StringView("error")))
        e.message = *code;
    else
        e.message = QStringLiteral("api %1 %2: %3")
                        .arg(QString::number(status), path, QString::fromUtf8(text.isEmpty() ? statusText : text));
    return e;
}

// Status stays 0 and body stays null, which is the shape cancelled() tests for.
PhoneApiError PhoneApiError::transport(const QString &text)
{
    PhoneApiError e;
    e.message = text;
    return e;
}

bool PhoneApiError::cancelled() const
{
    // A cancellation is recognised only by status 0 together with the exact kRequestCancelled
    // text, so any answered request never counts as cancelled.
    return status == 0 && message == kRequestCancelled;
}

QueryError PhoneApiError::toQueryError() const
{
    // A garbled answer reports kUnreadableAnswerCode instead of any "error" field, so callers can
    // tell it apart from a service error code.
    if (unreadable)
        return QueryError{status, kUnreadableAnswerCode, message};
    // The code is the body's "error" string, or empty when the body has none or is not an object.
    return QueryError{status, base::json::string(body, QLatin1StringView("error")).value_or(QString()), message};
}

PhoneApi::PhoneApi(Config config)
    : m_config(std::move(config))
{
    QString base = m_config.baseUrl;
    while (base.endsWith(u'/'))
        base.chop(1);
    m_baseUrl = base;
    // The slug is percent-encoded so that it stays one path segment; for example, "a b" becomes
    // "a%20b".
    m_orgUrl = base + QStringLiteral("/api/v1/orgs/") + QString::fromLatin1(QUrl::toPercentEncoding(m_config.slug));
    m_transport = m_config.transport;
    // Only with both a hook and a transport does m_transport point into m_challenge, which lives
    // exactly as long as this adapter.
    if (m_config.onMfaChallenge && m_transport) {
        m_challenge = std::make_unique<ChallengeTransport>(*m_transport,
                                                           ChallengeTransport::Hooks{m_config.onMfaChallenge, {}, {}});
        m_transport = m_challenge.get();
    }
}

PhoneApi::~PhoneApi() = default;

QString PhoneApi::url(const QString &path) const
{
    // The path is appended as is, with no separator or encoding added.
    return m_orgUrl + path;
}

namespace {

// Shared by both routines: the 401 hook, then the error record.
std::optional<PhoneApiError> failureOf(const FetchResult &fetched, const QString &path, const QString &token,
                                       const std::function<void(const QString &)> &onUnauthorized)
{
    // Returns nothing only for an answered response whose ok() holds. A transport failure carries
    // the transport's text, and an oversized answer is also logged with status 0 and marked
    // unreadable.
    if (fetched.failed()) {
        PhoneApiError error = PhoneApiError::transport(fetched.error);
        if (fetched.tooLarge) {
            logServiceFailure(path, 0, {}, fetched.error);
            error.unreadable = true;
        }
        return error;
    }
    // The response is present here because failed() was false.
    const HttpResponse &response = *fetched.response;
    if (response.ok())
        return std::nullopt;
    // The hook receives the token this request actually carried, not whatever the token getter
    // returns later.
    if (response.status == 401 && onUnauthorized)
        onUnauthorized(token);
    logServiceFailure(path, response.status, response.body, QStringLiteral("error answer"));
    return PhoneApiError::fromResponse(response.status, response.statusText, path, response.body);
}

} // namespace

QCoro::Task<PhoneResult> PhoneApi::request(QString path, PhoneRequestOptions options) const
{
    QUrl target(url(path));
    return send(std::move(target), std::move(path), std::move(options));
}

QCoro::Task<PhoneResult> PhoneApi::requestRoot(QString path, PhoneRequestOptions options) const
{
    QUrl target(m_baseUrl + path);
    return send(std::move(target), std::move(path), std::move(options));
}

QCoro::Task<PhoneResult> PhoneApi::send(QUrl target, QString path, PhoneRequestOptions options) const
{
    HttpRequest request;
    // The token is read on every call, so a replaced token applies from the next request. An empty
    // token sends no Authorization header.
    const QString token = m_config.getToken ? m_config.getToken() : QString();
    if (!token.isEmpty())
        request.headers.append({"Authorization", "Bearer " + token.toUtf8()});
    // A body set to Undefined counts as no body: no content type is sent and the default method is
    // GET.
    const bool hasBody = options.body && !options.body->isUndefined();
    if (hasBody) {
        request.headers.append({QByteArray("content-type"), QByteArray("application/json")});
        request.body = base::json::serialize(*options.body);
    }
    // An explicit method always wins. Otherwise a body with no method gives POST, and no body
    // gives GET.
    request.method = !options.method.isEmpty() ? options.method : hasBody ? QByteArray("POST") : QByteArray("GET");
    request.url = std::move(target);
    request.signal = std::move(options.signal);
    request.maxBodyBytes = kApiAnswerMaxBytes;

    // Nothing of `this` is touched after the await: the adapter may be dropped meanwhile.
    auto onUnauthorized = m_config.onUnauthorized;
    const FetchResult fetched = co_await m_transport->fetch(std::move(request));
    if (auto error = failureOf(fetched, path, token, onUnauthorized))
        co_return PhoneResult::failure(std::move(*error));
    const HttpResponse &response = *fetched.response;
    // A 204 or an empty body is success with Undefined, which is distinct from a JSON null answer.
    if (response.status == 204 || response.body.isEmpty())
        co_return PhoneResult::success(QJsonValue(QJsonValue::Undefined));
    if (auto parsed = base::json::parse(response.body))
        co_return PhoneResult::success(std::move(*parsed));
    // A success that is not JSON is as unusable as a failure; say what came.
    logServiceFailure(path, response.status, response.body, QStringLiteral("not JSON"));
    // The status here is a successful one, and unreadable makes toQueryError report
    // kUnreadableAnswerCode.
    PhoneApiError error = PhoneApiError::fromResponse(response.status, response.statusText, path, response.body);
    error.unreadable = true;
    co_return PhoneResult::failure(std::move(error));
}

QCoro::Task<PhoneResult> PhoneApi::requestMultipart(QString path, MultipartForm form, QByteArray method,
                                                    std::shared_ptr<AbortSignal> signal) const
{
    HttpRequest request;
    const QString token = m_config.getToken ? m_config.getToken() : QString();
    if (!token.isEmpty())
        request.headers.append({"Authorization", "Bearer " + token.toUtf8()});
    // The boundary's content type is part of the encoding, as a browser adds it for a form.
    auto encoded = form.encode();
    request.headers.append({"Content-Type", encoded.contentType});
    request.body = std::move(encoded.body);
    // Multipart defaults to POST whatever the form holds.
    request.method = method.isEmpty() ? QByteArray("POST") : method;
    request.url = QUrl(url(path));
    request.signal = std::move(signal);
    request.maxBodyBytes = kApiAnswerMaxBytes;

    auto onUnauthorized = m_config.onUnauthorized;
    const FetchResult fetched = co_await m_transport->fetch(std::move(request));
    if (auto error = failureOf(fetched, path, token, onUnauthorized))
        co_return PhoneResult::failure(std::move(*error));
    // Unlike send, an empty or non-JSON success body becomes a Null success rather than an error.
    co_return PhoneResult::success(base::json::parse(fetched.response->body).value_or(QJsonValue(QJsonValue::Null)));
}

} // namespace vl::core
