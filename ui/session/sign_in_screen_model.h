#pragma once

#include <QCoro/QCoroTask>

#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QUrl>
#include <QtQml/qqmlregistration.h>

namespace vl::base {
class Clock;
} // namespace vl::base

namespace vl::core {

class HostBridge;
class LocalStore;
class PlatformServices;
class SessionService;

// The sign-in screen and its code step: e-mail and password, the second step with a code or a
// recovery code, and sign-in through the browser with a hand-off link back.
class SignInScreenModel : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Owned by the bootstrap")
    Q_PROPERTY(QString email READ email WRITE setEmail NOTIFY formChanged)
    Q_PROPERTY(QString password READ password WRITE setPassword NOTIFY formChanged)
    Q_PROPERTY(bool passwordVisible READ passwordVisible WRITE setPasswordVisible NOTIFY formChanged)
    Q_PROPERTY(QString passwordToggleText READ passwordToggleText NOTIFY formChanged)
    Q_PROPERTY(bool busy READ busy NOTIFY busyChanged)
    Q_PROPERTY(bool canSubmit READ canSubmit NOTIFY formChanged)
    Q_PROPERTY(QString submitText READ submitText NOTIFY busyChanged)
    Q_PROPERTY(QString error READ error NOTIFY errorChanged)
    Q_PROPERTY(QString step READ step NOTIFY stepChanged)
    Q_PROPERTY(QString codeMode READ codeMode NOTIFY stepChanged)
    Q_PROPERTY(QString code READ code WRITE setCode NOTIFY codeChanged)
    Q_PROPERTY(bool trustDevice READ trustDevice WRITE setTrustDevice NOTIFY codeChanged)
    Q_PROPERTY(bool canVerify READ canVerify NOTIFY codeChanged)
    Q_PROPERTY(QString verifyText READ verifyText NOTIFY busyChanged)
    Q_PROPERTY(QString codeText READ codeText NOTIFY stepChanged)
    Q_PROPERTY(QString codeLabel READ codeLabel NOTIFY stepChanged)
    Q_PROPERTY(QString codePlaceholder READ codePlaceholder NOTIFY stepChanged)
    Q_PROPERTY(int codeMaxLength READ codeMaxLength NOTIFY stepChanged)
    Q_PROPERTY(QString codeModeToggleText READ codeModeToggleText NOTIFY stepChanged)
    Q_PROPERTY(bool handoffPending READ handoffPending NOTIFY handoffPendingChanged)

public:
    static constexpr qint64 kHandoffWindowMs = 900'000; // 15 minutes
    static constexpr auto kHandoffKey = "vl.handoff";

    struct Deps
    {
        SessionService &session;
        LocalStore &localStore;
        PlatformServices &platform;
        base::Clock &clock;
        QUrl webBase;
        HostBridge *bridge = nullptr; // hand-off links from the host, when running inside it
    };

    explicit SignInScreenModel(Deps deps, QObject *parent = nullptr);

    QString email() const { return m_email; }
    void setEmail(const QString &email);
    QString password() const { return m_password; }
    void setPassword(const QString &password);
    bool passwordVisible() const { return m_passwordVisible; }
    void setPasswordVisible(bool visible);
    QString passwordToggleText() const;
    bool busy() const { return m_busy; }
    bool canSubmit() const;
    QString submitText() const;
    QString error() const { return m_error; }
    QString step() const { return m_step; }
    QString codeMode() const { return m_codeMode; }
    QString code() const { return m_code; }
    void setCode(const QString &code);
    bool trustDevice() const { return m_trustDevice; }
    void setTrustDevice(bool trust);
    bool canVerify() const;
    QString verifyText() const;
    QString codeText() const;
    QString codeLabel() const;
    QString codePlaceholder() const;
    int codeMaxLength() const;
    QString codeModeToggleText() const;
    bool handoffPending() const { return m_handoffPending; }

    Q_INVOKABLE void submit();
    Q_INVOKABLE void verify();
    Q_INVOKABLE void toggleCodeMode();
    Q_INVOKABLE void back();
    Q_INVOKABLE void startBrowserSignIn();
    Q_INVOKABLE void cancelBrowserSignIn();
    Q_INVOKABLE void openForgotPassword();
    // The screen has appeared: restores a pending browser sign-in and takes a start-up hand-off link.
    Q_INVOKABLE void shown();
    // A `velmora:` hand-off link (from the host's auth-handoff event or the start-up links).
    void handleHandoffLink(const QString &link);

    // The state of a pending browser sign-in, base64url of 32 random bytes.
    static QString newHandoffState();

Q_SIGNALS:
    void formChanged();
    void busyChanged();
    void errorChanged();
    void stepChanged();
    void codeChanged();
    void handoffPendingChanged();
    // The field (by object name) that should take keyboard focus; selectAll for the password after
    // a failed sign-in.
    void focusRequested(const QString &field, bool selectAll);

private:
    void setBusy(bool busy);
    void setError(const QString &error);
    void setStep(const QString &step);
    void setHandoffPending(bool pending);
    // Once signed in, the form keeps nothing but the e-mail: the screen a later sign-out shows holds
    // no password to reveal and no second step left over.
    void signedIn();
    QCoro::Task<> runSubmit();
    QCoro::Task<> runVerify();
    QCoro::Task<> runHandoff(QString code, QString state);
    bool storedHandoffValid(QString *state = nullptr) const;

    Deps m_deps;
    QString m_email;
    QString m_password;
    bool m_passwordVisible = false;
    bool m_busy = false;
    QString m_error;
    QString m_step = QStringLiteral("credentials");
    QString m_codeMode = QStringLiteral("totp");
    QString m_code;
    bool m_trustDevice = false;
    QString m_mfaToken;
    bool m_handoffPending = false;
};

} // namespace vl::core
