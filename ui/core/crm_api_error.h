#pragma once

#include "api_result.h"

#include <QtCore/QByteArray>
#include <QtCore/QJsonValue>
#include <QtCore/QString>

#include <optional>

namespace vl::core {

// The records client's error. Built from an HTTP failure (status and parsed body), or from a
// failure before any answer (status 0, the transport's text as message, e.g. "Request cancelled").
struct CrmApiError
{
    static constexpr QLatin1StringView name{"CrmApiError"};

    int status = 0;
    std::optional<QString> code;   // the body's `error` when it is a string
    std::optional<QString> detail; // the body's `detail`, else its `message`, when a string
    QJsonValue body = QJsonValue(QJsonValue::Undefined);
    QString message; // detail, else code, else "HTTP {status}"

    bool moduleDisabled() const;
    bool unauthorized() const { return status == 401; }
    bool forbidden() const { return status == 403; }
    bool transportFailure() const { return status == 0; }
    bool cancelled() const;

    static CrmApiError fromResponse(int status, const QJsonValue &body);
    static CrmApiError transport(const QString &text);
    // A successful status whose answer could not be read (not JSON, over the size cap).
    static CrmApiError unreadable(int status);

    QueryError toQueryError() const;
};

// How the records client reads an answer body: empty → undefined; JSON → that value; anything else
// → {"error": null, "message": the text}.
QJsonValue readCrmBody(const QByteArray &text);

} // namespace vl::core
