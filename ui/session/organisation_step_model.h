#pragma once

#include "organisation_choice.h"
#include "organisation_scope.h"
#include "query_cache.h"

#include <QCoro/QCoroTask>

#include <QtCore/QObject>
#include <QtCore/QVariantList>
#include <QtCore/QVariantMap>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <memory>

namespace vl::core {

class LocalStore;
class SessionService;

// After sign-in: chooses the organisation, then the user's WebRTC extension in it, and holds the
// organisation's scope (its clients) that everything after is built on. Shows "Loading…" while it
// works, and the screens for no organisation, no extension and a failed load.
class OrganisationStepModel : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Owned by the bootstrap")
    Q_PROPERTY(Stage stage READ stage NOTIFY stageChanged)
    Q_PROPERTY(QString title READ title NOTIFY stageChanged)
    Q_PROPERTY(QString message READ message NOTIFY stageChanged)
    Q_PROPERTY(bool canRetry READ canRetry NOTIFY stageChanged)
    Q_PROPERTY(bool checking READ checking NOTIFY checkingChanged)
    Q_PROPERTY(QString retryText READ retryText NOTIFY checkingChanged)
    Q_PROPERTY(QString checkStatus READ checkStatus NOTIFY checkingChanged)
    Q_PROPERTY(QString signedInAs READ signedInAs NOTIFY sessionChanged)
    Q_PROPERTY(QVariantList otherOrganisations READ otherOrganisations NOTIFY organisationChanged)
    Q_PROPERTY(QString organisationSlug READ organisationSlug NOTIFY organisationChanged)
    Q_PROPERTY(QString organisationName READ organisationName NOTIFY organisationChanged)
    Q_PROPERTY(QVariantMap extension READ extension NOTIFY stageChanged)
    Q_PROPERTY(QVariantList callerIds READ callerIds NOTIFY stageChanged)

public:
    // Loading: choosing (or "Checking…" is not shown: the first load of an organisation).
    // NoOrganisation: no token or no organisation. NoExtension, LoadFailed: the extension choice
    // ended without one. Ready: the organisation and extension are known; the shell takes over.
    enum class Stage { Loading, NoOrganisation, NoExtension, LoadFailed, Ready };
    Q_ENUM(Stage)

    static constexpr auto kActiveOrgKey = "vl.activeOrgSlug";
    static constexpr qint64 kLayoutFreshMs = 10 * 60 * 1000;

    struct Deps
    {
        SessionService &session;
        LocalStore &localStore;
        QueryCache &cache;
        OrganisationScope::Factory makeScope;
        std::function<void()> signOut;
    };

    explicit OrganisationStepModel(Deps deps, QObject *parent = nullptr);
    ~OrganisationStepModel() override;

    // The session became authenticated: the choice runs once the organisation list is non-empty.
    void start();
    // The session ended: drops the organisation and its cached data; running work is discarded.
    void stop();

    Stage stage() const { return m_stage; }
    QString title() const;
    QString message() const;
    bool checking() const { return m_checking; }
    // "Try again" is offered: no organisation, no extension, or the phone could not be loaded.
    bool canRetry() const
    {
        return m_stage == Stage::NoOrganisation || m_stage == Stage::NoExtension || m_stage == Stage::LoadFailed;
    }
    QString retryText() const;
    QString checkStatus() const { return m_checkStatus; }
    QString signedInAs() const;
    QVariantList otherOrganisations() const;
    QString organisationSlug() const;
    QString organisationName() const;
    QVariantMap extension() const;
    QVariantList callerIds() const;

    // The current organisation's scope, or null before one is chosen.
    const std::shared_ptr<OrganisationScope> &scope() const { return m_scope; }

    // "Try again" on the no-extension and failure screens: reads the organisation afresh; with no
    // organisation, asks the session for its organisations again.
    Q_INVOKABLE void retry();
    // Another organisation from "Switch organization": stored, its layout read afresh.
    Q_INVOKABLE void switchOrganisation(const QString &slug);
    Q_INVOKABLE void signOut();

Q_SIGNALS:
    void stageChanged();
    void checkingChanged();
    void sessionChanged();
    // A different organisation scope is in place (or none): everything built on the old one goes.
    void organisationChanged();

private:
    void onSessionChanged();
    void setStage(Stage stage, bool changed = false);
    void setChecking(bool checking, const QString &status);
    void failLoad(const QString &sentence, bool retrying);
    void activate(const OrganisationEntry &org);
    QList<OrganisationEntry> organisations() const;
    QCoro::Task<QueryResult> readLayout(QString slug, bool bypassCache);
    QCoro::Task<> runChoice(quint64 epoch);
    QCoro::Task<> runExtension(quint64 epoch, bool retrying);

    Deps m_deps;
    bool m_running = false;
    bool m_chose = false;
    quint64 m_epoch = 0;
    Stage m_stage = Stage::Loading;
    bool m_checking = false;
    QString m_checkStatus;
    QString m_error;
    bool m_bypassLayout = false;
    bool m_awaitingMembers = false; // "Try again" asked the session for its organisations
    std::shared_ptr<OrganisationScope> m_scope;
};

} // namespace vl::core
