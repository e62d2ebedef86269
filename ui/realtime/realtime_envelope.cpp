#include "realtime_envelope.h"

#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QJsonParseError>

namespace vl::realtime {

std::optional<QJsonValue> parseEnvelope(QByteArrayView utf8)
{
    if (utf8.size() > kMaxEnvelopeBytes)
        return std::nullopt;
    QJsonParseError error{};
    // QJsonDocument refuses bare scalars before Qt 6.x, so wrap the frame in an array: that way
    // "null", numbers and strings are read the same way an object is.
    QByteArray wrapped;
    wrapped.reserve(utf8.size() + 2);
    wrapped.append('[').append(utf8.data(), utf8.size()).append(']');
    const QJsonDocument doc = QJsonDocument::fromJson(wrapped, &error);
    if (error.error != QJsonParseError::NoError || !doc.isArray())
        return std::nullopt;
    const QJsonArray array = doc.array();
    if (array.size() != 1)
        return std::nullopt; // "1,2" is not one value
    const QJsonValue value = array.at(0);
    if (value.isNull() || value.isUndefined())
        return std::nullopt;
    const QString type = envelopeType(value);
    if (type == QLatin1String("ready") || type == QLatin1String("error"))
        return std::nullopt;
    return value;
}

QString envelopeType(const QJsonValue &value)
{
    if (!value.isObject())
        return {};
    const QJsonValue type = value.toObject().value(QLatin1String("type"));
    return type.isString() ? type.toString() : QString();
}

} // namespace vl::realtime
