/*
 * Wraps another transport to handle two-step challenges. send adds the device-trust header when
 * the caller gave none and reports any grace-until header. fetch looks for a 403 whose body names
 * a challenge kind, shares one prompt per kind through m_openPrompts, waits for it, and resends
 * the original request once if the user completed it. A shared alive flag lets coroutines still
 * waiting after destruction stop without touching the object's members.
 */
#include "challenge_transport.h"

#include "json_read.h"
#include "logging.h"

#include <QtCore/QJsonObject>

namespace vl::core {

namespace {

bool isChallengeKind(const QString &code)
{
    // Any other 403 code passes through to the caller untouched.
    return code == QLatin1StringView("mfa_required") || code == QLatin1StringView("mfa_step_up_required")
        || code == QLatin1StringView("mfa_enrollment_required");
}

QCoro::Task<> runPrompt(std::function<QCoro::Task<bool>(MfaChallenge)> onChallenge, MfaChallenge challenge,
                        base::SharedOutcome<bool> outcome, std::function<void()> forget)
{
    bool answer = false;
    // With no prompt hook the answer stays false, so the request returns its 403.
    if (onChallenge) {
        try {
            answer = co_await onChallenge(challenge);
        } catch (...) {
            qCWarning(lcCore) << "two-step prompt failed";
            answer = false;
        }
    }
    // Forget it first: a request that meets the same kind after this opens a fresh prompt.
    forget();
    outcome.settle(answer);
}

} // namespace

// Optional fields missing from the body, or of the wrong type, stay empty; the challenge is still
// returned.
std::optional<MfaChallenge> MfaChallenge::fromBody(const QByteArray &body)
{
    const auto parsed = base::json::parse(body);
    if (!parsed || !parsed->isObject())
        return std::nullopt;
    const auto kind = base::json::string(*parsed, QLatin1StringView("error"));
    if (!kind || !isChallengeKind(*kind))
        return std::nullopt;
    MfaChallenge challenge;
    challenge.kind = *kind;
    challenge.org = base::json::string(*parsed, QLatin1StringView("org"));
    challenge.graceUntil = base::json::string(*parsed, QLatin1StringView("graceUntil"));
    challenge.detail = base::json::string(*parsed, QLatin1StringView("detail"));
    return challenge;
}

ChallengeTransport::ChallengeTransport(Transport &inner, Hooks hooks)
    : m_inner(&inner)
    , m_hooks(std::move(hooks))
{
}

// Clearing the shared flag tells fetch and the prompt's clean-up, which may still be waiting, not
// to touch this object.
ChallengeTransport::~ChallengeTransport()
{
    *m_alive = false;
}

QCoro::Task<FetchResult> ChallengeTransport::send(HttpRequest request)
{
    // A trust header set by the caller is kept, and the hook is not asked.
    if (m_hooks.getTrustToken && !headerValue(request.headers, kMfaTrustHeader)) {
        const auto token = m_hooks.getTrustToken();
        if (token && !token->isEmpty())
            request.headers.append({kMfaTrustHeader.toByteArray(), token->toUtf8()});
    }
    // Copied before the await so the hook stays usable in the coroutine frame.
    auto onGrace = m_hooks.onGraceUntil;
    FetchResult result = co_await m_inner->fetch(std::move(request));
    if (!result.failed() && onGrace) {
        if (const auto grace = result.response->header(kMfaGraceUntilHeader))
            onGrace(QString::fromUtf8(*grace));
    }
    co_return result;
}

base::SharedOutcome<bool> ChallengeTransport::prompt(const MfaChallenge &challenge)
{
    // A second request meeting the same kind while its prompt is open awaits the same outcome
    // instead of opening another prompt.
    if (auto it = m_openPrompts.constFind(challenge.kind); it != m_openPrompts.cend())
        return *it;
    base::SharedOutcome<bool> outcome;
    m_openPrompts.insert(challenge.kind, outcome);
    // Started without awaiting. The clean-up touches m_openPrompts only while the object is alive.
    runPrompt(m_hooks.onChallenge, challenge, outcome, [this, alive = m_alive, kind = challenge.kind] {
        if (*alive)
            m_openPrompts.remove(kind);
    });
    return outcome;
}

QCoro::Task<FetchResult> ChallengeTransport::fetch(HttpRequest request)
{
    // The caller's request as given: each send adds the trust header afresh, since completing a
    // prompt may have stored a new trust token.
    const HttpRequest original = request;
    const std::shared_ptr<bool> alive = m_alive;

    FetchResult first = co_await send(std::move(request));
    // Transport failures, non-403 answers and a destroyed wrapper all return the first answer as
    // is.
    if (!*alive || first.failed() || first.response->status != 403)
        co_return first;
    const auto challenge = MfaChallenge::fromBody(first.response->body);
    if (!challenge)
        co_return first;

    const base::SharedOutcome<bool> answer = prompt(*challenge);
    const bool completed = co_await answer;
    // A declined or failed prompt hands the caller the original 403.
    if (!completed || !*alive)
        co_return first;
    // One resend through send, not fetch: a second challenge comes back as a 403 with no new
    // prompt.
    co_return co_await send(original);
}

} // namespace vl::core
