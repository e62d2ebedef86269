#pragma once

#include "http.h"
#include "single_flight.h"

#include <QCoro/QCoroTask>

#include <QtCore/QHash>
#include <QtCore/QString>

#include <functional>
#include <memory>
#include <optional>

namespace vl::core {

// What the service asks for when a request needs a second factor (403 with one of the kinds).
struct MfaChallenge
{
    QString kind; // "mfa_required", "mfa_step_up_required" or "mfa_enrollment_required"
    std::optional<QString> org;
    std::optional<QString> graceUntil;
    std::optional<QString> detail;

    // The challenge in a 403 answer body, or nothing when the body is not one.
    static std::optional<MfaChallenge> fromBody(const QByteArray &body);
};

inline constexpr QByteArrayView kMfaTrustHeader{"X-VL-MFA-Trust"};
inline constexpr QByteArrayView kMfaGraceUntilHeader{"X-VL-MFA-Grace-Until"};

// Wraps a transport: adds the device-trust header, reports grace dates, and turns a two-step
// challenge into one prompt per kind (shared by every request that meets it while it is open)
// and one resend when the user completes it.
class ChallengeTransport final : public Transport
{
public:
    struct Hooks
    {
        // Resolves true when the user completed the check. Unset, or failing, counts as false.
        std::function<QCoro::Task<bool>(MfaChallenge)> onChallenge;
        std::function<void(const QString &)> onGraceUntil;
        std::function<std::optional<QString>()> getTrustToken;
    };

    ChallengeTransport(Transport &inner, Hooks hooks);
    ~ChallengeTransport() override;

    QCoro::Task<FetchResult> fetch(HttpRequest request) override;

private:
    QCoro::Task<FetchResult> send(HttpRequest request);
    base::SharedOutcome<bool> prompt(const MfaChallenge &challenge);

    Transport *m_inner;
    Hooks m_hooks;
    QHash<QString, base::SharedOutcome<bool>> m_openPrompts;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace vl::core
