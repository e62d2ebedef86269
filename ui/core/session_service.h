#pragma once

#include "auth_api.h"
#include "session_record.h"

#include <QtCore/QJsonArray>
#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtQml/qqmlregistration.h>

#include <functional>

namespace vl::base {
class Clock;
} // namespace vl::base

namespace vl::core {

class Keychain;
class StoreFile;

// Shown at sign-in when the stored session could not be used and was removed.
inline const QString kStoredSessionDropped =
    QStringLiteral("Your saved sign-in couldn’t be used, so it was removed. Sign in again.");

// The signed-in session: restore at start, sign-in (password, second step, browser hand-off),
// keeping the token fresh, sign-out. The session record lives in "vl_softphone_session.json" and
// the device-trust token in "vl_mfa_trust.json", each file naming the keychain entry that holds the
// secret itself; a record whose secret is gone reads as no session.
class SessionService : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Owned by the bootstrap")
    Q_PROPERTY(QString status READ status NOTIFY statusChanged)
    Q_PROPERTY(QString error READ error NOTIFY errorChanged)
    Q_PROPERTY(QJsonObject user READ user NOTIFY sessionChanged)
    Q_PROPERTY(QJsonArray orgs READ orgs NOTIFY sessionChanged)

public:
    static constexpr qint64 kFreshnessCheckMs = 6 * 60 * 60 * 1000;
    static constexpr auto kSessionKey = "session";
    static constexpr auto kTrustKey = "token";
    // Keychain entries the files point at.
    static constexpr auto kTokenSecret = "vl_softphone_session.session.token";
    static constexpr auto kTrustSecret = "vl_mfa_trust.token";

    struct Deps
    {
        Transport &transport;
        QString apiBase;
        base::Clock &clock;
        StoreFile &sessionFile;
        StoreFile &trustFile;
        Keychain &keychain;
        QString deviceLabel;
    };

    explicit SessionService(Deps deps, QObject *parent = nullptr);
    ~SessionService() override;

    QString status() const { return m_status; }
    QString error() const { return m_error; }
    QJsonObject user() const { return m_record ? m_record->user : QJsonObject(); }
    QJsonArray orgs() const { return m_record ? m_record->orgs : QJsonArray(); }
    QString token() const { return m_record ? m_record->token : QString(); }
    const std::optional<SessionRecord> &record() const { return m_record; }
    QString trustToken() const { return m_trustToken; }
    AuthApi &api() { return m_api; }

    // Restore at start: "initializing" → "authenticated" or "unauthenticated".
    QCoro::Task<> restore();

    // What a sign-in call ended with.
    struct SignInOutcome
    {
        bool ok = false;
        bool mfaRequired = false;
        QString mfaToken;
        QStringList methods;
        QString message;
    };
    QCoro::Task<SignInOutcome> login(QString email, QString password);
    // The second step; a trust token from the answer is kept when trustDevice was asked for.
    QCoro::Task<SignInOutcome> completeMfa(QString mfaToken, QString entry, bool trustDevice);
    QCoro::Task<SignInOutcome> completeHandoff(QString code, QString state, QString client);

    // One refresh at a time: a second call joins the running one. True when the token was renewed.
    QCoro::Task<bool> refresh();
    QCoro::Task<> logout();
    // Drops the session when it still holds token (a 401 from the service on that token).
    void invalidate(const QString &token);

    // Reads "/auth/me" again and takes its user and organisations ("Try again" where the session
    // lists no organisation). sessionChanged follows when the read ends, whatever it gave. False
    // when no read started (not signed in, or one is running).
    bool reloadMembers();

    // Keeping fresh while authenticated: at once, on becoming visible, and every 6 hours.
    void windowBecameVisible();

    // Saves a newer device-trust token from the service.
    QCoro::Task<> saveTrustToken(QString token);

Q_SIGNALS:
    void statusChanged();
    void errorChanged();
    void sessionChanged();
    void refreshFinished(bool renewed);

private:
    void setStatus(const QString &status);
    void setError(const QString &error);
    QCoro::Task<bool> store(SessionRecord record);
    QCoro::Task<> removeStored();
    QCoro::Task<std::optional<SessionRecord>> loadStored();
    QCoro::Task<> loadTrustToken();
    QCoro::Task<SignInOutcome> finishSignIn(AuthApi::Result result);
    QCoro::Task<bool> runRefresh();
    // "/auth/me": false when the session ended meanwhile (a 401, sign-out).
    QCoro::Task<bool> readMembers();
    void scheduleFreshnessCheck();
    void checkFreshness();

    Deps m_deps;
    AuthApi m_api;
    QString m_status = QStringLiteral("initializing");
    QString m_error;
    std::optional<SessionRecord> m_record;
    QString m_trustToken;
    bool m_trustLoaded = false;
    bool m_refreshing = false;
    bool m_lastRefreshResult = false;
    bool m_reloading = false;
    bool m_storedSessionDropped = false;
    quint64 m_freshnessTimer = 0;
};

} // namespace vl::core
