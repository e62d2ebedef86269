/*
 * Declares the set-up sheet model that the two-step service creates and then awaits through
 * outcome(). Each property is re-read on one of three signals. stepChanged covers the step-bound
 * texts, formChanged covers the inputs, busy and the can-flags, and errorChanged covers the error
 * line. The private setters raise these signals only on a real change.
 */
#pragma once

#include "single_flight.h"

#include <QCoro/QCoroTask>

#include <QtCore/QObject>
#include <QtCore/QStringList>
#include <QtQml/qqmlregistration.h>

namespace vl::core {

class PlatformServices;
class SessionService;

// The set-up sheet: the password, then the authenticator key and its first code, then the recovery
// codes. Its outcome is true once two-step verification is on (closing on the last step included),
// false for "Not now" before that.
class TwoStepSetUpSheetModel : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Opened by the two-step service")
    Q_PROPERTY(int step READ step NOTIFY stepChanged)
    Q_PROPERTY(QString title READ title NOTIFY stepChanged)
    Q_PROPERTY(QString subtitle READ subtitle NOTIFY stepChanged)
    Q_PROPERTY(QString password READ password WRITE setPassword NOTIFY formChanged)
    Q_PROPERTY(bool canEnroll READ canEnroll NOTIFY formChanged)
    Q_PROPERTY(QString keyText READ keyText NOTIFY stepChanged)
    Q_PROPERTY(QString code READ code WRITE setCode NOTIFY formChanged)
    Q_PROPERTY(bool canTurnOn READ canTurnOn NOTIFY formChanged)
    Q_PROPERTY(QStringList recoveryCodes READ recoveryCodes NOTIFY stepChanged)
    Q_PROPERTY(bool busy READ busy NOTIFY formChanged)
    Q_PROPERTY(QString error READ error NOTIFY errorChanged)

public:
    static inline const QString kTitle = QStringLiteral("Set up two-factor");
    static inline const QString kCodesTitle = QStringLiteral("Save your recovery codes");
    static inline const QString kRequiredSubtitle =
        QStringLiteral("Your organization requires two-factor sign-in. Set it up to keep working.");
    static inline const QString kOptionalSubtitle =
        QStringLiteral("Protect your account with a second step at sign-in.");
    static inline const QString kKeySubtitle =
        QStringLiteral("Add Velmora to your authenticator app with this key, then enter the 6-digit code it shows.");
    static inline const QString kCodesSubtitle =
        QStringLiteral("Each code signs you in once if you lose your phone. They won’t be shown again.");
    // Shown when a call fails without a message, or when enroll answers without a secret.
    static inline const QString kFailed = QStringLiteral("Something went wrong. Try again.");

    TwoStepSetUpSheetModel(SessionService &session, PlatformServices &platform, bool required,
                           QObject *parent = nullptr);
    ~TwoStepSetUpSheetModel() override;

    int step() const { return m_step; }
    bool required() const { return m_required; }
    QString title() const;
    QString subtitle() const;
    QString password() const { return m_password; }
    void setPassword(const QString &password);
    // True only on step 1, with no request running and a non-empty password.
    bool canEnroll() const { return !m_busy && m_step == 1 && !m_password.isEmpty(); }
    // The authenticator key in groups of four characters.
    QString keyText() const { return groupKey(m_secret); }
    QString code() const { return m_code; }
    // Only digits are kept, at most six.
    void setCode(const QString &code);
    // True only on step 2 with exactly six digits; setCode never keeps more than six, so six means
    // a full code.
    bool canTurnOn() const { return !m_busy && m_step == 2 && m_code.size() == 6; }
    QStringList recoveryCodes() const { return m_recoveryCodes; }
    bool busy() const { return m_busy; }
    QString error() const { return m_error; }

    Q_INVOKABLE void enroll();
    Q_INVOKABLE void copyKey();
    Q_INVOKABLE void turnOn();
    Q_INVOKABLE void copyCodes();
    Q_INVOKABLE void done();
    // "Not now", Escape or closing the sheet: not completed before the codes are shown, completed after.
    Q_INVOKABLE void dismiss();

    // Static, so it can group any string, not only the stored secret.
    static QString groupKey(const QString &secret);

    // The service copies this to await the sheet's answer.
    const base::SharedOutcome<bool> &outcome() const { return m_outcome; }

Q_SIGNALS:
    void stepChanged();
    void formChanged();
    void errorChanged();
    // Emitted at most once, just before the outcome settles.
    void finished(bool completed);

private:
    QCoro::Task<> runEnroll();
    QCoro::Task<> runTurnOn();
    void setBusy(bool busy);
    void setError(const QString &error);
    void setStep(int step);
    void finish(bool completed);

    SessionService &m_session;
    PlatformServices &m_platform;
    // Only picks the step 1 subtitle; TwoStepService passes true.
    bool m_required;
    // 1 is the password, 2 the key and code, 3 the recovery codes.
    int m_step = 1;
    // Cleared once enroll succeeds.
    QString m_password;
    // Comes from enroll; cleared once turn-on succeeds.
    QString m_secret;
    QString m_code;
    // Filled by confirmEnrollment on the move to step 3.
    QStringList m_recoveryCodes;
    bool m_busy = false;
    QString m_error;
    base::SharedOutcome<bool> m_outcome;
};

} // namespace vl::core
