/*
 * Delivers events over WebSockets gated by tickets. A signed-in user trades a bearer token for a
 * short-lived, one-use ticket; the "/ws" handshake must present it, and each accepted socket is
 * kept with its user id so events can be routed by organisation membership. A ticket hash moves
 * from m_tickets (issued) to m_admitted (checked during the handshake) and is dropped when
 * acceptConnections takes the socket, so admit must run first for a socket to be kept. The control
 * routes emit arbitrary frames, drop every socket, make ticket issuing fail, turn on misbehaviour
 * and report counters.
 */
#include "realtime.h"

#include "accounts.h"
#include "api_server.h"
#include "service_time.h"
#include "standin_logging.h"
#include "token_store.h"

#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QRandomGenerator>
#include <QtCore/QUrlQuery>
#include <QtWebSockets/QWebSocket>

namespace vl::standin {

namespace {

const QString kSocketPath = QStringLiteral("/ws");
// Bursts for tests and benchmarks, not a flood generator.
constexpr int kMaxTimes = 100'000;

// 32 random bytes from the system generator encode to 43 URL-safe base64 characters with no
// padding, so the ticket fits in a query string without escaping.
QByteArray newTicket()
{
    QByteArray raw(32, Qt::Uninitialized);
    QRandomGenerator::system()->generate(reinterpret_cast<quint32 *>(raw.data()),
                                         reinterpret_cast<quint32 *>(raw.data() + raw.size()));
    return raw.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}

QByteArray ticketOf(const QUrlQuery &query)
{
    // Fully decoded, so a ticket sent with percent-escapes hashes the same as the issued one; a
    // missing token gives empty bytes.
    return query.queryItemValue(QStringLiteral("token"), QUrl::FullyDecoded).toUtf8();
}

// Returns either the parsed object or the answer to send back. json() yields nothing both for an
// empty body and for text that does not parse, so both reach the caller as an empty object and
// every field takes its default. Only valid JSON that is not an object gives invalid_json.
std::variant<QJsonObject, Response> objectBody(const RouteContext &ctx)
{
    const auto json = ctx.request.json();
    if (!json)
        return QJsonObject();
    if (!json->isObject())
        return errors::invalidJson();
    return json->toObject();
}

} // namespace

Realtime::Realtime(ApiServer &server, Services &services, QObject *parent)
    : QObject(parent)
    , m_server(server)
    , m_services(services)
{
    // admit is registered as the check for "/ws" handshakes; acceptConnections later picks up the
    // sockets that admit let through.
    m_server.addWebSocketPath(kSocketPath, [this](const Request &request) { return admit(request); });
    connect(&m_server, &QAbstractHttpServer::newWebSocketConnection, this, &Realtime::acceptConnections);
}

Realtime::~Realtime()
{
    // QPointer lets already-destroyed sockets be skipped; abort drops each connection without a
    // close handshake.
    for (const Connection &c : std::as_const(m_connections)) {
        if (c.socket)
            c.socket->abort();
    }
}

void Realtime::addRoutes(RouteRegistry &routes)
{
    routes.add({"GET", QStringLiteral("/auth/ws-ticket"), Access::User, {}, [this](RouteContext &ctx) {
                    return issueTicket(ctx);
                }});
}

Response Realtime::issueTicket(RouteContext &ctx)
{
    // Set by the fail-tickets control: with times 2, the next two calls fail and the third issues
    // normally.
    if (m_failTickets > 0) {
        --m_failTickets;
        return Response::error(m_failStatus, QStringLiteral("unavailable"), QStringLiteral("Try again later."));
    }
    const qint64 now = nowMs();
    // Expired tickets are purged only here, on each issue, which keeps abandoned tickets from
    // piling up.
    m_tickets.removeIf([now](const auto &it) { return it.value().expiresAtMs <= now; });
    const QByteArray ticket = newTicket();
    // Only the hash is kept, as for access tokens.
    m_tickets.insert(TokenStore::hash(ticket), Ticket{ctx.user->id, now + kTicketLifetimeMs});
    ++m_stats.ticketsIssued;
    return Response::json(QJsonObject{{QStringLiteral("token"), QString::fromLatin1(ticket)}});
}

std::optional<Response> Realtime::admit(const Request &request)
{
    const QByteArray hash = TokenStore::hash(ticketOf(request.query()));
    const auto it = m_tickets.constFind(hash);
    if (it == m_tickets.cend()) {
        ++m_stats.ticketsRefused;
        return Response::error(401, QStringLiteral("invalid_ticket"), QStringLiteral("The ticket is unknown or used."));
    }
    const Ticket ticket = *it;
    // Because the ticket is erased before the expiry check, an expired ticket is also gone after
    // one try, and a second attempt counts as unknown.
    m_tickets.erase(it); // one use, whatever happens next
    if (ticket.expiresAtMs <= nowMs()) {
        ++m_stats.ticketsRefused;
        return Response::error(401, QStringLiteral("invalid_ticket"), QStringLiteral("The ticket has expired."));
    }
    // Keyed by the same hash, so acceptConnections can recover the user from the socket's request
    // URL.
    m_admitted.insert(hash, ticket.userId);
    return std::nullopt;
}

void Realtime::acceptConnections()
{
    while (m_server.hasPendingWebSocketConnections()) {
        std::unique_ptr<QWebSocket> owned = m_server.nextPendingWebSocketConnection();
        if (!owned)
            continue;
        // Reparented to this object, so the socket is destroyed with Realtime even if it never
        // disconnects.
        QWebSocket *socket = owned.release();
        socket->setParent(this);
        const QByteArray hash = TokenStore::hash(ticketOf(QUrlQuery(socket->requestUrl())));
        const auto admitted = m_admitted.constFind(hash);
        if (admitted == m_admitted.cend()) {
            // Not let through by admit(): some other path, or a replay racing the first use.
            socket->close(QWebSocketProtocol::CloseCodePolicyViolated);
            socket->deleteLater();
            continue;
        }
        const qint64 userId = *admitted;
        // Erased so that a second socket bearing the same ticket cannot reuse the admission.
        m_admitted.erase(admitted);
        if (m_misbehave) {
            // Accept, talk nonsense, hang up: a server that is up but broken.
            ++m_stats.connectionsOpened;
            socket->sendTextMessage(QStringLiteral("\x01{{ not an event"));
            socket->close(QWebSocketProtocol::CloseCodeProtocolError);
            socket->deleteLater();
            continue;
        }
        m_connections.append({socket, userId});
        ++m_stats.connectionsOpened;
        connect(socket, &QWebSocket::disconnected, this, [this, socket] {
            // Also sweeps out entries whose socket has already been destroyed.
            m_connections.removeIf([socket](const Connection &c) { return c.socket == socket || !c.socket; });
            socket->deleteLater();
        });
        // The ready frame goes out only after the connection is recorded, so it is the first thing
        // a client receives.
        socket->sendTextMessage(QStringLiteral("{\"type\":\"ready\"}"));
    }
}

// Without an org id, every connected socket is returned.
QList<QWebSocket *> Realtime::socketsOf(std::optional<qint64> orgId)
{
    QList<QWebSocket *> sockets;
    // Membership is looked up once per user per call, so a user with five sockets costs one
    // lookup.
    QHash<qint64, bool> member;
    for (const Connection &c : std::as_const(m_connections)) {
        if (!c.socket || c.socket->state() != QAbstractSocket::ConnectedState)
            continue;
        if (orgId) {
            auto known = member.constFind(c.userId);
            if (known == member.cend())
                known = member.insert(c.userId, m_services.accounts.membership(*orgId, c.userId).has_value());
            if (!*known)
                continue;
        }
        sockets.append(c.socket);
    }
    return sockets;
}

int Realtime::send(const QList<QWebSocket *> &sockets, Frame kind, const QByteArray &payload, int times)
{
    // The text is converted once, outside the loops.
    const QString text = kind == Frame::Text ? QString::fromUtf8(payload) : QString();
    for (QWebSocket *socket : sockets) {
        for (int i = 0; i < times; ++i) {
            if (kind == Frame::Text)
                socket->sendTextMessage(text);
            else
                socket->sendBinaryMessage(payload);
        }
    }
    // Counts sockets, not frames: two sockets with times 3 get six frames and the result is 2.
    return int(sockets.size());
}

int Realtime::publish(qint64 orgId, const QJsonObject &event)
{
    return send(socketsOf(orgId), Frame::Text, QJsonDocument(event).toJson(QJsonDocument::Compact), 1);
}

void Realtime::addControlRoutes(RouteRegistry &routes)
{
    routes.add({"POST", QStringLiteral("/__standin/realtime/emit"), Access::Public, {}, [this](RouteContext &ctx) {
                    return controlEmit(ctx);
                }});
    routes.add({"POST", QStringLiteral("/__standin/realtime/drop"), Access::Public, {}, [this](RouteContext &ctx) {
                    return controlDrop(ctx);
                }});
    routes.add(
        {"POST", QStringLiteral("/__standin/realtime/fail-tickets"), Access::Public, {}, [this](RouteContext &ctx) {
             return controlFailTickets(ctx);
         }});
    // {"on": true}: every socket from now on is accepted, sent garbage and closed; {"on": false} ends it.
    routes.add({"POST", QStringLiteral("/__standin/realtime/misbehave"), Access::Public, {}, [this](RouteContext &ctx) {
                    // There is no default: a missing or non-boolean "on" is refused, and
                    // m_misbehave keeps its value.
                    const auto json = ctx.request.json();
                    if (!json || !json->isObject() || !json->toObject().value(QStringLiteral("on")).isBool())
                        return errors::badRequest(QStringLiteral("\"on\" must be true or false."));
                    m_misbehave = json->toObject().value(QStringLiteral("on")).toBool();
                    return Response::noContent();
                }});
    routes.add({"GET", QStringLiteral("/__standin/realtime/stats"), Access::Public, {}, [this](RouteContext &ctx) {
                    return controlStats(ctx);
                }});
}

// {"org": slug (optional: every socket), "event": {...} | "text": "raw frame" | "binary": base64,
//  "times": n (default 1)}. Answers {"sockets": n}.
Response Realtime::controlEmit(RouteContext &ctx)
{
    auto parsed = objectBody(ctx);
    if (auto *refused = std::get_if<Response>(&parsed))
        return *refused;
    const QJsonObject body = std::get<QJsonObject>(parsed);

    std::optional<qint64> orgId;
    if (body.contains(QStringLiteral("org"))) {
        const auto org = m_services.accounts.orgBySlug(body.value(QStringLiteral("org")).toString());
        if (!org)
            return Response::error(404, QStringLiteral("org_not_found"),
                                   QStringLiteral("There is no such organization."));
        orgId = org->id;
    }
    const QJsonValue timesValue = body.value(QStringLiteral("times"));
    // toInt(0) turns a non-integer such as 2.5 or "3" into 0, which the range check refuses; only
    // an absent field defaults to 1.
    const int times = timesValue.isUndefined() ? 1 : timesValue.toInt(0);
    if (times < 1 || times > kMaxTimes)
        return errors::badRequest(QStringLiteral("\"times\" must be between 1 and %1.").arg(kMaxTimes));

    Frame kind = Frame::Text;
    QByteArray payload;
    // When several are present, "event" takes precedence over "text", and "text" over "binary".
    if (body.value(QStringLiteral("event")).isObject()) {
        payload = QJsonDocument(body.value(QStringLiteral("event")).toObject()).toJson(QJsonDocument::Compact);
    } else if (body.value(QStringLiteral("text")).isString()) {
        payload = body.value(QStringLiteral("text")).toString().toUtf8();
    } else if (body.value(QStringLiteral("binary")).isString()) {
        kind = Frame::Binary;
        payload = QByteArray::fromBase64(body.value(QStringLiteral("binary")).toString().toLatin1());
    } else {
        return errors::badRequest(QStringLiteral("Give \"event\" (an object), \"text\" or \"binary\" (base64)."));
    }
    const int sockets = send(socketsOf(orgId), kind, payload, times);
    return Response::json(QJsonObject{{QStringLiteral("sockets"), sockets}});
}

// Cuts every open socket at once, as a lost network would. Answers {"dropped": n}.
Response Realtime::controlDrop(RouteContext &)
{
    int dropped = 0;
    // Iterates over a copy because aborting a socket can emit disconnected and run the handler
    // that removes entries from m_connections.
    const QList<Connection> connections = m_connections;
    for (const Connection &c : connections) {
        if (c.socket) {
            c.socket->abort();
            ++dropped;
        }
    }
    return Response::json(QJsonObject{{QStringLiteral("dropped"), dropped}});
}

// {"times": n, "status": 503}: the next n ticket requests fail with that status.
Response Realtime::controlFailTickets(RouteContext &ctx)
{
    auto parsed = objectBody(ctx);
    if (auto *refused = std::get_if<Response>(&parsed))
        return *refused;
    const QJsonObject body = std::get<QJsonObject>(parsed);
    // A non-integer "times" falls back to 1 and "status" falls back to 503; times 0 cancels any
    // pending failures.
    const int times = body.value(QStringLiteral("times")).toInt(1);
    const int status = body.value(QStringLiteral("status")).toInt(503);
    if (times < 0 || status < 400 || status > 599)
        return errors::badRequest(QStringLiteral("\"times\" must be a count and \"status\" a failure status."));
    m_failTickets = times;
    m_failStatus = status;
    return Response::noContent();
}

Response Realtime::controlStats(RouteContext &)
{
    // connectionsOpen is read live from m_connections, while the other three are running totals
    // since start.
    return Response::json(QJsonObject{
        {QStringLiteral("ticketsIssued"), m_stats.ticketsIssued},
        {QStringLiteral("ticketsRefused"), m_stats.ticketsRefused},
        {QStringLiteral("connectionsOpened"), m_stats.connectionsOpened},
        {QStringLiteral("connectionsOpen"), connectionsOpen()},
    });
}

} // namespace vl::standin
