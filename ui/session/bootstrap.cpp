#include "bootstrap.h"

#include "challenge_transport.h"
#include "clock.h"
#include "host_bridge.h"
#include "http_client.h"
#include "install_id.h"
#include "local_store.h"
#include "platform_services.h"
#include "session_service.h"
#include "sign_in_screen_model.h"

#include <QtCore/QSysInfo>
#include <QtQml/QJSEngine>

namespace vl::core {

Bootstrap *Bootstrap::instance()
{
    static auto *bootstrap = new Bootstrap;
    return bootstrap;
}

Bootstrap *Bootstrap::create(QQmlEngine *, QJSEngine *)
{
    auto *bootstrap = instance();
    QJSEngine::setObjectOwnership(bootstrap, QJSEngine::CppOwnership);
    return bootstrap;
}

namespace {
constexpr auto kSessionFile = "vl_softphone_session.json";
constexpr auto kTrustFile = "vl_mfa_trust.json";
// The product website, for its downloads and release notes pages.
constexpr auto kWebsite = "https://velmora.app";

// The step-up handler outlives nothing: once the two-step service is gone a demand is not met.
QCoro::Task<bool> promptThrough(QPointer<TwoStepService> twoStep, PlatformServices::StepUpChallenge challenge)
{
    if (!twoStep)
        co_return false;
    co_return co_await twoStep->prompt(challenge);
}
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
    if (m_started)
        return;
    m_started = true;
    // Start-up order: settings rows, the server-state cache, the update controller, then the
    // session service, which decides the first screen.
    HostBridge &bridge = services.bridge;
    PlatformServices &platform = services.platform;
    m_bridge = &bridge;
    m_platform = &platform;
    m_clock = &services.clock;
    m_cache = std::make_unique<QueryCache>(services.clock);
    // The update policy: the cached one decides at once, the service's answer when it comes.
    m_updateRequired = std::make_unique<UpdateRequiredScreenModel>(UpdateRequiredScreenModel::Deps{
        bridge.http(), apiBaseUrl().toString(), bridge.localStore(), platform, bridge.appVersion(),
        QUrl(QString::fromLatin1(kWebsite))});
    connect(m_updateRequired.get(), &UpdateRequiredScreenModel::changed, this,
            [this] { setUpdateBlocks(m_updateRequired->blocking()); });
    setUpdateBlocks(m_updateRequired->blocking());
    [[maybe_unused]] auto fetching = m_updateRequired->fetchPolicy();
    // The release feed and its installers exist only inside the desktop host.
    if (UpdateFacility *facility = bridge.updates()) {
        m_updates = std::make_unique<UpdateController>(UpdateController::Deps{
            services.clock, bridge, bridge.localStore(), *m_updateRequired, *facility});
        m_updates->start();
    }
    m_session = std::make_unique<SessionService>(SessionService::Deps{
        bridge.http(), apiBaseUrl().toString(), services.clock, bridge.storeFile(QString::fromLatin1(kSessionFile)),
        bridge.storeFile(QString::fromLatin1(kTrustFile)), services.keychain,
        QStringLiteral("Velmora desktop on %1").arg(QSysInfo::machineHostName())});
    m_signIn = std::make_unique<SignInScreenModel>(SignInScreenModel::Deps{
        *m_session, bridge.localStore(), services.platform, services.clock, webBaseUrl(), &bridge});

    // The two-step service answers the service's demands for a second factor with its sheets.
    m_twoStep = std::make_unique<TwoStepService>(TwoStepService::Deps{*m_session, platform, services.clock});
    platform.setStepUpHandler([twoStep =
                                   QPointer<TwoStepService>(m_twoStep.get())](PlatformServices::StepUpChallenge c) {
        return promptThrough(twoStep, c);
    });
    connect(this, &Bootstrap::mfaGraceUntil, m_twoStep->graceBanner(), &GraceBannerModel::offerDate);

    // After sign-in every request goes through the two-step layer: the device-trust header, and a
    // challenge becomes the step-up prompt the two-step service registers.
    SessionService *session = m_session.get();
    m_apiTransport = std::make_unique<ChallengeTransport>(
        bridge.http(), ChallengeTransport::Hooks{[&platform](MfaChallenge challenge) -> QCoro::Task<bool> {
                                                     // A named value: g++ 12 destroys a braced temporary inside a
                                                     // co_await expression twice.
                                                     PlatformServices::StepUpChallenge stepUp{
                                                         challenge.kind, challenge.org.value_or(QString()),
                                                         challenge.graceUntil, challenge.detail.value_or(QString())};
                                                     co_return co_await platform.stepUp(stepUp);
                                                 },
                                                 [this](const QString &date) { Q_EMIT mfaGraceUntil(date); },
                                                 [session]() -> std::optional<QString> {
                                                     const QString trust = session->trustToken();
                                                     return trust.isEmpty() ? std::nullopt
                                                                            : std::optional<QString>(trust);
                                                 }});

    // Per-organisation wiring: the records client and the phone API adapter of the chosen
    // organisation, made anew for each and dropped with it.
    const QString apiBase = apiBaseUrl().toString();
    const QString clientId = InstallId::get(bridge.localStore());
    OrganisationScope::Factory makeScope = [this, apiBase, clientId, session, &platform,
                                            &bridge](const OrganisationEntry &org) {
        return std::make_shared<OrganisationScope>(OrganisationScope::Config{
            apiBase, org.slug, org.name, [session] { return session->token(); }, m_apiTransport.get(), clientId,
            [&platform](const QString &url) { platform.openExternal(QUrl(url)); },
            [&bridge](const QString &title, const QString &body) { bridge.notify(title, body); }});
    };
    m_organisation = std::make_unique<OrganisationStepModel>(OrganisationStepModel::Deps{
        *m_session, bridge.localStore(), *m_cache, std::move(makeScope), [this] { signOut(); }});

    connect(m_session.get(), &SessionService::statusChanged, this, [this] {
        m_updateRequired->setSignedIn(m_session->status() == QLatin1String("authenticated"));
        setSessionStatus(m_session->status());
        followSession();
    });
    Q_EMIT servicesChanged();
    setSessionStatus(m_session->status());
    [[maybe_unused]] auto restoring = m_session->restore();
}

void Bootstrap::signOut()
{
    // Nothing of the signed-out user stays cached.
    if (m_cache)
        m_cache->clear();
    if (m_session) [[maybe_unused]]
        auto running = m_session->logout();
}

Transport *Bootstrap::apiTransport() const
{
    return m_apiTransport.get();
}

void Bootstrap::followSession()
{
    if (!m_organisation)
        return;
    if (m_session->status() == QLatin1String("authenticated")) {
        m_organisation->start();
    } else if (m_session->status() != QLatin1String("initializing")) {
        // The session ended (sign-out, or the service refused the token): the organisation and
        // everything cached for the user go.
        m_organisation->stop();
        m_cache->clear();
    }
}

void Bootstrap::reset()
{
    m_organisation.reset();
    m_signIn.reset();
    m_apiTransport.reset();
    m_twoStep.reset();
    m_session.reset();
    m_updates.reset();
    m_updateRequired.reset();
    m_cache.reset();
    m_updateBlocks = false;
    m_bridge = nullptr;
    m_platform = nullptr;
    m_clock = nullptr;
    m_started = false;
    m_status = QStringLiteral("initializing");
    Q_EMIT servicesChanged();
    update();
}

void Bootstrap::setSessionStatus(const QString &status)
{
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
