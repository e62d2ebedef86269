#include "tray.h"

namespace vl::host {

Tray::Tray(const QIcon &icon, QObject *parent)
    : QObject(parent)
{
    m_show = m_menu.addAction(QStringLiteral("Show Velmora"));
    m_show->setObjectName(QStringLiteral("show"));
    m_quit = m_menu.addAction(QStringLiteral("Quit"));
    m_quit->setObjectName(QStringLiteral("quit"));
    connect(m_show, &QAction::triggered, this, &Tray::reopenRequested);
    connect(m_quit, &QAction::triggered, this, &Tray::quitRequested);

    m_icon.setIcon(icon);
    m_icon.setToolTip(QString::fromLatin1(kDefaultTooltip));
    m_icon.setContextMenu(&m_menu);
    // Trigger is the left button's click, delivered on release; the menu stays on the right button.
    connect(&m_icon, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger)
            Q_EMIT reopenRequested();
    });
    m_icon.show();
}

} // namespace vl::host
