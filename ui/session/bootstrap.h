#pragma once

#include "organisation_step_model.h"
#include "session_service.h"
#include "sign_in_screen_model.h"
#include "two_step_service.h"
#include "update_controller.h"
#include "update_required_screen_model.h"

#include <QtCore/QObject>
#include <QtQml/qqmlregistration.h>

#include <memory>

class QQmlEngine;
class QJSEngine;

namespace vl::base {
class Clock;
} // namespace vl::base

namespace vl::core {

class ChallengeTransport;
class HostBridge;
class Keychain;
class PlatformServices;

// The UI layer's start-up and its root switch: which top-level screen is shown for the session's
// status. The session service plugs in here; until it reports, the root shows "Loading…".
class Bootstrap : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(QString sessionStatus READ sessionStatus NOTIFY sessionStatusChanged)
    Q_PROPERTY(Screen screen READ screen NOTIFY screenChanged)
    Q_PROPERTY(bool updateBlocks READ updateBlocks NOTIFY screenChanged)
    Q_PROPERTY(vl::core::SignInScreenModel *signIn READ signIn NOTIFY servicesChanged)
    Q_PROPERTY(vl::core::SessionService *session READ session NOTIFY servicesChanged)
    Q_PROPERTY(vl::core::OrganisationStepModel *organisation READ organisation NOTIFY servicesChanged)
    Q_PROPERTY(vl::core::TwoStepService *twoStep READ twoStep NOTIFY servicesChanged)
    Q_PROPERTY(vl::core::UpdateRequiredScreenModel *updateRequired READ updateRequired NOTIFY servicesChanged)
    Q_PROPERTY(vl::core::UpdateController *updates READ updates NOTIFY servicesChanged)

public:
    enum class Screen { Loading, UpdateRequired, SignIn, Organisation };
    Q_ENUM(Screen)

    static Bootstrap *instance();
    static Bootstrap *create(QQmlEngine *, QJSEngine *);

    // Session statuses: "initializing", "unauthenticated", "authenticating", "authenticated", "error".
    static Screen screenFor(const QString &sessionStatus, bool updateBlocks);

    QString sessionStatus() const { return m_status; }
    void setSessionStatus(const QString &status);
    bool updateBlocks() const { return m_updateBlocks; }
    void setUpdateBlocks(bool blocks);
    Screen screen() const { return m_screen; }

    // What the page runs on: the host bridge and its platform services, where secrets go, the clock.
    struct Services
    {
        HostBridge &bridge;
        PlatformServices &platform;
        Keychain &keychain;
        base::Clock &clock;
    };

    // Runs the page start-up in its order. Called once by the host when the window exists.
    void start(Services services);
    bool started() const { return m_started; }
    // Drops the services (tests that start the page again with another host).
    void reset();

    SessionService *session() const { return m_session.get(); }
    Q_INVOKABLE void signOut();
    SignInScreenModel *signIn() const { return m_signIn.get(); }
    // The organisation step and, once it has chosen, the organisation's scope.
    OrganisationStepModel *organisation() const { return m_organisation.get(); }
    // The update policy and the update-required screen.
    UpdateRequiredScreenModel *updateRequired() const { return m_updateRequired.get(); }
    // The release feed, downloads and installs; null outside the desktop host.
    UpdateController *updates() const { return m_updates.get(); }
    // The two-step prompts and the grace banner of the session.
    TwoStepService *twoStep() const { return m_twoStep.get(); }
    // The server-state cache of the page.
    QueryCache *cache() const { return m_cache.get(); }
    // What everything after sign-in sends through: the host transport with the two-step layer.
    Transport *apiTransport() const;
    // What the page started on (null before start): the organisation shell is built on them.
    HostBridge *bridge() const { return m_bridge; }
    PlatformServices *platform() const { return m_platform; }
    base::Clock *clock() const { return m_clock; }

Q_SIGNALS:
    void sessionStatusChanged();
    void screenChanged();
    void servicesChanged();
    // A response said by when two-step sign-in becomes required ("X-VL-MFA-Grace-Until").
    void mfaGraceUntil(const QString &date);

private:
    explicit Bootstrap(QObject *parent = nullptr);
    ~Bootstrap() override;
    void update();
    void followSession();

    QString m_status = QStringLiteral("initializing");
    bool m_updateBlocks = false;
    bool m_started = false;
    Screen m_screen = Screen::Loading;
    HostBridge *m_bridge = nullptr;
    PlatformServices *m_platform = nullptr;
    base::Clock *m_clock = nullptr;
    std::unique_ptr<QueryCache> m_cache;
    std::unique_ptr<UpdateRequiredScreenModel> m_updateRequired;
    std::unique_ptr<UpdateController> m_updates;
    std::unique_ptr<SessionService> m_session;
    std::unique_ptr<TwoStepService> m_twoStep;
    std::unique_ptr<ChallengeTransport> m_apiTransport;
    std::unique_ptr<SignInScreenModel> m_signIn;
    std::unique_ptr<OrganisationStepModel> m_organisation;
};

} // namespace vl::core
