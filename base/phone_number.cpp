/*
 * Normalises typed phone numbers using only ASCII digits, with no state kept. asciiDigits()
 * underlies the rest: lastTenDigits() and sameNumber() compare by its output. typedE164() and
 * displayForm() first check that the text holds only digits and their own set of separators, then
 * choose a form by the digit count.
 */
#include "phone_number.h"

namespace vl::base::phone {

namespace {

bool isAsciiDigit(QChar c)
{
    return c >= u'0' && c <= u'9';
}

} // namespace

QString asciiDigits(QStringView text)
{
    QString digits;
    digits.reserve(text.size());
    for (const QChar c : text) {
        if (isAsciiDigit(c))
            digits.append(c);
    }
    return digits;
}

QString lastTenDigits(QStringView text)
{
    const QString digits = asciiDigits(text);
    // "+1 (555) 010-2000" gives the digits "15550102000", then "5550102000".
    return digits.size() > 10 ? digits.right(10) : digits;
}

bool sameNumber(QStringView a, QStringView b)
{
    const QString tail = lastTenDigits(a);
    // An empty tail is refused, so two texts without digits never match.
    return !tail.isEmpty() && tail == lastTenDigits(b);
}

bool isNumberQuery(QStringView text)
{
    static const QString kMarks = QStringLiteral(" +()-.*#");
    int digits = 0;
    for (const QChar c : text) {
        if (isAsciiDigit(c))
            ++digits;
        else if (!kMarks.contains(c))
            return false;
    }
    // "5" is refused and "(55" is accepted.
    return digits >= 2;
}

std::optional<QString> typedE164(QStringView text)
{
    const QStringView trimmed = text.trimmed();
    for (const QChar c : trimmed) {
        // Unlike isNumberQuery, "*" and "#" are refused here.
        if (!isAsciiDigit(c) && c != u'+' && c != u' ' && c != u'(' && c != u')' && c != u'-' && c != u'.')
            return std::nullopt;
    }
    // A "+" counts only in front.
    if (trimmed.lastIndexOf(u'+') > 0)
        return std::nullopt;
    const QString digits = asciiDigits(trimmed);
    if (trimmed.startsWith(u'+')) {
        // "+1 555 010 2000" has 11 digits and gives "+15550102000".
        if (digits.size() >= 8 && digits.size() <= 15)
            return QLatin1Char('+') + digits;
        return std::nullopt;
    }
    // "555 010 2000" gives "+15550102000".
    if (digits.size() == 10)
        return QStringLiteral("+1") + digits;
    if (digits.size() == 11 && digits.startsWith(u'1'))
        return QLatin1Char('+') + digits;
    return std::nullopt;
}

QString displayForm(QStringView text)
{
    const QStringView t = text.trimmed();
    static const QString kMarks = QStringLiteral(" ()-.");
    for (qsizetype i = 0; i < t.size(); ++i) {
        const QChar c = t.at(i);
        // A "+" is accepted only at index 0; any other character leaves the text as given.
        if (!(isAsciiDigit(c) || kMarks.contains(c) || (c == u'+' && i == 0)))
            return t.toString();
    }
    QString digits = asciiDigits(t);
    const bool plus = t.startsWith(u'+');
    // Eleven digits starting with 1 lose the 1 with or without a "+": "+1 555 010 2000" gives
    // "(555) 010-2000". Ten digits with a "+" are shown as given.
    if (digits.size() == 11 && digits.startsWith(u'1'))
        digits = digits.mid(1);
    else if (digits.size() == 7 && !plus)
        return digits.left(3) + u'-' + digits.mid(3);
    else if (digits.size() != 10 || plus)
        return t.toString();
    return u'(' + digits.left(3) + QStringLiteral(") ") + digits.mid(3, 3) + u'-' + digits.mid(6);
}

} // namespace vl::base::phone
