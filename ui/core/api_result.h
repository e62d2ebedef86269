#pragma once

#include <QtCore/QJsonValue>
#include <QtCore/QString>

#include <optional>

namespace vl::core {

// The part of any client's error that the server-state cache keeps and screens read: the HTTP
// status (0 when no answer arrived: no network, refused URL, cancelled), the service's machine
// code when it gave one, and the readable message.
struct QueryError
{
    int status = 0;
    QString code;
    QString message;

    bool operator==(const QueryError &) const = default;
};

// What an API call gives back: the parsed answer or the client's error record, never an
// exception. `value` is undefined when the service answered without a body (204, empty body).
template<typename Error>
struct ApiResult
{
    QJsonValue value = QJsonValue(QJsonValue::Undefined);
    std::optional<Error> error;

    bool ok() const { return !error.has_value(); }

    static ApiResult success(QJsonValue v) { return ApiResult{std::move(v), std::nullopt}; }
    static ApiResult failure(Error e) { return ApiResult{QJsonValue(QJsonValue::Undefined), std::move(e)}; }
};

} // namespace vl::core
