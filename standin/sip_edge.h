#pragma once

#include "http_types.h"
#include "route_registry.h"
#include "routes.h"

#include <QtCore/QByteArray>
#include <QtCore/QHash>
#include <QtCore/QList>
#include <QtCore/QObject>
#include <QtCore/QUrl>
#include <QtNetwork/QHostAddress>

#include <memory>
#include <optional>

namespace vl::sip {
class Message;
class Registrar;
class WsEdge;
} // namespace vl::sip

namespace vl::standin {

// Where the SIP credentials send the softphone.
struct SipEdgeOptions
{
    // Empty: the stand-in's own edge. Set: a SIP-over-WebSocket server we did not write; the
    // credentials name it as `server`, its host as `sipDomain`, and carry this password.
    QUrl thirdPartyEdge;
    QString thirdPartyPassword;
};

// The phone's SIP side of the service: the credentials and presence routes of an extension and a
// SIP-over-WebSocket edge on its own loopback port (the "sip" subprotocol needs a WebSocket
// server of its own) with a registrar that takes digest passwords or provider tokens.
//
// SIP user names are "{org slug}-{extension number}". Digest passwords are derived from a random
// secret kept in the service's settings, so no password is stored and none is ever logged; tokens
// ("vlsip_tok_…") live in memory with their expiry on the service's clock.
//
// Only with --test-controls, "/__standin/sip/…": stop answering REGISTERs, drop the sockets or
// make them silent (half-open), refuse REGISTERs with 401 or 403, refuse the credentials request, choose password or
// token credentials and their lifetime, read the registrar's state.
class SipEdge final : public QObject
{
    Q_OBJECT

public:
    static constexpr QLatin1StringView kTokenPrefix{"vlsip_tok_"};
    static constexpr qint64 kDefaultTokenLifetimeSeconds = 300;
    static constexpr QLatin1StringView kRealm{"velmora.test"};

    SipEdge(Services &services, SipEdgeOptions options, QObject *parent = nullptr);
    ~SipEdge() override;

    // Opens the edge on a free port (or the given one) of the address; false when it cannot.
    bool listen(const QHostAddress &address, quint16 port = 0);
    QUrl url() const; // ws://HOST:PORT of the stand-in's own edge

    // The mounted edge and its registrar, for a call simulator to speak SIP on the same sockets.
    sip::WsEdge &edge() { return *m_edge; }
    sip::Registrar &registrar() { return *m_registrar; }

    void addRoutes(RouteRegistry &routes);
    void addControlRoutes(RouteRegistry &routes);

    static QString sipUsername(const QString &orgSlug, const QString &extensionNumber);

    struct Stats
    {
        int credentialsIssued = 0;
        int registersReceived = 0;
        int optionsReceived = 0;
        int tokensAccepted = 0; // REGISTERs let through by a bearer token
        int tokensRefused = 0;
    };
    const Stats &stats() const { return m_stats; }

    // The last requests the edge received, oldest first: what a test reads to see in which order a
    // softphone said goodbye.
    struct Received
    {
        QByteArray method;
        QByteArray callId;
        int expires = -1; // REGISTER: the Expires header, else the contact's parameter; -1 without
    };
    static constexpr int kReceivedKept = 200;

private:
    enum class Mode { Password, Token };
    enum class ExpiryFields { ExpiresIn, ExpiresAt, Both, None };
    struct TokenInfo
    {
        QByteArray user;
        qint64 expiresAtMs;
    };
    struct Presence
    {
        bool connected = false;
        int reports = 0;
        qint64 lastAtMs = 0;
    };
    struct Extension
    {
        qint64 id = 0;
        QString number;
    };

    std::variant<Extension, Response> usableExtension(const RouteContext &ctx) const;
    Response issueCredentials(RouteContext &ctx);
    Response reportPresence(RouteContext &ctx);
    std::optional<QString> passwordFor(const QByteArray &user) const;
    bool checkBearer(const QByteArray &user, const QByteArray &token);
    QByteArray secret() const;
    QJsonValue iceServers() const;

    void noteReceived(const sip::Message &request);
    Response controlRegisters(RouteContext &ctx);
    Response controlDrop(RouteContext &ctx);
    Response controlSilence(RouteContext &ctx);
    Response controlRegisterRejection(RouteContext &ctx);
    Response controlCredentials(RouteContext &ctx);
    Response controlState(RouteContext &ctx);
    Response controlReset(RouteContext &ctx);

    Services &m_services;
    SipEdgeOptions m_options;
    std::unique_ptr<sip::Registrar> m_registrar;
    std::unique_ptr<sip::WsEdge> m_edge;
    QHash<QByteArray, TokenInfo> m_tokens; // by SHA-256 of the token
    QHash<qint64, Presence> m_presence;    // by extension id
    Stats m_stats;
    QList<Received> m_received;

    // Test controls.
    Mode m_mode = Mode::Password;
    ExpiryFields m_expiryFields = ExpiryFields::ExpiresIn;
    qint64 m_tokenLifetimeSeconds = kDefaultTokenLifetimeSeconds;
    int m_refuseStatus = 0;
    int m_refuseTimes = 0; // -1: every request
    bool m_answerRegisters = true;
    int m_registerRejection = 0;
};

} // namespace vl::standin
