// The keypad's suggestions: what a typed text asks, the request it becomes, how the service's
// contacts become rows, and which row is exactly the typed number. The number helpers they stand
// on are checked here too.
#include "dial_suggestions.h"

#include "phone_number.h"
#include "text_clean.h"

#include <QtCore/QJsonDocument>

#include <gtest/gtest.h>

using namespace vl::calling;
namespace phone = vl::base::phone;

namespace {

QJsonArray parse(const char *json)
{
    return QJsonDocument::fromJson(QByteArray(json)).array();
}

QStringList numbers(const QList<DialSuggestion> &rows)
{
    QStringList out;
    for (const DialSuggestion &r : rows)
        out << r.number;
    return out;
}

DialSuggestion row(const char *name, const char *number, const char *label = "Mobile")
{
    return {QString::fromUtf8(name), {}, QString::fromLatin1(number), QString::fromLatin1(label)};
}

} // namespace

TEST(PhoneNumbers, TypedE164AndTheLastTenDigits)
{
    const std::pair<const char *, const char *> cases[] = {
        {"5550102000", "+15550102000"},
        {"+1 (555) 010-2000", "+15550102000"},
        {"1-555-010-2000", "+15550102000"},
        {"15550102000", "+15550102000"},
        {"555.010.2000", "+15550102000"},
        {"+44 20 7946 0958", "+442079460958"},
        {"+1234567", ""},           // seven digits after "+"
        {"+12345678", "+12345678"}, // eight
        {"+1234567890123456", ""},  // sixteen
        {"25550102000", ""},        // eleven not starting with 1
        {"555010200", ""},          // nine
        {"555-0102 ext 12", ""},    // letters
        {"555#0102000", ""},        // a key that is not a digit
        {"1+5550102000", ""},       // "+" only in front
        {"٥٥٥٠١٠٢٠٠٠", ""},         // digits of another script are not dialable
        {"", ""},
    };
    for (const auto &[typed, e164] : cases)
        EXPECT_EQ(phone::typedE164(QString::fromUtf8(typed)).value_or(QString()), QString::fromLatin1(e164)) << typed;

    EXPECT_TRUE(phone::sameNumber(u"+1 (555) 010-2000", u"5550102000"));
    EXPECT_FALSE(phone::sameNumber(u"+15550102000", u"+15550102001"));
    EXPECT_FALSE(phone::sameNumber(u"", u""));
    EXPECT_EQ(phone::asciiDigits(u"+1 (555) ٣٣ 0"), "15550");
    EXPECT_EQ(vl::base::text::searchForm(QStringLiteral("José ÁLVAREZ-Núñez")), "jose alvarez-nunez");
}

TEST(DialSuggestions, WhatTheTypedTextAsks)
{
    using Kind = SuggestQuery::Kind;
    struct Case
    {
        const char *typed;
        Kind kind;
        const char *q;
    };
    const Case cases[] = {
        {"+1 (555) 010-2000", Kind::Number, "+1 (555) 010-2000"},
        {"55#", Kind::Number, "55#"},
        {"*72", Kind::Number, "*72"},
        {" 42 ", Kind::Number, "42"},
        {"5", Kind::None, ""},
        {"#", Kind::None, ""},
        {"*7", Kind::Text, "*7"}, // one digit: not a number
        {"Jo", Kind::Text, "jo"},
        {"JOSÉ", Kind::Text, "jose"},
        {"555 ext", Kind::Text, "555 ext"},
        {"", Kind::None, ""},
    };
    for (const Case &c : cases) {
        const SuggestQuery q = classifySuggestQuery(QString::fromUtf8(c.typed));
        EXPECT_EQ(q.kind, c.kind) << c.typed;
        EXPECT_EQ(q.q, QString::fromUtf8(c.q)) << c.typed;
    }
    EXPECT_EQ(classifySuggestQuery(QStringLiteral("+1 (555) 010-2000")).digits, "15550102000");
}

