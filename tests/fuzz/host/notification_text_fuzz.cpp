// Any caller name or message a notification could carry: what the notice shows stays on one line,
// within its length, whole characters, and (where markup is read) free of markup.
#include "notification_text.h"

#include <cstdint>
#include <cstdlib>

using vl::host::NotificationText;

namespace {
void check(bool ok)
{
    if (!ok)
        std::abort();
}

void checkShown(const QString &text, qsizetype max, bool markup)
{
    // Escaping may lengthen the text: five characters at most for each one.
    check(text.size() <= (markup ? max * 5 : max));
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        check(c.category() != QChar::Other_Control && c.category() != QChar::Other_Format);
        if (c.isHighSurrogate())
            check(i + 1 < text.size() && text.at(i + 1).isLowSurrogate());
        if (markup)
            check(c != u'<' && c != u'>');
    }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString input = QString::fromUtf8(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    // Split anywhere, even inside a character: the builder must cope with half a one.
    const qsizetype half = input.size() / 2;
    for (const bool markup : {false, true}) {
        const NotificationText text = NotificationText::make(input.left(half), input.mid(half), markup);
        checkShown(text.title, NotificationText::kMaxTitle, false);
        checkShown(text.body, NotificationText::kMaxBody, markup);
    }
    return 0;
}
