#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QJsonObject>
#include <QtCore/QJsonValue>
#include <QtCore/QString>

#include <optional>

namespace vl::base::json {

// Parses a whole answer body as one JSON value, scalars included ("42", "\"text\"", "null"), the
// way the service's answers are read. Nothing when the text is not exactly one JSON value
// (truncated, trailing garbage, nested deeper than the parser allows).
std::optional<QJsonValue> parse(const QByteArray &text);

// The member when it is a string; nothing for a missing member or any other type.
std::optional<QString> string(const QJsonValue &object, QLatin1StringView key);

// The member when it is a non-empty string.
std::optional<QString> nonEmptyString(const QJsonValue &object, QLatin1StringView key);

// A JSON scalar as text the way the service expects it in a query string or message: numbers in
// their shortest form ("0", "1.5", "1e+21"), booleans as "true"/"false", null as "null". Arrays
// and objects are written as compact JSON.
QString toText(const QJsonValue &value);

// Compact JSON text of any value, scalars included ("\"a\"", "0", "null").
QByteArray serialize(const QJsonValue &value);

} // namespace vl::base::json
