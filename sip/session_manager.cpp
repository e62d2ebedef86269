/*
 * Routes the SIP traffic of one endpoint to its INVITE sessions. A new INVITE is checked header by
 * header and refused with a fitting status, or it becomes a Callee session announced by
 * incomingSession(). A CANCEL is matched to an unanswered INVITE by its Via, other requests by
 * dialog, and stray responses to Caller sessions by Call-ID and From tag. The constructor installs
 * the stray handler on the endpoint and the destructor clears it, so the endpoint never calls into
 * a destroyed manager. Sessions stay in m_sessions until release() removes them and deletes them
 * on a later event-loop turn.
 */
#include "session_manager.h"

#include "digest.h"
#include "sip_log.h"

namespace vl::sip {

namespace {

// Drops any parameters after ';', then trims and lowercases, so "Application/SDP; charset=x"
// compares equal to "application/sdp". A missing header gives an empty result.
QByteArray contentTypeOf(const Message &m)
{
    QByteArray type = m.header("Content-Type");
    const qsizetype semi = type.indexOf(';');
    if (semi >= 0)
        type.truncate(semi);
    return type.trimmed().toLower();
}

} // namespace

// Each Require tag is compared case-insensitively against the comma-split kSupportedAsCallee.
// Empty tags and repeats are skipped, and unknown tags keep the order in which they first appear;
// an empty result means the INVITE may proceed.
QList<QByteArray> unsupportedRequirements(const Message &request)
{
    const QList<QByteArray> supported = QByteArray(kSupportedAsCallee).split(',');
    QList<QByteArray> out;
    for (const QByteArray &raw : request.headerValues("Require")) {
        const QByteArray tag = raw.trimmed().toLower();
        if (tag.isEmpty() || out.contains(tag))
            continue;
        bool known = false;
        for (const QByteArray &s : supported)
            known = known || s.trimmed() == tag;
        if (!known)
            out.append(tag);
    }
    return out;
}

// Returns an empty string for a usable description, or a readable reason that handleRequest puts
// into a 488 Warning. The first non-empty line must be exactly v=0, every non-empty line must be a
// lowercase letter followed by '=', and at least one m=audio line must be well formed.
QByteArray sdpProblem(const QByteArray &body)
{
    if (body.trimmed().isEmpty())
        return "empty session description";
    if (body.contains('\0'))
        return "NUL byte in the session description";
    bool first = true;
    bool audio = false;
    int number = 0;
    // number also counts blank lines, so the reported line number matches the body as written.
    for (QByteArray line : body.split('\n')) {
        ++number;
        if (line.endsWith('\r'))
            line.chop(1);
        if (line.isEmpty())
            continue;
        if (line.size() < 2 || line.at(1) != '=' || line.at(0) < 'a' || line.at(0) > 'z')
            return "line " + QByteArray::number(number) + " is not type=value";
        if (first) {
            if (line != "v=0")
                return "the description does not start with v=0";
            first = false;
        }
        if (line.startsWith("m=audio ")) {
            const QList<QByteArray> parts = line.mid(2).split(' ');
            bool portOk = false;
            // The port may carry a "/count" suffix. In "m=audio 49170/2 RTP/AVP 0", parts is
            // {audio, 49170/2, RTP/AVP, 0}, so the port is 49170 and there are 4 fields.
            const int port = parts.value(1).split('/').value(0).toInt(&portOk);
            if (parts.size() < 4 || !portOk || port < 0 || port > 65535)
                return "malformed audio media line";
            audio = true;
        }
    }
    if (!audio)
        return "no audio section";
    return {};
}

SessionManager::SessionManager(SessionEndpoint *endpoint, QObject *parent)
    : QObject(parent)
    , m_endpoint(endpoint)
{
    m_endpoint->setStrayResponseHandler([this](const Message &r) { handleStrayResponse(r); });
}

SessionManager::~SessionManager()
{
    m_endpoint->setStrayResponseHandler({});
}

QList<Session *> SessionManager::sessions() const
{
    // Entries may be null once their session is deleted, so they are skipped.
    QList<Session *> out;
    for (const auto &s : m_sessions)
        if (s)
            out.append(s.data());
    return out;
}

int SessionManager::liveSessionCount() const
{
    // Sessions that have raised terminated() but are not yet released are not counted.
    int n = 0;
    for (const auto &s : m_sessions)
        if (s && !s->isEnded())
            ++n;
    return n;
}

Session *SessionManager::invite(const OutgoingInvite &options)
{
    NameAddr to;
    to.uri = options.target;
    // The endpoint supplies Call-ID, From tag and CSeq; a Call-ID given in options replaces its
    // own.
    Message invite = m_endpoint->createRequest("INVITE", options.target, to);
    if (!options.callId.isEmpty())
        invite.setHeader("Call-ID", options.callId);
    if (auto from = invite.from()) {
        from->displayName = options.displayName;
        invite.setHeader("From", from->toString());
    }
    invite.addHeader("Contact", m_endpoint->localContact().toString());
    invite.addHeader("Allow", "INVITE, ACK, CANCEL, BYE, OPTIONS, INFO, UPDATE");
    invite.addHeader("Supported", kSupportedAsCaller);
    for (const Header &h : options.extraHeaders)
        invite.addHeader(h.name, h.value);
    invite.setBody(options.offerSdp, "application/sdp");
    // The session goes into m_sessions before sendInvite, so stray 2xx retransmissions can already
    // be routed to it.
    auto *session = new Session(this, m_endpoint, Session::Role::Caller);
    m_sessions.emplace_back(session);
    session->sendInvite(invite);
    return session;
}

bool SessionManager::handleRequest(const Message &request)
{
    const QByteArray &method = request.method();
    const auto to = request.to();
    // A To tag means the request belongs to an existing dialog.
    const bool inDialog = to && !to->tag().isEmpty();

    if (method == "CANCEL") {
        if (Session *s = findPendingIncoming(request)) {
            s->handleCancel(request);
            return true;
        }
        return false;
    }
    if (inDialog) {
        if (Session *s = findByDialog(request)) {
            s->handleInDialog(request);
            return true;
        }
        // The ACK of a failure answer (or of a session already gone) needs no answer.
        return method == "ACK";
    }
    // Other out-of-dialog methods return false and are left to the caller.
    if (method != "INVITE")
        return false;

    // A new INVITE. Everything it needs for a dialog must be there and readable.
    const auto from = request.from();
    const auto cseq = request.cseq();
    const auto contacts = request.headerValues("Contact");
    const auto contact = contacts.isEmpty() ? std::nullopt : NameAddr::parse(contacts.front());
    if (!from || from->tag().isEmpty() || !to || request.callId().isEmpty() || !cseq || cseq->method != "INVITE") {
        refuse(request, 400, "INVITE without From tag, To, Call-ID or CSeq");
        return true;
    }
    if (!contact || contact->wildcard) {
        refuse(request, 400, "INVITE without a usable Contact");
        return true;
    }
    if (!Uri::parse(request.requestUri())) {
        refuse(request, 400, "unreadable Request-URI");
        return true;
    }
    // The same INVITE arriving again by another path while we still answer it (RFC 3261 §8.2.2.2).
    for (const auto &s : m_sessions) {
        // The same Call-ID and From tag on a callee session whose final answer has not gone yet
        // marks a repeat of that INVITE.
        if (s && s->role() == Session::Role::Callee && !s->m_finalSent && s->callId() == request.callId() && s->m_dialog
            && s->m_dialog->remoteTag == from->tag()) {
            refuse(request, 482, "merged request");
            return true;
        }
    }
    if (const QList<QByteArray> unsupported = unsupportedRequirements(request); !unsupported.isEmpty()) {
        refuse(request, 420, "INVITE requires " + unsupported.join(", "),
               {Header{"Unsupported", unsupported.join(", ")}, Header{"Supported", kSupportedAsCallee}});
        return true;
    }
    // RFC 4028 §8.1: an interval below our minimum is refused with the minimum we take.
    if (!request.header("Session-Expires").isEmpty()) {
        const auto expires = SessionExpires::parse(request.header("Session-Expires"));
        if (!expires) {
            refuse(request, 400, "unreadable Session-Expires");
            return true;
        }
        // Only an interval below kMinSeconds is refused. A larger one, or a missing header, is
        // left to the session's own negotiation.
        if (expires->seconds < SessionTimer::kMinSeconds) {
            refuse(request, 422, "Session-Expires below our Min-SE",
                   {Header{"Min-SE", QByteArray::number(SessionTimer::kMinSeconds)}});
            return true;
        }
    }
    // An INVITE without a body asks us for the offer (in our 200; the answer comes in the ACK).
    if (!request.body().isEmpty()) {
        if (contentTypeOf(request) != "application/sdp") {
            refuse(request, 415, "INVITE body is not application/sdp", {Header{"Accept", "application/sdp"}});
            return true;
        }
        if (const QByteArray why = sdpProblem(request.body()); !why.isEmpty()) {
            refuse(request, 488, why, {Header{"Warning", QByteArray("399 - \"" + why + "\"")}});
            return true;
        }
    }

    // Registered before startIncoming so a reject() inside it can still find and release the
    // session.
    auto *session = new Session(this, m_endpoint, Session::Role::Callee);
    m_sessions.emplace_back(session);
    session->startIncoming(request);
    if (!session->m_dialog) {
        // Unreachable after the checks above; kept so a session never exists without its dialog.
        session->reject(400, "Bad Request");
        return true;
    }
    Q_EMIT incomingSession(session);
    return true;
}

void SessionManager::connectionLost()
{
    // Ending a session may release it from m_sessions: walk a copy.
    const auto sessions = m_sessions;
    // Only callee sessions still waiting for our final answer are abandoned; answered and caller
    // sessions are left to their own transactions.
    for (const auto &s : sessions)
        if (s && s->role() == Session::Role::Callee && !s->m_finalSent && !s->isEnded())
            s->abandonUnanswered();
}

void SessionManager::refuse(const Message &request, int statusCode, const QByteArray &why, const QList<Header> &extra)
{
    qCInfo(lcSip) << "INVITE refused with" << statusCode << ':' << why;
    // inviteRefused is emitted whether or not respond() succeeds.
    Message r = request.makeResponse(statusCode, {}, randomHex(6));
    for (const Header &h : extra)
        r.addHeader(h.name, h.value);
    m_endpoint->respond(request, r);
    Q_EMIT inviteRefused(statusCode, why);
}

Session *SessionManager::findByDialog(const Message &request) const
{
    for (const auto &s : m_sessions)
        if (s && s->m_dialog && s->m_dialog->matchesRequest(request))
            return s.data();
    return nullptr;
}

Session *SessionManager::findPendingIncoming(const Message &cancel) const
{
    // A CANCEL without a readable top Via can match no INVITE.
    const auto via = cancel.topVia();
    if (!via)
        return nullptr;
    for (const auto &s : m_sessions) {
        if (!s || s->role() != Session::Role::Callee || s->callId() != cancel.callId())
            continue;
        const auto inviteVia = s->m_invite.topVia();
        // RFC 3261 §9.2: the CANCEL matches the INVITE whose top Via has the same branch and host,
        // within the same Call-ID.
        if (inviteVia && inviteVia->branch() == via->branch() && inviteVia->host == via->host)
            return s.data();
    }
    return nullptr;
}

void SessionManager::handleStrayResponse(const Message &response)
{
    // Called only from the endpoint's stray handler. The first Caller session with the same
    // Call-ID and From tag takes the response; a response that matches none is dropped.
    const auto from = response.from();
    if (!from)
        return;
    for (const auto &s : m_sessions) {
        if (s && s->role() == Session::Role::Caller && s->callId() == response.callId() && s->m_invite.from()
            && s->m_invite.from()->tag() == from->tag()) {
            s->handleStray(response);
            return;
        }
    }
}

void SessionManager::release(Session *session)
{
    // Removes only the first entry for this session.
    for (auto it = m_sessions.begin(); it != m_sessions.end(); ++it) {
        if (it->data() == session) {
            m_sessions.erase(it);
            break;
        }
    }
    // Deleted on a later turn: the session may be in the middle of raising a signal.
    QMetaObject::invokeMethod(
        this, [doomed = QPointer<Session>(session)] { delete doomed.data(); }, Qt::QueuedConnection);
}

} // namespace vl::sip
