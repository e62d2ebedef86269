#pragma once

#include <QtCore/QJsonArray>
#include <QtCore/QList>
#include <QtCore/QString>

namespace vl::calling {

// What the keypad's typed text asks of the suggestions: a number (at least two digits and only
// what a number is written with) by its digits, a name (two characters or more) in search form,
// or nothing.
struct SuggestQuery
{
    enum class Kind { None, Number, Text };
    Kind kind = Kind::None;
    QString digits; // Number: the ASCII digits
    QString text;   // Text: lower case, accents removed
    // What the service is asked with: a number as typed (its "+", "*" and "#" kept), a name in
    // search form.
    QString q;

    bool operator==(const SuggestQuery &) const = default;
};
SuggestQuery classifySuggestQuery(const QString &typed);

// The request for a query that asks something: "/contacts/suggest?q=…&limit=…", the query
// percent-encoded (so "+" and "#" arrive as typed), the limit the wanted count but at least 8,
// within 1 to 20.
QString suggestPath(const SuggestQuery &query, int wanted);

struct DialSuggestion
{
    QString name;
    QString company;
    QString number; // E.164 (or as the service gave it)
    QString label;  // "Mobile", "Work": the first letter in capitals

    bool operator==(const DialSuggestion &) const = default;
};

// The service's contact suggestions as dialable rows, in its order: a contact matched on a
// number gives that number first and then its other numbers; any other its first two numbers.
// Entries without a usable name or number are skipped one by one; nothing else is trusted.
QList<DialSuggestion> contactSuggestions(const QJsonArray &suggestions, const SuggestQuery &query);

// The lists in order of preference (contacts, then the team, then this computer's contacts) as
// one, without repeats (numbers are the same by their last ten digits), at most limit long.
QList<DialSuggestion> mergeSuggestions(const QList<QList<DialSuggestion>> &lists, int limit);

// Whether a suggestion is the number typed: both read as the same E.164.
bool matchesTyped(const DialSuggestion &suggestion, const QString &typed);

// What the keypad shows under the number: the suggestion that is exactly the typed number as
// "{name} · {label}", and up to four others.
struct KeypadSuggestions
{
    QString exact;
    int exactIndex = -1; // in the merged list
    QList<int> others;   // indexes in the merged list
};
KeypadSuggestions keypadSuggestions(const QList<DialSuggestion> &merged, const QString &typed);

} // namespace vl::calling
