/*
 * Turns a tel: link's text into a dialable number in a fixed order of steps. Decoding comes before
 * the parameter cut and separator removal, so encoded semicolons and separators are treated like
 * plain ones.
 */
#include "tel_link.h"

#include <QtCore/QUrl>

namespace vl::calling {

namespace {

// The characters a written phone number uses for readability; none of them is dialled.
bool isVisualSeparator(QChar c)
{
    return c.isSpace() || c == QLatin1Char('(') || c == QLatin1Char(')') || c == QLatin1Char('-')
        || c == QLatin1Char('.');
}

bool isAsciiDigit(QChar c)
{
    return c.unicode() >= '0' && c.unicode() <= '9';
}

} // namespace

TelLinkNumber parseTelLink(const QString &payload)
{
    QString text = payload.trimmed();
    if (text.startsWith(QLatin1String("tel:"), Qt::CaseInsensitive))
        text = text.mid(4);
    text = QUrl::fromPercentEncoding(text.toUtf8());
    text = text.section(QLatin1Char(';'), 0, 0);
    text.removeIf(isVisualSeparator);
    if (text.isEmpty())
        return {};
    const qsizetype first = text.startsWith(QLatin1Char('+')) ? 1 : 0;
    // A lone "+" is rejected, because the size must exceed the offset of the first digit.
    bool valid = text.size() > first;
    for (qsizetype i = first; valid && i < text.size(); ++i)
        valid = isAsciiDigit(text.at(i));
    if (!valid)
        return {{}, QStringLiteral("Invalid SIP URI: ") + text};
    return {text, {}};
}

} // namespace vl::calling
