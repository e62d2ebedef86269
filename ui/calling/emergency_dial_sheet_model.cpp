#include "emergency_dial_sheet_model.h"

#include <optional>

namespace vl::calling {

QString EmergencyDialSheetModel::title() const
{
    return QStringLiteral("Call %1?").arg(m_number);
}

QString EmergencyDialSheetModel::body() const
{
    return QStringLiteral("A link asked to call %1, an emergency number.").arg(m_number);
}

void EmergencyDialSheetModel::request(const QString &number)
{
    // A question still open stays on screen with the new number: the sheet never closes in
    // between, so its closing cannot be taken for an answer to the new one.
    const std::optional<QString> replaced = m_open ? std::optional<QString>(m_number) : std::nullopt;
    m_number = number;
    m_open = true;
    Q_EMIT changed();
    if (replaced)
        Q_EMIT answered(*replaced, false);
}

void EmergencyDialSheetModel::answer(bool confirmed)
{
    if (!m_open)
        return;
    m_open = false;
    const QString number = m_number;
    Q_EMIT changed();
    Q_EMIT answered(number, confirmed);
}

} // namespace vl::calling
