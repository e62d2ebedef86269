// The session routes under "/auth/", the two-step checks of organisation routes and the browser
// sign-in page ("/login") whose result the desktop takes back through a velmora: link.
#include "accounts.h"
#include "database.h"
#include "demo_seed.h"
#include "routes.h"
#include "service_time.h"
#include "token_store.h"
#include "totp.h"
#include "two_step.h"

#include <QtCore/QDateTime>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonObject>
#include <QtCore/QUrl>
#include <QtCore/QUrlQuery>

#include <variant>

namespace vl::standin {

namespace {

// How long after its expiry a session token can still be swapped by refresh: 7 × 24 × 3600 × 1000
// = 604,800,000 ms. A token that expired at time T is accepted until just before T + 7 days.
constexpr qint64 kRefreshWindowMs = qint64(7) * 24 * 3600 * 1000;
// Sessions from sign-in and refresh last 30 days; the desktop refreshes in the last 7.
constexpr qint64 kSessionLifetimeSeconds = qint64(30) * 24 * 3600;
// Upper bound on the browser sign-in "state" value. usableState rejects anything longer than this,
// or empty, with the plain 400 text answer, so the page and the returned link stay bounded.
constexpr int kMaxStateLength = 512;
// Header through which a client sends a trust token from an earlier "trustDevice" sign-in; read by
// trustHeader and handed to TwoStep::trusted.
const QByteArray kTrustHeader = "X-VL-MFA-Trust";

// Either the request's JSON object or the invalid-JSON error. Callers take the Response branch
// with get_if and return it unchanged, so an unparsable body, an array and a bare scalar all get
// the same answer.
std::variant<QJsonObject, Response> objectBody(const RouteContext &ctx)
{
    const auto json = ctx.request.json();
    if (!json || !json->isObject())
        return errors::invalidJson();
    return json->toObject();
}

// A missing key and a non-string value both give an empty string. Callers that must tell these
// apart check the value's type themselves, as login and readCode do.
QString text(const QJsonObject &body, const char *key)
{
    return body.value(QLatin1String(key)).toString();
}

// Epoch milliseconds as UTC ISO 8601 with milliseconds; 0 becomes "1970-01-01T00:00:00.000Z". Used
// for grace and lock dates in answers and in the grace header.
QString isoDate(qint64 ms)
{
    return QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC).toString(Qt::ISODateWithMs);
}

// Without the header this is an empty array, which is still passed to TwoStep::trusted as it is.
QByteArray trustHeader(const Request &request)
{
    return request.header(kTrustHeader).value_or(QByteArray()).trimmed();
}

// Ids go out as decimal strings. The query itself filters out a null default_org_id, so scalar
// finds no row and "defaultOrgId" is left out instead of being sent as 0.
QJsonObject userJson(Database &db, const UserRecord &user)
{
    QJsonObject o{{QStringLiteral("id"), QString::number(user.id)},
                  {QStringLiteral("email"), user.email},
                  {QStringLiteral("name"), user.name}};
    if (const auto org =
            db.scalar(QStringLiteral("SELECT default_org_id FROM users WHERE id = ? AND default_org_id IS NOT NULL"),
                      {user.id}))
        o.insert(QStringLiteral("defaultOrgId"), QString::number(org->toLongLong()));
    return o;
}

// One entry per membership, carrying the role key and ordered by organisation id. A user with no
// memberships gets an empty array.
QJsonArray orgsJson(Database &db, qint64 userId)
{
    QJsonArray orgs;
    QSqlQuery q =
        db.exec(QStringLiteral("SELECT o.id, o.slug, o.name, r.key FROM memberships m JOIN orgs o ON o.id = m.org_id "
                               "JOIN roles r ON r.id = m.role_id WHERE m.user_id = ? ORDER BY o.id"),
                {userId});
    while (q.next()) {
        orgs.append(QJsonObject{{QStringLiteral("id"), QString::number(q.value(0).toLongLong())},
                                {QStringLiteral("slug"), q.value(1).toString()},
                                {QStringLiteral("name"), q.value(2).toString()},
                                {QStringLiteral("role"), q.value(3).toString()}});
    }
    return orgs;
}

// The answer of every successful sign-in: a new session, and a trust token when one was asked for.
Response signedIn(Services &s, const UserRecord &user, bool mfaVerified, bool trustDevice)
{
    // The mfaVerified flag is stored on the token. checkOrgTwoStep reads it later, and refresh
    // copies it onto the replacement token.
    const auto minted = s.tokens.mint(user.id, kSessionLifetimeSeconds, mfaVerified);
    if (!minted)
        return errors::internal();
    QJsonObject answer{{QStringLiteral("token"), QString::fromLatin1(minted->token)},
                       {QStringLiteral("expiresIn"), minted->lifetimeSeconds},
                       {QStringLiteral("user"), userJson(s.db, user)},
                       {QStringLiteral("orgs"), orgsJson(s.db, user.id)}};
    // When the trust token cannot be made, the whole sign-in answers 500, although the session
    // token above has already been minted.
    if (trustDevice) {
        const auto trust = TwoStep(s.db).newTrustToken(user.id);
        if (!trust)
            return errors::internal();
        answer.insert(QStringLiteral("mfaTrustToken"), QString::fromLatin1(*trust));
    }
    return Response::json(answer);
}

Response invalidCode()
{
    return Response::error(401, QStringLiteral("invalid_code"), QStringLiteral("That code didn't work."));
}

Response locked()
{
    return Response::error(429, QStringLiteral("mfa_locked"),
                           QStringLiteral("Too many wrong codes. Try again in a few minutes."));
}

// Answer when openChallenge does not accept the mfaToken, or when the challenge's user no longer
// exists. The client has to start sign-in again.
Response challengeExpired()
{
    return Response::error(401, QStringLiteral("mfa_challenge_expired"), QStringLiteral("The sign-in took too long."));
}

// The answer to a wrong, locked or failed check; nothing when it passed.
std::optional<Response> refusal(TwoStep::Check result)
{
    // Failed leaves the switch and falls through to the 500 below. An out-of-range enum value ends
    // up there as well.
    switch (result) {
    case TwoStep::Check::Ok: return std::nullopt;
    case TwoStep::Check::Wrong: return invalidCode();
    case TwoStep::Check::Locked: return locked();
    case TwoStep::Check::Failed: break;
    }
    return errors::internal();
}

// The password check of sign-in and enrolment. Unknown e-mail and wrong password answer alike.
std::optional<UserRecord> checkPassword(Services &s, const QString &email, const QString &password)
{
    // Only the e-mail is trimmed. The password is compared exactly as it was sent.
    const auto user = s.accounts.userByEmail(email.trimmed());
    const auto hash =
        user ? s.db.scalar(QStringLiteral("SELECT password_hash FROM users WHERE id = ?"), {user->id}) : std::nullopt;
    // Unknown user, missing hash and empty password all give the same nullopt as a wrong password,
    // so callers cannot tell them apart and answer the same way.
    if (!hash || password.isEmpty() || !verifyPassword(hash->toString(), password))
        return std::nullopt;
    return user;
}

// Login passes 401. Enroll passes 400, where the caller is already signed in and the password is
// only being re-checked.
Response invalidPassword(int status)
{
    return Response::error(status, QStringLiteral("invalid_password"),
                           QStringLiteral("That e-mail and password don't match."));
}

// deviceLabel may be absent or null. Any other non-string value, such as 5 or {}, gets a 400. Its
// content is not used in this file.
std::optional<Response> checkDeviceLabel(const QJsonObject &body)
{
    const QJsonValue label = body.value(QStringLiteral("deviceLabel"));
    if (!label.isUndefined() && !label.isNull() && !label.isString())
        return errors::badRequest(QStringLiteral("\"deviceLabel\" must be text."));
    return std::nullopt;
}

// Order of checks: body shape, password, then two-step state. With two-step off the session is
// unverified. A trusted device gets a verified session without a code. Every other case gets a
// challenge, which /auth/mfa/verify completes.
Response login(Services &s, RouteContext &ctx)
{
    auto parsed = objectBody(ctx);
    if (auto *refused = std::get_if<Response>(&parsed))
        return *refused;
    const QJsonObject body = std::get<QJsonObject>(parsed);
    // Both fields must be strings. An empty string passes this check and is then turned away by
    // checkPassword.
    if (!body.value(QStringLiteral("email")).isString() || !body.value(QStringLiteral("password")).isString())
        return errors::badRequest(QStringLiteral("\"email\" and \"password\" are required."));
    if (auto refused = checkDeviceLabel(body))
        return *refused;

    const auto user = checkPassword(s, text(body, "email"), text(body, "password"));
    if (!user)
        return invalidPassword(401);
    TwoStep twoStep(s.db);
    const auto state = twoStep.state(user->id);
    if (!state)
        return errors::internal();
    if (!state->enabled())
        return signedIn(s, *user, false, false);
    if (twoStep.trusted(user->id, trustHeader(ctx.request)))
        return signedIn(s, *user, true, false);

    // The challenge token goes back to the client as mfaToken, and verify later accepts it only
    // through openChallenge.
    const auto challenge = twoStep.newChallenge(user->id);
    if (!challenge)
        return errors::internal();
    QJsonObject answer{{QStringLiteral("error"), QStringLiteral("mfa_required")},
                       {QStringLiteral("detail"), QStringLiteral("Enter the code from your authenticator app.")},
                       {QStringLiteral("mfaToken"), QString::fromLatin1(*challenge)},
                       {QStringLiteral("methods"), QJsonArray{QStringLiteral("totp")}}};
    // A 401 carrying a JSON body that tells the client a code is needed, rather than that sign-in
    // failed.
    return Response::json(answer, 401);
}

// {code} or {recoveryCode}, exactly one of them as text.
std::variant<std::pair<QString, QString>, Response> readCode(const QJsonObject &body)
{
    const QJsonValue code = body.value(QStringLiteral("code"));
    const QJsonValue recovery = body.value(QStringLiteral("recoveryCode"));
    const QString c = code.toString().trimmed();
    const QString r = recovery.toString().trimmed();
    if ((!code.isUndefined() && !code.isString()) || (!recovery.isUndefined() && !recovery.isString())
        || c.isEmpty() == r.isEmpty())
        return errors::badRequest(QStringLiteral("Send either \"code\" or \"recoveryCode\"."));
    return std::pair{c, r};
}

// readCode runs before the challenge is looked up, so a malformed body answers 400 even when the
// mfaToken is unknown. The challenge is closed only after the code has passed.
Response verify(Services &s, RouteContext &ctx)
{
    auto parsed = objectBody(ctx);
    if (auto *refused = std::get_if<Response>(&parsed))
        return *refused;
    const QJsonObject body = std::get<QJsonObject>(parsed);
    auto code = readCode(body);
    if (auto *refused = std::get_if<Response>(&code))
        return *refused;
    const auto [totpCode, recoveryCode] = std::get<std::pair<QString, QString>>(code);

    TwoStep twoStep(s.db);
    // A missing mfaToken becomes an empty array, which openChallenge decides on.
    const QByteArray challenge = text(body, "mfaToken").toUtf8();
    const auto userId = twoStep.openChallenge(challenge);
    if (!userId)
        return challengeExpired();
    if (auto refused = refusal(twoStep.check(*userId, totpCode, recoveryCode)))
        return *refused;
    if (!twoStep.closeChallenge(challenge))
        return errors::internal();
    // A user deleted between the password step and the code step gets the same expired answer, not
    // a 500.
    const auto user = s.accounts.userById(*userId);
    if (!user)
        return challengeExpired();
    // A non-boolean trustDevice counts as false.
    return signedIn(s, *user, true, body.value(QStringLiteral("trustDevice")).toBool(false));
}

// Registered as Public: the bearer token is looked up here rather than by the access check,
// because an expired token must still get through. Example: a token that expired at T and is sent
// at T + 6 days gets a fresh 30-day token. At exactly T + 7 days the <= comparison refuses it.
Response refresh(Services &s, RouteContext &ctx)
{
    const QByteArray token = ctx.request.bearerToken();
    const auto record = s.tokens.find(token);
    // An expired token may still be swapped for a new one for a while; a revoked one never. The
    // old token stays valid until it expires: a client that never got this answer (cut connection,
    // app closed meanwhile) still holds a working session.
    if (!record || record->revoked || record->expiresAtMs + kRefreshWindowMs <= nowMs()
        || !s.accounts.userById(record->userId))
        return errors::unauthorized(QStringLiteral("The session has ended. Sign in again."));
    // The new token keeps the old token's mfaVerified, so refreshing neither grants nor drops a
    // passed second step.
    const auto minted = s.tokens.mint(record->userId, kSessionLifetimeSeconds, record->mfaVerified);
    if (!minted)
        return errors::internal();
    return Response::json(QJsonObject{{QStringLiteral("token"), QString::fromLatin1(minted->token)},
                                      {QStringLiteral("expiresIn"), minted->lifetimeSeconds}});
}

// Registered with Access::User, so ctx.user is dereferenced without a check.
Response me(Services &s, RouteContext &ctx)
{
    return Response::json(QJsonObject{{QStringLiteral("user"), userJson(s.db, *ctx.user)},
                                      {QStringLiteral("orgs"), orgsJson(s.db, ctx.user->id)}});
}

// Public, so a request without a token still gets 204 and the store is not touched. Only a failing
// revoke of a non-empty token answers 500.
Response logout(Services &s, RouteContext &ctx)
{
    const QByteArray token = ctx.request.bearerToken();
    if (!token.isEmpty() && !s.tokens.revoke(token))
        return errors::internal();
    return Response::noContent();
}

// Exchanges the code and state from the desktop link for a session. A code that takeHandoffCode
// does not accept and a user who no longer exists both answer 400 handoff_invalid.
Response handoffExchange(Services &s, RouteContext &ctx)
{
    auto parsed = objectBody(ctx);
    if (auto *refused = std::get_if<Response>(&parsed))
        return *refused;
    const QJsonObject body = std::get<QJsonObject>(parsed);
    if (auto refused = checkDeviceLabel(body))
        return *refused;
    const auto handoff = TwoStep(s.db).takeHandoffCode(text(body, "code").toUtf8(), text(body, "state"));
    const auto user = handoff ? s.accounts.userById(handoff->userId) : std::nullopt;
    if (!user)
        return Response::error(400, QStringLiteral("handoff_invalid"),
                               QStringLiteral("That sign-in link expired. Start again."));
    // The verified flag comes from the handoff, so a browser sign-in that passed a code yields a
    // verified session. This path never issues a trust token.
    return signedIn(s, *user, handoff->mfaVerified, false);
}

// The session's token record; the route's access check already found it valid.
TokenStore::Record session(Services &s, const RouteContext &ctx)
{
    // If the token is somehow not found, a default Record is returned instead of failing the
    // request.
    return s.tokens.find(ctx.request.bearerToken()).value_or(TokenStore::Record{});
}

// Reports the user's own two-step state along with, for each organisation membership, whether its
// policy is met.
Response mfaStatus(Services &s, RouteContext &ctx)
{
    TwoStep twoStep(s.db);
    const auto state = twoStep.state(ctx.user->id);
    if (!state)
        return errors::internal();
    const qint64 now = nowMs();
    QJsonArray policies;
    QSqlQuery q = s.db.exec(QStringLiteral("SELECT o.slug, o.name, o.mfa_policy, o.mfa_grace_until FROM memberships m "
                                           "JOIN orgs o ON o.id = m.org_id WHERE m.user_id = ? ORDER BY o.id"),
                            {ctx.user->id});
    while (q.next()) {
        const QString policy = q.value(2).toString();
        QJsonObject p{{QStringLiteral("org"), q.value(0).toString()},
                      {QStringLiteral("orgName"), q.value(1).toString()},
                      {QStringLiteral("policy"), policy},
                      {QStringLiteral("satisfied"), policy != QLatin1String("required") || state->enabled()},
                      {QStringLiteral("graceUntil"), q.value(3).isNull()
                                                         ? QJsonValue(QJsonValue::Null)
                                                         : QJsonValue(isoDate(q.value(3).toLongLong()))}};
        policies.append(p);
    }
    return Response::json(QJsonObject{
        {QStringLiteral("enabled"), state->enabled()},
        {QStringLiteral("enrolled"), state->enabled()},
        {QStringLiteral("passkeys"), 0},
        {QStringLiteral("sessionVerified"), session(s, ctx).mfaVerified},
        {QStringLiteral("deviceTrusted"), twoStep.trusted(ctx.user->id, trustHeader(ctx.request))},
        {QStringLiteral("recoveryCodesRemaining"), state->recoveryCodesLeft},
        {QStringLiteral("lockedUntil"),
         state->lockedUntilMs > now ? QJsonValue(isoDate(state->lockedUntilMs)) : QJsonValue(QJsonValue::Null)},
        {QStringLiteral("orgPolicies"), policies},
    });
}

// Upgrades the current session after a step-up or "mfa_required" refusal. A user without two-step
// gets 400, because there is nothing to check against.
Response verifySession(Services &s, RouteContext &ctx)
{
    auto parsed = objectBody(ctx);
    if (auto *refused = std::get_if<Response>(&parsed))
        return *refused;
    const QJsonObject body = std::get<QJsonObject>(parsed);
    auto code = readCode(body);
    if (auto *refused = std::get_if<Response>(&code))
        return *refused;
    const auto [totpCode, recoveryCode] = std::get<std::pair<QString, QString>>(code);
    TwoStep twoStep(s.db);
    const auto state = twoStep.state(ctx.user->id);
    if (!state)
        return errors::internal();
    if (!state->enabled())
        return Response::error(400, QStringLiteral("mfa_not_enabled"), QStringLiteral("Two-step verification is off."));
    if (auto refused = refusal(twoStep.check(ctx.user->id, totpCode, recoveryCode)))
        return *refused;
    // Both steps must succeed: this bearer token is marked verified, then the user's step-up
    // demand is cleared. A failure in either answers 500.
    if (!s.tokens.markMfaVerified(ctx.request.bearerToken()) || !twoStep.setStepUpRequired(ctx.user->id, false))
        return errors::internal();
    QJsonObject answer{{QStringLiteral("sessionVerified"), true}};
    if (body.value(QStringLiteral("trustDevice")).toBool(false)) {
        const auto trust = twoStep.newTrustToken(ctx.user->id);
        if (!trust)
            return errors::internal();
        answer.insert(QStringLiteral("mfaTrustToken"), QString::fromLatin1(*trust));
    }
    return Response::json(answer);
}

// The signed-in user's password is checked again before a new secret is handed out. If two-step is
// already on, the answer is 409 and the existing key is never replaced here.
Response enroll(Services &s, RouteContext &ctx)
{
    auto parsed = objectBody(ctx);
    if (auto *refused = std::get_if<Response>(&parsed))
        return *refused;
    const QJsonObject body = std::get<QJsonObject>(parsed);
    if (!checkPassword(s, ctx.user->email, text(body, "password")))
        return invalidPassword(400);
    TwoStep twoStep(s.db);
    const auto state = twoStep.state(ctx.user->id);
    if (!state)
        return errors::internal();
    if (state->enabled())
        return Response::error(409, QStringLiteral("mfa_already_enabled"),
                               QStringLiteral("Two-step verification is already on."));
    // startEnrolment yields the pending secret. Nothing is switched on until enrollConfirm checks
    // a code made from it.
    const auto secret = twoStep.startEnrolment(ctx.user->id);
    if (!secret)
        return errors::internal();
    // Builds the otpauth URI that authenticator apps read from a QR code. The digits and the
    // period in seconds come from the totp constants, so the app and the server's check use the
    // same parameters.
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("secret"), *secret);
    query.addQueryItem(QStringLiteral("issuer"), QStringLiteral("Velmora"));
    query.addQueryItem(QStringLiteral("algorithm"), QStringLiteral("SHA1"));
    query.addQueryItem(QStringLiteral("digits"), QString::number(totp::kDigits));
    query.addQueryItem(QStringLiteral("period"), QString::number(totp::kStepMs / 1000));
    QUrl uri;
    uri.setScheme(QStringLiteral("otpauth"));
    uri.setHost(QStringLiteral("totp"));
    uri.setPath(QLatin1Char('/') + QStringLiteral("Velmora:") + ctx.user->email);
    uri.setQuery(query);
    return Response::json(QJsonObject{{QStringLiteral("secret"), *secret},
                                      {QStringLiteral("otpauthUri"), uri.toString(QUrl::FullyEncoded)}});
}

