// Test controls of sign-in and two-step verification (only with --test-controls).
#include "accounts.h"
#include "database.h"
#include "routes.h"
#include "service_time.h"
#include "totp.h"
#include "two_step.h"

#include <QtCore/QJsonArray>
#include <QtCore/QJsonObject>

#include <optional>

namespace vl::standin {

namespace {

// Bound on one clock advance: 3650 days, or 315,360,000,000 ms.
constexpr qint64 kMaxClockShiftMs = qint64(3650) * 24 * 3600 * 1000;

// Returns nullopt instead of an error Response; withBody and withUser turn that into the
// invalid-JSON answer.
std::optional<QJsonObject> objectBody(const RouteContext &ctx)
{
    const auto json = ctx.request.json();
    if (!json || !json->isObject())
        return std::nullopt;
    return json->toObject();
}

Response userNotFound()
{
    return Response::error(404, QStringLiteral("user_not_found"), QStringLiteral("There is no user with that e-mail."));
}

// GET /__standin/totp?email=…[&offset=steps] → {"code": "123456"}: the code an authenticator app
// shows now for the user's key (or the key being enrolled), offset by whole steps.
Response currentCode(Services &s, RouteContext &ctx)
{
    const QUrlQuery query = ctx.request.query();
    const auto user = s.accounts.userByEmail(query.queryItemValue(QStringLiteral("email"), QUrl::FullyDecoded));
    if (!user)
        return userNotFound();
    const auto state = TwoStep(s.db).state(user->id);
    if (!state)
        return errors::internal();
    const QString secret = state->enabled() ? state->secret : state->pending;
    const auto key = totp::base32Decode(secret);
    // No key, or one that does not decode as base32, gives 409 rather than a code.
    if (secret.isEmpty() || !key)
        return Response::error(409, QStringLiteral("mfa_not_enabled"),
                               QStringLiteral("The user has no authenticator key."));
    // A missing or non-numeric offset becomes 0. Example: offset=-1 gives the code of the previous
    // step, at nowMs() minus one kStepMs.
    const int offset = query.queryItemValue(QStringLiteral("offset")).toInt();
    return Response::json(QJsonObject{{QStringLiteral("code"), totp::codeAt(*key, nowMs() + offset * totp::kStepMs)}});
}

// POST /__standin/clock {"advanceMs": n} → {"nowMs": …}: moves the service's time forward.
Response clock(Services &, const QJsonObject &body)
{
    const QJsonValue advance = body.value(QStringLiteral("advanceMs"));
    if (!advance.isDouble() || advance.toDouble() < 0 || advance.toDouble() > double(kMaxClockShiftMs))
        return errors::badRequest(QStringLiteral("\"advanceMs\" must be a number of milliseconds, at most ten years."));
    shiftClock(static_cast<qint64>(advance.toDouble()));
    return Response::json(QJsonObject{{QStringLiteral("nowMs"), nowMs()}});
}

// POST /__standin/expire {"what": "mfa-tokens" | "handoff-codes" | "trust-tokens"}.
Response expire(Services &s, const QJsonObject &body)
{
    const QString what = body.value(QStringLiteral("what")).toString();
    if (what != QLatin1String("mfa-tokens") && what != QLatin1String("handoff-codes")
        && what != QLatin1String("trust-tokens"))
        return errors::badRequest(
            QStringLiteral("\"what\" must be \"mfa-tokens\", \"handoff-codes\" or \"trust-tokens\"."));
    if (!TwoStep(s.db).expireAll(what))
        return errors::internal();
    return Response::noContent();
}

// POST /__standin/step-up {"email", "required": true|false}: demand (or drop) a fresh check.
Response stepUp(Services &s, const QJsonObject &body, const UserRecord &user)
{
    if (!TwoStep(s.db).setStepUpRequired(user.id, body.value(QStringLiteral("required")).toBool(true)))
        return errors::internal();
    // A demand applies to sessions from now on: the ones that passed a check before must check again.
    if (body.value(QStringLiteral("required")).toBool(true)
        && !s.db.exec(QStringLiteral("UPDATE access_tokens SET mfa_verified = 0 WHERE user_id = ?"), {user.id})
                .isActive())
        return errors::internal();
    return Response::noContent();
}

// POST /__standin/mfa-policy {"slug", "policy": "off"|"optional"|"required", "graceUntil": ms|null}.
Response mfaPolicy(Services &s, const QJsonObject &body)
{
    const auto org = s.accounts.orgBySlug(body.value(QStringLiteral("slug")).toString());
    if (!org)
        return Response::error(404, QStringLiteral("org_not_found"), QStringLiteral("There is no such organization."));
    const QString policy = body.value(QStringLiteral("policy")).toString();
    if (policy != QLatin1String("off") && policy != QLatin1String("optional") && policy != QLatin1String("required"))
        return errors::badRequest(QStringLiteral("\"policy\" must be \"off\", \"optional\" or \"required\"."));
    const QJsonValue grace = body.value(QStringLiteral("graceUntil"));
    if (!grace.isUndefined() && !grace.isNull() && !grace.isDouble())
        return errors::badRequest(QStringLiteral("\"graceUntil\" must be milliseconds since the epoch, or null."));
    const QVariant graceValue = grace.isDouble() ? QVariant(static_cast<qint64>(grace.toDouble())) : QVariant();
    if (!s.db.exec(QStringLiteral("UPDATE orgs SET mfa_policy = ?, mfa_grace_until = ? WHERE id = ?"),
                   {policy, graceValue, org->id})
             .isActive())
        return errors::internal();
    return Response::noContent();
}

// POST /__standin/handoff-code {"email", "state"} → {"code"}: what the browser sign-in would hand back.
Response handoffCode(Services &s, const QJsonObject &body, const UserRecord &user)
{
    const QString state = body.value(QStringLiteral("state")).toString();
    if (state.isEmpty())
        return errors::badRequest(QStringLiteral("\"state\" is required."));
    const auto code = TwoStep(s.db).newHandoffCode(user.id, state, false);
    if (!code)
        return errors::internal();
    return Response::json(QJsonObject{{QStringLiteral("code"), QString::fromLatin1(*code)}});
}

// POST /__standin/recovery-codes {"email"} → {"recoveryCodes": […]}: new codes for a user with two-step.
Response recoveryCodes(Services &s, const QJsonObject &, const UserRecord &user)
{
    TwoStep twoStep(s.db);
    const auto state = twoStep.state(user.id);
    if (!state || !state->enabled())
        return Response::error(409, QStringLiteral("mfa_not_enabled"),
                               QStringLiteral("The user has no two-step verification."));
    const auto codes = twoStep.newRecoveryCodes(user.id);
    if (!codes)
        return errors::internal();
    return Response::json(QJsonObject{{QStringLiteral("recoveryCodes"), QJsonArray::fromStringList(*codes)}});
}

} // namespace

// Every control is Public, so no session is needed. withUser turns an unknown or missing "email"
// into 404 user_not_found before the control runs, and withBody turns a non-object body into the
// invalid-JSON error.
void addAuthControlRoutes(RouteRegistry &routes, Services &services)
{
    auto with = [&services](Response (*fn)(Services &, RouteContext &)) {
        return [&services, fn](RouteContext &ctx) { return fn(services, ctx); };
    };
    // Controls that take a JSON object body.
    auto withBody = [&services](Response (*fn)(Services &, const QJsonObject &)) {
        return [&services, fn](RouteContext &ctx) {
            const auto body = objectBody(ctx);
            return body ? fn(services, *body) : errors::invalidJson();
        };
    };
    // … whose "email" names the user they act on.
    auto withUser = [&services](Response (*fn)(Services &, const QJsonObject &, const UserRecord &)) {
        return [&services, fn](RouteContext &ctx) {
            const auto body = objectBody(ctx);
            if (!body)
                return errors::invalidJson();
            const auto user = services.accounts.userByEmail(body->value(QStringLiteral("email")).toString());
            return user ? fn(services, *body, *user) : userNotFound();
        };
    };
    routes.add({"GET", QStringLiteral("/__standin/totp"), Access::Public, {}, with(currentCode)});
    routes.add({"POST", QStringLiteral("/__standin/clock"), Access::Public, {}, withBody(clock)});
    routes.add({"POST", QStringLiteral("/__standin/expire"), Access::Public, {}, withBody(expire)});
    routes.add({"POST", QStringLiteral("/__standin/step-up"), Access::Public, {}, withUser(stepUp)});
    routes.add({"POST", QStringLiteral("/__standin/mfa-policy"), Access::Public, {}, withBody(mfaPolicy)});
    routes.add({"POST", QStringLiteral("/__standin/handoff-code"), Access::Public, {}, withUser(handoffCode)});
    routes.add({"POST", QStringLiteral("/__standin/recovery-codes"), Access::Public, {}, withUser(recoveryCodes)});
}

} // namespace vl::standin
