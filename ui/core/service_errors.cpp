/*
 * Maps call failures to the one sentence a person sees and writes the log line for a failed or
 * refused answer. Status codes become a ServiceFailure, and a client-made unreadable code takes
 * precedence over the status.
 */
#include "service_errors.h"

#include "logging.h"
#include "text_clean.h"

namespace vl::core {

namespace {
// Body excerpts in the log are cut to this many characters.
constexpr qsizetype kLoggedBodyChars = 120;
}

QString failureSentence(ServiceFailure failure)
{
    switch (failure) {
    case ServiceFailure::NoNetwork: return QStringLiteral("Can’t reach Velmora. Check your connection and try again.");
    case ServiceFailure::ServiceFailed: return QStringLiteral("Velmora ran into a problem. Try again in a moment.");
    case ServiceFailure::Unreadable:
        return QStringLiteral("Velmora sent an answer this app couldn’t read. Try again in a moment.");
    case ServiceFailure::NotAllowed:
        return QStringLiteral("You don’t have access to this. Ask an admin if you need it.");
    }
    // Reached only for a value outside the enum; it gives an empty sentence.
    return {};
}

// Examples: 0 → NoNetwork, 403 → NotAllowed, 204 → Unreadable (a success status only gets here
// when its answer could not be read), 404 or 502 → ServiceFailed.
ServiceFailure failureOfStatus(int status)
{
    if (status == 0)
        return ServiceFailure::NoNetwork;
    if (status == 401 || status == 403)
        return ServiceFailure::NotAllowed;
    if (status >= 200 && status <= 299)
        return ServiceFailure::Unreadable;
    return ServiceFailure::ServiceFailed;
}

ServiceFailure failureOf(const QueryError &error)
{
    // The client's own code is checked before the status, because an unreadable answer usually
    // came with a 2xx status.
    if (error.code == kUnreadableAnswerCode)
        return ServiceFailure::Unreadable;
    return failureOfStatus(error.status);
}

void logServiceFailure(const QString &call, int status, const QByteArray &body, const QString &why)
{
    // A successful answer may carry a token or personal data: only an error body is quoted.
    const bool quoted = !body.isEmpty() && (status < 200 || status > 299);
    // The call and reason are cut to 200 characters each. The body's size is always logged, its
    // content only when quoted.
    qCWarning(lcCore).noquote() << "service:" << base::text::forLog(call, 200) << "answered" << status << "with"
                                << body.size() << "bytes:" << base::text::forLog(why, 200)
                                << (quoted ? u"| " + base::text::forLog(body, kLoggedBodyChars) : QString());
}

} // namespace vl::core