Response enrollConfirm(Services &s, RouteContext &ctx)
{
    auto parsed = objectBody(ctx);
    if (auto *refused = std::get_if<Response>(&parsed))
        return *refused;
    const QJsonObject body = std::get<QJsonObject>(parsed);
    QString code = text(body, "code");
    // Spaces and hyphens are stripped, so "123 456" and "123-456" both become "123456".
    code.remove(QLatin1Char(' ')).remove(QLatin1Char('-'));
    if (code.isEmpty())
        return errors::badRequest(QStringLiteral("\"code\" is required."));
    TwoStep twoStep(s.db);
    const auto state = twoStep.state(ctx.user->id);
    if (!state)
        return errors::internal();
    // Confirming needs a pending secret from enroll; without one the answer is 400.
    if (state->pending.isEmpty())
        return Response::error(400, QStringLiteral("no_pending_enrollment"), QStringLiteral("Start the set-up first."));
    if (auto refused = refusal(twoStep.check(ctx.user->id, code, {}, true)))
        return *refused;
    // The recovery codes come back only in this answer. The session that confirmed is marked
    // verified straight away, so it does not have to pass a second check.
    const auto codes = twoStep.confirmEnrolment(ctx.user->id);
    if (!codes || !s.tokens.markMfaVerified(ctx.request.bearerToken()))
        return errors::internal();
    QJsonObject answer{{QStringLiteral("recoveryCodes"), QJsonArray::fromStringList(*codes)}};
    if (body.value(QStringLiteral("trustDevice")).toBool(false)) {
        const auto trust = twoStep.newTrustToken(ctx.user->id);
        if (!trust)
            return errors::internal();
        answer.insert(QStringLiteral("mfaTrustToken"), QString::fromLatin1(*trust));
    }
    return Response::json(answer);
}

