#include "notification_text.h"

#include <gtest/gtest.h>

using vl::host::NotificationText;

TEST(NotificationText, NetworkTextIsShownAsTextOnOneLineAndCut)
{
    const QString longName = QString(10 * 1024, QLatin1Char('A'));
    struct Case
    {
        const char *name;
        QString title;
        QString body;
        bool markup;
        QString wantTitle;
        QString wantBody;
    };
    const Case cases[] = {
        {"plain", "Incoming call", "Ada Lovelace", true, "Incoming call", "Ada Lovelace"},
        {"markup escaped where it is read", "Incoming call", "<b>Bob</b> & <a href=\"x\">co</a>", true, "Incoming call",
         "&lt;b&gt;Bob&lt;/b&gt; &amp; &lt;a href=\"x\"&gt;co&lt;/a&gt;"},
        {"markup left alone where it is not", "Incoming call", "<b>Bob</b> & co", false, "Incoming call",
         "<b>Bob</b> & co"},
        {"the summary is never escaped", "<i>Missed</i> call", "x", true, "<i>Missed</i> call", "x"},
        {"line breaks part words", "Missed\r\ncall", "Ada\nLovelace\tLtd", false, "Missed call", "Ada Lovelace Ltd"},
        {"controls and direction overrides go", QString::fromUtf8("Call\x07 from"),
         QString::fromUtf8("\u202Eevil\u202C name\x1b[31m"), false, "Call from", "evil name[31m"},
        {"half characters go", QStringLiteral("A") + QChar(0xD800) + QStringLiteral("B"),
         QChar(0xDC00) + QStringLiteral("x"), false, "AB", "x"},
        {"a 10 KB name is cut", longName, longName, true,
         longName.left(NotificationText::kMaxTitle - 1) + QChar(0x2026),
         longName.left(NotificationText::kMaxBody - 1) + QChar(0x2026)},
        {"cut before escaping, so no entity is halved", "t", QString(400, QLatin1Char('&')), true, "t",
         QString(NotificationText::kMaxBody - 1, QLatin1Char('&')).replace(QLatin1String("&"), QLatin1String("&amp;"))
             + QChar(0x2026)},
    };
    for (const Case &c : cases) {
        const NotificationText text = NotificationText::make(c.title, c.body, c.markup);
        EXPECT_EQ(text.title, c.wantTitle) << c.name;
        EXPECT_EQ(text.body, c.wantBody) << c.name;
    }
    // A character outside the basic plane is never cut in half.
    const QString cut = NotificationText::make(QString(NotificationText::kMaxTitle - 2, QLatin1Char('x'))
                                                   + QString::fromUtf8("\U0001F600\U0001F600"),
                                               {}, false)
                            .title;
    EXPECT_FALSE(cut.at(cut.size() - 2).isHighSurrogate()) << cut.toStdString();
}
