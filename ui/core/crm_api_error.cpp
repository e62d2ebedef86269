/*
 * Builds the records client's error values in three ways: from an answer's status and JSON body,
 * from a transport failure text, or from a successful answer that could not be read. readCrmBody
 * turns raw answer bytes into a JSON value that fromResponse can always read; text that is not
 * JSON becomes an object whose message field carries it, so that text shows as the error's
 * message.
 */
#include "crm_api_error.h"

#include "http.h"
#include "json_read.h"
#include "service_errors.h"

#include <QtCore/QJsonObject>

namespace vl::core {

namespace {
constexpr QLatin1StringView kModuleDisabled{"module_disabled"};
}

bool CrmApiError::moduleDisabled() const
{
    // Both must hold: a 404 with another code, or this code on another status, stays an ordinary
    // failure.
    return status == 404 && code == kModuleDisabled;
}

bool CrmApiError::cancelled() const
{
    return status == 0 && message == kRequestCancelled;
}

CrmApiError CrmApiError::fromResponse(int status, const QJsonValue &body)
{
    CrmApiError e;
    e.status = status;
    e.body = body;
    e.code = base::json::string(body, QLatin1StringView("error"));
    e.detail = base::json::string(body, QLatin1StringView("detail"));
    // detail falls back to the body's message only when detail is absent or not a string; an empty
    // detail string is kept, and then the code becomes the message, so {"error":"x","detail":""}
    // gives "x".
    if (!e.detail)
        e.detail = base::json::string(body, QLatin1StringView("message"));
    // An empty detail or code would make an empty message; fall through to the next one.
    if (e.detail && !e.detail->isEmpty())
        e.message = *e.detail;
    else if (e.code && !e.code->isEmpty())
        e.message = *e.code;
    else
        e.message = QStringLiteral("HTTP %1").arg(status);
    return e;
}

CrmApiError CrmApiError::transport(const QString &text)
{
    CrmApiError e;
    e.message = text;
    return e;
}

CrmApiError CrmApiError::unreadable(int status)
{
    CrmApiError e;
    e.status = status;
    e.code = kUnreadableAnswerCode;
    e.message = failureSentence(ServiceFailure::Unreadable);
    return e;
}

QueryError CrmApiError::toQueryError() const
{
    return QueryError{status, code.value_or(QString()), message};
}

QJsonValue readCrmBody(const QByteArray &text)
{
    if (text.isEmpty())
        return QJsonValue(QJsonValue::Undefined);
    if (auto parsed = base::json::parse(text))
        return *parsed;
    return QJsonObject{{QStringLiteral("error"), QJsonValue::Null},
                       {QStringLiteral("message"), QString::fromUtf8(text)}};
}

} // namespace vl::core