// The browser sign-in page. Everything from outside that goes into the page is HTML-escaped.
Response loginPage(const QString &state, const QString &email, const QString &error, bool askCode)
{
    // One pass of arg(): text put in for one marker is never searched for another.
    const QString html =
        QStringLiteral(
            "<!doctype html>\n<html lang=\"en\"><head><meta charset=\"utf-8\"><title>Sign in to Velmora</title>"
            "<style>body{font-family:sans-serif;max-width:22rem;margin:4rem auto}label,input,button{display:block;"
            "width:100%;margin:.4rem 0}.error{color:#b00020}</style></head><body>\n"
            "<h1>Sign in to Velmora</h1>\n<p>Sign in here to continue in the Velmora desktop app.</p>\n%1"
            "<form method=\"post\" action=\"/login\">\n"
            "<input type=\"hidden\" name=\"handoff\" value=\"desktop\">\n"
            "<input type=\"hidden\" name=\"state\" value=\"%2\">\n"
            "<label>Email <input type=\"email\" name=\"email\" value=\"%3\" autocomplete=\"username\" required></label>\n"
            "<label>Password <input type=\"password\" name=\"password\" autocomplete=\"current-password\" required></label>\n"
            "<label>Authentication code (only if you use two-step verification) "
            "<input type=\"text\" name=\"code\" autocomplete=\"one-time-code\" inputmode=\"numeric\"%4></label>\n"
            "<button type=\"submit\">Sign in</button>\n</form>\n</body></html>\n")
            .arg(error.isEmpty()
                     ? QString()
                     : QStringLiteral("<p class=\"error\" role=\"alert\">%1</p>\n").arg(error.toHtmlEscaped()),
                 state.toHtmlEscaped(), email.toHtmlEscaped(), askCode ? QStringLiteral(" autofocus") : QString());
    // The page answers 400 when it shows an error and 200 otherwise. That same rule covers both
    // the wrong-password and wrong-code re-renders.
    Response r = Response::text(html.toUtf8(), error.isEmpty() ? 200 : 400, "text/html; charset=utf-8");
    // The headers keep the page out of caches, block scripts and outside resources, allow inline
    // styles only, and let the form post only to this origin. They also forbid framing and send no
    // referrer.
    r.headers.append({QByteArray("Cache-Control"), QByteArray("no-store")});
    r.headers.append({QByteArray("Content-Security-Policy"),
                      QByteArray("default-src 'none'; style-src 'unsafe-inline'; form-action 'self'")});
    r.headers.append({QByteArray("X-Frame-Options"), QByteArray("DENY")});
    r.headers.append({QByteArray("Referrer-Policy"), QByteArray("no-referrer")});
    return r;
}