TEST(DialSuggestions, TheRequestKeepsPlusAndPoundAndBoundsTheLimit)
{
    const SuggestQuery number = classifySuggestQuery(QStringLiteral("+1 555#"));
    EXPECT_EQ(suggestPath(number, 6), "/contacts/suggest?q=%2B1%20555%23&limit=8");
    EXPECT_EQ(suggestPath(number, 12), "/contacts/suggest?q=%2B1%20555%23&limit=12");
    EXPECT_EQ(suggestPath(number, 50), "/contacts/suggest?q=%2B1%20555%23&limit=20");
    EXPECT_EQ(suggestPath(classifySuggestQuery(QStringLiteral("Ana & Co")), 6),
              "/contacts/suggest?q=ana%20%26%20co&limit=8");
}

TEST(DialSuggestions, ContactsBecomeRowsWithTheMatchedNumberFirst)
{
    const QJsonArray answer = parse(R"([
        {"displayName": "Priya Raghunathan", "companyName": "Lakeside",
         "numbers": [{"label": "work", "e164": "+13125550188"}, {"label": "mobile", "e164": "+13125550189"},
                     {"label": "home", "e164": "+13125550190"}]},
        {"displayName": "", "numbers": [{"e164": "+15550000001"}]},
        {"displayName": "No Number", "numbers": [{"label": "work", "e164": "n/a"}, {"label": "work"}]},
        {"displayName": "Odd\u202eName", "numbers": "not a list"},
        "not a contact",
        {"displayName": 42}
    ])");
    // Matched on its home number: that first, then all the others in their order.
    const auto matched = contactSuggestions(answer, classifySuggestQuery(QStringLiteral("0190")));
    EXPECT_EQ(numbers(matched), (QStringList{"+13125550190", "+13125550188", "+13125550189"}));
    EXPECT_EQ(matched.first().label, "Home");
    EXPECT_EQ(matched.first().company, "Lakeside");
    // Found by name: the first two numbers only.
    const auto byName = contactSuggestions(answer, classifySuggestQuery(QStringLiteral("priya")));
    EXPECT_EQ(numbers(byName), (QStringList{"+13125550188", "+13125550189"}));
    // Without a name or a number with digits nothing is shown, and nothing else broke.
    EXPECT_EQ(matched.size(), 3);
}

TEST(DialSuggestions, MergedWithoutRepeatsAndTheExactOne)
{
    const QList<DialSuggestion> contacts{row("Maya Okafor", "+15550102000"), row("Maya Okafor", "+17275550118", "Work"),
                                         row("Mark O'Brien", "+12065550199")};
    // The same person reached through another list, by the last ten digits.
    const QList<DialSuggestion> others{row("Maya (this computer)", "5550102000"), row("Cher", "+16045550111")};
    const auto merged = mergeSuggestions({contacts, others}, 6);
    EXPECT_EQ(numbers(merged), (QStringList{"+15550102000", "+17275550118", "+12065550199", "+16045550111"}));
    EXPECT_EQ(mergeSuggestions({contacts, others}, 2).size(), 2);

    const auto shown = keypadSuggestions(merged, QStringLiteral("+1 (555) 010-2000"));
    EXPECT_EQ(shown.exact, "Maya Okafor · Mobile");
    EXPECT_EQ(shown.exactIndex, 0);
    EXPECT_EQ(shown.others, (QList<int>{1, 2, 3}));
    // A part of a number is nobody exactly.
    const auto partial = keypadSuggestions(merged, QStringLiteral("555010"));
    EXPECT_TRUE(partial.exact.isEmpty());
    EXPECT_EQ(partial.others, (QList<int>{0, 1, 2, 3}));
    // At most four besides the exact one.
    QList<DialSuggestion> many;
    for (const char *n : {"+12065550101", "+12065550102", "+12065550103", "+12065550104", "+12065550105"})
        many << row("Someone", n);
    EXPECT_EQ(keypadSuggestions(many, QStringLiteral("206")).others.size(), 4);
}
