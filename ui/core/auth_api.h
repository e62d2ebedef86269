/*
 * Declares the client for the "/auth/" session calls: it keeps a reference to the transport that
 * every request goes through and the base URL with its trailing slashes removed. Each call returns
 * a coroutine task whose Result holds either the answer's JSON object or an AuthHttpError, never
 * both.
 */
#pragma once

#include "auth_errors.h"
#include "http.h"

#include <QtCore/QJsonObject>

#include <variant>

namespace vl::core {

// The session endpoints under "/auth/" on the plain transport.
class AuthApi
{
public:
    // The answer's JSON object on success, or the error.
    struct Result
    {
        // Empty when error is set.
        QJsonObject body;
        std::optional<AuthHttpError> error;
        // True when no error is set, even if the answer object is empty.
        bool ok() const { return !error.has_value(); }
    };

    AuthApi(Transport &transport, QString baseUrl);

    // Without trailing slashes, as trimmed by the constructor.
    QString baseUrl() const { return m_base; }

    QCoro::Task<Result> login(QString email, QString password, QString trustToken, QString deviceLabel);
    QCoro::Task<Result> verifyMfa(QString mfaToken, QString entry, bool trustDevice, QString trustToken);
    QCoro::Task<Result> refresh(QString token);
    QCoro::Task<Result> me(QString token);
    QCoro::Task<void> logout(QString token);
    QCoro::Task<Result> exchangeHandoff(QString code, QString state, QString client, QString deviceLabel);
    QCoro::Task<Result> mfaStatus(QString token, QString trustToken);
    QCoro::Task<Result> verifySession(QString token, QString entry, bool trustDevice, QString trustToken);
    QCoro::Task<Result> enroll(QString token, QString password, QString trustToken);
    QCoro::Task<Result> confirmEnrollment(QString token, QString code, bool trustDevice, QString trustToken);

private:
    QCoro::Task<Result> send(QByteArray method, QString path, std::optional<QJsonObject> body, QString token,
                             QString trustToken, QString label);

    // Held by reference: the transport must outlive this object and every task it has started.
    Transport &m_transport;
    QString m_base;
};

} // namespace vl::core
