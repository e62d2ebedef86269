/*
 * Turns the webrtc-token JSON answer into SipCredentials, works out when a provider token expires
 * and when it should be renewed, and filters the received ICE server list into the form the media
 * stack takes. fromJson reads every field through one Fields reader and checks it once, so a bad
 * required field fails the whole parse with one reason. tokenExpiry computes an expiry that
 * tokenNeedsRefresh then compares with the current time. iceServersFrom works on the raw
 * iceServers value that fromJson keeps unparsed.
 */
#include "sip_credentials.h"

#include "json_read.h"

#include <QtCore/QDateTime>
#include <QtCore/QJsonArray>
#include <QtCore/QRegularExpression>

#include <cmath>

namespace vl::calling {

std::optional<SipCredentials> SipCredentials::fromJson(const QJsonObject &json, QString *error)
{
    // Each of these goes into a SIP message or a URL: bounded, and no spaces or line breaks.
    using base::json::TextForm;
    using base::json::TextRule;
    // Every read goes through this one reader and is checked together by ok() below, so a
    // SipCredentials is returned only when all fields passed their rules.
    base::json::Fields read(json, QStringLiteral("SIP credentials"));
    SipCredentials c;
    c.sipUsername = read.text(QLatin1StringView("sipUsername"), TextRule{128, TextForm::Visible});
    c.sipPassword = read.text(QLatin1StringView("sipPassword"), TextRule{2048, TextForm::Visible});
    c.sipDomain = read.text(QLatin1StringView("sipDomain"), TextRule{253, TextForm::Slug});
    c.server = read.text(QLatin1StringView("server"), TextRule{2048, TextForm::Visible});
    // Kept as received: a malformed list cannot fail the credentials, and iceServersFrom filters
    // it later.
    c.iceServers = json.value(QLatin1String("iceServers"));
    c.expiresIn = read.optionalNumber(QLatin1StringView("expiresIn"));
    // An absent expiresAt becomes an empty string, which tokenExpiry treats as not given.
    c.expiresAt =
        read.optionalText(QLatin1StringView("expiresAt"), TextRule{64, TextForm::Visible}).value_or(QString());
    if (!read.ok()) {
        if (error)
            *error = read.problem();
        return std::nullopt;
    }
    return c;
}

std::optional<qint64> tokenExpiry(const SipCredentials &credentials, qint64 nowMs)
{
    if (!credentials.passwordIsToken())
        return std::nullopt;
    // expiresIn wins over expiresAt; NaN, infinity, zero and negative values fall through.
    // Example: expiresIn 90.5 at nowMs 1000 gives 1000 + 90500 = 91500.
    if (credentials.expiresIn && std::isfinite(*credentials.expiresIn) && *credentials.expiresIn > 0)
        return nowMs + static_cast<qint64>(*credentials.expiresIn * 1000.0);
    if (!credentials.expiresAt.isEmpty()) {
        // A value that does not parse as ISO 8601 is ignored, as if it were absent.
        const QDateTime at = QDateTime::fromString(credentials.expiresAt, Qt::ISODateWithMs);
        if (at.isValid())
            return at.toMSecsSinceEpoch();
    }
    // A token with neither usable field gets the default lifetime of 300000 ms from now.
    return nowMs + kDefaultTokenLifetimeMs;
}

bool tokenNeedsRefresh(std::optional<qint64> expiresAt, qint64 nowMs)
{
    // With the 60000 ms margin, an expiry at 500000 asks for a refresh from 440000 on; nullopt (no
    // token) never does.
    return expiresAt && nowMs >= *expiresAt - kTokenRefreshMarginMs;
}

QList<IceServer> iceServersFrom(const QJsonValue &iceServers)
{
    // Anchored at the start and case-insensitive, so "TURN:x" passes but " stun:x" does not.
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
        // urls may be one string or an array; non-string items in the array are dropped.
        if (u.isString()) {
            urls << u.toString();
        } else if (u.isArray()) {
            for (const QJsonValue &one : u.toArray())
                if (one.isString())
                    urls << one.toString();
        }
        if (urls.isEmpty())
            continue;
        // One URL with another scheme drops the whole entry rather than only that URL.
        bool allMatch = true;
        for (const QString &url : urls)
            allMatch = allMatch && scheme.match(url).hasMatch();
        if (!allMatch)
            continue;
        IceServer s;
        s.urls = urls;
        // username and credential are taken only when they are strings; otherwise they stay empty.
        if (const QJsonValue v = o.value(QLatin1String("username")); v.isString())
            s.username = v.toString();
        if (const QJsonValue v = o.value(QLatin1String("credential")); v.isString())
            s.credential = v.toString();
        out << s;
    }
    // With no surviving entry, the single fallback STUN server is used with no username or
    // credential.
    if (out.isEmpty())
        out << IceServer{{QString(kFallbackStunUrl)}, {}, {}};
    return out;
}

} // namespace vl::calling
