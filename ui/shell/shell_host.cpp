#include "shell_host.h"

#include "bootstrap.h"
#include "host_bridge.h"
#include "http_client.h"
#include "organisation_step_model.h"
#include "platform_services.h"
#include "two_step_service.h"

namespace vl::shell {

namespace {

// A shell that was replaced goes once its services have stopped (a presence reported offline,
// timers stopped); until then it is no longer shown.
QCoro::Task<> retire(std::unique_ptr<OrganisationShell> shell)
{
    co_await shell->shutdown();
    shell.release()->deleteLater();
}

} // namespace

ShellHost::ShellHost(QObject *parent)
    : QObject(parent)
{
}

// The window's view of the organisation went (the page switched screens or closed): whatever
// the shell's own switch and sign-out did not already stop goes now, without waiting.
ShellHost::~ShellHost() = default;

void ShellHost::setStep(core::OrganisationStepModel *step)
{
    if (step == m_step)
        return;
    if (m_stepConnection)
        disconnect(m_stepConnection);
    m_step = step;
    if (m_step)
        m_stepConnection =
            connect(m_step, &core::OrganisationStepModel::organisationChanged, this, &ShellHost::rebuild);
    Q_EMIT stepChanged();
    rebuild();
}

void ShellHost::setStartQuery(const QString &query)
{
    if (query == m_startQuery)
        return;
    m_startQuery = query;
    Q_EMIT stepChanged();
}

void ShellHost::rebuild()
{
    core::Bootstrap *boot = core::Bootstrap::instance();
    // Views let go of the old shell first; it goes once its services have stopped. Its toasts go
    // with it: the platform's toasts are only logged until the next shell is up.
    if (std::unique_ptr<OrganisationShell> old = std::move(m_shell)) {
        if (core::PlatformServices *platform = boot->platform())
            platform->setToastHandler({});
        Q_EMIT shellChanged();
        retire(std::move(old));
    }
    if (!m_step || !m_step->scope() || !boot->started() || !boot->cache() || !boot->bridge())
        return;
    const std::shared_ptr<core::OrganisationScope> scope = m_step->scope();
    QList<QPair<QString, QString>> orgs;
    for (const QJsonValue &o : boot->session()->orgs()) {
        const QJsonObject org = o.toObject();
        orgs.append({org.value(QLatin1StringView("slug")).toString(), org.value(QLatin1StringView("name")).toString()});
    }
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
    deps.host = boot->bridge();
    const QJsonValue userId = boot->session()->user().value(QLatin1StringView("id"));
    deps.userId = userId.isDouble() ? QString::number(qint64(userId.toDouble())) : userId.toString();
    deps.features = &ShellRegistry::app();
    m_shell = std::make_unique<OrganisationShell>(std::move(deps));
    platform->setToastHandler([toasts = QPointer<ToastModel>(m_shell->toasts())](
                                  const QString &message,
                                  const std::optional<core::PlatformServices::ToastAction> &action) {
        if (toasts)
            toasts->show(message, action ? action->label : QString(), action ? action->run : nullptr);
    });
    if (boot->twoStep())
        m_shell->setGraceBanner(boot->twoStep()->graceBanner());
    m_shell->setUpdates(boot->updates());
    Q_EMIT shellChanged();
}

} // namespace vl::shell
