#pragma once

#include "http_types.h"
#include "route_registry.h"
#include "routes.h"

#include <QtCore/QPointer>
#include <QtHttpServer/QAbstractHttpServer>

#include <functional>

class QTcpSocket;

namespace vl::standin {

// The REST side of the stand-in on one loopback port: matches routes, applies access rules and
// the test controls, writes the answers and logs one line per request ("METHOD PATH STATUS") to
// the request log.
//
// WebSocket upgrades never reach the routes: Qt HttpServer 6.4 hands every "Upgrade: websocket"
// request to its own WebSocket server once newWebSocketConnection() has a receiver (and drops the
// connection when it has none). A WebSocket endpoint on this port connects to that signal, takes
// nextPendingWebSocketConnection(), checks its requestUrl() (path, ticket) and writes its own log
// line. Answers to one connection go out in the order they are ready: clients must not pipeline.
class ApiServer final : public QAbstractHttpServer
{
    Q_OBJECT

public:
    using RequestLog = std::function<void(const QByteArray &line)>;

    ApiServer(Services &services, RequestLog log, QObject *parent = nullptr);

    RouteRegistry &routes() { return m_routes; }
    // Paths whose WebSocket upgrade requests are handed to the built-in WebSocket server
    // (newWebSocketConnection()); every other upgrade request is answered like a plain request.
    // A gate may refuse the upgrade with an answer of its own.
    using WebSocketGate = std::function<std::optional<Response>(const Request &)>;
    void addWebSocketPath(const QString &path, WebSocketGate gate = {})
    {
        m_webSocketPaths.insert(path, std::move(gate));
    }

    // The answer a request would get from its route, after access checks (no test controls).
    Response dispatch(const Request &request);

protected:
    bool handleRequest(const QHttpServerRequest &request, QTcpSocket *socket) override;
    void missingHandler(const QHttpServerRequest &request, QTcpSocket *socket) override;

private:
    void answer(QPointer<QTcpSocket> socket, const Request &request, Response response);
    std::optional<Response> checkAccess(const Route &route, RouteContext &context);

    Services &m_services;
    RequestLog m_log;
    RouteRegistry m_routes;
    QHash<QString, WebSocketGate> m_webSocketPaths;
};

} // namespace vl::standin
