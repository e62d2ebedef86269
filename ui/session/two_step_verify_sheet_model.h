#pragma once

#include "single_flight.h"

#include <QCoro/QCoroTask>

#include <QtCore/QObject>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace vl::core {

class SessionService;

// The verify sheet the two-step service opens for "mfa_required" and "mfa_step_up_required": a code
// from the authenticator app or a recovery code, checked with "/auth/mfa/verify-session". Its
// outcome is true once the check passed, false when the user chose "Not now" or closed it.
class TwoStepVerifySheetModel : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Opened by the two-step service")
    Q_PROPERTY(QString kind READ kind CONSTANT)
    Q_PROPERTY(QString title READ title CONSTANT)
    Q_PROPERTY(QString subtitle READ subtitle CONSTANT)
    Q_PROPERTY(bool showCode READ showCode NOTIFY statusChanged)
    Q_PROPERTY(QString noMethodText READ noMethodText NOTIFY statusChanged)
    Q_PROPERTY(bool showTrust READ showTrust CONSTANT)
    Q_PROPERTY(QString entry READ entry WRITE setEntry NOTIFY entryChanged)
    Q_PROPERTY(bool trustDevice READ trustDevice WRITE setTrustDevice NOTIFY entryChanged)
    Q_PROPERTY(bool busy READ busy NOTIFY busyChanged)
    Q_PROPERTY(bool canVerify READ canVerify NOTIFY entryChanged)
    Q_PROPERTY(QString error READ error NOTIFY errorChanged)

public:
    static inline const QString kTitle = QStringLiteral("Confirm it’s you");
    static inline const QString kStepUpSubtitle =
        QStringLiteral("Your organization asks for a fresh check before this.");
    static inline const QString kRequiredSubtitle = QStringLiteral("Your organization requires two-factor sign-in.");
    static inline const QString kPasskeysOnly =
        QStringLiteral("Your passkeys can’t be used on this computer. Sign in on the web to confirm.");
    static inline const QString kNoMethod = QStringLiteral("You have no two-factor method yet.");
    static inline const QString kFailed = QStringLiteral("Something went wrong. Try again.");
    static constexpr int kEntryMax = 64;

    TwoStepVerifySheetModel(SessionService &session, QString kind, QObject *parent = nullptr);
    ~TwoStepVerifySheetModel() override;

    QString kind() const { return m_kind; }
    QString title() const { return kTitle; }
    QString subtitle() const;
    bool showCode() const;
    QString noMethodText() const;
    bool showTrust() const;
    QString entry() const { return m_entry; }
    void setEntry(const QString &entry);
    bool trustDevice() const { return m_trustDevice; }
    void setTrustDevice(bool trust);
    bool busy() const { return m_busy; }
    bool canVerify() const;
    QString error() const { return m_error; }

    // Reads GET "/auth/mfa" to know which methods the account has; until it answers (or when it
    // fails) the code field is offered.
    QCoro::Task<> load();
    Q_INVOKABLE void verify();
    // "Not now", Escape or closing the sheet.
    Q_INVOKABLE void dismiss();

    const base::SharedOutcome<bool> &outcome() const { return m_outcome; }

Q_SIGNALS:
    void statusChanged();
    void entryChanged();
    void busyChanged();
    void errorChanged();
    void finished(bool completed);

private:
    QCoro::Task<> runVerify();
    void setBusy(bool busy);
    void setError(const QString &error);
    void finish(bool completed);

    SessionService &m_session;
    QString m_kind;
    // From GET "/auth/mfa": unknown until it answers.
    std::optional<bool> m_enabled;
    int m_passkeys = 0;
    QString m_entry;
    bool m_trustDevice = false;
    bool m_busy = false;
    QString m_error;
    base::SharedOutcome<bool> m_outcome;
};

} // namespace vl::core
