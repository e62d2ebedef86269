#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QJsonObject>
#include <QtCore/QJsonValue>
#include <QtCore/QString>

#include <QtCore/QJsonArray>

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

// What a text field must look like to be kept.
enum class TextForm {
    Any,     // any text without control characters
    Id,      // letters, digits and . _ : - (an id from the service, written into paths)
    Slug,    // letters, digits and . _ - (an organisation's address)
    Visible, // printable ASCII without spaces (a token or credential that goes into a header)
};

struct TextRule
{
    qsizetype maxLength = 200;
    TextForm form = TextForm::Any;
};

// Checked reads of the members of one answer object. The first problem is kept with the member's
// path ("orgs[1].slug: wrong type"); after it every read gives an empty value, so a reader runs
// straight through and asks problem() at the end. A wrong-typed member is a problem even where the
// member is optional; an optional member may be absent or null.
class Fields
{
public:
    Fields(const QJsonValue &value, QString path);

    bool ok() const { return m_problem.isEmpty(); }
    // "user.email: longer than 320 characters"; empty while every read succeeded.
    const QString &problem() const { return m_problem; }

    QString text(QLatin1StringView key, TextRule rule);
    std::optional<QString> optionalText(QLatin1StringView key, TextRule rule);
    // A text the service may also send as a whole number (an extension number).
    std::optional<QString> optionalTextOrNumber(QLatin1StringView key, TextRule rule);
    double number(QLatin1StringView key);
    std::optional<double> optionalNumber(QLatin1StringView key);
    bool flag(QLatin1StringView key, bool absent);
    QJsonObject object(QLatin1StringView key);
    QJsonArray array(QLatin1StringView key);
    std::optional<QJsonArray> optionalArray(QLatin1StringView key);

    // The path of a member, for readers of nested values ("orgs[2]").
    QString pathOf(QLatin1StringView key) const;
    QString pathOf(qsizetype index) const;
    void fail(const QString &path, const QString &what);
    // Takes over the first problem of a nested reader.
    void take(const Fields &nested);

private:
    std::optional<QJsonValue> member(QLatin1StringView key, bool required);
    std::optional<QString> checkedText(const QString &path, const QString &value, TextRule rule);

    QJsonObject m_object;
    QString m_path;
    QString m_problem;
};

// Whether a text has the given form (the length is not checked).
bool hasForm(const QString &text, TextForm form);

} // namespace vl::base::json