// A state of 1 to 512 characters is accepted, and its content is not inspected.
bool usableState(const QString &state)
{
    return !state.isEmpty() && state.size() <= kMaxStateLength;
}

// The page is only served when handoff=desktop and a usable state are in the query. Anything else
// gets a plain 400 text.
Response loginPageGet(RouteContext &ctx)
{
    const QUrlQuery query = ctx.request.query();
    const QString state = query.queryItemValue(QStringLiteral("state"), QUrl::FullyDecoded);
    if (query.queryItemValue(QStringLiteral("handoff")) != QLatin1String("desktop") || !usableState(state))
        return Response::text("This sign-in page is opened by the Velmora desktop app.\n", 400);
    return loginPage(state, {}, {}, false);
}

// Checks the form's password and, when two-step is on, its code. It then redirects the browser to
// the desktop link with a single-use handoff code.
Response loginPagePost(Services &s, RouteContext &ctx)
{
    // A form post: application/x-www-form-urlencoded, "+" for spaces.
    QByteArray form = ctx.request.body;
    // QUrlQuery does not treat "+" as a space, so the replacement happens first. A literal plus
    // typed in the form arrives as %2B and survives as "+" after decoding.
    form.replace('+', ' ');
    const QUrlQuery fields(QString::fromUtf8(form));
    auto field = [&fields](const char *name) { return fields.queryItemValue(QLatin1String(name), QUrl::FullyDecoded); };
    const QString state = field("state");
    const QString email = field("email").trimmed();
    if (field("handoff") != QLatin1String("desktop") || !usableState(state))
        return Response::text("This sign-in page is opened by the Velmora desktop app.\n", 400);

    // A wrong password shows the page again with the e-mail kept and the password field empty.
    const auto user = checkPassword(s, email, field("password"));
    if (!user)
        return loginPage(state, email, QStringLiteral("That e-mail and password don't match."), false);
    TwoStep twoStep(s.db);
    const auto userState = twoStep.state(user->id);
    if (!userState)
        return errors::internal();
    bool verified = false;
    if (userState->enabled()) {
        QString code = field("code");
        code.remove(QLatin1Char(' ')).remove(QLatin1Char('-'));
        // After stripping, a value exactly totp::kDigits long is sent as an authenticator code.
        // Anything else, including an empty field, goes in as a recovery code using the field
        // trimmed but with its spaces and hyphens kept.
        const bool looksLikeTotp = code.size() == totp::kDigits;
        switch (twoStep.check(user->id, looksLikeTotp ? code : QString(),
                              looksLikeTotp ? QString() : field("code").trimmed())) {
        case TwoStep::Check::Ok: verified = true; break;
        // When the code field was left empty, the user is asked for the code instead of being told
        // it was wrong; the page then autofocuses the code field.
        case TwoStep::Check::Wrong:
            return loginPage(state, email,
                             code.isEmpty() ? QStringLiteral("Enter the code from your authenticator app.")
                                            : QStringLiteral("That code didn't work. Try again."),
                             true);
        case TwoStep::Check::Locked:
            return loginPage(state, email, QStringLiteral("Too many wrong codes. Try again in a few minutes."), true);
        case TwoStep::Check::Failed: return errors::internal();
        }
    }
    // The handoff code is bound to this state and to whether a code was checked. handoffExchange
    // later reads both back.
    const auto code = twoStep.newHandoffCode(user->id, state, verified);
    if (!code)
        return errors::internal();
    // The code is base64url; the state goes back exactly as it came, percent-encoded.
    const QByteArray link = "velmora://auth/handoff?code=" + *code + "&state=" + QUrl::toPercentEncoding(state);
    Response r;
    // A 303 sends the browser to the custom-scheme Location, which the desktop app receives. The
    // text body is shown only where the browser does not follow the link.
    r.status = 303;
    r.headers.append({QByteArray("Location"), link});
    r.headers.append({QByteArray("Cache-Control"), QByteArray("no-store")});
    r.headers.append({QByteArray("Content-Type"), QByteArray("text/plain; charset=utf-8")});
    r.body = "Signed in. Velmora opens on its own.\n";
    return r;
}

} // namespace

