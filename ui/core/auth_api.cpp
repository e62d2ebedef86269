/*
 * Builds and sends the requests for the session endpoints: sign-in, second-step verification,
 * refresh, me, logout, hand-off exchange, two-step status, step-up and enrolment. Each public
 * method only shapes a JSON body and picks a path and a log label, then hands off to send. send
 * adds the bearer and trust headers, caps the answer size and turns every outcome into a Result:
 * the answer's JSON object, or an AuthHttpError built from the transport failure, the error answer
 * or an unreadable success.
 */
#include "auth_api.h"

#include "json_read.h"
#include "service_answers.h"
#include "service_errors.h"
#include "session_record.h"

#include <QtCore/QJsonDocument>

namespace vl::core {

namespace {
// Longest device label sent; login and hand-off cut longer labels with left().
constexpr int kDeviceLabelMax = 80;
} // namespace

AuthApi::AuthApi(Transport &transport, QString baseUrl)
    : m_transport(transport)
    , m_base(std::move(baseUrl))
{
    while (m_base.endsWith(QLatin1Char('/')))
        m_base.chop(1);
}

QCoro::Task<AuthApi::Result> AuthApi::send(QByteArray method, QString path, std::optional<QJsonObject> body,
                                           QString token, QString trustToken, QString label)
{
    HttpRequest request;
    request.method = method;
    request.url = QUrl(m_base + path);
    // Login and hand-off pass an empty token, so those requests carry no Authorization header.
    if (!token.isEmpty())
        request.headers.emplaceBack("Authorization", "Bearer " + token.toUtf8());
    if (!trustToken.isEmpty())
        request.headers.emplaceBack("X-VL-MFA-Trust", trustToken.toUtf8());
    if (body) {
        request.headers.emplaceBack("Content-Type", "application/json");
        request.body = QJsonDocument(*body).toJson(QJsonDocument::Compact);
    }
    request.maxBodyBytes = kApiAnswerMaxBytes;
    const FetchResult result = co_await m_transport.fetch(std::move(request));
    if (result.failed()) {
        logServiceFailure(path, 0, {}, result.error);
        const ServiceFailure failure = result.tooLarge ? ServiceFailure::Unreadable : ServiceFailure::NoNetwork;
        // Status 0 marks that no usable answer arrived; code and the two-step fields stay empty.
        co_return Result{{}, AuthHttpError{0, failureSentence(failure), {}, false, {}, {}}};
    }
    const HttpResponse &response = *result.response;
    if (!response.ok()) {
        AuthHttpError error = authErrorFromResponse(response.status, response.body, label);
        // "mfa_required" is the normal second step of sign-in, so it is not logged as a failure;
        // otherwise the log names the service's code, or the label when there is none.
        if (!error.mfaRequired)
            logServiceFailure(path, response.status, response.body, error.code.isEmpty() ? label : error.code);
        co_return Result{{}, std::move(error)};
    }
    // Logout's answer is not read; every other success must be a JSON object.
    const std::optional<QJsonValue> parsed = base::json::parse(response.body);
    if (!parsed || !parsed->isObject()) {
        // Logout's success is never read, so its body is not logged, but it still yields an
        // unreadable-answer error that logout discards.
        if (label != QLatin1String("logout"))
            logServiceFailure(path, response.status, response.body, QStringLiteral("not a JSON object"));
        co_return Result{{}, unreadableAnswer(response.status)};
    }
    co_return Result{parsed->toObject(), std::nullopt};
}

QCoro::Task<AuthApi::Result> AuthApi::login(QString email, QString password, QString trustToken, QString deviceLabel)
{
    QJsonObject body{{QStringLiteral("email"), email},
                     {QStringLiteral("password"), password},
                     {QStringLiteral("client"), QStringLiteral("desktop")}};
    // An empty label leaves the field out; a 100-character label is sent as its first 80.
    if (!deviceLabel.isEmpty())
        body.insert(QStringLiteral("deviceLabel"), deviceLabel.left(kDeviceLabelMax));
    return send("POST", QStringLiteral("/auth/login"), body, {}, trustToken, QStringLiteral("login"));
}

QCoro::Task<AuthApi::Result> AuthApi::verifyMfa(QString mfaToken, QString entry, bool trustDevice, QString trustToken)
{
    // The entry yields either a code or a recovery code; when no code comes out, the recovery-code
    // field is sent instead.
    const MfaEntry e = mfaEntry(entry);
    QJsonObject body{{QStringLiteral("mfaToken"), mfaToken}};
    if (!e.code.isEmpty())
        body.insert(QStringLiteral("code"), e.code);
    else
        body.insert(QStringLiteral("recoveryCode"), e.recoveryCode);
    // trustDevice is only sent when true; false leaves the field out.
    if (trustDevice)
        body.insert(QStringLiteral("trustDevice"), true);
    return send("POST", QStringLiteral("/auth/mfa/verify"), body, {}, trustToken, QStringLiteral("mfa verify"));
}

QCoro::Task<AuthApi::Result> AuthApi::refresh(QString token)
{
    return send("POST", QStringLiteral("/auth/refresh"), std::nullopt, token, {}, QStringLiteral("refresh"));
}

QCoro::Task<AuthApi::Result> AuthApi::me(QString token)
{
    return send("GET", QStringLiteral("/auth/me"), std::nullopt, token, {}, QStringLiteral("me"));
}

QCoro::Task<void> AuthApi::logout(QString token)
{
    // The result is awaited only so the request finishes; success and failure are treated alike.
    co_await send("POST", QStringLiteral("/auth/logout"), std::nullopt, token, {}, QStringLiteral("logout"));
}

QCoro::Task<AuthApi::Result> AuthApi::exchangeHandoff(QString code, QString state, QString client, QString deviceLabel)
{
    QJsonObject body{
        {QStringLiteral("code"), code}, {QStringLiteral("state"), state}, {QStringLiteral("client"), client}};
    if (!deviceLabel.isEmpty())
        body.insert(QStringLiteral("deviceLabel"), deviceLabel.left(kDeviceLabelMax));
    // No bearer or trust token: the one-time code and state alone authorise the exchange, and the
    // client name comes from the caller.
    return send("POST", QStringLiteral("/auth/handoff/exchange"), body, {}, {}, QStringLiteral("handoff"));
}

QCoro::Task<AuthApi::Result> AuthApi::mfaStatus(QString token, QString trustToken)
{
    return send("GET", QStringLiteral("/auth/mfa"), std::nullopt, token, trustToken, QStringLiteral("mfa status"));
}

QCoro::Task<AuthApi::Result> AuthApi::verifySession(QString token, QString entry, bool trustDevice, QString trustToken)
{
    const MfaEntry e = mfaEntry(entry);
    // Same body rules as verifyMfa, but the session token authorises it, so there is no mfaToken.
    QJsonObject body;
    if (!e.code.isEmpty())
        body.insert(QStringLiteral("code"), e.code);
    else
        body.insert(QStringLiteral("recoveryCode"), e.recoveryCode);
    if (trustDevice)
        body.insert(QStringLiteral("trustDevice"), true);
    return send("POST", QStringLiteral("/auth/mfa/verify-session"), body, token, trustToken,
                QStringLiteral("mfa step-up"));
}

QCoro::Task<AuthApi::Result> AuthApi::enroll(QString token, QString password, QString trustToken)
{
    return send("POST", QStringLiteral("/auth/mfa/enroll"), QJsonObject{{QStringLiteral("password"), password}}, token,
                trustToken, QStringLiteral("mfa enroll"));
}

QCoro::Task<AuthApi::Result> AuthApi::confirmEnrollment(QString token, QString code, bool trustDevice,
                                                        QString trustToken)
{
    // Dashes and any whitespace are stripped, so "123-456" or "123 456" is sent as "123456".
    code.remove(QLatin1Char('-'));
    QString compact;
    for (const QChar c : code)
        if (!c.isSpace())
            compact += c;
    QJsonObject body{{QStringLiteral("code"), compact}};
    if (trustDevice)
        body.insert(QStringLiteral("trustDevice"), true);
    return send("POST", QStringLiteral("/auth/mfa/enroll/confirm"), body, token, trustToken,
                QStringLiteral("mfa confirm"));
}

} // namespace vl::core
