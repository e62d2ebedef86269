#include "tel_link.h"

#include "call_lines.h"

#include <QtCore/QUrl>

namespace vl::calling {

TelLinkNumber parseTelLink(const QString &payload)
{
    QString text = payload.trimmed();
    if (text.startsWith(QLatin1String("tel:"), Qt::CaseInsensitive))
        text = text.mid(4);
    text = QUrl::fromPercentEncoding(text.toUtf8());
    text = text.section(QLatin1Char(';'), 0, 0);
    const QString number = stripDialText(text);
    for (const QChar c : number)
        if (!((c.isDigit() && c.unicode() < 128) || c == QLatin1Char('+') || c == QLatin1Char('*') || c == QLatin1Char('#')
              || c == QLatin1Char('.')))
            return {{}, QStringLiteral("Invalid SIP URI: ") + number};
    return {number, {}};
}

} // namespace vl::calling
