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

QString searchForm(const QString &text)
{
    QString folded = text.normalized(QString::NormalizationForm_D);
    folded.removeIf([](QChar c) { return c.category() == QChar::Mark_NonSpacing; });
    return folded.toLower();
}

} // namespace vl::base::text
