/*
 * Requests an extension's SIP credentials from the phone API and wraps that request as a
 * credential source for the engine. Each query part is percent-encoded. A failed request yields a
 * readable sentence and the error's status; a successful answer that SipCredentials::fromJson
 * rejects is logged with its reason and reported as unreadable.
 */
#include "credentials_request.h"

#include "phone_api.h"
#include "service_errors.h"

#include <QtCore/QUrl>

namespace vl::calling {

namespace {

QString encoded(const QString &text)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(text));
}

} // namespace

QCoro::Task<CredentialsResult> requestSipCredentials(const core::PhoneApi &api, QString extensionId)
{
    const QString path = QStringLiteral("/extensions/%1/webrtc-token?platform=%2&clientId=%3")
                             .arg(encoded(extensionId), encoded(api.platform()), encoded(api.clientId()));
    core::PhoneRequestOptions options;
    options.method = "POST";
    // The endpoint is sent an empty JSON object as its body.
    options.body = QJsonObject();
    const core::PhoneResult result = co_await api.request(path, options);
    CredentialsResult out;
    if (!result.ok()) {
        // The details were logged where the answer arrived; a person reads the kind of failure.
        out.error = core::failureSentence(core::failureOf(result.error->toQueryError()));
        out.httpStatus = result.error->status;
        co_return out;
    }
    QString why;
    out.credentials = SipCredentials::fromJson(result.value.toObject(), &why);
    // In this case credentials stay empty and httpStatus is left at its default.
    if (!out.credentials) {
        core::logServiceFailure(QStringLiteral("/extensions/…/webrtc-token"), 200, {}, why);
        out.error = core::failureSentence(core::ServiceFailure::Unreadable);
    }
    co_return out;
}

CredentialSource sipCredentialSource(const core::PhoneApi *api, QString extensionId)
{
    // The source copies the id and keeps only the API pointer; each call issues a new request.
    return [api, extensionId]() { return requestSipCredentials(*api, extensionId); };
}

} // namespace vl::calling
