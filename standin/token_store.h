#pragma once

#include <QtCore/QByteArray>

#include <optional>

namespace vl::standin {

class Database;

// Bearer access tokens. A token looks like the service's own: three dot-separated base64url parts,
// the middle one a JSON payload with `iss` "velmora-session", `sub` and `exp`, signed with
// HMAC-SHA-256 under a key kept in the database. Only the SHA-256 hash of a token is stored; a
// token is valid while its hash is on file, unrevoked and unexpired.
class TokenStore
{
public:
    static constexpr qint64 kDefaultLifetimeSeconds = 3600;

    explicit TokenStore(Database &db);

    // Creates the signing key on first use of a database. False when the database fails.
    bool prepare();

    struct Minted
    {
        QByteArray token;
        qint64 expiresAtMs = 0;
        qint64 lifetimeSeconds = 0;
    };
    // mfaVerified: the session passed a second step (code, recovery code or trusted device).
    std::optional<Minted> mint(qint64 userId, qint64 lifetimeSeconds = kDefaultLifetimeSeconds,
                               bool mfaVerified = false);

    // The user id of a valid token.
    std::optional<qint64> userFor(const QByteArray &token);

    // What is on file for a token, valid or not.
    struct Record
    {
        qint64 userId = 0;
        qint64 expiresAtMs = 0;
        bool revoked = false;
        bool mfaVerified = false;
    };
    std::optional<Record> find(const QByteArray &token);
    bool revoke(const QByteArray &token);
    bool markMfaVerified(const QByteArray &token);

    static QByteArray hash(const QByteArray &token);

private:
    Database &m_db;
    QByteArray m_key;
};

} // namespace vl::standin
