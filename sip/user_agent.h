#pragma once

#include "message.h"
#include "session_endpoint.h"
#include "transaction.h"

#include "clock.h"

#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QUrl>

#include <functional>
#include <map>

namespace vl::sip {

class WsTransport;

struct UserAgentOptions
{
    QUrl server;                  // ws:// or wss:// URL of the SIP edge
    Uri aor;                      // address of record, sip:user@domain
    QString displayName;          // From display name; escaped when written
    QByteArray authorizationUser; // digest user name
    QString password;             // digest password (a provider token is used the same way)
    QByteArray userAgent;         // User-Agent header; defaultUserAgentString() when empty
    base::Clock *clock = nullptr; // Clock::system() when null
};

// The user agent: one WebSocket transport, the transaction layer, digest answers to challenges
// and the default answers to requests nobody else takes (OPTIONS 200, 405/481/501 …).
//
// Every callback is bound to the generation in which the request was sent: after stop() or a
// new start() the callbacks of older requests are dropped, so late answers cannot reach an owner
// that has moved on.
class UserAgent : public QObject, public SessionEndpoint
{
    Q_OBJECT
public:
    using RequestId = quint64;
    using DoneCallback = std::function<void(bool ok, const QString &error)>;
    // Takes an incoming request that it will answer itself through respond(); false leaves the
    // default answer to the user agent.
    using RequestHandler = std::function<bool(const Message &request)>;

    // "velmora-softphone/1.0 (velmora-sip; Qt <version>; <OS>)": the product, then this stack's
    // name, the Qt version it runs on and the operating system kind (QSysInfo::productType()).
    static QByteArray defaultUserAgentString();

    explicit UserAgent(UserAgentOptions options, QObject *parent = nullptr);
    ~UserAgent() override;

    const UserAgentOptions &options() const { return m_options; }
    base::Clock &clock() const override { return *m_clock; }
    quint64 generation() const { return m_generation; }

    // Credentials for later challenges (a refreshed token).
    void setCredentials(const QByteArray &authorizationUser, const QString &password);

    // Opens the transport; done(true) once connected, done(false, error) when the connect fails.
    void start(DoneCallback done = {});
    // Closes the transport on purpose and drops the callbacks of every pending request.
    void stop();
    bool isStarted() const { return m_started; }
    bool isConnected() const;
    // Opens a new connection when none is up; done as for start().
    void reconnect(DoneCallback done);
    // Closes the current connection on purpose (no stop): transportDisconnected(false).
    void closeTransport();

    // A new out-of-dialog request from our address of record: Call-ID, From tag, CSeq 1,
    // Max-Forwards, User-Agent. The caller adds or changes what it needs.
    Message createRequest(const QByteArray &method, const Uri &target, const NameAddr &to) const override;
    // Sends a request in a new client transaction with a fresh Via branch. A 401/407 is answered
    // once with digest credentials (again only when the server says the nonce was stale), with
    // CSeq + 1; the owner sees the final answer to the last attempt. Only our own servers get an
    // answer: any challenge to a REGISTER, and to a request outside a dialog one for a realm a
    // REGISTER was answered for (before that, the domain of our address). A challenge to a request
    // inside a dialog is never answered. Callbacks are dropped when context is destroyed or the
    // generation changes.
    RequestId sendRequest(const Message &request, ClientCallbacks callbacks, QObject *context) override;
    // CANCEL for a pending INVITE: the Via, Request-URI, Call-ID, From, To and CSeq number of the
    // INVITE as last sent (after a digest answer, the answered one). Not challenged.
    bool sendCancel(RequestId invite, ClientCallbacks callbacks, QObject *context) override;
    // Forgets a pending request; its callbacks never run.
    void discardRequest(RequestId id);
    bool isPending(RequestId id) const { return m_requests.count(id) != 0; }

    // Sends a request outside any transaction (the ACK for a 2xx) with a fresh Via.
    bool sendAck(const Message &ack) override;

    void setRequestHandler(RequestHandler handler) { m_requestHandler = std::move(handler); }
    bool respond(const Message &request, const Message &response) override;
    NameAddr localContact() const override { return m_contact; }
    QByteArray userAgentHeader() const override { return m_options.userAgent; }

    // Our Contact: a random user at a random .invalid host with transport=ws (RFC 7118 §5).
    const NameAddr &contact() const { return m_contact; }
    QByteArray viaTransport() const;

Q_SIGNALS:
    void transportConnected();
    // stop() was called: requests still in flight will never be answered to their owners.
    void stopped();
    // unexpected: the connection ended without closeTransport() or stop().
    void transportDisconnected(bool unexpected);
    // A message from the peer that could not be parsed (answered with 400 where possible).
    void malformedMessage(const QByteArray &why);
    // The server answered a keep-alive of the transport (CRLF, at the registrar's Flow-Timer or
    // every 25 s); a keep-alive left unanswered is a transportDisconnected(true).
    void keepAliveAnswered();

private:
    struct Pending
    {
        Message request; // without Via
        ClientCallbacks callbacks;
        QPointer<QObject> context;
        bool hasContext = false;
        quint64 generation = 0;
        TransactionLayer::Id txn = 0;
        QList<QByteArray> answeredRealms; // "W:" or "P:" + realm, one answer each
        int staleRetries = 0;
    };

    void transmit(RequestId id);
    Message withVia(Message message) const;
    void onFinal(RequestId id, const Message &response);
    bool answerChallenge(Pending &p, const Message &response);
    bool mayAnswerChallenge(const Message &request, const QByteArray &realmKey) const;
    bool deliverable(const Pending &p) const;
    void onFrame(const QByteArray &frame);
    void onRequest(const Message &request);
    void finishWaiters(bool ok, const QString &error);
    bool sendMessage(const Message &message);

    UserAgentOptions m_options;
    base::Clock *m_clock;
    WsTransport *m_transport = nullptr;
    TransactionLayer *m_transactions = nullptr;
    bool m_started = false;
    quint64 m_generation = 0;
    RequestId m_nextRequest = 1;
    std::map<RequestId, Pending> m_requests;
    std::vector<DoneCallback> m_waiters;
    std::map<QByteArray, quint32> m_nonceCounts;
    // The realm of every challenge a successful REGISTER answered.
    QList<QByteArray> m_registeredRealms;
    RequestHandler m_requestHandler;
    NameAddr m_contact;
    QByteArray m_viaHost;
};

} // namespace vl::sip
