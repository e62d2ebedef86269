#include "text_clean.h"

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

} // namespace vl::base::text
