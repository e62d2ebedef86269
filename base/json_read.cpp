/*
 * Reads and writes service JSON with Qt's document classes and checks an answer's members. parse()
 * and serialize() wrap scalars in a one-element array, because QJsonDocument only holds an object
 * or an array. Fields wraps one object with its path. Every typed read goes through member(),
 * which returns nothing once a problem is recorded, and fail() and take() keep only the first
 * problem, so a reader can make many reads and check problem() once. A nested object gets its own
 * Fields with a path from pathOf(), and the outer reader takes its problem.
 */
#include "json_read.h"

#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QLocale>
#include <QtCore/QVariant>

#include <algorithm>
#include <cmath>

namespace vl::base::json {

std::optional<QJsonValue> parse(const QByteArray &text)
{
    // QJsonDocument only takes an object or an array at the top; wrapping the text in one more
    // array also admits scalars, and "exactly one element" refuses "1,2".
    QByteArray wrapped;
    // Two extra bytes for the brackets.
    wrapped.reserve(text.size() + 2);
    wrapped.append('[').append(text).append(']');
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(wrapped, &error);
    if (error.error != QJsonParseError::NoError || !doc.isArray())
        return std::nullopt;
    const QJsonArray array = doc.array();
    // "1,2" becomes "[1,2]", which parses with two elements and is refused; empty text becomes
    // "[]" with none.
    if (array.size() != 1)
        return std::nullopt;
    return array.at(0);
}

std::optional<QString> string(const QJsonValue &object, QLatin1StringView key)
{
    if (!object.isObject())
        return std::nullopt;
    // A missing key reads as Undefined, which is not a string.
    const QJsonValue member = object.toObject().value(key);
    if (!member.isString())
        return std::nullopt;
    return member.toString();
}

std::optional<QString> nonEmptyString(const QJsonValue &object, QLatin1StringView key)
{
    auto value = string(object, key);
    // A missing or non-string member already comes back as nothing from string().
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
    // "[\"a\"]" loses its first and last byte and becomes "\"a\"".
    return wrapped.mid(1, wrapped.size() - 2);
}

namespace {
QString numberText(double d)
{
    QString text = QString::number(d, 'g', QLocale::FloatingPointShortest);
    // "1e-07" → "1e-7", the usual written form.
    const qsizetype e = text.indexOf(u'e');
    if (e >= 0) {
        // In "1e-07" e is 1, so digits starts at index 3, the first zero, which is removed to give
        // "1e-7". The loop stops before the last character, so "1e+00" becomes "1e+0" and not
        // "1e+".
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
        // A value held as a 64-bit integer is printed through toLongLong(), so digits beyond
        // double precision are not rounded away. Any other number takes the shortest double form.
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
    // Undefined gives an empty string.
    return {};
}

Fields::Fields(const QJsonValue &value, QString path)
    : m_object(value.toObject())
    , m_path(std::move(path))
{
    // m_object is an empty object here, and because the problem is set, every later read gives an
    // empty value. With an empty path the message reads "answer: not an object".
    if (!value.isObject())
        m_problem = (m_path.isEmpty() ? QStringLiteral("answer") : m_path) + QStringLiteral(": not an object");
}

QString Fields::pathOf(QLatin1StringView key) const
{
    // Top-level keys get no leading dot: path "" with key "slug" gives "slug"; path "orgs[1]"
    // gives "orgs[1].slug".
    return m_path.isEmpty() ? QString(key) : m_path + u'.' + key;
}

QString Fields::pathOf(qsizetype index) const
{
    // Path "orgs" with index 1 gives "orgs[1]".
    return m_path + u'[' + QString::number(index) + u']';
}

void Fields::fail(const QString &path, const QString &what)
{
    if (m_problem.isEmpty())
        m_problem = path + QStringLiteral(": ") + what;
}

void Fields::take(const Fields &nested)
{
    // The nested problem already carries its full path, so it is copied whole. A nested reader
    // that succeeded has an empty problem and changes nothing.
    if (m_problem.isEmpty())
        m_problem = nested.problem();
}

std::optional<QJsonValue> Fields::member(QLatin1StringView key, bool required)
{
    if (!ok())
        return std::nullopt;
    const QJsonValue value = m_object.value(key);
    // A null member counts as absent.
    if (value.isUndefined() || value.isNull()) {
        if (required)
            fail(pathOf(key), QStringLiteral("missing"));
        return std::nullopt;
    }
    return value;
}

bool hasForm(const QString &text, TextForm form)
{
    // all_of on empty text is true, so every form accepts ""; checkedText refuses empty text
    // separately.
    const auto all = [&text](auto allowed) { return std::all_of(text.begin(), text.end(), allowed); };
    const auto asciiWord = [](QChar c) {
        return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'_'
            || c == u'-' || c == u'.';
    };
    switch (form) {
    // Only Other_Control is refused here; format characters pass.
    case TextForm::Any: return all([](QChar c) { return c.category() != QChar::Other_Control; });
    case TextForm::Id: return all([&](QChar c) { return asciiWord(c) || c == u':'; });
    case TextForm::Slug: return all(asciiWord);
    // Printable ASCII from 0x21 to 0x7e; the space is excluded.
    case TextForm::Visible: return all([](QChar c) { return c.unicode() > 0x20 && c.unicode() < 0x7f; });
    }
    // Reached only by a value outside the listed enumerators.
    return false;
}

std::optional<QString> Fields::checkedText(const QString &path, const QString &value, TextRule rule)
{
    // The length is counted in UTF-16 code units. The checks run as length, then emptiness, then
    // form, and only the first failure is recorded.
    if (value.size() > rule.maxLength) {
        fail(path, QStringLiteral("longer than %1 characters").arg(rule.maxLength));
        return std::nullopt;
    }
    // TextForm::Any accepts empty text.
    if (rule.form != TextForm::Any && value.isEmpty()) {
        fail(path, QStringLiteral("empty"));
        return std::nullopt;
    }
    if (!hasForm(value, rule.form)) {
        fail(path, QStringLiteral("not in the expected form"));
        return std::nullopt;
    }
    return value;
}

std::optional<QString> Fields::optionalText(QLatin1StringView key, TextRule rule)
{
    const auto value = member(key, false);
    if (!value)
        return std::nullopt;
    if (!value->isString()) {
        fail(pathOf(key), QStringLiteral("wrong type"));
        return std::nullopt;
    }
    return checkedText(pathOf(key), value->toString(), rule);
}

QString Fields::text(QLatin1StringView key, TextRule rule)
{
    // The required call records "missing" for an absent or null member. optionalText then makes
    // the type and form checks. Once a problem exists, the call falls through to optionalText,
    // which returns nothing.
    if (ok() && !member(key, true))
        return {};
    return optionalText(key, rule).value_or(QString());
}

std::optional<QString> Fields::optionalTextOrNumber(QLatin1StringView key, TextRule rule)
{
    const auto value = member(key, false);
    if (!value)
        return std::nullopt;
    if (value->isDouble()) {
        const double d = value->toDouble();
        // Accepts whole numbers from 0 to 1e15: 42.0 becomes "42" through toText, while 1.5 and -3
        // fail. The text still goes through the rule's length and form checks.
        if (d != std::floor(d) || d < 0 || d > 1e15) {
            fail(pathOf(key), QStringLiteral("not a whole number"));
            return std::nullopt;
        }
        return checkedText(pathOf(key), toText(*value), rule);
    }
    if (!value->isString()) {
        fail(pathOf(key), QStringLiteral("wrong type"));
        return std::nullopt;
    }
    return checkedText(pathOf(key), value->toString(), rule);
}

std::optional<double> Fields::optionalNumber(QLatin1StringView key)
{
    const auto value = member(key, false);
    if (!value)
        return std::nullopt;
    // isDouble() also covers integers; infinities and NaN are refused.
    if (!value->isDouble() || !std::isfinite(value->toDouble())) {
        fail(pathOf(key), QStringLiteral("wrong type"));
        return std::nullopt;
    }
    return value->toDouble();
}

double Fields::number(QLatin1StringView key)
{
    if (ok() && !member(key, true))
        return 0;
    return optionalNumber(key).value_or(0);
}

bool Fields::flag(QLatin1StringView key, bool absent)
{
    // absent is also returned for a wrong type and after an earlier problem.
    const auto value = member(key, false);
    if (!value)
        return absent;
    if (!value->isBool()) {
        fail(pathOf(key), QStringLiteral("wrong type"));
        return absent;
    }
    return value->toBool();
}

QJsonObject Fields::object(QLatin1StringView key)
{
    // Required: a missing or null member is recorded as "missing".
    const auto value = member(key, true);
    if (!value)
        return {};
    if (!value->isObject()) {
        fail(pathOf(key), QStringLiteral("wrong type"));
        return {};
    }
    return value->toObject();
}

std::optional<QJsonArray> Fields::optionalArray(QLatin1StringView key)
{
    const auto value = member(key, false);
    if (!value)
        return std::nullopt;
    if (!value->isArray()) {
        fail(pathOf(key), QStringLiteral("wrong type"));
        return std::nullopt;
    }
    return value->toArray();
}

QJsonArray Fields::array(QLatin1StringView key)
{
    if (ok() && !member(key, true))
        return {};
    return optionalArray(key).value_or(QJsonArray());
}

} // namespace vl::base::json
