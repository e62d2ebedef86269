/*
 * Cleans network text for display, logs and search. plainLine() builds on withoutControls().
 * forLog() escapes control characters where withoutControls() drops them, and its byte overload
 * decodes only a bounded prefix before calling the string overload.
 */
#include "text_clean.h"

#include <algorithm>

namespace vl::base::text {

QString withoutControls(QString text)
{
    text.removeIf([](QChar c) { return c.category() == QChar::Other_Control || c.category() == QChar::Other_Format; });
    return text;
}

QString plainLine(QString text)
{
    return withoutControls(std::move(text)).trimmed();
}

QString forLog(const QString &text, qsizetype maxLength)
{
    QString out;
    // The cut is counted in UTF-16 code units.
    const qsizetype shown = std::min(text.size(), maxLength);
    out.reserve(shown + 8);
    for (qsizetype i = 0; i < shown; ++i) {
        const QChar c = text.at(i);
        if (c == u'\n')
            out += QStringLiteral("\\n");
        else if (c == u'\r')
            out += QStringLiteral("\\r");
        else if (c == u'\t')
            out += QStringLiteral("\\t");
        else if (c.category() == QChar::Other_Control || c.category() == QChar::Other_Format)
            out += QStringLiteral("\\u{%1}").arg(c.unicode(), 0, 16);
        else
            out += c;
    }
    if (text.size() > maxLength)
        out += u'…';
    return out;
}

QString forLog(const QByteArray &bytes, qsizetype maxLength)
{
    // Decode no more than could be shown: a large body is never copied whole.
    const QString shown = forLog(QString::fromUtf8(bytes.left(maxLength * 4)), maxLength);
    // Adds the ellipsis when bytes were cut off but the decoded prefix was short enough not to get
    // one already.
    return bytes.size() > maxLength * 4 && !shown.endsWith(u'…') ? shown + u'…' : shown;
}

QString searchForm(const QString &text)
{
    // Decomposition splits "é" into "e" and a combining accent, which the next line removes.
    QString folded = text.normalized(QString::NormalizationForm_D);
    folded.removeIf([](QChar c) { return c.category() == QChar::Mark_NonSpacing; });
    return folded.toLower();
}

} // namespace vl::base::text
