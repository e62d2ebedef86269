/*
 * Plays the far end of calls over the WebSocket SIP edge. It answers INVITEs from registered
 * softphones and rings a softphone on request; each call pairs a SIP session with a media
 * PeerConnection. The edge's request hook passes every non-registrar request to a per-connection
 * endpoint and session manager, created on first use. New sessions go to onIncoming, which acts on
 * m_answering. Calls live in m_calls by Call-ID. Every end path (session terminated, hangup,
 * socket gone, no offer) goes through endCall, which removes the call, closes its media and emits
 * callEnded. Media steps are asynchronous, so each continuation looks the call up again by id.
 */
#include "call_simulator.h"

#include "digest.h"
#include "edge_endpoint.h"
#include "registrar.h"
#include "service_time.h"
#include "standin_logging.h"

#include "clock.h"

#include <qcoro/qcorotask.h>

namespace vl::standin {

namespace {

// Drops every a=fingerprint line and blank line, leaving an offer without the DTLS fingerprint
// that WebRTC media needs. Splitting on '\n' keeps any '\r', so CRLF endings survive:
// "v=0\r\na=fingerprint:…\r\n" becomes "v=0\r\n".
QByteArray withoutFingerprint(const QByteArray &sdp)
{
    QByteArray out;
    for (const QByteArray &line : sdp.split('\n'))
        if (!line.startsWith("a=fingerprint:") && !line.isEmpty())
            out += line + '\n';
    return out;
}

} // namespace

// One per edge connection. Members are destroyed in reverse order, so the session manager goes
// before the endpoint it was built on.
struct CallSimulator::Connection
{
    std::unique_ptr<sip::EdgeEndpoint> endpoint;
    std::unique_ptr<sip::SessionManager> sessions;
};

struct CallSimulator::Call
{
    CallInfo info;
    // A QPointer, so it reads null once the session object is deleted. For a ring it stays null
    // until the offer is ready.
    QPointer<sip::Session> session;
    std::unique_ptr<media::PeerConnection> media;
    bool answerApplied = false;
    bool applyingAnswer = false; // our media is still taking the softphone's answer
    QByteArray heldReoffer;      // a re-offer that came meanwhile, answered once it has
    QByteArray earlyAnswer;      // the answer sent with a 183, sent again with the 200
};

CallSimulator::CallSimulator(sip::WsEdge &edge, sip::Registrar &registrar, Options options, QObject *parent)
    : QObject(parent)
    , m_edge(&edge)
    , m_registrar(&registrar)
    , m_options(std::move(options))
    , m_clock(m_options.clock ? *m_options.clock : serviceClock())
{
    // With no media configured, each call plays a test tone at toneHz over loopback only.
    if (m_options.media.endpoints.source == media::MediaEndpoints::Source::Default) {
        m_options.media.endpoints = media::MediaEndpoints::testTone(m_options.toneHz);
        m_options.media.loopbackOnly = true;
    }
    // AORs are only added. isRegistered checks the registrar's current bindings, so stale AORs
    // just have none.
    connect(&registrar, &sip::Registrar::bindingsChanged, this, [this](const QByteArray &aor) { m_aors.insert(aor); });
    edge.setRequestHook([this](sip::WsEdge::ConnectionId id, const sip::Message &m) { return onRequest(id, m); });
    // Calls are matched by their session's parent, the connection's SessionManager. Rings whose
    // offer is still pending have no session yet; erasing the connection nulls their QPointer, so
    // their continuation ends them as "no offer".
    connect(&edge, &sip::WsEdge::clientDisconnected, this, [this](sip::WsEdge::ConnectionId id) {
        // The softphone's socket is gone: its calls end here as a transport loss would end them.
        auto it = m_connections.find(id);
        if (it == m_connections.end())
            return;
        QList<QByteArray> ended;
        for (const auto &[callId, call] : m_calls)
            if (call->session && call->session->parent() == it->second->sessions.get())
                ended << callId;
        // Collected first because endCall erases from m_calls, which would break the loop over it.
        for (const auto &callId : ended)
            endCall(callId);
        m_connections.erase(it);
    });
}

CallSimulator::~CallSimulator()
{
    // Unhooked first so that no request reaches this object while it is being destroyed. Calls are
    // dropped before the connections that own their sessions.
    if (m_edge)
        m_edge->setRequestHook({});
    m_calls.clear();
    m_connections.clear();
}

CallSimulator::Connection *CallSimulator::connectionFor(sip::WsEdge::ConnectionId id)
{
    // operator[] inserts an empty slot for a new id. The endpoint's local identity is
    // sip:service@<domain>.
    auto &slot = m_connections[id];
    if (!slot) {
        slot = std::make_unique<Connection>();
        sip::NameAddr local;
        local.uri.scheme = "sip";
        local.uri.user = "service";
        local.uri.host = m_options.domain;
        slot->endpoint = std::make_unique<sip::EdgeEndpoint>(m_edge.data(), id, local, m_clock);
        slot->sessions = std::make_unique<sip::SessionManager>(slot->endpoint.get());
        connect(slot->sessions.get(), &sip::SessionManager::incomingSession, this, &CallSimulator::onIncoming);
    }
    return slot.get();
}

bool CallSimulator::onRequest(sip::WsEdge::ConnectionId id, const sip::Message &request)
{
    const QByteArray &method = request.method();
    // false leaves the request to the registrar. An OPTIONS without a To tag is out of dialog and
    // goes there too, while in-dialog OPTIONS stay here.
    if (method == "REGISTER" || (method == "OPTIONS" && (!request.to() || request.to()->tag().isEmpty())))
        return false; // the registrar's
    Connection *c = connectionFor(id);
    if (!c->endpoint->admit(request))
        return true; // a retransmission
    // Calls are placed only by a softphone that has registered on this connection, as the
    // provider only takes INVITEs from its registered, authenticated users.
    if (method == "INVITE" && (!request.to() || request.to()->tag().isEmpty()) && !isRegistered(id)) {
        // Only a first INVITE (no To tag) needs registration. Re-INVITEs inside an existing dialog
        // carry a tag and pass.
        c->endpoint->respond(request, request.makeResponse(403, "Forbidden", sip::randomHex(6)));
        return true;
    }
    if (c->sessions->handleRequest(request))
        return true;
    // An ACK for no known dialog gets no response, as SIP never answers ACKs.
    if (method == "ACK")
        return true;
    // A request for no call we know (a BYE after ours crossed it …).
    c->endpoint->respond(request, request.makeResponse(481, {}, sip::randomHex(6)));
    return true;
}

// Scans the bindings of every AOR ever seen for this connection id.
bool CallSimulator::isRegistered(sip::WsEdge::ConnectionId id) const
{
    if (!m_registrar)
        return false;
    for (const QByteArray &aor : m_aors)
        for (const auto &b : m_registrar->bindings(aor))
            if (b.connectionId == id)
                return true;
    return false;
}

std::unique_ptr<media::PeerConnection> CallSimulator::newMedia(double toneHz)
{
    media::PeerConnectionConfig config = m_options.media;
    config.clock = &m_clock;
    // 0 keeps the configured tone. The override applies only to test-tone media, so early media
    // can be told apart by its pitch.
    if (toneHz > 0 && config.endpoints.source == media::MediaEndpoints::Source::TestTone)
        config.endpoints.toneHz = toneHz;
    return std::make_unique<media::PeerConnection>(config);
}

CallSimulator::Call *CallSimulator::find(const QByteArray &callId) const
{
    auto it = m_calls.find(callId);
    return it == m_calls.end() ? nullptr : it->second.get();
}

// The handlers capture the Call-ID, not the Call, and look it up each time, because the call may
// already have ended.
void CallSimulator::follow(Call &call)
{
    const QByteArray id = call.info.id;
    sip::Session *s = call.session;
    connect(s, &sip::Session::terminated, this, [this, id] { endCall(id); });
    connect(s, &sip::Session::dtmfReceived, this, [this, id](QChar key) {
        if (Call *c = find(id)) {
            c->info.digits.append(key);
            Q_EMIT digitReceived(id, key);
        }
    });
    connect(s, &sip::Session::remoteReoffer, this, [this, id](const QByteArray &sdp) {
        Call *c = find(id);
        if (!c || !c->media)
            return;
        // The softphone may re-offer (hold) as soon as our ACK reaches it, while our media is still
        // taking its answer: the re-offer waits for that rather than meet a negotiation in progress.
        if (c->applyingAnswer) {
            c->heldReoffer = sdp;
            return;
        }
        answerReoffer(id, sdp);
    });
}

// A refused re-offer gets 488. After answering, remoteHold is read back from the media's view of
// the offer.
void CallSimulator::answerReoffer(const QByteArray &callId, const QByteArray &sdp)
{
    Call *c = find(callId);
    if (!c || !c->media)
        return;
    QCoro::connect(c->media->createAnswer(QString::fromUtf8(sdp)), this, [this, callId](const media::SdpResult &r) {
        Call *c = find(callId);
        if (!c || !c->session)
            return;
        if (!r.ok) {
            qCInfo(lcStandin) << "call simulator: re-offer refused:" << r.error;
            c->session->rejectReoffer(488);
            return;
        }
        c->session->answerReoffer(r.sdp.toUtf8());
        c->info.remoteHold = c->media->isRemoteHold();
    });
}

void CallSimulator::onIncoming(sip::Session *session)
{
    auto call = std::make_unique<Call>();
    call->info.id = session->callId();
    call->info.fromSoftphone = true;
    // The target is the user part of the Request-URI; an unparsable URI gives an empty target.
    call->info.target = sip::Uri::parse(session->inviteRequest().requestUri()).value_or(sip::Uri{}).user;
    call->session = session;
    const QByteArray id = call->info.id;
    // A second INVITE with a Call-ID already in m_calls gets 482 and is not stored.
    if (m_calls.count(id)) {
        session->reject(482, "Loop Detected");
        return;
    }
    switch (m_answering) {
    case Answering::Busy: session->reject(486); return;
    case Answering::Decline: session->reject(603); return;
    case Answering::RingOnly:
    case Answering::EarlyMedia:
    case Answering::Answer: break;
    }
    Call &c = *m_calls.emplace(id, std::move(call)).first->second;
    follow(c);
    // Early media sends no plain 180: the 183 with SDP comes once the answer is ready.
    if (m_answering == Answering::EarlyMedia) {
        Q_EMIT callStarted(id);
        answerSoftphone(id, true);
        return;
    }
    session->ringing();
    Q_EMIT callStarted(id);
    if (m_answering == Answering::Answer)
        answerSoftphone(id);
}

// Only ringing calls placed by the softphone can be answered here. In ring-only mode there is no
// early answer yet, so one is built now and the state changes asynchronously in answerSoftphone.
bool CallSimulator::answer(const QByteArray &callId)
{
    Call *c = find(callId);
    if (!c || !c->session || !c->info.fromSoftphone || c->info.state != CallState::Ringing || c->session->isEnded())
        return false;
    if (c->earlyAnswer.isEmpty()) {
        answerSoftphone(callId);
        return true;
    }
    c->session->accept(c->earlyAnswer);
    c->info.state = CallState::Answered;
    Q_EMIT callAnswered(callId);
    return true;
}

// Each call gets fresh media. The continuation checks isEnded() because the softphone may cancel
// while the answer is being built.
void CallSimulator::answerSoftphone(const QByteArray &callId, bool early)
{
    Call *c = find(callId);
    if (!c || !c->session)
        return;
    c->media = newMedia(early ? kEarlyMediaToneHz : 0);
    QCoro::connect(c->media->createAnswer(QString::fromUtf8(c->session->remoteSdp())), this,
                   [this, callId, early](const media::SdpResult &r) {
                       Call *c = find(callId);
                       if (!c || !c->session || c->session->isEnded())
                           return;
                       if (!r.ok) {
                           qCInfo(lcStandin) << "call simulator: offer refused:" << r.error;
                           c->session->reject(488, "Not Acceptable Here");
                           return;
                       }
                       if (early) {
                           // The answer goes with a 183 now and with the 200 when answer() comes.
                           c->earlyAnswer = r.sdp.toUtf8();
                           c->session->ringing(c->earlyAnswer);
                           return;
                       }
                       c->session->accept(r.sdp.toUtf8());
                       c->info.state = CallState::Answered;
                       Q_EMIT callAnswered(callId);
                   });
}

QByteArray CallSimulator::ring(const Ring &ring)
{
    if (!m_registrar || !m_edge)
        return {};
    // Uses the last binding of user@domain. It returns an empty id when there is no registrar or
    // edge, no binding, or an unparsable contact.
    const QList<sip::Registrar::Binding> bindings = m_registrar->bindings(ring.user + '@' + m_options.domain);
    if (bindings.isEmpty())
        return {};
    const sip::Registrar::Binding &binding = bindings.back();
    const auto contact = sip::NameAddr::parse(binding.contact);
    if (!contact)
        return {};
    Connection *c = connectionFor(binding.connectionId);

    sip::OutgoingInvite invite;
    invite.target = contact->uri;
    invite.displayName = ring.callerName;
    invite.extraHeaders = ring.headers;

    // The Call-ID is chosen here so the caller has the call's id at once; the INVITE leaves when
    // the offer (with every ICE candidate) is ready.
    const QByteArray id = sip::randomHex(12);
    invite.callId = id;
    auto call = std::make_unique<Call>();
    call->info.id = id;
    call->info.target = ring.target;
    call->info.legs = ring.legs;
    call->media = newMedia();
    media::PeerConnection *pc = call->media.get();
    // The call is stored before the offer exists, so hangup() works at once. It then just removes
    // the call, and the continuation below finds nothing.
    m_calls.emplace(id, std::move(call));
    QPointer<sip::SessionManager> sessions = c->sessions.get();
    const bool unusable = ring.unusableOffer;
    // sessions is a QPointer: if the connection went away meanwhile, the call ends as having no
    // offer.
    QCoro::connect(pc->createOffer(), this, [this, id, invite, sessions, unusable](const media::SdpResult &r) {
        Call *c = find(id);
        if (!c)
            return; // hung up before the offer was ready
        if (!r.ok || !sessions) {
            qCInfo(lcStandin) << "call simulator: no offer:" << r.error;
            endCall(id);
            return;
        }
        sip::OutgoingInvite withOffer = invite;
        withOffer.offerSdp = unusable ? withoutFingerprint(r.sdp.toUtf8()) : r.sdp.toUtf8();
        sip::Session *s = sessions->invite(withOffer);
        c->session = s;
        follow(*c);
        // Applies only the first non-empty SDP, whether it arrives in a 18x or in the 200.
        // applyingAnswer holds back re-offers until it is done.
        const auto apply = [this, id](const QByteArray &sdp) {
            Call *c = find(id);
            if (!c || !c->media || c->answerApplied || sdp.isEmpty())
                return;
            c->answerApplied = true;
            c->applyingAnswer = true;
            QCoro::connect(c->media->setRemoteAnswer(QString::fromUtf8(sdp)), this,
                           [this, id](const media::MediaResult &r) {
                               if (!r.ok)
                                   qCInfo(lcStandin) << "call simulator: answer not applied:" << r.error;
                               Call *c = find(id);
                               if (!c)
                                   return;
                               c->applyingAnswer = false;
                               if (!c->heldReoffer.isEmpty())
                                   answerReoffer(id, std::exchange(c->heldReoffer, {}));
                           });
        };
        connect(s, &sip::Session::progress, this,
                [apply](int, const QByteArray &, const QByteArray &sdp) { apply(sdp); });
        connect(s, &sip::Session::answered, this, [this, id, apply](const QByteArray &sdp) {
            apply(sdp);
            if (Call *c = find(id))
                c->info.state = CallState::Answered;
            Q_EMIT callAnswered(id);
        });
    });
    Q_EMIT callStarted(id);
    return id;
}

// Returns false for an unknown id. Otherwise it ends any session before dropping the call.
bool CallSimulator::hangup(const QByteArray &callId)
{
    Call *c = find(callId);
    if (!c)
        return false;
    if (c->session)
        c->session->hangup();
    endCall(callId);
    return true;
}

// m_hungUpLegs records every leg asked for, even ones without a live call. For legs {A,B}, a call
// with [A,B] and another with [B] are each hung up once, so the result is 2.
int CallSimulator::hangupLegs(const QList<QByteArray> &legs)
{
    m_hungUpLegs += legs;
    QList<QByteArray> ending;
    for (const auto &[id, call] : m_calls)
        for (const QByteArray &leg : legs)
            if (call->info.legs.contains(leg) && !ending.contains(id))
                ending << id;
    for (const QByteArray &id : ending)
        hangup(id);
    return int(ending.size());
}

// Only established calls with media can be held. The state changes at once, before the re-INVITE
// is answered.
bool CallSimulator::hold(const QByteArray &callId, bool held)
{
    Call *c = find(callId);
    if (!c || !c->session || !c->media || c->session->state() != sip::Session::State::Established)
        return false;
    c->media->setHold(held);
    c->info.state = held ? CallState::Held : CallState::Answered;
    QCoro::connect(c->media->createOffer(), this, [this, callId](const media::SdpResult &r) {
        Call *c = find(callId);
        if (!c || !c->session || !r.ok)
            return;
        sip::Session *s = c->session;
        // once carries the one-shot connection: deleting it after the first reofferAnswered stops
        // later answers from reaching this handler. It is deleted at once if reinvite() refuses.
        auto *once = new QObject(this);
        connect(s, &sip::Session::reofferAnswered, once, [this, callId, once](bool ok, int, const QByteArray &sdp) {
            once->deleteLater();
            Call *c = find(callId);
            if (!ok || !c || !c->media)
                return;
            // The result of applying the remote answer is ignored.
            QCoro::connect(c->media->setRemoteAnswer(QString::fromUtf8(sdp)), this, [](const media::MediaResult &) {});
        });
        if (!s->reinvite(r.sdp.toUtf8()))
            once->deleteLater();
    });
    return true;
}

bool CallSimulator::sendDigit(const QByteArray &callId, QChar key)
{
    Call *c = find(callId);
    return c && c->session && c->session->sendDtmf(key);
}

void CallSimulator::endCall(const QByteArray &callId)
{
    // Extracting first makes a re-entrant endCall for the same id find nothing. disconnect(this)
    // keeps the session's terminated from calling back in.
    auto node = m_calls.extract(callId);
    if (node.empty())
        return;
    std::unique_ptr<Call> call = std::move(node.mapped());
    if (call->session)
        call->session->disconnect(this);
    if (call->media)
        call->media->close();
    // The Call is still alive while callEnded is emitted and is destroyed when the function
    // returns.
    Q_EMIT callEnded(callId);
}

// Returns copies of each call's info as it is now.
QList<CallSimulator::CallInfo> CallSimulator::calls() const
{
    QList<CallInfo> out;
    for (const auto &[id, call] : m_calls)
        out << call->info;
    return out;
}

std::optional<CallSimulator::CallInfo> CallSimulator::call(const QByteArray &callId) const
{
    if (Call *c = find(callId))
        return c->info;
    return std::nullopt;
}

bool CallSimulator::impairMedia(const QByteArray &callId, bool stopRtp, int dropPercent)
{
    Call *c = find(callId);
    // Returns false when the call has no media yet, such as an answer still being built.
    if (!c || !c->media)
        return false;
    // The connection of the call as it is now: a fresh one (a recovery) sends normally again.
    c->media->impairSending(stopRtp, dropPercent);
    return true;
}

media::PeerConnection *CallSimulator::media(const QByteArray &callId) const
{
    Call *c = find(callId);
    return c ? c->media.get() : nullptr;
}

int CallSimulator::liveCallCount() const
{
    // Builds the full list just to count it.
    return static_cast<int>(calls().size());
}

} // namespace vl::standin
