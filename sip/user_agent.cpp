/*
 * Ties the WebSocket transport to the transaction layer, acting as the client side of SIP requests
 * and the default answerer for incoming ones. Outgoing requests are stored without Via as Pending
 * entries, and transmit() sends each attempt with a fresh Via and branch. onFinal() either answers
 * a 401/407 and transmits again, or hands the final response to the owner. A generation counter,
 * bumped by start() and stop(), together with an optional context object, decides whether an
 * owner's callback is still delivered. Incoming frames go through onFrame(): responses go to the
 * transaction layer or deliverStray(), and requests go to the request handler or else to the
 * answers in onRequest().
 */
#include "user_agent.h"

#include "digest.h"
#include "parser.h"
#include "sip_log.h"
#include "ws_transport.h"

#include <QtCore/QSysInfo>
#include <QtCore/QUuid>

namespace vl::sip {

namespace {

// How often one request may answer the same realm again after the server reports a stale nonce.
constexpr int kMaxStaleRetries = 2;
constexpr const char *kAllow = "INVITE, ACK, CANCEL, BYE, OPTIONS, INFO, UPDATE, NOTIFY";

// Recognised methods that onRequest() does not serve are answered 405 with Allow; any other method
// gets 501.
bool isKnownMethod(const QByteArray &m)
{
    static const char *const known[] = {"INVITE", "ACK",      "CANCEL",    "BYE",    "OPTIONS", "INFO",    "UPDATE",
                                        "PRACK",  "REGISTER", "SUBSCRIBE", "NOTIFY", "REFER",   "MESSAGE", "PUBLISH"};
    for (const char *k : known)
        if (m == k)
            return true;
    return false;
}

// The registrar's Flow-Timer (RFC 5626 §5.4) in milliseconds, or 0 when it sent none we can use.
// Beyond an hour it is read as an hour, so a keep-alive still comes before most idle timeouts.
qint64 flowTimerMs(const Message &response)
{
    bool ok = false;
    const qint64 seconds = response.header("Flow-Timer").trimmed().toLongLong(&ok);
    if (!ok || seconds <= 0)
        return 0;
    // "120" gives 120000 ms and "7200" gives 3600000. A missing, zero, negative or non-numeric
    // value gives 0.
    return std::min<qint64>(seconds, 3600) * 1000;
}

} // namespace

QByteArray UserAgent::defaultUserAgentString()
{
    // qVersion() is the Qt version at run time; the product type is sanitized before it goes into
    // a header.
    return QByteArray("velmora-softphone/1.0 (velmora-sip; Qt ") + qVersion() + "; "
         + sanitizeHeaderValue(QSysInfo::productType().toUtf8()) + ")";
}

UserAgent::UserAgent(UserAgentOptions options, QObject *parent)
    : QObject(parent)
    , m_options(std::move(options))
    , m_clock(m_options.clock ? m_options.clock : &base::Clock::system())
{
    if (m_options.userAgent.isEmpty())
        m_options.userAgent = defaultUserAgentString();
    m_transport = new WsTransport(m_options.server, *m_clock, this);
    m_transactions = new TransactionLayer(
        *m_clock, [this](const Message &m) { return sendMessage(m); }, this);
    // Each waiter queued by reconnect() learns the outcome of the connection attempt: success, or
    // the transport's error text.
    connect(m_transport, &WsTransport::connected, this, [this] {
        finishWaiters(true, {});
        Q_EMIT transportConnected();
    });
    connect(m_transport, &WsTransport::connectFailed, this,
            [this](const QString &error) { finishWaiters(false, error); });
    connect(m_transport, &WsTransport::disconnected, this, [this](bool unexpected) {
        // All pending client transactions end with Transport, and their owners hear it through the
        // onError wrappers set in transmit().
        m_transactions->failAll(RequestError::Transport);
        Q_EMIT transportDisconnected(unexpected);
    });
    connect(m_transport, &WsTransport::messageReceived, this, &UserAgent::onFrame);
    connect(m_transport, &WsTransport::keepAliveAnswered, this, &UserAgent::keepAliveAnswered);

    // A random host under the reserved .invalid domain names us in Via and Contact; the Contact
    // also gets a random user and transport=ws.
    m_viaHost = randomHex(6) + ".invalid";
    m_contact.uri.scheme = "sip";
    m_contact.uri.user = randomHex(4);
    m_contact.uri.host = m_viaHost;
    m_contact.uri.params.set("transport", "ws");
}

UserAgent::~UserAgent()
{
    // Pending requests and waiters are dropped here without being told.
    m_requests.clear();
    m_waiters.clear();
}

void UserAgent::setCredentials(const QByteArray &authorizationUser, const QString &password)
{
    m_options.authorizationUser = authorizationUser;
    m_options.password = password;
}

void UserAgent::start(DoneCallback done)
{
    // Only the first start() of a run bumps the generation, so callbacks of requests made before
    // an earlier stop() stay silent; later calls just reconnect.
    if (!m_started) {
        m_started = true;
        ++m_generation;
    }
    reconnect(std::move(done));
}

void UserAgent::stop()
{
    if (!m_started)
        return;
    m_started = false;
    ++m_generation;
    // The Pending records go before failAll(), so the Aborted errors find no entry and owners get
    // no callback. Waiters are told that the agent stopped.
    m_requests.clear();
    m_transactions->failAll(RequestError::Aborted);
    m_transport->close();
    finishWaiters(false, QStringLiteral("user agent stopped"));
    Q_EMIT stopped();
}

bool UserAgent::isConnected() const
{
    return m_transport->isConnected();
}

void UserAgent::reconnect(DoneCallback done)
{
    if (!m_started) {
        if (done)
            done(false, QStringLiteral("user agent not started"));
        return;
    }
    // When already connected, done runs at once with success; otherwise it waits for the next
    // connected or connectFailed.
    if (m_transport->isConnected()) {
        if (done)
            done(true, {});
        return;
    }
    if (done)
        m_waiters.push_back(std::move(done));
    m_transport->open();
}

void UserAgent::closeTransport()
{
    m_transport->close();
}

void UserAgent::finishWaiters(bool ok, const QString &error)
{
    // Moved out first, so a waiter that calls reconnect() queues onto a fresh list rather than the
    // one being walked.
    auto waiters = std::move(m_waiters);
    m_waiters.clear();
    for (auto &w : waiters)
        w(ok, error);
}

QByteArray UserAgent::viaTransport() const
{
    // The Via transport follows the server URL's scheme: wss gives WSS and anything else gives WS.
    return m_options.server.scheme().compare(QLatin1String("wss"), Qt::CaseInsensitive) == 0 ? "WSS" : "WS";
}

Message UserAgent::createRequest(const QByteArray &method, const Uri &target, const NameAddr &to) const
{
    // Each request starts a new dialog with a fresh From tag and Call-ID and CSeq 1. It has no
    // Via; transmit() adds one per attempt.
    Message m = Message::request(method, target.toString());
    NameAddr from;
    from.displayName = m_options.displayName;
    from.uri = m_options.aor;
    from.params.set("tag", randomHex(6));
    m.addHeader("Max-Forwards", "70");
    m.addHeader("From", from.toString());
    m.addHeader("To", to.toString());
    m.addHeader("Call-ID", randomHex(12));
    m.addHeader("CSeq", CSeq{1, method}.toString());
    m.addHeader("User-Agent", m_options.userAgent);
    return m;
}

UserAgent::RequestId UserAgent::sendRequest(const Message &request, ClientCallbacks callbacks, QObject *context)
{
    const RequestId id = m_nextRequest++;
    Pending p;
    p.request = request;
    // Via is kept off the stored copy, so every resend after a challenge gets its own branch from
    // withVia().
    p.request.removeHeader("Via");
    p.callbacks = std::move(callbacks);
    p.context = context;
    // hasContext records that a context was given, so a destroyed context can be told apart from
    // none at all.
    p.hasContext = context != nullptr;
    p.generation = m_generation;
    m_requests.emplace(id, std::move(p));
    transmit(id);
    return id;
}

void UserAgent::transmit(RequestId id)
{
    auto it = m_requests.find(id);
    if (it == m_requests.end())
        return;
    const Message wire = withVia(it->second.request);
    ClientCallbacks cb;
    // Provisionals leave the Pending in place. The owner's function is copied before the call, so
    // the owner may discard the request from inside it.
    cb.onProvisional = [this, id](const Message &r) {
        auto it = m_requests.find(id);
        if (it != m_requests.end() && deliverable(it->second) && it->second.callbacks.onProvisional) {
            auto fn = it->second.callbacks.onProvisional;
            fn(r);
        }
    };
    cb.onFinal = [this, id](const Message &r) { onFinal(id, r); };
    cb.onError = [this, id](RequestError e) {
        auto it = m_requests.find(id);
        if (it == m_requests.end())
            return;
        // The entry is removed before the owner's onError runs, so the owner can send a new
        // request without meeting a stale record.
        Pending p = std::move(it->second);
        m_requests.erase(it);
        if (deliverable(p) && p.callbacks.onError)
            p.callbacks.onError(e);
    };
    // When the send fails this is 0 and the Transport error arrives queued, which removes the
    // entry through the wrapper above.
    it->second.txn = m_transactions->sendRequest(wire, std::move(cb));
}

Message UserAgent::withVia(Message message) const
{
    Via via;
    via.transport = viaTransport();
    via.host = m_viaHost;
    via.params.set("branch", newBranch());
    message.removeHeader("Via");
    message.prependHeader("Via", via.toString());
    return message;
}

bool UserAgent::sendAck(const Message &ack)
{
    return sendMessage(withVia(ack));
}

bool UserAgent::sendCancel(RequestId invite, ClientCallbacks callbacks, QObject *context)
{
    auto it = m_requests.find(invite);
    if (it == m_requests.end())
        return false;
    const Message *sent = m_transactions->sentRequest(it->second.txn);
    if (!sent || sent->method() != "INVITE")
        return false;
    // Built from the copy that went on the wire rather than the stored Pending, which has no Via.
    const Message cancel = cancelFor(*sent);
    // The CANCEL is its own transaction with the INVITE's branch; it is never challenged, so the
    // transaction layer is used directly rather than sendRequest's digest handling.
    QPointer<QObject> guard(context);
    const bool hasContext = context != nullptr;
    const quint64 generation = m_generation;
    // The same rule as deliverable(): no callback after a stop or restart, or once a given context
    // is gone.
    const auto live = [this, guard, hasContext, generation] {
        return generation == m_generation && (!hasContext || guard);
    };
    ClientCallbacks cb;
    cb.onFinal = [live, fn = callbacks.onFinal](const Message &r) {
        if (live() && fn)
            fn(r);
    };
    cb.onError = [live, fn = callbacks.onError](RequestError e) {
        if (live() && fn)
            fn(e);
    };
    return m_transactions->sendRequest(cancel, std::move(cb)) != 0;
}

void UserAgent::discardRequest(RequestId id)
{
    auto it = m_requests.find(id);
    if (it == m_requests.end())
        return;
    // The transaction is forgotten too, so a late response to it goes to deliverStray() or is
    // dropped.
    m_transactions->discard(it->second.txn);
    m_requests.erase(it);
}

bool UserAgent::deliverable(const Pending &p) const
{
    return p.generation == m_generation && (!p.hasContext || p.context);
}

void UserAgent::onFinal(RequestId id, const Message &response)
{
    auto it = m_requests.find(id);
    if (it == m_requests.end())
        return;
    const int code = response.statusCode();
    // A challenge is answered only while the owner still wants the result; the Pending stays and
    // keeps its id.
    if ((code == 401 || code == 407) && deliverable(it->second) && answerChallenge(it->second, response)) {
        transmit(id);
        return;
    }
    Pending p = std::move(it->second);
    m_requests.erase(it);
    if (code >= 200 && code < 300 && p.request.method() == "REGISTER") {
        // Keys carry a "W:" or "P:" prefix, and mid(2) keeps the realm: "W:example.org" gives
        // "example.org". These realms are recorded even when the owner is gone.
        for (const QByteArray &key : std::as_const(p.answeredRealms))
            if (!m_registeredRealms.contains(key.mid(2)))
                m_registeredRealms.append(key.mid(2));
        // Called on every 2xx to a REGISTER, with 0 when the registrar sent no usable Flow-Timer.
        m_transport->setKeepAliveInterval(flowTimerMs(response));
    }
    if (deliverable(p) && p.callbacks.onFinal)
        p.callbacks.onFinal(response);
}

bool UserAgent::answerChallenge(Pending &p, const Message &response)
{
    // With no authorization user, the 401 or 407 goes to the owner unanswered.
    if (m_options.authorizationUser.isEmpty())
        return false;
    const bool proxy = response.statusCode() == 407;
    std::optional<DigestChallenge> best;
    for (const auto &value : response.headerValues(proxy ? "Proxy-Authenticate" : "WWW-Authenticate")) {
        auto c = DigestChallenge::parse(value);
        if (!c)
            continue;
        const bool stronger = c->algorithm == DigestAlgorithm::Sha256 || c->algorithm == DigestAlgorithm::Sha256Sess;
        // The first usable challenge is kept unless a later one uses SHA-256 or SHA-256-sess and
        // the kept one is not plain SHA-256.
        if (!best || (stronger && best->algorithm != DigestAlgorithm::Sha256))
            best = c;
    }
    if (!best)
        return false;
    // One answer per challenge: the same realm challenging again is answered only when the server
    // says our nonce went stale; otherwise the credentials were refused. A proxy and a registrar
    // (407 then 401) are two challenges.
    const QByteArray key = (proxy ? "P:" : "W:") + best->realm;
    if (!mayAnswerChallenge(p.request, key)) {
        qCInfo(lcSip) << p.request.method() << "challenge for realm" << best->realm << "left unanswered";
        return false;
    }
    if (p.answeredRealms.contains(key)) {
        // A repeat challenge from the same realm is answered only when it says stale=true, and at
        // most kMaxStaleRetries times; anything else counts as refused credentials.
        if (!best->stale || p.staleRetries >= kMaxStaleRetries)
            return false;
        ++p.staleRetries;
    } else {
        p.answeredRealms.append(key);
    }

    // The per-nonce counts are cleared all at once when more than 64 nonces are held.
    if (m_nonceCounts.size() > 64)
        m_nonceCounts.clear();
    // nc counts uses of this nonce across all requests: its first answer sends 1 and the next
    // sends 2.
    const quint32 nc = ++m_nonceCounts[best->nonce];
    const auto cseq = p.request.cseq();
    const QByteArray method = p.request.method();
    const auto answer = sip::answerChallenge(*best, m_options.authorizationUser, m_options.password, method,
                                             p.request.requestUri(), nc, randomHex(8));
    // Drop earlier digest answers; an extra "Bearer" Authorization of the owner stays.
    const char *headerName = proxy ? "Proxy-Authorization" : "Authorization";
    // The request is rebuilt header by header to keep their order. Via is absent because
    // sendRequest() removed it.
    Message next = Message::request(method, p.request.requestUri());
    for (const auto &h : p.request.headers()) {
        if (headerNameEquals(h.name, headerName) && h.value.startsWith("Digest"))
            continue;
        if (headerNameEquals(h.name, "CSeq"))
            next.addHeader("CSeq", CSeq{(cseq ? cseq->number : 1) + 1, method}.toString());
        else
            next.addHeader(h.name, h.value);
    }
    next.addHeader(headerName, answer.toString());
    next.setBody(p.request.body());
    p.request = std::move(next);
    return true;
}

bool UserAgent::mayAnswerChallenge(const Message &request, const QByteArray &realmKey) const
{
    // Our password answers only our own servers. A REGISTER goes to our registrar (through our
    // outbound proxy, which may challenge it too); whatever realms it answered on its way to a 2xx
    // are ours. Any other request may reach a far end: inside a dialog it always does, and out of
    // a dialog a challenge for a realm we did not register with comes from someone else. Answering
    // either would hand that party a response computed from our password.
    if (request.method() == "REGISTER")
        return true;
    // A To tag means the request is inside a dialog; a request with no To is refused too.
    if (const auto to = request.to(); !to || !to->tag().isEmpty())
        return false;
    // A registrar's 401 and the same server's 407 to our calls name one realm.
    const QByteArray realm = realmKey.mid(2);
    // Once any REGISTER has succeeded after a challenge, only the realms it answered are accepted.
    if (!m_registeredRealms.isEmpty())
        return m_registeredRealms.contains(realm);
    // Not registered with a challenge yet (a bearer token): only the domain of our address.
    return !realm.isEmpty() && realm.compare(m_options.aor.host, Qt::CaseInsensitive) == 0;
}

bool UserAgent::sendMessage(const Message &message)
{
    // When not connected this returns false, which the transaction layer reports as a Transport
    // error.
    if (!m_transport->isConnected())
        return false;
    qCDebug(lcSip).noquote() << "send" << message.toLogString();
    return m_transport->send(message.serialize());
}

void UserAgent::onFrame(const QByteArray &frame)
{
    ParseResult parsed = parseMessage(frame);
    if (!parsed.ok) {
        qCWarning(lcSip) << "malformed SIP message dropped:" << parsed.error;
        // A 400 goes back only when the parser marks the message answerable; malformedMessage is
        // emitted either way.
        if (parsed.canAnswer)
            sendMessage(parsed.message.makeResponse(400, "Bad Request", randomHex(6)));
        Q_EMIT malformedMessage(parsed.error);
        return;
    }
    const Message &m = parsed.message;
    qCDebug(lcSip).noquote() << "received" << m.toLogString();
    if (m.isResponse()) {
        // The transaction layer gets the first look, and deliverStray() gets what matched no
        // client transaction.
        if (!m_transactions->handleResponse(m) && !deliverStray(m))
            qCDebug(lcSip) << "stray response dropped:" << m.statusCode() << m.cseqMethod();
        return;
    }
    onRequest(m);
}

void UserAgent::onRequest(const Message &request)
{
    // Retransmissions are dropped before the handler, so a session never sees the same request
    // twice while it is still being answered.
    if (m_transactions->isRetransmission(request))
        return;
    // The server entry opens even for requests the handler takes, so their answers must go through
    // respond() to close it.
    m_transactions->beginServer(request);
    if (m_requestHandler && m_requestHandler(request))
        return;
    const QByteArray &method = request.method();
    if (method == "ACK")
        return;
    const QByteArray toTag = randomHex(6);
    if (method == "OPTIONS") {
        Message ok = request.makeResponse(200, {}, toTag);
        ok.addHeader("Allow", kAllow);
        ok.addHeader("Accept", "application/sdp");
        ok.addHeader("Supported", "outbound");
        ok.addHeader("User-Agent", m_options.userAgent);
        respond(request, ok);
    } else if (method == "INVITE" && request.to() && !request.to()->tag().isEmpty()) {
        respond(request, request.makeResponse(481, {}, toTag)); // a re-INVITE for no dialog of ours
    } else if (method == "INVITE") {
        // A new INVITE that the handler declined is refused with 480.
        respond(request, request.makeResponse(480, {}, toTag));
    } else if (method == "BYE" || method == "INFO" || method == "CANCEL" || method == "UPDATE" || method == "PRACK"
               || method == "NOTIFY") {
        // Any of these that reached here names no dialog the handler knew, so it gets 481.
        respond(request, request.makeResponse(481, {}, toTag));
    } else if (isKnownMethod(method)) {
        Message r = request.makeResponse(405, {}, toTag);
        r.addHeader("Allow", kAllow);
        respond(request, r);
    } else {
        respond(request, request.makeResponse(501, {}, toTag));
    }
}

bool UserAgent::respond(const Message &request, const Message &response)
{
    return m_transactions->respond(request, response);
}

} // namespace vl::sip
