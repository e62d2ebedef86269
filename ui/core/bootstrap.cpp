/*
 * Runs the UI layer's start-up and picks the top-level screen. One process-wide instance is
 * created, handed to QML, and started once. start builds the session service and the sign-in
 * model, follows the session's status changes, and begins restoring the saved session. Every
 * change to the status or the update-block flag goes through update, which asks screenFor for the
 * screen and signals only when it differs. reset drops the services so start can run again.
 */
#include "bootstrap.h"

#include "clock.h"
#include "host_bridge.h"
#include "http_client.h"
#include "local_store.h"
#include "platform_services.h"
#include "session_service.h"
#include "sign_in_screen_model.h"

#include <QtCore/QSysInfo>
#include <QtQml/QJSEngine>

namespace vl::core {

Bootstrap *Bootstrap::instance()
{
    // Created on first use, with no parent, and never deleted.
    static auto *bootstrap = new Bootstrap;
    return bootstrap;
}

Bootstrap *Bootstrap::create(QQmlEngine *, QJSEngine *)
{
    auto *bootstrap = instance();
    // Without C++ ownership the QML engine could delete the singleton it was handed.
    QJSEngine::setObjectOwnership(bootstrap, QJSEngine::CppOwnership);
    return bootstrap;
}

namespace {
constexpr auto kSessionFile = "vl_softphone_session.json";
constexpr auto kTrustFile = "vl_mfa_trust.json";
} // namespace

Bootstrap::Bootstrap(QObject *parent)
    : QObject(parent)
{
}

Bootstrap::~Bootstrap() = default;

Bootstrap::Screen Bootstrap::screenFor(const QString &status, bool updateBlocks)
{
    const bool notEstablished = status == QLatin1String("unauthenticated") || status == QLatin1String("error")
        || status == QLatin1String("authenticating");
    // A blocking update only replaces screens that have no session. ("error", true) gives
    // UpdateRequired, ("authenticated", true) stays Organisation and ("initializing", true) stays
    // Loading.
    if (updateBlocks && notEstablished)
        return Screen::UpdateRequired;
    if (status == QLatin1String("authenticated"))
        return Screen::Organisation;
    if (notEstablished)
        return Screen::SignIn;
    return Screen::Loading;
}

void Bootstrap::start(Services services)
{
    // Later calls do nothing until reset clears the flag.
    if (m_started)
        return;
    m_started = true;
    // Start-up order: settings rows, the server-state cache, the update controller, then the
    // session service, which decides the first screen.
    HostBridge &bridge = services.bridge;
    // The session service comes first, because the sign-in model holds a reference to it.
    m_session = std::make_unique<SessionService>(SessionService::Deps{
        bridge.http(), apiBaseUrl().toString(), services.clock, bridge.storeFile(QString::fromLatin1(kSessionFile)),
        bridge.storeFile(QString::fromLatin1(kTrustFile)), services.keychain,
        QStringLiteral("Velmora desktop on %1").arg(QSysInfo::machineHostName())});
    m_signIn = std::make_unique<SignInScreenModel>(SignInScreenModel::Deps{
        *m_session, bridge.localStore(), services.platform, services.clock, webBaseUrl(), &bridge});
    // Connected before restore starts, so every status change it makes reaches the screen.
    connect(m_session.get(), &SessionService::statusChanged, this, [this] { setSessionStatus(m_session->status()); });
    Q_EMIT servicesChanged();
    // Picks up the status the service already had before the connection existed.
    setSessionStatus(m_session->status());
    // Not awaited; the restore runs on its own and reports through statusChanged.
    [[maybe_unused]] auto restoring = m_session->restore();
}

void Bootstrap::signOut()
{
    if (m_session)
        [[maybe_unused]] auto running = m_session->logout();
}

void Bootstrap::reset()
{
    // The sign-in model goes first, since it refers to the session service.
    m_signIn.reset();
    m_session.reset();
    m_started = false;
    m_status = QStringLiteral("initializing");
    Q_EMIT servicesChanged();
    // With "initializing" the screen returns to Loading.
    update();
}

void Bootstrap::setSessionStatus(const QString &status)
{
    // A repeated status emits nothing and does not re-check the screen.
    if (m_status == status)
        return;
    m_status = status;
    Q_EMIT sessionStatusChanged();
    update();
}

void Bootstrap::setUpdateBlocks(bool blocks)
{
    if (m_updateBlocks == blocks)
        return;
    m_updateBlocks = blocks;
    update();
}

void Bootstrap::update()
{
    const Screen next = screenFor(m_status, m_updateBlocks);
    if (next == m_screen)
        return;
    m_screen = next;
    Q_EMIT screenChanged();
}

} // namespace vl::core
