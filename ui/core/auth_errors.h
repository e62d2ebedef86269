#pragma once

#include <QtCore/QJsonValue>
#include <QtCore/QString>
#include <QtCore/QStringList>

namespace vl::core {

// A failed session call: sign-in, two-step verification, refresh, me, hand-off.
struct AuthHttpError
{
    int status = 0; // 0: the request never got an answer
    QString message;
    QString code; // the body's `error` when it was a string
    // Set when sign-in needs the second step ("mfa_required").
    bool mfaRequired = false;
    QString mfaToken;
    QStringList methods;

    bool unauthorized() const { return status == 401; }
};

// The sentence for a service error code. An unknown code, no code or a body that is not JSON gets
// the sentence of its kind by status (the service failed, not allowed): a code, a status or a body
// is never the text a person reads. label names the call in the log ("login", "refresh", …).
QString authErrorMessage(const QString &code, const QString &label, int status);

// Builds the error for a failed answer: status, raw body, and the call's label.
AuthHttpError authErrorFromResponse(int status, const QByteArray &body, const QString &label);

// A successful answer that could not be read (not JSON, wrong types, missing or oversized fields).
AuthHttpError unreadableAnswer(int status);

inline const QString kSignInPasskeyOnly =
    QStringLiteral("Your account signs in with a passkey. Use “Sign in with a passkey”.");

} // namespace vl::core