// Runs before each organisation route on behalf of the member. Missing organisation row, two-step
// state or token record becomes a 500 refusal. Otherwise a "required" policy is checked first,
// then the step-up demand, whatever the policy.
MfaGate checkOrgTwoStep(Services &s, const RouteContext &ctx)
{
    MfaGate gate;
    QSqlQuery q = s.db.exec(QStringLiteral("SELECT mfa_policy, mfa_grace_until FROM orgs WHERE id = ?"), {ctx.org->id});
    if (!q.next()) {
        gate.refusal = errors::internal();
        return gate;
    }
    const QString policy = q.value(0).toString();
    const std::optional<qint64> grace = q.value(1).isNull() ? std::nullopt : std::optional(q.value(1).toLongLong());
    TwoStep twoStep(s.db);
    const auto state = twoStep.state(ctx.user->id);
    const auto token = s.tokens.find(ctx.request.bearerToken());
    if (!state || !token) {
        gate.refusal = errors::internal();
        return gate;
    }
    // Either the session's own flag or a trusted-device header satisfies a "required" policy.
    const bool verified = token->mfaVerified || twoStep.trusted(ctx.user->id, trustHeader(ctx.request));
    const qint64 now = nowMs();

    if (policy == QLatin1String("required")) {
        if (!state->enabled()) {
            // Without a grace date, or once the date has passed, the refusal is immediate.
            // Example: grace = now + 1 day lets the request through with the grace header, while
            // grace = now refuses it.
            if (!grace || *grace <= now) {
                gate.refusal = errors::mfaChallenge(QStringLiteral("mfa_enrollment_required"), ctx.org->slug,
                                                    grace ? isoDate(*grace) : QString(),
                                                    QStringLiteral("Your organization requires two-factor sign-in."));
                return gate;
            }
            gate.headers.append({"X-VL-MFA-Grace-Until", isoDate(*grace).toLatin1()});
        } else if (!verified) {
            gate.refusal = errors::mfaChallenge(QStringLiteral("mfa_required"), ctx.org->slug, {},
                                                QStringLiteral("Your organization requires two-factor sign-in."));
            return gate;
        }
    }
    // Only the session's flag counts here, so a trusted device does not answer a step-up demand.
    // The refusal applies even when the organisation's policy is "off".
    if (state->stepUpRequired && !token->mfaVerified) {
        gate.refusal = errors::mfaChallenge(QStringLiteral("mfa_step_up_required"), ctx.org->slug, {},
                                            QStringLiteral("Confirm it’s you first."));
    }
    return gate;
}

