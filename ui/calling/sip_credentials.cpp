#include "sip_credentials.h"

#include <QtCore/QDateTime>
#include <QtCore/QJsonArray>
#include <QtCore/QRegularExpression>

#include <cmath>

namespace vl::calling {

std::optional<SipCredentials> SipCredentials::fromJson(const QJsonObject &json, QString *error)
{
    SipCredentials c;
    const auto requireString = [&](const char *name, QString &out) {
        const QJsonValue v = json.value(QLatin1String(name));
        if (!v.isString() || v.toString().isEmpty()) {
            if (error)
                *error = QStringLiteral("SIP credentials lack %1").arg(QLatin1String(name));
            return false;
        }
        out = v.toString();
        return true;
    };
    if (!requireString("sipUsername", c.sipUsername) || !requireString("sipPassword", c.sipPassword)
        || !requireString("sipDomain", c.sipDomain) || !requireString("server", c.server))
        return std::nullopt;
    c.iceServers = json.value(QLatin1String("iceServers"));
    if (const QJsonValue v = json.value(QLatin1String("expiresIn")); v.isDouble())
        c.expiresIn = v.toDouble();
    if (const QJsonValue v = json.value(QLatin1String("expiresAt")); v.isString())
        c.expiresAt = v.toString();
    return c;
}

std::optional<qint64> tokenExpiry(const SipCredentials &credentials, qint64 nowMs)
{
    if (!credentials.passwordIsToken())
        return std::nullopt;
    if (credentials.expiresIn && std::isfinite(*credentials.expiresIn) && *credentials.expiresIn > 0)
        return nowMs + static_cast<qint64>(*credentials.expiresIn * 1000.0);
    if (!credentials.expiresAt.isEmpty()) {
        const QDateTime at = QDateTime::fromString(credentials.expiresAt, Qt::ISODateWithMs);
        if (at.isValid())
            return at.toMSecsSinceEpoch();
    }
    return nowMs + kDefaultTokenLifetimeMs;
}

bool tokenNeedsRefresh(std::optional<qint64> expiresAt, qint64 nowMs)
{
    return expiresAt && nowMs >= *expiresAt - kTokenRefreshMarginMs;
}

QList<IceServer> iceServersFrom(const QJsonValue &iceServers)
{
    static const QRegularExpression scheme(QStringLiteral("^(stun|stuns|turn|turns):"),
                                           QRegularExpression::CaseInsensitiveOption);
    QList<IceServer> out;
    const QJsonArray entries = iceServers.toArray();
    for (const QJsonValue &entry : entries) {
        if (!entry.isObject())
            continue;
        const QJsonObject o = entry.toObject();
        QStringList urls;
        const QJsonValue u = o.value(QLatin1String("urls"));
        if (u.isString()) {
            urls << u.toString();
        } else if (u.isArray()) {
            for (const QJsonValue &one : u.toArray())
                if (one.isString())
                    urls << one.toString();
        }
        if (urls.isEmpty())
            continue;
        bool allMatch = true;
        for (const QString &url : urls)
            allMatch = allMatch && scheme.match(url).hasMatch();
        if (!allMatch)
            continue;
        IceServer s;
        s.urls = urls;
        if (const QJsonValue v = o.value(QLatin1String("username")); v.isString())
            s.username = v.toString();
        if (const QJsonValue v = o.value(QLatin1String("credential")); v.isString())
            s.credential = v.toString();
        out << s;
    }
    if (out.isEmpty())
        out << IceServer{{QString(kFallbackStunUrl)}, {}, {}};
    return out;
}

} // namespace vl::calling
