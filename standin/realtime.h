#pragma once

#include "http_types.h"
#include "route_registry.h"
#include "routes.h"

#include <QtCore/QHash>
#include <QtCore/QJsonObject>
#include <QtCore/QList>
#include <QtCore/QObject>
#include <QtCore/QPointer>

class QWebSocket;

namespace vl::standin {

class ApiServer;

// The service's event channel: GET "/auth/ws-ticket" hands a signed-in user a one-use ticket that
// lives kTicketLifetimeMs; the WebSocket "/ws?token=<ticket>" on the API port takes it once, sends
// {"type": "ready"} and then every event of the user's organisations. Clients never send.
class Realtime final : public QObject
{
    Q_OBJECT

public:
    static constexpr qint64 kTicketLifetimeMs = 30'000;

    Realtime(ApiServer &server, Services &services, QObject *parent = nullptr);
    ~Realtime() override;

    void addRoutes(RouteRegistry &routes);
    // Only with --test-controls: "/__standin/realtime/…".
    void addControlRoutes(RouteRegistry &routes);

    // Sends an event to every socket of every member of the organisation; returns the number of
    // sockets it went to.
    int publish(qint64 orgId, const QJsonObject &event);

    struct Stats
    {
        int ticketsIssued = 0;
        int ticketsRefused = 0; // "/ws" requests with an unknown, used or expired ticket
        int connectionsOpened = 0;
    };
    const Stats &stats() const { return m_stats; }
    int connectionsOpen() const { return int(m_connections.size()); }

private:
    struct Ticket
    {
        qint64 userId;
        qint64 expiresAtMs;
    };
    struct Connection
    {
        QPointer<QWebSocket> socket;
        qint64 userId;
    };
    enum class Frame { Text, Binary };

    Response issueTicket(RouteContext &ctx);
    std::optional<Response> admit(const Request &request);
    void acceptConnections();
    int send(const QList<QWebSocket *> &sockets, Frame kind, const QByteArray &payload, int times);
    QList<QWebSocket *> socketsOf(std::optional<qint64> orgId);

    Response controlEmit(RouteContext &ctx);
    Response controlDrop(RouteContext &ctx);
    Response controlFailTickets(RouteContext &ctx);
    Response controlStats(RouteContext &ctx);

    ApiServer &m_server;
    Services &m_services;
    QHash<QByteArray, Ticket> m_tickets;  // by ticket hash, unused ones
    QHash<QByteArray, qint64> m_admitted; // by ticket hash: let through, socket not yet taken
    QList<Connection> m_connections;
    Stats m_stats;
    int m_failTickets = 0;
    bool m_misbehave = false; // accept sockets, send garbage, close
    int m_failStatus = 503;
};

} // namespace vl::standin
