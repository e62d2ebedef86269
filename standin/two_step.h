#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QList>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <optional>

namespace vl::standin {

class Database;

// Second-step state of the users: authenticator keys, recovery codes, wrong-code lock-out, the
// one-use challenges between password and code, device-trust tokens and hand-off codes. Every
// secret handed out (challenge, trust token, hand-off code, recovery code) is kept only as its
// SHA-256 hash. Stateless: everything lives in the database.
class TwoStep
{
public:
    static constexpr qint64 kChallengeLifetimeMs = 5 * 60 * 1000;
    static constexpr qint64 kTrustLifetimeMs = qint64(30) * 24 * 3600 * 1000;
    static constexpr qint64 kHandoffLifetimeMs = 2 * 60 * 1000;
    static constexpr int kMaxFailures = 5;
    static constexpr qint64 kLockMs = 5 * 60 * 1000;
    static constexpr int kRecoveryCodeCount = 10;

    explicit TwoStep(Database &db);

    struct UserState
    {
        QString secret;  // base32; empty when two-step is off
        QString pending; // key of an unconfirmed enrolment
        qint64 lockedUntilMs = 0;
        bool stepUpRequired = false;
        int recoveryCodesLeft = 0;
        bool enabled() const { return !secret.isEmpty(); }
    };
    std::optional<UserState> state(qint64 userId);

    // A code or recovery code check against the user's enabled key (or, with pendingKey, the key
    // being enrolled; recovery codes do not count then). Wrong answers count towards the lock.
    enum class Check { Ok, Wrong, Locked, Failed };
    Check check(qint64 userId, const QString &code, const QString &recoveryCode, bool pendingKey = false);

    // Challenges between password and code.
    std::optional<QByteArray> newChallenge(qint64 userId);
    // The user of an open challenge; nothing for unknown, used or expired ones.
    std::optional<qint64> openChallenge(const QByteArray &token);
    bool closeChallenge(const QByteArray &token);

    // Device trust, per user.
    std::optional<QByteArray> newTrustToken(qint64 userId);
    bool trusted(qint64 userId, const QByteArray &token);

    // Hand-off codes of the browser sign-in, bound to the desktop's state.
    std::optional<QByteArray> newHandoffCode(qint64 userId, const QString &state, bool mfaVerified);
    struct Handoff
    {
        qint64 userId = 0;
        bool mfaVerified = false;
    };
    // Takes an unused, unexpired code issued for this state (once).
    std::optional<Handoff> takeHandoffCode(const QByteArray &code, const QString &state);

    // Enrolment.
    std::optional<QString> startEnrolment(qint64 userId);
    // Makes the pending key the user's key and returns new recovery codes.
    std::optional<QStringList> confirmEnrolment(qint64 userId);
    std::optional<QStringList> newRecoveryCodes(qint64 userId);

    bool setStepUpRequired(qint64 userId, bool required);

    // Test controls: make every outstanding challenge / hand-off code / trust token expire.
    bool expireAll(const QString &what);

private:
    Database &m_db;
};

QByteArray randomToken(int bytes = 32);
QString tokenHash(const QByteArray &token);

} // namespace vl::standin
