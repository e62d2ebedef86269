/*
 * Keeps one OrganisationShell for the selected organisation step and builds it from the
 * Bootstrap's services. Setting a step, or that step's organisationChanged signal, tears the old
 * shell down and builds a new one. Network reachability changes are forwarded to whichever shell
 * exists.
 */
#include "shell_host.h"

#include "bootstrap.h"
#include "host_bridge.h"
#include "http_client.h"
#include "organisation_step_model.h"
#include "platform_services.h"
#include "two_step_service.h"

#include <QtNetwork/QNetworkInformation>

namespace vl::live {

ShellHost::ShellHost(QObject *parent)
    : QObject(parent)
{
    // The reachability hookup is made only when a backend loads, and otherwise the shell gets no
    // online updates.
    if (QNetworkInformation::loadDefaultBackend() && QNetworkInformation::instance()) {
        connect(QNetworkInformation::instance(), &QNetworkInformation::reachabilityChanged, this,
                [this](QNetworkInformation::Reachability reachability) {
                    // m_shell is null before the first build and when rebuild bails out, so the
                    // update is dropped then.
                    if (m_shell)
                        m_shell->setNetworkOnline(reachability != QNetworkInformation::Reachability::Disconnected);
                });
    }
}

ShellHost::~ShellHost() = default;

void ShellHost::setStep(core::OrganisationStepModel *step)
{
    if (step == m_step)
        return;
    // The old step's connection is cut so that its organisation changes no longer rebuild this
    // host.
    if (m_stepConnection)
        disconnect(m_stepConnection);
    m_step = step;
    if (m_step)
        m_stepConnection = connect(m_step, &core::OrganisationStepModel::organisationChanged, this, &ShellHost::rebuild);
    Q_EMIT stepChanged();
    // Rebuilding with a null step still destroys the current shell.
    rebuild();
}

void ShellHost::setStartQuery(const QString &query)
{
    // Changing the start query does not rebuild; the new query only reaches a shell built later.
    if (query == m_startQuery)
        return;
    m_startQuery = query;
    Q_EMIT stepChanged();
}

void ShellHost::rebuild()
{
    // Views let go of the old shell first. It goes at once, not later: its realtime channel and
    // requests use the organisation's clients, which must not outlive the page's services.
    if (std::unique_ptr<OrganisationShell> old = std::move(m_shell)) {
        Q_EMIT shellChanged();
        old.reset();
    }
    core::Bootstrap *boot = core::Bootstrap::instance();
    // When any dependency is missing, no shell is left. Views were already told the old one is
    // gone.
    if (!m_step || !m_step->scope() || !boot->started() || !boot->cache() || !boot->bridge())
        return;
    const std::shared_ptr<core::OrganisationScope> scope = m_step->scope();
    QList<QPair<QString, QString>> orgs;
    // Missing slug or name fields become empty strings in the pair.
    for (const QJsonValue &o : boot->session()->orgs()) {
        const QJsonObject org = o.toObject();
        orgs.append({org.value(QLatin1StringView("slug")).toString(), org.value(QLatin1StringView("name")).toString()});
    }
    // The QPointer makes the switch callback do nothing once the step object is destroyed.
    QPointer<core::OrganisationStepModel> step = m_step;
    core::PlatformServices *platform = boot->platform();
    OrganisationShell::Deps deps{*boot->cache(),
                                 boot->bridge()->localStore(),
                                 *boot->clock(),
                                 scope,
                                 orgs,
                                 core::apiBaseUrl().toString(),
                                 core::webBaseUrl().toString(),
                                 boot->session()->user().value(QLatin1StringView("email")).toString(),
                                 boot->bridge()->appVersion(),
                                 [platform](const QUrl &url) { platform->openExternal(url); },
                                 [step](const QString &slug) {
                                     if (step)
                                         step->switchOrganisation(slug);
                                 },
                                 [boot] { boot->signOut(); },
                                 QUrlQuery(m_startQuery),
                                 true};
    m_shell = std::make_unique<OrganisationShell>(std::move(deps));
    // The grace banner is copied once at build time.
    if (boot->twoStep())
        m_shell->setGraceBanner(boot->twoStep()->graceBanner());
    // The new shell starts with the current reachability, not just later changes.
    if (QNetworkInformation *info = QNetworkInformation::instance())
        m_shell->setNetworkOnline(info->reachability() != QNetworkInformation::Reachability::Disconnected);
    Q_EMIT shellChanged();
}

} // namespace vl::live
