/*
 * Gives features one organisation's facilities by forwarding to the OrganisationShell that owns
 * it, reading the shell's dependencies and helpers directly. Registered badge, More-row and status
 * sources are kept as plain pointers, and each registration asks the shell to read contributions
 * again.
 */
#include "shell_context.h"

#include "organisation_shell.h"

#include "network_information.h"
#include "organisation_scope.h"

namespace vl::shell {

// The shell is the QObject parent, so Qt deletes the context with the shell and the reference to
// it never outlives it.
ShellContext::ShellContext(OrganisationShell &shell)
    : QObject(&shell)
    , m_shell(shell)
{
}

const std::shared_ptr<core::OrganisationScope> &ShellContext::scope() const
{
    return m_shell.m_deps.scope;
}

QString ShellContext::orgSlug() const
{
    return m_shell.orgSlug();
}

QString ShellContext::userId() const
{
    return m_shell.m_deps.userId;
}

base::Clock &ShellContext::clock() const
{
    return m_shell.m_deps.clock;
}

core::LocalStore &ShellContext::localStore() const
{
    return m_shell.m_deps.localStore;
}

core::QueryCache &ShellContext::cache() const
{
    return m_shell.m_deps.cache;
}

core::HostBridge *ShellContext::host() const
{
    return m_shell.m_deps.host;
}

core::NetworkInformation &ShellContext::network() const
{
    return *m_shell.m_network;
}

realtime::Unsubscribe ShellContext::subscribe(realtime::RealtimeListener listener) const
{
    // Without a hub the listener is dropped and a no-op is returned, so callers can always call
    // the result.
    if (!m_shell.m_hub)
        return [] {};
    return m_shell.m_hub->subscribe(std::move(listener));
}

Navigation &ShellContext::navigation() const
{
    return *m_shell.navigation();
}

bool ShellContext::networkOnline() const
{
    return m_shell.networkOnline();
}

bool ShellContext::windowVisible() const
{
    return m_shell.windowVisible();
}

bool ShellContext::can(const QString &permission) const
{
    return m_shell.can(permission);
}

QTimeZone ShellContext::timeZone() const
{
    return m_shell.timeZone();
}

bool ShellContext::crmShell() const
{
    return m_shell.crmShell();
}

void ShellContext::setBanner(BannerSource &owner, const Banner &banner)
{
    m_shell.banners()->set(banner, &owner);
}

void ShellContext::clearBanner(const QString &id)
{
    m_shell.banners()->clear(id);
}

void ShellContext::addBadgeSource(BadgeSource &source)
{
    // Sources are not owned and duplicates are not checked; a second add stores the pointer again.
    m_badges.push_back(&source);
    contributionsChanged();
}

void ShellContext::addMoreRowSource(MoreRowSource &source)
{
    m_moreRows.push_back(&source);
    contributionsChanged();
}

void ShellContext::setStatusSource(StatusSource &source)
{
    // Replaces any previous source; only one pointer is kept.
    m_status = &source;
    contributionsChanged();
}

void ShellContext::toast(const QString &text)
{
    m_shell.toast(text);
}

bool ShellContext::openConsole(const QString &routeId, const QList<QPair<QString, QString>> &query)
{
    ConsoleQuery entries;
    // The pairs are copied in order into the console's query type.
    for (const auto &[name, value] : query)
        entries.append({name, value});
    return m_shell.consoleLinks()->open(routeId, {}, entries);
}

void ShellContext::contributionsChanged()
{
    m_shell.contributionsChanged();
}

} // namespace vl::shell
