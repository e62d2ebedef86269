/*
 * Builds dial suggestions from the typed keypad text. classifySuggestQuery decides whether the
 * text is a number or a name, suggestPath builds the contacts request, and contactSuggestions
 * turns the answer into one row per contact number. mergeSuggestions joins several such lists
 * without repeated numbers, and keypadSuggestions picks the row that exactly matches the typed
 * number and up to four others.
 */
#include "dial_suggestions.h"

#include "phone_number.h"
#include "text_clean.h"

#include <QtCore/QJsonObject>
#include <QtCore/QUrl>

#include <algorithm>

namespace vl::calling {

namespace {

QString capitalised(QString label)
{
    // The label is flattened to one line before its first character is upper-cased.
    label = base::text::plainLine(std::move(label));
    if (!label.isEmpty())
        label[0] = label.at(0).toUpper();
    return label;
}

struct ContactNumber
{
    QString number;
    QString label;
};

} // namespace

// A number query keeps the trimmed text as q, plus its ASCII digits for matching. A text query
// needs at least two characters after trimming and uses the search form as q. Anything shorter
// stays default-constructed, with an empty q.
SuggestQuery classifySuggestQuery(const QString &typed)
{
    const QString trimmed = typed.trimmed();
    SuggestQuery query;
    if (base::phone::isNumberQuery(trimmed)) {
        query.kind = SuggestQuery::Kind::Number;
        query.digits = base::phone::asciiDigits(trimmed);
        query.q = trimmed;
    } else if (trimmed.size() >= 2) {
        query.kind = SuggestQuery::Kind::Text;
        query.text = base::text::searchForm(trimmed);
        query.q = query.text;
    }
    return query;
}

QString suggestPath(const SuggestQuery &query, int wanted)
{
    // At least 8 and at most 20 rows are requested; for example, 3 gives 8 and 50 gives 20.
    const int limit = std::clamp(std::max(wanted, 8), 1, 20);
    // One arg() for both: the encoded query holds "%2…" that a second arg() would replace.
    return QStringLiteral("/contacts/suggest?q=%1&limit=%2")
        .arg(QString::fromLatin1(QUrl::toPercentEncoding(query.q)), QString::number(limit));
}

// Contacts without a name and numbers without digits are skipped. On a number query the first
// number containing the typed digits, or equal to them, moves to the front and every number is
// kept; otherwise only the first two are kept. Example: a contact with three numbers gives two
// rows for a name query, or three rows with the third first when a number query matches the third.
QList<DialSuggestion> contactSuggestions(const QJsonArray &suggestions, const SuggestQuery &query)
{
    QList<DialSuggestion> out;
    for (const QJsonValue &entry : suggestions) {
        const QJsonObject contact = entry.toObject();
        const QString name = base::text::plainLine(contact.value(QLatin1String("displayName")).toString());
        if (name.isEmpty())
            continue;
        const QString company = base::text::plainLine(contact.value(QLatin1String("companyName")).toString());
        QList<ContactNumber> numbers;
        for (const QJsonValue &n : contact.value(QLatin1String("numbers")).toArray()) {
            const QString number = base::text::plainLine(n.toObject().value(QLatin1String("e164")).toString());
            if (base::phone::asciiDigits(number).isEmpty())
                continue;
            numbers.append({number, capitalised(n.toObject().value(QLatin1String("label")).toString())});
        }
        qsizetype matched = -1;
        if (query.kind == SuggestQuery::Kind::Number) {
            const auto hit = std::find_if(numbers.cbegin(), numbers.cend(), [&](const ContactNumber &n) {
                return base::phone::asciiDigits(n.number).contains(query.digits)
                    || base::phone::sameNumber(n.number, query.digits);
            });
            if (hit != numbers.cend())
                matched = hit - numbers.cbegin();
        }
        if (matched >= 0)
            numbers.move(matched, 0);
        else if (numbers.size() > 2)
            numbers.resize(2);
        for (const ContactNumber &n : numbers)
            out.append({name, company, n.number, n.label});
    }
    return out;
}

// Earlier lists win: a later row whose number equals one already kept is dropped, and merging
// stops once limit rows are kept, so a limit of 0 or less returns an empty list.
QList<DialSuggestion> mergeSuggestions(const QList<QList<DialSuggestion>> &lists, int limit)
{
    QList<DialSuggestion> merged;
    for (const QList<DialSuggestion> &list : lists) {
        for (const DialSuggestion &s : list) {
            if (merged.size() >= limit)
                return merged;
            const bool repeat = std::any_of(merged.cbegin(), merged.cend(), [&](const DialSuggestion &kept) {
                return base::phone::sameNumber(kept.number, s.number);
            });
            if (!repeat)
                merged.append(s);
        }
    }
    return merged;
}

bool matchesTyped(const DialSuggestion &suggestion, const QString &typed)
{
    // Typed text that does not read as an E.164 number never matches.
    const auto typedNumber = base::phone::typedE164(typed);
    return typedNumber && base::phone::typedE164(suggestion.number) == typedNumber;
}

// Indices refer to rows in merged. Only the first exact match becomes the exact row; any later
// exact match counts as an ordinary row, and ordinary rows stop at four.
KeypadSuggestions keypadSuggestions(const QList<DialSuggestion> &merged, const QString &typed)
{
    KeypadSuggestions shown;
    for (int i = 0; i < merged.size(); ++i) {
        if (shown.exactIndex < 0 && matchesTyped(merged.at(i), typed)) {
            const DialSuggestion &s = merged.at(i);
            shown.exactIndex = i;
            shown.exact = s.label.isEmpty() ? s.name : s.name + QStringLiteral(" · ") + s.label;
        } else if (shown.others.size() < 4) {
            shown.others.append(i);
        }
    }
    return shown;
}

} // namespace vl::calling
