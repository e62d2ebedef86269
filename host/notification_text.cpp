#include "notification_text.h"

#include "text_clean.h"

namespace vl::host {

namespace {

QString oneLine(QString text, qsizetype max)
{
    // Line breaks and tabs part words; everything else of the kind goes, and so does half a
    // character (a JSON "\ud800" escape gives one).
    QString whole;
    whole.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            whole += c;
            whole += text.at(++i);
        } else if (c.isSurrogate()) {
            continue;
        } else {
            whole += (c == u'\n' || c == u'\r' || c == u'\t') ? QChar(u' ') : c;
        }
    }
    text = std::move(whole);
    text = base::text::plainLine(std::move(text)).simplified();
    if (text.size() > max) {
        qsizetype cut = max - 1;
        if (text.at(cut - 1).isHighSurrogate())
            --cut; // never half a character
        text = text.left(cut) + QChar(0x2026);
    }
    return text;
}

QString escaped(const QString &text)
{
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        if (c == u'&')
            out += QLatin1String("&amp;");
        else if (c == u'<')
            out += QLatin1String("&lt;");
        else if (c == u'>')
            out += QLatin1String("&gt;");
        else
            out += c;
    }
    return out;
}

} // namespace

NotificationText NotificationText::make(const QString &title, const QString &body, bool markup)
{
    NotificationText text{oneLine(title, kMaxTitle), oneLine(body, kMaxBody)};
    // The summary is plain text to every service; the body is markup where the service says so.
    if (markup)
        text.body = escaped(text.body);
    return text;
}

} // namespace vl::host
