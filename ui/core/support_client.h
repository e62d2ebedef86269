#pragma once

#include "api_result.h"
#include "http.h"

#include <QCoro/QCoroTask>

#include <QtCore/QJsonArray>
#include <QtCore/QJsonObject>
#include <QtCore/QString>

#include <functional>

namespace vl::core {

// The support client's error: the body's `message`, else its `error`, else "Request failed ({status})".
// A failure before any answer has status 0 and the transport's text.
struct SupportError
{
    QString message;
    int status = 0;
    QJsonValue body = QJsonValue(QJsonValue::Null);

    static SupportError fromResponse(int status, const QByteArray &text);
    static SupportError transport(const QString &text);
    QueryError toQueryError() const;
};

using SupportResult = ApiResult<SupportError>;

// Support requests and tickets of the signed-in user, under "/api/v1/me/".
class SupportClient
{
public:
    SupportClient(QString baseUrl, std::function<QString()> getToken, Transport &transport);

    QCoro::Task<SupportResult> createRequest(QJsonObject body) const;
    // Resolves with the answer's `tickets`, or an empty list when it has none.
    QCoro::Task<SupportResult> listTickets() const;

    // What the support screens send along: app, appVersion (when known), platform, device.
    static QJsonObject context(const QString &appVersion, const QString &deviceMode);
    // "Windows", "macOS" or "Linux" for the OS this runs on, else "Desktop".
    static QString platformName();
    // The same from QSysInfo's kernel and product types.
    static QString platformName(const QString &kernelType, const QString &productType);

private:
    QCoro::Task<SupportResult> send(QByteArray method, QString path, std::optional<QJsonObject> body) const;

    QString m_baseUrl;
    std::function<QString()> m_getToken;
    Transport *m_transport;
};

} // namespace vl::core
