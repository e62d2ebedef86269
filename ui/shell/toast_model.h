#pragma once

#include "clock.h"

#include <QtCore/QObject>
#include <QtCore/QString>
#include <QtQml/qqmlregistration.h>

#include <functional>

namespace vl::shell {

// The window's one toast: a short message, perhaps with an action, above the tab bar. A new toast
// replaces the current one at once. It goes after 4.5 s (8 s with an action), when its action is
// pressed, or when the next one comes; a timer removes only the toast it was started for, so a
// newer toast keeps its full time.
class ToastModel final : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Owned by the organisation shell")
    Q_PROPERTY(bool shown READ shown NOTIFY changed)
    Q_PROPERTY(QString message READ message NOTIFY changed)
    Q_PROPERTY(QString actionLabel READ actionLabel NOTIFY changed)

public:
    static constexpr qint64 kPlainMs = 4500;
    static constexpr qint64 kWithActionMs = 8000;

    explicit ToastModel(base::Clock &clock, QObject *parent = nullptr);

    // action: runs when its button is pressed (with actionLabel on the button); none for a plain
    // toast.
    void show(const QString &message, const QString &actionLabel = {}, std::function<void()> action = {});

    bool shown() const { return !m_message.isEmpty(); }
    QString message() const { return m_message; }
    QString actionLabel() const { return m_action ? m_actionLabel : QString(); }

public Q_SLOTS:
    // The action's button: runs the action and takes the toast away.
    void runAction();

Q_SIGNALS:
    void changed();

private:
    void dismiss();

    base::Clock &m_clock;
    QString m_message;
    QString m_actionLabel;
    std::function<void()> m_action;
    quint64 m_serial = 0;
    base::Clock::TimerId m_timer = 0;
};

} // namespace vl::shell
