#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QJsonValue>
#include <QtCore/QList>
#include <QtCore/QPair>
#include <QtCore/QString>
#include <QtCore/QUrlQuery>

#include <functional>
#include <optional>

class QTcpSocket;

namespace vl::standin {

using HeaderList = QList<QPair<QByteArray, QByteArray>>;

// One request as the routes see it, copied out of the HTTP server so that a delayed answer does
// not depend on the server's parser state.
struct Request
{
    QByteArray method;   // upper case, as sent
    QString path;        // percent-encoded, without the query
    QByteArray rawQuery; // the query string exactly as received, without "?"
    HeaderList headers;
    QByteArray body;

    QUrlQuery query() const;
    // Case-insensitive; the first match wins.
    std::optional<QByteArray> header(QByteArrayView name) const;
    // The bearer token of the Authorization header, empty when there is none.
    QByteArray bearerToken() const;
    // The body parsed as JSON; nothing when it is empty or not JSON.
    std::optional<QJsonValue> json() const;
};

struct Response
{
    int status = 200;
    HeaderList headers;
    QByteArray body;
    // When set, the route writes the whole answer to the socket itself (status line included),
    // for bodies too large to hold in memory. `status` is still what the request log shows.
    std::function<void(QTcpSocket *)> takeOver;

    static Response json(const QJsonValue &value, int status = 200);
    static Response noContent();
    // The service's failure form: {"error": code, "detail": detail}.
    static Response error(int status, const QString &code, const QString &detail = {});
    static Response text(const QByteArray &body, int status,
                         const QByteArray &contentType = "text/plain; charset=utf-8");
};

// Standard error answers shared by every route.
namespace errors {
Response badRequest(const QString &detail);
Response invalidJson();
Response unauthorized(const QString &detail = QStringLiteral("Sign in to continue."));
Response forbidden(const QString &detail = QStringLiteral("You don’t have access to this."));
Response notFound(const QString &detail = QStringLiteral("Not found."));
Response methodNotAllowed();
Response moduleDisabled(const QString &module);
Response internal(const QString &detail = QStringLiteral("Something went wrong."));
// 403 with one of the two-step codes "mfa_required", "mfa_step_up_required",
// "mfa_enrollment_required"; org and graceUntil are added when given.
Response mfaChallenge(const QString &kind, const QString &org = {}, const QString &graceUntil = {},
                      const QString &detail = {});
} // namespace errors

QByteArray reasonPhrase(int status);
// Statuses whose answers never carry a body.
bool statusHasNoBody(int status);

} // namespace vl::standin
