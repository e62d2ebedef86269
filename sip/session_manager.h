#pragma once

#include "session.h"
#include "session_endpoint.h"

#include <QtCore/QObject>
#include <QtCore/QPointer>

#include <vector>

namespace vl::sip {

struct OutgoingInvite
{
    Uri target;
    QString displayName; // From display name, escaped when written; none when empty
    QByteArray offerSdp;
    QList<Header> extraHeaders; // added in order (X-Client-State, P-Asserted-Identity …)
    QByteArray callId;          // a new random one when empty
};

// What we name in Supported when called; an INVITE may Require nothing else of us. Reliable
// provisionals (100rel) we take as caller only: our own ringing is never sent reliably.
inline constexpr const char *kSupportedAsCallee = "outbound, timer";
// What our INVITE says it supports: the far end may send its 18x reliably (RFC 3262).
inline constexpr const char *kSupportedAsCaller = "100rel, timer";

// The option tags in a request's Require that we do not support when called, in the order
// written (RFC 3261 §8.2.2.3, answered with 420 and Unsupported); empty when none.
QList<QByteArray> unsupportedRequirements(const Message &request);

// Why an SDP body cannot be taken as an offer or answer here; empty when it can. A light check of
// the text's shape (version line, an audio section, sane lines); the media layer reads the rest.
QByteArray sdpProblem(const QByteArray &body);

// The INVITE side of an endpoint: makes our sessions, takes the far end's INVITEs and routes
// requests and stray responses to the session whose dialog they belong to. Everything that is
// not for a session (REGISTER, OPTIONS, requests for no dialog) is left to the endpoint's default.
//
// A malformed or unacceptable INVITE is answered with an error here (400, 415, 488) and never
// becomes a session; other sessions are not touched.
class SessionManager : public QObject
{
    Q_OBJECT
public:
    explicit SessionManager(SessionEndpoint *endpoint, QObject *parent = nullptr);
    ~SessionManager() override;

    SessionEndpoint *endpoint() const { return m_endpoint; }

    // Sends an INVITE with our offer. The session is returned at once; a failure to send comes as
    // terminated(Failed) on a later turn of the event loop.
    Session *invite(const OutgoingInvite &options);

    // A request from the far end: true when it was for the INVITE side and has been answered (or
    // will be by a session's owner). The endpoint's request handler calls this.
    bool handleRequest(const Message &request);

    // The connection the far end's requests came on is gone. Each of its INVITEs we have not
    // answered yet can no longer be: a response goes back on the connection its request came on
    // (RFC 3261 §18.2.2) and the caller's ACK would look for us on a flow that is no more. Those
    // sessions end as Failed without sending anything; confirmed dialogs are left alone.
    void connectionLost();

    // Sessions still held (the ended ones stay until their SIP traffic is done).
    QList<Session *> sessions() const;
    int liveSessionCount() const;

Q_SIGNALS:
    // A new INVITE from the far end, already answered with 100 Trying. The owner answers it with
    // ringing(), accept() or reject(); if it never does, 480 follows after kUnansweredInviteMs.
    // An INVITE without an offer is a session too (Session::awaitingOffer()).
    void incomingSession(vl::sip::Session *session);
    // An INVITE refused before it became a session, for logs and tests.
    void inviteRefused(int statusCode, const QByteArray &why);
    // The stack ended a dialog by itself with BYE after acknowledging an answer it could not use
    // (a 200 that crossed our CANCEL, a second branch's 200) or that was never acknowledged.
    void stackSentBye(const QByteArray &callId, int statusCode, const QByteArray &reasonPhrase);

private:
    friend class Session;

    Session *findByDialog(const Message &request) const;
    Session *findPendingIncoming(const Message &cancel) const;
    void handleStrayResponse(const Message &response);
    void refuse(const Message &request, int statusCode, const QByteArray &why, const QList<Header> &extra = {});
    void release(Session *session);

    SessionEndpoint *m_endpoint;
    std::vector<QPointer<Session>> m_sessions;
};

} // namespace vl::sip
