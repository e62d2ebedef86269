#pragma once

#include "grace_banner_model.h"
#include "platform_services.h"
#include "single_flight.h"

#include <QCoro/QCoroTask>

#include <QtCore/QList>
#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtQml/qqmlregistration.h>

#include <memory>

namespace vl::base {
class Clock;
} // namespace vl::base

namespace vl::core {

class SessionService;

// Two-step verification inside the session: the prompts the service can demand (the verify sheet
// for "mfa_required" and "mfa_step_up_required", the set-up sheet for "mfa_enrollment_required" and
// the banner's "Set up") and the grace banner. One sheet shows at a time; a demand of a kind that is
// already open or waiting joins it, and other kinds wait their turn. Prompts exist only while the
// session is authenticated.
class TwoStepService : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Owned by the bootstrap")
    Q_PROPERTY(QObject *sheet READ sheet NOTIFY sheetChanged)
    Q_PROPERTY(QString sheetKind READ sheetKind NOTIFY sheetChanged)
    Q_PROPERTY(vl::core::GraceBannerModel *graceBanner READ graceBanner CONSTANT)

public:
    static inline const QString kVerifySheet = QStringLiteral("verify");
    static inline const QString kSetUpSheet = QStringLiteral("setup");

    struct Deps
    {
        SessionService &session;
        PlatformServices &platform;
        base::Clock &clock;
    };

    explicit TwoStepService(Deps deps, QObject *parent = nullptr);
    ~TwoStepService() override;

    // The open sheet (a TwoStepVerifySheetModel or a TwoStepSetUpSheetModel), or null.
    QObject *sheet() const { return m_current ? m_current->sheet.data() : nullptr; }
    // "verify", "setup" or empty.
    QString sheetKind() const;
    GraceBannerModel *graceBanner() const { return m_banner.get(); }

    // The challenge handler: resolves true when the user completed the check.
    QCoro::Task<bool> prompt(PlatformServices::StepUpChallenge challenge);
    // The banner's "Set up".
    Q_INVOKABLE void openSetUp();

Q_SIGNALS:
    void sheetChanged();
    // A new sheet appeared (not one joined by a second demand).
    void sheetOpened(const QString &kind);

private:
    struct Pending
    {
        QString kind;
        PlatformServices::StepUpChallenge challenge;
        base::SharedOutcome<bool> outcome;
        QPointer<QObject> sheet;
    };

    bool authenticated() const;
    void followSession();
    void showNext();
    QCoro::Task<> readStatus();
    QCoro::Task<> runSheet(std::shared_ptr<Pending> pending);
    void closeAll();

    Deps m_deps;
    std::unique_ptr<GraceBannerModel> m_banner;
    std::shared_ptr<Pending> m_current;
    QList<std::shared_ptr<Pending>> m_waiting;
    quint64 m_sessionEpoch = 0;
    bool m_wasAuthenticated = false;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace vl::core
