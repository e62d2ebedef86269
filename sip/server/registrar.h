#pragma once

#include "message.h"

#include "clock.h"

#include <QtCore/QHash>
#include <QtCore/QObject>

#include <functional>
#include <map>
#include <optional>

namespace vl::sip {

struct RegistrarOptions
{
    QByteArray realm = "velmora.test";
    // The digest password of a user name, or nullopt for an unknown user.
    std::function<std::optional<QString>(const QByteArray &user)> passwordFor;
    // Checks an "Authorization: Bearer <token>" for a user name; without it bearer tokens are refused.
    std::function<bool(const QByteArray &user, const QByteArray &token)> checkBearer;
    int minExpires = 60;
    int maxExpires = 3600;
    int defaultExpires = 3600;
    qint64 nonceLifetimeMs = 300'000;
    // Sent as Flow-Timer (RFC 5626) in the 200 to a REGISTER: how often the client keeps its
    // connection alive. None when 0.
    int flowTimerSeconds = 0;
};

// A registrar for our own SIP edge: digest or bearer-token checks, bindings that expire on the
// Clock, OPTIONS answered, every other method refused (405 when known, 501 otherwise).
class Registrar : public QObject
{
    Q_OBJECT
public:
    struct Binding
    {
        QByteArray aor;        // user@host
        QByteArray contact;    // the Contact as registered, without expires
        QByteArray instanceId; // +sip.instance value, quotes kept
        QByteArray regId;
        QByteArray callId;
        quint32 cseq = 0;
        qint64 expiresAt = 0; // ms on the clock
        quint64 connectionId = 0;
    };

    explicit Registrar(RegistrarOptions options, base::Clock &clock, QObject *parent = nullptr);
    ~Registrar() override;

    // The answer to a request that arrived on a connection, or nullopt for none (ACK).
    std::optional<Message> handle(const Message &request, quint64 connectionId);

    const RegistrarOptions &options() const { return m_options; }
    base::Clock &clock() const { return m_clock; }
    QList<Binding> bindings(const QByteArray &aor) const;
    int bindingCount() const;
    // The connection has gone: its bindings are removed.
    void dropConnection(quint64 connectionId);

Q_SIGNALS:
    void bindingsChanged(const QByteArray &aor);

private:
    struct NonceState
    {
        qint64 issuedAt = 0;
        quint32 lastNc = 0;
    };
    enum class AuthResult { Ok, Challenge, Stale, Forbidden, BadRequest };

    Message handleRegister(const Message &request, quint64 connectionId);
    AuthResult authenticate(const Message &request, const QByteArray &user);
    Message challenge(const Message &request, bool stale);
    void expireSoon(const QByteArray &aor);
    void pruneNonces();

    RegistrarOptions m_options;
    base::Clock &m_clock;
    QHash<QByteArray, QList<Binding>> m_bindings;
    std::map<QByteArray, NonceState> m_nonces;
    QHash<QByteArray, base::Clock::TimerId> m_expiryTimers;
};

} // namespace vl::sip
