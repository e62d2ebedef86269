#include "api_server.h"

#include "accounts.h"
#include "service_time.h"
#include "standin_logging.h"
#include "test_controls.h"
#include "token_store.h"

#include <QtHttpServer/QHttpServerRequest>
#include <QtNetwork/QTcpSocket>

namespace vl::standin {

namespace {

QByteArray methodName(QHttpServerRequest::Method method)
{
    switch (method) {
    case QHttpServerRequest::Method::Get: return "GET";
    case QHttpServerRequest::Method::Put: return "PUT";
    case QHttpServerRequest::Method::Delete: return "DELETE";
    case QHttpServerRequest::Method::Post: return "POST";
    case QHttpServerRequest::Method::Head: return "HEAD";
    case QHttpServerRequest::Method::Options: return "OPTIONS";
    case QHttpServerRequest::Method::Patch: return "PATCH";
    case QHttpServerRequest::Method::Connect: return "CONNECT";
    case QHttpServerRequest::Method::Trace: return "TRACE";
    // Any other method becomes "UNKNOWN", and the route table and the log see that name.
    default: return "UNKNOWN";
    }
}

Request copyRequest(const QHttpServerRequest &r)
{
    Request request;
    request.method = methodName(r.method());
    const QUrl url = r.url();
    // The encoded form: a path can never put a line break or other control text into the log.
    request.path = url.path(QUrl::FullyEncoded);
    if (request.path.isEmpty())
        request.path = QStringLiteral("/");
    // The query stays as encoded bytes for the handlers to parse.
    request.rawQuery = url.query(QUrl::FullyEncoded).toUtf8();
    request.headers = r.headers();
    request.body = r.body();
    return request;
}

bool isWebSocketUpgrade(const Request &request)
{
    // A missing header compares as empty and is no upgrade. The comparison ignores case, so
    // "WebSocket" also matches.
    return request.header("Upgrade").value_or(QByteArray()).compare("websocket", Qt::CaseInsensitive) == 0;
}

} // namespace

ApiServer::ApiServer(Services &services, RequestLog log, QObject *parent)
    : QAbstractHttpServer(parent)
    , m_services(services)
    , m_log(std::move(log))
{
}

bool ApiServer::handleRequest(const QHttpServerRequest &serverRequest, QTcpSocket *socket)
{
    Request request = copyRequest(serverRequest);
    // An upgrade to a path that is not registered goes through ordinary dispatch.
    if (isWebSocketUpgrade(request) && m_webSocketPaths.contains(request.path)) {
        // A null gate lets every upgrade through.
        if (const WebSocketGate &gate = m_webSocketPaths[request.path]) {
            if (auto refused = gate(request)) {
                // A refusal is an ordinary HTTP response, so the upgrade never happens.
                answer(QPointer<QTcpSocket>(socket), request, std::move(*refused));
                return true;
            }
        }
        // Writing nothing lets the HTTP server complete the upgrade itself.
        m_log(request.method + ' ' + request.path.toUtf8() + " 101");
        return true;
    }

    // A canned plan skips routing and every access check.
    const TestControls::Plan plan = m_services.controls.arrive(request.method, request.path);
    Response response = plan.canned ? *plan.canned : dispatch(request);
    qint64 delayMs = plan.delayMs;
    // Faults run last and may replace the response or change the delay through the pointer.
    response = m_services.controls.faults().apply(request.method, request.path, std::move(response), &delayMs);
    // If the client goes away during a delay, the guard reads null and answer() writes nothing.
    QPointer<QTcpSocket> guard(socket);
    if (delayMs > 0) {
        runAfter(delayMs, socket,
                 [this, guard, request = std::move(request), response = std::move(response)]() mutable {
                     answer(guard, request, std::move(response));
                 });
    } else {
        answer(guard, request, std::move(response));
    }
    return true;
}

void ApiServer::missingHandler(const QHttpServerRequest &serverRequest, QTcpSocket *socket)
{
    // handleRequest() answers everything; this only runs for requests it declined.
    answer(QPointer<QTcpSocket>(socket), copyRequest(serverRequest), errors::notFound());
}

Response ApiServer::dispatch(const Request &request)
{
    const RouteRegistry::Match match = m_routes.match(request.method, request.path);
    // A path that has routes only for other methods gets methodNotAllowed; any other path gets
    // notFound, naming the method and path.
    if (!match.route) {
        if (match.pathKnown)
            return errors::methodNotAllowed();
        return errors::notFound(
            QStringLiteral("No route for %1 %2.").arg(QString::fromLatin1(request.method), request.path));
    }
    RouteContext context{request, match.params, {}, {}, {}};
    if (auto refused = checkAccess(*match.route, context))
        return std::move(*refused);
    // Public and User routes skip the two-step gate.
    if (match.route->access != Access::OrgMember)
        return match.route->handler(context);
    MfaGate gate = checkOrgTwoStep(m_services, context);
    if (gate.refusal)
        return std::move(*gate.refusal);
    Response response = match.route->handler(context);
    // The gate's headers go only on a handler's response, never on a refusal.
    response.headers.append(gate.headers);
    return response;
}

std::optional<Response> ApiServer::checkAccess(const Route &route, RouteContext &context)
{
    if (route.access == Access::Public)
        return std::nullopt;

    // A token whose user no longer exists also leaves context.user empty.
    const auto userId = m_services.tokens.userFor(context.request.bearerToken());
    if (userId)
        context.user = m_services.accounts.userById(*userId);
    if (!context.user) {
        // The message depends on whether an Authorization header was sent at all.
        return context.request.header("Authorization")
                 ? errors::unauthorized(QStringLiteral("The access token is not valid or has expired."))
                 : errors::unauthorized(QStringLiteral("Sign in to continue."));
    }
    if (route.access == Access::User)
        return std::nullopt;

    // The organisation comes from the route's "slug" parameter.
    context.org = m_services.accounts.orgBySlug(context.param(QStringLiteral("slug")));
    if (!context.org)
        return Response::error(404, QStringLiteral("org_not_found"), QStringLiteral("There is no such organization."));
    context.membership = m_services.accounts.membership(context.org->id, context.user->id);
    if (!context.membership)
        return errors::forbidden(QStringLiteral("You are not a member of this organization."));
    // The module is checked only when the route names one.
    if (!route.module.isEmpty() && !m_services.accounts.moduleEnabled(context.org->id, route.module))
        return errors::moduleDisabled(route.module);
    return std::nullopt;
}

void ApiServer::answer(QPointer<QTcpSocket> socket, const Request &request, Response response)
{
    // Logging comes before the socket check, so answers to clients that have gone are logged too.
    m_log(request.method + ' ' + request.path.toUtf8() + ' ' + QByteArray::number(response.status));
    if (!socket || socket->state() != QAbstractSocket::ConnectedState)
        return;
    // takeOver gets the socket, and nothing more is written here.
    if (response.takeOver) {
        response.takeOver(socket);
        return;
    }

    // A HEAD answer keeps Content-Length for the body it would carry but writes no body.
    const bool noBody = statusHasNoBody(response.status) || request.method == "HEAD";
    QByteArray head = "HTTP/1.1 " + QByteArray::number(response.status) + ' ' + reasonPhrase(response.status) + "\r\n";
    for (const auto &[name, value] : std::as_const(response.headers))
        head += name + ": " + value + "\r\n";
    if (!statusHasNoBody(response.status))
        head += "Content-Length: " + QByteArray::number(response.body.size()) + "\r\n";
    // A client's "Connection: close" is echoed, and the socket is closed after writing; otherwise
    // the connection stays open.
    const bool close = request.header("Connection").value_or(QByteArray()).compare("close", Qt::CaseInsensitive) == 0;
    if (close)
        head += "Connection: close\r\n";
    head += "\r\n";
    socket->write(head);
    if (!noBody)
        socket->write(response.body);
    if (close)
        socket->disconnectFromHost();
}

} // namespace vl::standin
