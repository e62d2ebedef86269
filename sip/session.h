#pragma once

#include "dialog.h"
#include "message.h"
#include "session_endpoint.h"
#include "session_timer.h"

#include "clock.h"

#include <QtCore/QObject>
#include <QtCore/QPointer>

#include <map>
#include <memory>
#include <optional>

namespace vl::sip {

class SessionManager;

// One INVITE dialog with its session description, on either side (RFC 3261 §13–15, offer/answer
// in the INVITE and its answer, RFC 3264). Sessions are made by SessionManager: invite() for ours,
// incomingSession() for the far end's. The session never touches media; it carries SDP in and out.
//
// Once terminated() has been raised the session is over for its owner: later SIP traffic (a 200
// that crossed our CANCEL, a retransmission) is dealt with here without further signals, and the
// manager deletes the object when nothing is left to answer. Owners keep a QPointer.
class Session : public QObject
{
    Q_OBJECT
public:
    enum class Role { Caller, Callee };
    Q_ENUM(Role)
    enum class State { Initial, Establishing, Established, Terminating, Terminated };
    Q_ENUM(State)
    enum class EndReason {
        LocalCancel,  // we hung up before the answer (CANCEL)
        LocalReject,  // we refused the far end's INVITE
        LocalBye,     // we hung up an established call
        RemoteCancel, // the far end cancelled its INVITE
        RemoteReject, // the far end answered our INVITE with a failure (see endCode)
        RemoteBye,    // the far end hung up
        NoAck,        // our 2xx was never acknowledged
        Unanswered,   // the far end's INVITE got no answer from our side in time (480)
        Failed,       // could not be sent, the connection failed, no answer in time, 408/481
    };
    Q_ENUM(EndReason)

    // RFC 3261 §17.1.1.1 and §13.3.1.4: our 2xx is resent at T1, 2·T1 … up to T2 until the ACK
    // comes, for at most 64·T1.
    static constexpr qint64 kT1Ms = 500;
    static constexpr qint64 kT2Ms = 4000;
    static constexpr qint64 kAckWaitMs = 64 * kT1Ms;
    // An INVITE of the far end that no one here answers is refused with 480 after this long, so a
    // session can never stay open with no line behind it (a proxy's Timer C is as long).
    static constexpr qint64 kUnansweredInviteMs = 180'000;
    // A re-INVITE that met one of the far end's (491) is tried again once after a random wait: in
    // this range for the caller (the owner of the Call-ID), under kGlareMinMs for the callee.
    static constexpr qint64 kGlareMinMs = 2100;
    static constexpr qint64 kGlareMaxMs = 4000;
    // Keypad digits go as SIP INFO with this body; no in-band or RFC 4733 digits are sent.
    static constexpr int kDtmfDurationMs = 160;

    ~Session() override;

    // The stack's own id of this session (random, never reused).
    const QByteArray &id() const { return m_id; }
    Role role() const { return m_role; }
    State state() const { return m_state; }
    bool isEnded() const { return m_ended; }
    EndReason endReason() const { return m_endReason; }
    int endCode() const { return m_endCode; }
    QByteArray callId() const { return m_invite.callId(); }
    // The dialog-creating INVITE: ours (without Via) or the far end's as received, with its
    // headers (X-… ring headers, From display name).
    const Message &inviteRequest() const { return m_invite; }
    // The far end's address: To of our INVITE or From of theirs.
    NameAddr remoteIdentity() const;
    QByteArray localSdp() const { return m_localSdp; }
    QByteArray remoteSdp() const { return m_remoteSdp; }
    const std::optional<Dialog> &dialog() const { return m_dialog; }
    // The far end's INVITE or re-INVITE we have not answered yet came without an offer (a B2BUA
    // re-anchoring media, a session refresh): our accept() or answerReoffer() carries the offer
    // and the far end's answer comes in its ACK (answerInAck()).
    bool awaitingOffer() const;

    // ---- the far end's INVITE ----
    // 180 Ringing, or 183 Session Progress carrying our answer when earlyAnswerSdp is given (early
    // media; the 200 repeats the same answer).
    bool ringing(const QByteArray &earlyAnswerSdp = {});
    // 200 OK with our answer (our offer when the INVITE had none), resent until acknowledged.
    bool accept(const QByteArray &answerSdp);
    // A failure answer while the INVITE is still unanswered (486 by default; 499 "Device Busy" …).
    bool reject(int statusCode = 486, const QByteArray &reasonPhrase = {});

    // ---- our INVITE ----
    // CANCEL while unanswered. The CANCEL leaves once the far end has sent a provisional answer
    // (RFC 3261 §9.1); terminated(LocalCancel) is raised at once. A 200 that crosses it is
    // acknowledged and ended with BYE.
    bool cancel();