void addAuthRoutes(RouteRegistry &routes, Services &services)
{
    // Wraps a handler taking Services into the route callback. services is captured by reference,
    // so it must outlive the registry.
    auto with = [&services](Response (*fn)(Services &, RouteContext &)) {
        return [&services, fn](RouteContext &ctx) { return fn(services, ctx); };
    };
    routes.add({"POST", QStringLiteral("/auth/login"), Access::Public, {}, with(login)});
    routes.add({"POST", QStringLiteral("/auth/mfa/verify"), Access::Public, {}, with(verify)});
    // Refresh and logout are Public because they read the bearer token themselves; refresh must
    // accept expired tokens.
    routes.add({"POST", QStringLiteral("/auth/refresh"), Access::Public, {}, with(refresh)});
    routes.add({"GET", QStringLiteral("/auth/me"), Access::User, {}, with(me)});
    routes.add({"POST", QStringLiteral("/auth/logout"), Access::Public, {}, with(logout)});
    routes.add({"POST", QStringLiteral("/auth/handoff/exchange"), Access::Public, {}, with(handoffExchange)});
    routes.add({"GET", QStringLiteral("/auth/mfa"), Access::User, {}, with(mfaStatus)});
    routes.add({"POST", QStringLiteral("/auth/mfa/verify-session"), Access::User, {}, with(verifySession)});
    routes.add({"POST", QStringLiteral("/auth/mfa/enroll"), Access::User, {}, with(enroll)});
    routes.add({"POST", QStringLiteral("/auth/mfa/enroll/confirm"), Access::User, {}, with(enrollConfirm)});
    // The web application's sign-in page for the desktop's browser sign-in.
    routes.add({"GET", QStringLiteral("/login"), Access::Public, {}, loginPageGet});
    routes.add({"POST", QStringLiteral("/login"), Access::Public, {}, with(loginPagePost)});
}

} // namespace vl::standin
