/*
 * Mints and checks bearer tokens shaped like signed JWTs. prepare() must run first, because it
 * loads or creates the HMAC key that mint() signs with. Tokens are looked up only by the hex
 * SHA-256 that hash() gives, so every query goes through the same hashing and the database holds
 * no usable token. userFor() decides validity in SQL (not revoked, not expired on the service
 * clock), while find() reports the row as it stands.
 */
#include "token_store.h"

#include "database.h"
#include "service_time.h"

#include <QtCore/QCryptographicHash>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QMessageAuthenticationCode>

#include <sodium.h>

namespace vl::standin {

namespace {
const QString kSigningKeySetting = QStringLiteral("token_signing_key");
constexpr auto kIssuer = "velmora-session";
constexpr auto kBase64Url = QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals;

QByteArray randomBytes(qsizetype n)
{
    QByteArray bytes(n, Qt::Uninitialized);
    randombytes_buf(bytes.data(), static_cast<size_t>(bytes.size()));
    return bytes;
}
} // namespace

TokenStore::TokenStore(Database &db)
    : m_db(db)
{
}

bool TokenStore::prepare()
{
    // A stored non-empty key is reused, so tokens minted before a restart keep their signatures;
    // otherwise 32 random bytes become the key and are saved as base64.
    if (auto stored = m_db.setting(kSigningKeySetting); stored && !stored->isEmpty()) {
        m_key = QByteArray::fromBase64(stored->toLatin1());
        return true;
    }
    m_key = randomBytes(32);
    return m_db.setSetting(kSigningKeySetting, QString::fromLatin1(m_key.toBase64()));
}

std::optional<TokenStore::Minted> TokenStore::mint(qint64 userId, qint64 lifetimeSeconds, bool mfaVerified)
{
    const qint64 now = nowMs();
    // The row keeps milliseconds, while the payload's iat and exp are whole seconds: now 1,000,500
    // ms with 3600 s gives expiresAt 4,600,500 ms and exp 4600.
    const qint64 expiresAt = now + lifetimeSeconds * 1000;
    const QByteArray header = QJsonDocument(QJsonObject{{QStringLiteral("alg"), QStringLiteral("HS256")},
                                                        {QStringLiteral("typ"), QStringLiteral("JWT")}})
                                  .toJson(QJsonDocument::Compact);
    // jti is 16 random bytes in hex, so two tokens minted for the same user in the same second
    // still differ and hash differently.
    const QJsonObject payload{
        {QStringLiteral("iss"), QString::fromLatin1(kIssuer)},
        {QStringLiteral("sub"), QString::number(userId)},
        {QStringLiteral("iat"), now / 1000},
        {QStringLiteral("exp"), expiresAt / 1000},
        {QStringLiteral("jti"), QString::fromLatin1(randomBytes(16).toHex())},
    };
    const QByteArray signingInput =
        header.toBase64(kBase64Url) + '.' + QJsonDocument(payload).toJson(QJsonDocument::Compact).toBase64(kBase64Url);
    // The HMAC covers "header.payload" exactly as encoded in unpadded base64url, and the signature
    // is joined on as the third part.
    const QByteArray signature = QMessageAuthenticationCode::hash(signingInput, m_key, QCryptographicHash::Sha256);
    const QByteArray token = signingInput + '.' + signature.toBase64(kBase64Url);

    const bool stored =
        m_db.exec(QStringLiteral("INSERT INTO access_tokens(token_hash, user_id, issued_at, expires_at, "
                                 "mfa_verified) VALUES(?, ?, ?, ?, ?)"),
                  {QString::fromLatin1(hash(token)), userId, now, expiresAt, mfaVerified ? 1 : 0})
            .isActive();
    // A token whose row failed to insert would never validate, so none is returned.
    if (!stored)
        return std::nullopt;
    return Minted{token, expiresAt, lifetimeSeconds};
}

std::optional<qint64> TokenStore::userFor(const QByteArray &token)
{
    if (token.isEmpty())
        return std::nullopt;
    const auto user = m_db.scalar(QStringLiteral("SELECT user_id FROM access_tokens "
                                                 "WHERE token_hash = ? AND revoked = 0 AND expires_at > ?"),
                                  {QString::fromLatin1(hash(token)), nowMs()});
    if (!user)
        return std::nullopt;
    return user->toLongLong();
}

std::optional<TokenStore::Record> TokenStore::find(const QByteArray &token)
{
    if (token.isEmpty())
        return std::nullopt;
    QSqlQuery q = m_db.exec(QStringLiteral("SELECT user_id, expires_at, revoked, mfa_verified FROM access_tokens "
                                           "WHERE token_hash = ?"),
                            {QString::fromLatin1(hash(token))});
    if (!q.next())
        return std::nullopt;
    return Record{q.value(0).toLongLong(), q.value(1).toLongLong(), q.value(2).toInt() != 0, q.value(3).toInt() != 0};
}

bool TokenStore::revoke(const QByteArray &token)
{
    // True when the statement ran, even if no row had that hash; the same holds for
    // markMfaVerified.
    return m_db
        .exec(QStringLiteral("UPDATE access_tokens SET revoked = 1 WHERE token_hash = ?"),
              {QString::fromLatin1(hash(token))})
        .isActive();
}

bool TokenStore::markMfaVerified(const QByteArray &token)
{
    return m_db
        .exec(QStringLiteral("UPDATE access_tokens SET mfa_verified = 1 WHERE token_hash = ?"),
              {QString::fromLatin1(hash(token))})
        .isActive();
}

QByteArray TokenStore::hash(const QByteArray &token)
{
    return QCryptographicHash::hash(token, QCryptographicHash::Sha256).toHex();
}

} // namespace vl::standin