    // ---- either side ----
    // The end a user expects: CANCEL our unanswered INVITE, 480 to theirs, BYE otherwise.
    void hangup();
    // BYE on an established dialog (also a confirmed-not-yet-acknowledged one).
    bool bye();
    // A re-INVITE with a new offer (hold, resume, new ICE); the outcome is reofferAnswered(). Asked
    // for while our 200 waits for the far end's ACK, it leaves once the ACK has come.
    bool reinvite(const QByteArray &offerSdp);
    // Answers the far end's re-offer raised by remoteReoffer(), or with our offer the re-INVITE
    // without one raised by offerRequested().
    bool answerReoffer(const QByteArray &answerSdp);
    bool rejectReoffer(int statusCode = 488);
    // INFO in the dialog; its answer is not awaited.
    bool sendInfo(const QByteArray &contentType, const QByteArray &body, const QByteArray &contentDisposition = {});
    // A keypad digit (0-9, *, #, A-D) as "Signal=<key>\r\nDuration=160" in application/dtmf-relay.
    bool sendDtmf(QChar key);

Q_SIGNALS:
    void stateChanged(vl::sip::Session::State state);
    // Our INVITE: a provisional answer; sdp is the far end's answer for early media, or empty.
    void progress(int statusCode, const QByteArray &reasonPhrase, const QByteArray &sdp);
    // Our INVITE: the far end answered (the ACK has gone); sdp is its answer.
    void answered(const QByteArray &sdp);
    // Their INVITE: our 200 was acknowledged.
    void confirmed();
    // Our 200 carried the offer (their INVITE or re-INVITE had none) and their ACK brought this
    // answer; raised before confirmed(). An ACK without a usable answer ends the session with BYE
    // (terminated(Failed, 488)).
    void answerInAck(const QByteArray &sdp);
    // The far end re-INVITEs without an offer: answer with answerReoffer(our offer) or
    // rejectReoffer().
    void offerRequested();
    // The far end re-offers (hold, resume …); answer with answerReoffer() or rejectReoffer().
    void remoteReoffer(const QByteArray &sdp);
    // Our re-INVITE: ok with the answer, or the failure code.
    void reofferAnswered(bool ok, int statusCode, const QByteArray &sdp);
    void infoReceived(const QByteArray &contentType, const QByteArray &body);
    // A keypad digit the far end sent as application/dtmf-relay INFO.
    void dtmfReceived(QChar key);
    // Raised once. After it no other signal comes.
    void terminated(vl::sip::Session::EndReason reason, int statusCode);

private:
    friend class SessionManager;

    Session(SessionManager *manager, SessionEndpoint *endpoint, Role role);

    base::Clock &clock() const { return m_endpoint->clock(); }
    void setState(State state);
    void end(EndReason reason, int code);
    void maybeFinish();

    // Caller side.
    void sendInvite(const Message &invite);
    void onInviteProvisional(const Message &response);
    // RFC 3262: a provisional answer that requires 100rel is acknowledged with PRACK. False for a
    // repeat (or one out of order), which is not processed any further.
    bool acknowledgeReliable(const Message &response);
    void onInviteFinal(const Message &response);
    void onInviteError(RequestError error);
    void acknowledge(const Message &response);
    void sendPendingCancel();

    // Callee side.
    void startIncoming(const Message &invite);
    bool sendFinal2xx(const Message &request, const QByteArray &sdp, bool initial);
    // The INVITE can no longer be answered (its connection is gone): ends as Failed, sends nothing.
    void abandonUnanswered();
    Message withSupported(Message response) const;
    void retransmit2xx();
    void stop2xx();

    // In the dialog.
    void handleInDialog(const Message &request);
    void handleAck(const Message &ack);
    void handleCancel(const Message &cancel);
    void handleStray(const Message &response);
    void sendReinvite(const QByteArray &offerSdp);
    void onReinviteFinal(const Message &response, const QByteArray &offer, bool retried);
    void sendBye();
    Message requestInDialog(const QByteArray &method);

    // Session timer (RFC 4028).
    // Our 2xx to the far end's INVITE, re-INVITE or UPDATE: the interval and refresher it asked
    // for (or we choose) go into the answer, and the timer starts.
    void negotiateTimer(const Message &request, Message &ok);
    // Our INVITE's or our refresh's 2xx: the interval and refresher the far end settled on.
    void takeTimerFromAnswer(const Message &response);
    void startTimer(const SessionExpires &expires, bool weRefresh);
    void sendRefresh();
    void onRefreshFinal(const Message &response, bool byUpdate);
    void sessionExpired();
    // 422 to our INVITE: once more with the far end's Min-SE. False when that cannot be done.
    bool retryWithMinSe(const Message &response);

    SessionManager *m_manager;
    SessionEndpoint *m_endpoint;
    Role m_role;
    QByteArray m_id;
    State m_state = State::Initial;
    bool m_ended = false;
    EndReason m_endReason = EndReason::Failed;
    int m_endCode = 0;

    Message m_invite;
    std::optional<Dialog> m_dialog;
    QByteArray m_localSdp;
    QByteArray m_remoteSdp;

    // Caller side.
    SessionEndpoint::RequestId m_inviteRequest = 0;
    bool m_invitePending = false;
    bool m_provisionalSeen = false;
    bool m_cancelWanted = false;
    bool m_cancelSent = false;
    std::optional<Message> m_lastAck;
    quint32 m_ackedCSeq = 0;
    // The last RSeq acknowledged per early dialog (the To tag of the provisional answer).
    std::map<QByteArray, quint32> m_lastRSeq;

    // Callee side.
    QByteArray m_localTag;
    bool m_finalSent = false;
    std::optional<Message> m_pending2xx; // sent, waiting for its ACK
    std::optional<Message> m_pending2xxRequest;
    bool m_pending2xxOffers = false; // the pending 2xx carries our offer; its ACK brings the answer
    qint64 m_2xxSentAt = 0;
    qint64 m_2xxInterval = kT1Ms;
    base::Clock::TimerId m_2xxTimer = 0;
    base::Clock::TimerId m_unansweredTimer = 0;

    // Re-INVITEs.
    bool m_reinvitePending = false;
    std::optional<QByteArray> m_reinviteAfterAck; // our offer, held until our 200 is acknowledged
    std::optional<Message> m_remoteReoffer;       // the far end's re-INVITE we have not answered yet
    base::Clock::TimerId m_glareTimer = 0;

    // Session timer.
    std::unique_ptr<SessionTimer> m_timer;
    bool m_peerAllowsUpdate = false;
    bool m_refreshPending = false;
    bool m_retriedWithMinSe = false;
};

} // namespace vl::sip
