/*
 * Backs the second sign-in step with database rows: TOTP enrolment, checks of codes and recovery
 * codes with a lock after repeated failures, and short-lived one-use tokens for challenges,
 * trusted devices and handoffs. Each token goes to the caller raw and is stored only as its
 * SHA-256 through tokenHash(), so lookups hash whatever the caller presents. Each lookup compares
 * expiry against nowMs(), which is what lets expireAll() void tokens by moving their expiry into
 * the past.
 */
#include "two_step.h"

#include "database.h"
#include "demo_seed.h"
#include "service_time.h"
#include "totp.h"

#include <QtCore/QCryptographicHash>

#include <sodium.h>

namespace vl::standin {

QByteArray randomToken(int bytes)
{
    QByteArray raw(bytes, Qt::Uninitialized);
    randombytes_buf(raw.data(), static_cast<size_t>(raw.size()));
    // base64url without padding lets the token travel in URLs and headers without escaping.
    return raw.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}

QString tokenHash(const QByteArray &token)
{
    return QString::fromLatin1(QCryptographicHash::hash(token, QCryptographicHash::Sha256).toHex());
}

namespace {
// "xxxx-xxxx" from an alphabet without look-alikes.
QString newRecoveryCode()
{
    static constexpr char kAlphabet[] = "abcdefghjkmnpqrstuvwxyz23456789";
    QString code;
    for (int i = 0; i < 8; ++i) {
        if (i == 4)
            code += QLatin1Char('-');
        // sizeof counts the closing NUL, so minus one leaves the 31 letters; randombytes_uniform
        // picks among them without bias.
        code += QLatin1Char(kAlphabet[randombytes_uniform(sizeof(kAlphabet) - 1)]);
    }
    return code;
}
} // namespace

TwoStep::TwoStep(Database &db)
    : m_db(db)
{
}

std::optional<TwoStep::UserState> TwoStep::state(qint64 userId)
{
    // coalesce turns a missing secret or pending key into an empty string, and the subquery counts
    // recovery codes not yet used.
    QSqlQuery q =
        m_db.exec(QStringLiteral("SELECT coalesce(totp_secret, ''), coalesce(totp_pending, ''), mfa_locked_until, "
                                 "step_up_required, (SELECT count(*) FROM recovery_codes r "
                                 "WHERE r.user_id = users.id AND r.used_at IS NULL) FROM users WHERE id = ?"),
                  {userId});
    // nullopt when no user has that id.
    if (!q.next())
        return std::nullopt;
    return UserState{q.value(0).toString(), q.value(1).toString(), q.value(2).toLongLong(), q.value(3).toInt() != 0,
                     q.value(4).toInt()};
}

TwoStep::Check TwoStep::check(qint64 userId, const QString &code, const QString &recoveryCode, bool pendingKey)
{
    const auto user = state(userId);
    if (!user)
        return Check::Failed;
    const qint64 now = nowMs();
    // A locked user is refused before the code is looked at, so answers during the lock neither
    // succeed nor add failures.
    if (user->lockedUntilMs > now)
        return Check::Locked;

    bool ok = false;
    if (!code.isEmpty()) {
        // pendingKey checks against the key being enrolled; a key that fails to decode counts as a
        // wrong answer.
        const auto key = totp::base32Decode(pendingKey ? user->pending : user->secret);
        ok = key && totp::verify(*key, code, now);
    } else if (!recoveryCode.isEmpty() && !pendingKey && user->enabled()) {
        // One use: the row is marked in the same statement that finds it.
        QSqlQuery q = m_db.exec(QStringLiteral("UPDATE recovery_codes SET used_at = ? WHERE id = (SELECT id FROM "
                                               "recovery_codes WHERE user_id = ? AND code_hash = ? AND used_at IS NULL "
                                               "LIMIT 1)"),
                                {now, userId, recoveryCodeHash(recoveryCode)});
        // A database error returns Failed without adding a failure.
        if (!q.isActive())
            return Check::Failed;
        ok = q.numRowsAffected() == 1;
    }

    // When neither a code nor a recovery code is given, ok stays false and the attempt counts as a
    // wrong answer.
    if (ok) {
        m_db.exec(QStringLiteral("UPDATE users SET mfa_failures = 0 WHERE id = ?"), {userId});
        return Check::Ok;
    }
    // The wrong answer that reaches the limit locks the user for a while and restarts the count.
    QSqlQuery q = m_db.exec(QStringLiteral("UPDATE users SET mfa_failures = mfa_failures + 1 WHERE id = ? "
                                           "RETURNING mfa_failures"),
                            {userId});
    if (!q.next())
        return Check::Failed;
    // Locked comes back on the answer that reaches kMaxFailures itself, not on the next one; the
    // lock ends at now plus kLockMs.
    if (q.value(0).toInt() >= kMaxFailures) {
        m_db.exec(QStringLiteral("UPDATE users SET mfa_failures = 0, mfa_locked_until = ? WHERE id = ?"),
                  {now + kLockMs, userId});
        return Check::Locked;
    }
    return Check::Wrong;
}

std::optional<QByteArray> TwoStep::newChallenge(qint64 userId)
{
    const QByteArray token = randomToken();
    if (!m_db.exec(QStringLiteral("INSERT INTO mfa_challenges(token_hash, user_id, expires_at) VALUES(?, ?, ?)"),
                   {tokenHash(token), userId, nowMs() + kChallengeLifetimeMs})
             .isActive())
        return std::nullopt;
    // The raw token is returned only here; the row holds its hash.
    return token;
}

std::optional<qint64> TwoStep::openChallenge(const QByteArray &token)
{
    if (token.isEmpty())
        return std::nullopt;
    // Opening does not use up the challenge: the same token opens again until closeChallenge()
    // marks it used.
    const auto user = m_db.scalar(QStringLiteral("SELECT user_id FROM mfa_challenges WHERE token_hash = ? AND used = 0 "
                                                 "AND expires_at > ?"),
                                  {tokenHash(token), nowMs()});
    if (!user)
        return std::nullopt;
    return user->toLongLong();
}

bool TwoStep::closeChallenge(const QByteArray &token)
{
    return m_db.exec(QStringLiteral("UPDATE mfa_challenges SET used = 1 WHERE token_hash = ?"), {tokenHash(token)})
        .isActive();
}

std::optional<QByteArray> TwoStep::newTrustToken(qint64 userId)
{
    const QByteArray token = randomToken();
    const qint64 now = nowMs();
    if (!m_db.exec(QStringLiteral(
                       "INSERT INTO trust_tokens(token_hash, user_id, created_at, expires_at) VALUES(?, ?, ?, ?)"),
                   {tokenHash(token), userId, now, now + kTrustLifetimeMs})
             .isActive())
        return std::nullopt;
    return token;
}

bool TwoStep::trusted(qint64 userId, const QByteArray &token)
{
    if (token.isEmpty())
        return false;
    // The token is bound to the user it was issued for, so another user's token does not match.
    return m_db
        .scalar(QStringLiteral("SELECT 1 FROM trust_tokens WHERE token_hash = ? AND user_id = ? AND expires_at > ?"),
                {tokenHash(token), userId, nowMs()})
        .has_value();
}

std::optional<QByteArray> TwoStep::newHandoffCode(qint64 userId, const QString &state, bool mfaVerified)
{
    const QByteArray code = randomToken();
    if (!m_db.exec(QStringLiteral("INSERT INTO handoff_codes(code_hash, user_id, state, mfa_verified, expires_at) "
                                  "VALUES(?, ?, ?, ?, ?)"),
                   {tokenHash(code), userId, state, mfaVerified ? 1 : 0, nowMs() + kHandoffLifetimeMs})
             .isActive())
        return std::nullopt;
    return code;
}

std::optional<TwoStep::Handoff> TwoStep::takeHandoffCode(const QByteArray &code, const QString &state)
{
    if (code.isEmpty() || state.isEmpty())
        return std::nullopt;
    // Marking and reading happen in one statement, so a code can be taken only once, only with the
    // state it was issued with, and only before it expires.
    QSqlQuery q =
        m_db.exec(QStringLiteral("UPDATE handoff_codes SET used = 1 WHERE code_hash = ? AND state = ? AND used = 0 "
                                 "AND expires_at > ? RETURNING user_id, mfa_verified"),
                  {tokenHash(code), state, nowMs()});
    if (!q.next())
        return std::nullopt;
    return Handoff{q.value(0).toLongLong(), q.value(1).toInt() != 0};
}

std::optional<QString> TwoStep::startEnrolment(qint64 userId)
{
    const QString secret = totp::newSecret();
    // A new pending key replaces any earlier one; the active secret stays until
    // confirmEnrolment().
    if (!m_db.exec(QStringLiteral("UPDATE users SET totp_pending = ? WHERE id = ?"), {secret, userId}).isActive())
        return std::nullopt;
    return secret;
}

std::optional<QStringList> TwoStep::confirmEnrolment(qint64 userId)
{
    // Moving the key and replacing the recovery codes share one transaction, so a failure at any
    // step rolls back both.
    if (!m_db.transaction())
        return std::nullopt;
    const bool moved = m_db.exec(QStringLiteral("UPDATE users SET totp_secret = totp_pending, totp_pending = NULL "
                                                "WHERE id = ? AND totp_pending IS NOT NULL"),
                                 {userId})
                           .isActive();
    auto codes = moved ? newRecoveryCodes(userId) : std::nullopt;
    if (!codes || !m_db.commit()) {
        m_db.rollback();
        return std::nullopt;
    }
    return codes;
}

std::optional<QStringList> TwoStep::newRecoveryCodes(qint64 userId)
{
    // Earlier codes, used or not, are deleted first, so only the new list works; a failure midway
    // returns nothing without undoing the rows already written.
    if (!m_db.exec(QStringLiteral("DELETE FROM recovery_codes WHERE user_id = ?"), {userId}).isActive())
        return std::nullopt;
    QStringList codes;
    for (int i = 0; i < kRecoveryCodeCount; ++i) {
        const QString code = newRecoveryCode();
        if (!m_db.exec(QStringLiteral("INSERT INTO recovery_codes(user_id, code_hash) VALUES(?, ?)"),
                       {userId, recoveryCodeHash(code)})
                 .isActive())
            return std::nullopt;
        codes.append(code);
    }
    return codes;
}

bool TwoStep::setStepUpRequired(qint64 userId, bool required)
{
    return m_db.exec(QStringLiteral("UPDATE users SET step_up_required = ? WHERE id = ?"), {required ? 1 : 0, userId})
        .isActive();
}

bool TwoStep::expireAll(const QString &what)
{
    // One millisecond before now fails every "expires_at > now" check in the lookups; an unknown
    // name changes nothing and returns false.
    const qint64 past = nowMs() - 1;
    if (what == QLatin1String("mfa-tokens"))
        return m_db.exec(QStringLiteral("UPDATE mfa_challenges SET expires_at = ?"), {past}).isActive();
    if (what == QLatin1String("handoff-codes"))
        return m_db.exec(QStringLiteral("UPDATE handoff_codes SET expires_at = ?"), {past}).isActive();
    if (what == QLatin1String("trust-tokens"))
        return m_db.exec(QStringLiteral("UPDATE trust_tokens SET expires_at = ?"), {past}).isActive();
    return false;
}

} // namespace vl::standin
