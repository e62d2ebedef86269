#include "toast_model.h"

#include "text_clean.h"

namespace vl::shell {

ToastModel::ToastModel(base::Clock &clock, QObject *parent)
    : QObject(parent)
    , m_clock(clock)
{
}

void ToastModel::show(const QString &message, const QString &actionLabel, std::function<void()> action)
{
    const QString text = base::text::plainLine(message);
    if (text.isEmpty())
        return;
    m_clock.cancel(m_timer);
    // The current toast goes first, so that the new one appears afresh: assistive technology
    // announces an alert when it shows, and would stay silent on a mere change of text.
    if (!m_message.isEmpty()) {
        m_message.clear();
        Q_EMIT changed();
    }
    m_message = text;
    m_actionLabel = base::text::plainLine(actionLabel);
    m_action = m_actionLabel.isEmpty() ? nullptr : std::move(action);
    const quint64 serial = ++m_serial;
    m_timer = m_clock.after(m_action ? kWithActionMs : kPlainMs, this, [this, serial] {
        if (serial == m_serial)
            dismiss();
    });
    Q_EMIT changed();
}

void ToastModel::runAction()
{
    std::function<void()> action = std::exchange(m_action, nullptr);
    dismiss();
    if (action)
        action();
}

void ToastModel::dismiss()
{
    if (m_message.isEmpty())
        return;
    m_clock.cancel(m_timer);
    m_timer = 0;
    m_message.clear();
    m_actionLabel.clear();
    m_action = nullptr;
    Q_EMIT changed();
}

} // namespace vl::shell
