#pragma once

#include <QtCore/QObject>
#include <QtWidgets/QMenu>
#include <QtWidgets/QSystemTrayIcon>

namespace vl::host {

// The tray icon "main": "Show Velmora" and "Quit" on the right button; a left click reopens.
class Tray : public QObject
{
    Q_OBJECT

public:
    static constexpr auto kDefaultTooltip = "Velmora";

    explicit Tray(const QIcon &icon, QObject *parent = nullptr);

    QSystemTrayIcon &icon() { return m_icon; }
    QAction *showAction() const { return m_show; }
    QAction *quitAction() const { return m_quit; }

Q_SIGNALS:
    void reopenRequested();
    void quitRequested();

private:
    QMenu m_menu;
    QSystemTrayIcon m_icon;
    QAction *m_show = nullptr;
    QAction *m_quit = nullptr;
};

} // namespace vl::host
