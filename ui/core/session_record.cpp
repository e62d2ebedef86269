/*
 * Builds the session record from a sign-in answer or from storage, and works out its expiry. It
 * also decides whether a token may be refreshed and splits a typed second-step entry into a code
 * or a recovery code. Both fromAnswer and fromStored check user and organisations with the same
 * answer readers. The token is checked here only when it comes from storage.
 */
#include "session_record.h"

#include "service_answers.h"

#include <QtCore/QJsonDocument>

#include <cmath>

namespace vl::core {

namespace {
constexpr qint64 kRefreshWindowMs = 604'800'000; // 7 days
const QString kSessionIssuer = QStringLiteral("velmora-session");
} // namespace

// A non-finite value expires at once. Otherwise 30 s are taken off, floored at zero, and the
// result capped at 1e15 ms so the cast stays in range. Examples: 3600 → now + 3,570,000; 10 → now.
qint64 SessionRecord::expiryFrom(double expiresInSeconds, qint64 now)
{
    if (!std::isfinite(expiresInSeconds))
        return now;
    const double ms = std::max(0.0, (expiresInSeconds - 30.0) * 1000.0);
    return now + static_cast<qint64>(std::min(ms, 1e15));
}

std::optional<SessionRecord> SessionRecord::fromAnswer(const QJsonObject &answer, qint64 now, QString *problem)
{
    const Checked<SessionAnswer> read = readSessionAnswer(answer);
    if (!read.ok()) {
        if (problem)
            *problem = read.problem;
        return std::nullopt;
    }
    SessionRecord r;
    r.token = read.value->token;
    // A missing expiresIn counts as 0, so the record expires at now and expired(now) is already
    // true.
    r.expiresAt = expiryFrom(read.value->expiresIn.value_or(0), now);
    r.user = read.value->members.user.json;
    r.orgs = read.value->members.orgsJson;
    return r;
}

QJsonObject SessionRecord::toStored() const
{
    // expiresAt is stored as a double because JSON has no integer type.
    return QJsonObject{{QStringLiteral("expiresAt"), double(expiresAt)},
                       {QStringLiteral("user"), user},
                       {QStringLiteral("orgs"), orgs}};
}

std::optional<SessionRecord> SessionRecord::fromStored(const QJsonValue &stored, const QString &token, QString *problem)
{
    const auto refuse = [problem](const QString &why) {
        if (problem)
            *problem = why;
        return std::nullopt;
    };
    // A stored session is refused without its keychain token.
    if (!stored.isObject() || token.isEmpty())
        return refuse(QStringLiteral("no session"));
    // The keychain token was never part of a checked answer, so it gets the same length and form
    // rule as a fresh one here.
    if (token.size() > fields::kToken.maxLength || !base::json::hasForm(token, fields::kToken.form))
        return refuse(QStringLiteral("token: not usable"));
    const QJsonObject o = stored.toObject();
    const QJsonValue expiresAt = o.value(QLatin1String("expiresAt"));
    if (!expiresAt.isDouble())
        return refuse(QStringLiteral("expiresAt: wrong type"));
    // The whole stored object is read as a members answer, so `user` and `orgs` pass the same
    // checks as /auth/me.
    const Checked<SessionMembers> members = readSessionMembers(o);
    if (!members.ok())
        return refuse(members.problem);
    SessionRecord r;
    r.token = token;
    r.expiresAt = static_cast<qint64>(expiresAt.toDouble());
    r.user = members.value->user.json;
    r.orgs = members.value->orgsJson;
    return r;
}

bool tokenRefreshable(const QString &token, qint64 expiresAt, qint64 now)
{
    // Only a three-part dotted token is considered. Its middle part is decoded as base64url, and
    // any decoding error makes the token not refreshable.
    const QStringList parts = token.split(QLatin1Char('.'));
    if (parts.size() != 3)
        return false;
    const auto decoded =
        QByteArray::fromBase64Encoding(parts.at(1).toLatin1(),
                                       QByteArray::Base64UrlEncoding | QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return false;
    const QJsonDocument payload = QJsonDocument::fromJson(*decoded);
    if (!payload.isObject() || payload.object().value(QLatin1String("iss")).toString() != kSessionIssuer)
        return false;
    // No lower bound applies: an already expired token (negative difference) is still refreshable.
    // Example: 8 days left → false.
    return expiresAt - now <= kRefreshWindowMs;
}

MfaEntry mfaEntry(const QString &typed)
{
    QString compact;
    // "123 456" and "12-34-56" both compact to "123456" and become a code.
    for (const QChar c : typed) {
        if (!c.isSpace() && c != QLatin1Char('-'))
            compact += c;
    }
    const bool sixDigits = compact.size() == 6 && std::all_of(compact.begin(), compact.end(), [](QChar c) {
                               return c >= QLatin1Char('0') && c <= QLatin1Char('9');
                           });
    if (sixDigits)
        return {compact, {}};
    // A recovery code keeps its dashes and inner spaces; only the ends are trimmed.
    return {{}, typed.trimmed()};
}

} // namespace vl::core
