#pragma once

#include <QtCore/QHash>
#include <QtCore/QString>
#include <QtCore/QUrl>

namespace vl::shell {

// Which QML component shows a route or a tab root. Screen modules register theirs at start-up; a
// route id with a screen but nothing registered yet shows "Not available yet", a tab root without
// one shows its label and "This tab is coming in the next update."
//
// Tab root keys: "today", "inbox" (the records inbox), "phone-inbox", "phone", "keypad",
// "recents", "contacts" (people and team), "phone-contacts", "work", "more".
class ScreenRegistry
{
public:
    static ScreenRegistry &instance();

    void registerScreen(const QString &routeId, const QUrl &component) { m_screens.insert(routeId, component); }
    void registerRoot(const QString &rootKey, const QUrl &component) { m_roots.insert(rootKey, component); }
    QUrl screen(const QString &routeId) const { return m_screens.value(routeId); }
    QUrl root(const QString &rootKey) const { return m_roots.value(rootKey); }

private:
    ScreenRegistry();
    QHash<QString, QUrl> m_screens;
    QHash<QString, QUrl> m_roots;
};

} // namespace vl::shell
