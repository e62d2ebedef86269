/*
 * Turns failed session answers into AuthHttpError values that carry a sentence a person can read.
 * authErrorMessage maps a known service code to a fixed sentence and falls back to the sentence
 * for the status. authErrorFromResponse parses the body, takes its string "error" code, and
 * handles "mfa_required" on its own path: it checks the token, filters the methods and picks the
 * prompt. unreadableAnswer covers successes whose bodies could not be used.
 */
#include "auth_errors.h"

#include "service_answers.h"
#include "service_errors.h"

#include <QtCore/QHash>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>

namespace vl::core {

QString authErrorMessage(const QString &code, const QString &label, int status)
{
    // Built once on first call; codes not listed here fall through to the status sentence.
    static const QHash<QString, QString> messages{
        {QStringLiteral("invalid_code"), QStringLiteral("That code didn't work. Try again.")},
        {QStringLiteral("mfa_locked"), QStringLiteral("Too many wrong codes. Try again in a few minutes.")},
        {QStringLiteral("mfa_challenge_expired"), QStringLiteral("That took too long. Sign in again.")},
        {QStringLiteral("mfa_step_up_required"), QStringLiteral("Confirm it’s you first.")},
        {QStringLiteral("invalid_password"), QStringLiteral("That password isn't right.")},
        {QStringLiteral("passkey_not_recognized"),
         QStringLiteral("That passkey isn't registered to a Velmora account.")},
        {QStringLiteral("passkey_invalid"), QStringLiteral("The passkey didn't verify. Try again.")},
        {QStringLiteral("passkey_ceremony_expired"), QStringLiteral("That took too long. Try again.")},
        {QStringLiteral("passkey_already_registered"), QStringLiteral("That passkey is already on your account.")},
        {QStringLiteral("too_many_passkeys"),
         QStringLiteral("Your account has the most passkeys allowed. Remove one first.")},
        {QStringLiteral("no_passkeys"), QStringLiteral("Your account has no passkeys.")},
        {QStringLiteral("handoff_invalid"), QStringLiteral("That sign-in link expired. Start again.")},
    };
    Q_UNUSED(label) // the call is named in the log line of the failure, not on screen
    const auto known = messages.constFind(code);
    if (known != messages.cend())
        return *known;
    // Unknown or empty codes get the generic sentence for the status, so the raw code never
    // reaches the screen.
    return failureSentence(failureOfStatus(status));
}

AuthHttpError authErrorFromResponse(int status, const QByteArray &body, const QString &label)
{
    AuthHttpError error;
    error.status = status;
    QJsonParseError parse{};
    const QJsonDocument doc = QJsonDocument::fromJson(body, &parse);
    // Non-JSON bodies and JSON that is not an object get only the status sentence, with an empty
    // code.
    if (parse.error != QJsonParseError::NoError || !doc.isObject()) {
        // A body that is not JSON (an HTML error page, a proxy's text) is only logged.
        error.message = authErrorMessage({}, label, status);
        return error;
    }
    const QJsonObject o = doc.object();
    // An "error" that is not a string leaves code empty, so the message comes from the status.
    if (o.value(QLatin1String("error")).isString())
        error.code = o.value(QLatin1String("error")).toString();
    // "mfa_required" without a string token skips this branch; since that code is not in the
    // table, the message falls back to the status sentence.
    if (error.code == QLatin1String("mfa_required") && o.value(QLatin1String("mfaToken")).isString()) {
        // The second step sends this token back: one that could not travel is an unreadable answer.
        const QString mfaToken = o.value(QLatin1String("mfaToken")).toString();
        // The token is sent back in the second step, so an empty, oversized or badly formed one
        // clears the code. Callers then do not treat the answer as a second-step request, and it
        // reads as unreadable.
        if (mfaToken.size() > fields::kToken.maxLength || mfaToken.isEmpty()
            || !base::json::hasForm(mfaToken, fields::kToken.form)) {
            error.code.clear();
            error.message = failureSentence(ServiceFailure::Unreadable);
            return error;
        }
        error.mfaRequired = true;
        error.mfaToken = o.value(QLatin1String("mfaToken")).toString();
        // Only "totp" and "passkey" survive; other entries, and a "methods" that is not an array,
        // add nothing.
        for (const QJsonValue &m : o.value(QLatin1String("methods")).toArray()) {
            if (m.isString() && (m.toString() == QLatin1String("totp") || m.toString() == QLatin1String("passkey")))
                error.methods.append(m.toString());
        }
        // ["sms"] or a missing list becomes ["totp"], so the prompt always has a method.
        if (error.methods.isEmpty())
            error.methods = {QStringLiteral("totp")};
        // The authenticator prompt wins whenever "totp" is present: ["passkey","totp"] asks for a
        // code.
        error.message = error.methods.contains(QLatin1String("totp"))
                          ? QStringLiteral("Enter the code from your authenticator app.")
                          : QStringLiteral("Confirm it’s you with your passkey.");
        return error;
    }
    error.message = authErrorMessage(error.code, label, status);
    return error;
}

AuthHttpError unreadableAnswer(int status)
{
    AuthHttpError error;
    // The real status is kept, so a 200 with a bad body reports 200 with the unreadable sentence.
    error.status = status;
    error.message = failureSentence(ServiceFailure::Unreadable);
    return error;
}

} // namespace vl::core
