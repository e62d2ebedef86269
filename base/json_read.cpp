#include "json_read.h"

#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QLocale>
#include <QtCore/QVariant>

namespace vl::base::json {

std::optional<QJsonValue> parse(const QByteArray &text)
{
    // QJsonDocument only takes an object or an array at the top; wrapping the text in one more
    // array also admits scalars, and "exactly one element" refuses "1,2".
    QByteArray wrapped;
    wrapped.reserve(text.size() + 2);
    wrapped.append('[').append(text).append(']');
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(wrapped, &error);
    if (error.error != QJsonParseError::NoError || !doc.isArray())
        return std::nullopt;
    const QJsonArray array = doc.array();
    if (array.size() != 1)
        return std::nullopt;
    return array.at(0);
}

std::optional<QString> string(const QJsonValue &object, QLatin1StringView key)
{
    if (!object.isObject())
        return std::nullopt;
    const QJsonValue member = object.toObject().value(key);
    if (!member.isString())
        return std::nullopt;
    return member.toString();
}

std::optional<QString> nonEmptyString(const QJsonValue &object, QLatin1StringView key)
{
    auto value = string(object, key);
    if (value && value->isEmpty())
        return std::nullopt;
    return value;
}

QByteArray serialize(const QJsonValue &value)
{
    if (value.isObject())
        return QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact);
    if (value.isArray())
        return QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact);
    // A scalar: write it as the only element of an array and take the brackets off.
    const QByteArray wrapped = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
    return wrapped.mid(1, wrapped.size() - 2);
}

namespace {
QString numberText(double d)
{
    QString text = QString::number(d, 'g', QLocale::FloatingPointShortest);
    // "1e-07" → "1e-7", the usual written form.
    const qsizetype e = text.indexOf(u'e');
    if (e >= 0) {
        qsizetype digits = e + 2; // after the sign
        while (digits < text.size() - 1 && text.at(digits) == u'0')
            text.remove(digits, 1);
    }
    return text;
}
} // namespace

QString toText(const QJsonValue &value)
{
    switch (value.type()) {
    case QJsonValue::String: return value.toString();
    case QJsonValue::Double: {
        // Integers parsed or built as 64-bit keep every digit.
        const QVariant variant = value.toVariant();
        if (variant.typeId() == QMetaType::LongLong)
            return QString::number(variant.toLongLong());
        return numberText(value.toDouble());
    }
    case QJsonValue::Bool: return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    case QJsonValue::Null: return QStringLiteral("null");
    case QJsonValue::Array: return QString::fromUtf8(QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact));
    case QJsonValue::Object: return QString::fromUtf8(QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact));
    case QJsonValue::Undefined: break;
    }
    return {};
}

} // namespace vl::base::json
