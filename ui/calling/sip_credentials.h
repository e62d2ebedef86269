#pragma once

#include <QtCore/QJsonObject>
#include <QtCore/QJsonValue>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <optional>

namespace vl::calling {

// A SIP password that begins with this is a short-lived provider token, not a digest password.
inline constexpr QLatin1StringView kProviderTokenPrefix{"vlsip_tok_"};
// Lifetime assumed for a token whose credentials give neither expiresIn nor expiresAt.
inline constexpr qint64 kDefaultTokenLifetimeMs = 300'000;
// A token is refreshed this long before it expires.
inline constexpr qint64 kTokenRefreshMarginMs = 60'000;
// Used when the credentials carry no usable ICE server.
inline constexpr QLatin1StringView kFallbackStunUrl{"stun:stun.l.google.com:19302"};

struct IceServer
{
    QStringList urls;
    QString username;   // empty when not given
    QString credential; // empty when not given
    friend bool operator==(const IceServer &, const IceServer &) = default;
};

// The answer of the webrtc-token request.
struct SipCredentials
{
    QString sipUsername;
    QString sipPassword;
    QString sipDomain;
    QString server;
    QJsonValue iceServers;           // as received; filtered by iceServersFrom()
    std::optional<double> expiresIn; // seconds
    QString expiresAt;               // ISO 8601

    // Reads the JSON answer; nullopt with a reason when a required string is missing.
    static std::optional<SipCredentials> fromJson(const QJsonObject &json, QString *error = nullptr);
    bool passwordIsToken() const { return sipPassword.startsWith(kProviderTokenPrefix); }
};

// The token's expiry in ms since the epoch, or nullopt when the password is not a token.
std::optional<qint64> tokenExpiry(const SipCredentials &credentials, qint64 nowMs);
// True when an expiry exists and now is within the refresh margin of it (or past it).
bool tokenNeedsRefresh(std::optional<qint64> expiresAt, qint64 nowMs);
// The ICE servers handed to the media stack: entries with stun/stuns/turn/turns URLs only, or the
// fallback STUN server when none survives.
QList<IceServer> iceServersFrom(const QJsonValue &iceServers);

} // namespace vl::calling
