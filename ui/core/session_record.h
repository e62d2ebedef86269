#pragma once

#include <QtCore/QJsonArray>
#include <QtCore/QJsonObject>
#include <QtCore/QString>

#include <optional>

namespace vl::core {

// The signed-in session: access token, its expiry, the user and their organisations.
struct SessionRecord
{
    QString token;
    qint64 expiresAt = 0; // ms since the epoch, 30 s before the service's stated lifetime ends
    QJsonObject user;
    QJsonArray orgs;

    // Expiry from the service's `expiresIn` (seconds) at time now.
    static qint64 expiryFrom(double expiresInSeconds, qint64 now);

    // A session answer of login, verify or hand-off: {token, expiresIn, user, orgs}, each field
    // checked; nothing (and the reason in problem) when one is wrong.
    static std::optional<SessionRecord> fromAnswer(const QJsonObject &answer, qint64 now, QString *problem = nullptr);

    // The stored form. The token is not part of it: it lives in the keychain.
    QJsonObject toStored() const;
    // Accepts a stored value only when expiresAt is a number and the token, user and organisations
    // pass the same checks as a fresh answer.
    static std::optional<SessionRecord> fromStored(const QJsonValue &stored, const QString &token,
                                                   QString *problem = nullptr);

    bool expired(qint64 now) const { return now >= expiresAt; }
};

// A token is refreshable when its payload's `iss` is "velmora-session" and it expires within
// 7 days of now. A payload that cannot be decoded is not refreshable.
bool tokenRefreshable(const QString &token, qint64 expiresAt, qint64 now);

// The second-step entry: all white space and "-" removed, exactly 6 digits → a code; otherwise the
// trimmed entry is a recovery code.
struct MfaEntry
{
    QString code;
    QString recoveryCode;
};
MfaEntry mfaEntry(const QString &typed);

} // namespace vl::core
