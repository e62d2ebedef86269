#pragma once

#include "banner_stack.h"
#include "realtime_hub.h"
#include "shell_contributions.h"

#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QTimeZone>

#include <memory>
#include <vector>

namespace vl::base {
class Clock;
} // namespace vl::base

namespace vl::core {
class HostBridge;
class LocalStore;
class NetworkInformation;
class OrganisationScope;
class QueryCache;
} // namespace vl::core

namespace vl::shell {

class Navigation;
class OrganisationShell;

// What the organisation shell gives the features' services of one mounted organisation: the
// organisation and the app's facilities, the shell's state they follow, and the places they
// contribute to. Made and owned by the shell; it lives exactly as long as the shell.
class ShellContext final : public QObject
{
    Q_OBJECT

public:
    // The organisation and the app's facilities.
    const std::shared_ptr<core::OrganisationScope> &scope() const;
    QString orgSlug() const;
    QString userId() const;
    base::Clock &clock() const;
    core::LocalStore &localStore() const;
    core::QueryCache &cache() const;
    // The host's window and notifications; null without them (tests of the rules).
    core::HostBridge *host() const;
    // What the computer tells about its network.
    core::NetworkInformation &network() const;
    // Listens to the organisation's realtime channel until the returned function is called. With
    // the channel switched off nothing is heard and the function does nothing.
    realtime::Unsubscribe subscribe(realtime::RealtimeListener listener) const;

    // The shell's state.
    Navigation &navigation() const;
    bool networkOnline() const;
    bool windowVisible() const;
    bool can(const QString &permission) const;
    // Where times are shown: the user's effective time zone, else the computer's.
    QTimeZone timeZone() const;
    // The records shell (the organisation has the records module) rather than the phone shell.
    bool crmShell() const;

    // Contributions. A banner belongs to the source that set it, which answers its buttons.
    void setBanner(BannerSource &owner, const Banner &banner);
    void clearBanner(const QString &id);
    void addBadgeSource(BadgeSource &source);
    void addMoreRowSource(MoreRowSource &source);
    // The app bar's chip; the last source set wins.
    void setStatusSource(StatusSource &source);
    // A short message at the bottom of the window.
    void toast(const QString &text);
    // Opens a page of the web console, by its route id, in the system browser. False when
    // nothing was opened.
    bool openConsole(const QString &routeId, const QList<QPair<QString, QString>> &query = {});
    // Badges, More rows or the status chip of a source changed: the shell reads them again.
    void contributionsChanged();

    // Another service of this organisation by its type; null when there is none.
    template<class T>
    T *service() const
    {
        for (OrganisationService *s : m_services) {
            if (T *hit = qobject_cast<T *>(s))
                return hit;
        }
        return nullptr;
    }

Q_SIGNALS:
    void networkOnlineChanged(bool online);
    void windowVisibleChanged(bool visible);
    // The layout, session context or app preferences changed what the shell knows.
    void factsChanged();

private:
    friend class OrganisationShell;
    explicit ShellContext(OrganisationShell &shell);

    OrganisationShell &m_shell;
    std::vector<OrganisationService *> m_services;
    std::vector<BadgeSource *> m_badges;
    std::vector<MoreRowSource *> m_moreRows;
    StatusSource *m_status = nullptr;
};

} // namespace vl::shell
