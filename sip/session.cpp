#include "session.h"

#include "digest.h"
#include "session_manager.h"
#include "sip_log.h"

#include <QtCore/QRandomGenerator>

namespace vl::sip {

namespace {

constexpr const char *kSdpType = "application/sdp";
constexpr const char *kDtmfRelay = "application/dtmf-relay";
constexpr const char *kAllow = "INVITE, ACK, CANCEL, BYE, OPTIONS, INFO, UPDATE";

bool isDtmfKey(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= '0' && u <= '9') || u == '*' || u == '#' || (u >= 'A' && u <= 'D');
}

// "Signal=5\r\nDuration=160": the key, or a null QChar when the body names none.
QChar dtmfKeyOf(const QByteArray &body)
{
    for (const QByteArray &raw : body.split('\n')) {
        const QByteArray line = raw.trimmed();
        const qsizetype eq = line.indexOf('=');
        if (eq < 0 || line.left(eq).trimmed().toLower() != "signal")
            continue;
        const QByteArray value = line.mid(eq + 1).trimmed().toUpper();
        if (value.size() == 1 && isDtmfKey(QChar(value.at(0))))
            return QChar(value.at(0));
        return {};
    }
    return {};
}

QByteArray contentTypeOf(const Message &m)
{
    QByteArray type = m.header("Content-Type");
    const qsizetype semi = type.indexOf(';');
    if (semi >= 0)
        type.truncate(semi);
    return type.trimmed().toLower();
}

bool namesOption(const QList<QByteArray> &values, QByteArrayView tag)
{
    for (const QByteArray &v : values)
        if (v.trimmed().compare(tag, Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

// A body that can be taken as an answer (or offer): SDP by type and by shape.
bool usableSdp(const Message &m)
{
    return !m.body().isEmpty() && contentTypeOf(m) == kSdpType && sdpProblem(m.body()).isEmpty();
}

} // namespace

Session::Session(SessionManager *manager, SessionEndpoint *endpoint, Role role)
    : QObject(manager)
    , m_manager(manager)
    , m_endpoint(endpoint)
    , m_role(role)
    , m_id(randomHex(8))
    , m_timer(std::make_unique<SessionTimer>(endpoint->clock(), this))
{
}

Session::~Session()
{
    clock().cancel(m_2xxTimer);
    clock().cancel(m_unansweredTimer);
    clock().cancel(m_glareTimer);
}

bool Session::awaitingOffer() const
{
    if (m_ended)
        return false;
    if (m_remoteReoffer)
        return m_remoteReoffer->body().isEmpty();
    return m_role == Role::Callee && !m_finalSent && m_invite.body().isEmpty();
}

NameAddr Session::remoteIdentity() const
{
    const auto na = m_role == Role::Caller ? m_invite.to() : m_invite.from();
    return na.value_or(NameAddr{});
}

void Session::setState(State state)
{
    if (m_state == state)
        return;
    m_state = state;
    if (!m_ended)
        Q_EMIT stateChanged(state);
}

void Session::end(EndReason reason, int code)
{
    if (m_ended)
        return;
    m_ended = true;
    m_endReason = reason;
    m_endCode = code;
    clock().cancel(m_unansweredTimer);
    clock().cancel(m_glareTimer);
    m_unansweredTimer = m_glareTimer = 0;
    m_timer->stop();
    m_state = State::Terminated;
    qCInfo(lcSip) << "session" << m_id << "ended:" << reason << code;
    // Owners learn of the end once; the state signal is not raised for it separately.
    Q_EMIT terminated(reason, code);
    maybeFinish();
}

void Session::maybeFinish()
{
    if (!m_ended || m_invitePending || m_pending2xx)
        return;
    m_manager->release(this);
}

Message Session::requestInDialog(const QByteArray &method)
{
    Message m = m_dialog->createRequest(method, m_endpoint->userAgentHeader());
    return m;
}

// ---------------------------------------------------------------- caller side

void Session::sendInvite(const Message &invite)
{
    m_invite = invite;
    m_localSdp = invite.body();
    m_invitePending = true;
    setState(State::Establishing);
    ClientCallbacks cb;
    QPointer<Session> self(this);
    cb.onProvisional = [self](const Message &r) {
        if (self)
            self->onInviteProvisional(r);
    };
    cb.onFinal = [self](const Message &r) {
        if (self)
            self->onInviteFinal(r);
    };
    cb.onError = [self](RequestError e) {
        if (self)
            self->onInviteError(e);
    };
    m_inviteRequest = m_endpoint->sendRequest(invite, std::move(cb), this);
}

void Session::onInviteProvisional(const Message &response)
{
    m_provisionalSeen = true;
    if (m_cancelWanted) {
        sendPendingCancel();
        return;
    }
    if (m_ended || response.statusCode() == 100)
        return;
    // A provisional answer with a To tag opens an early dialog: INFO (keypad digits during early
    // media) can be sent in it.
    if (response.to() && !response.to()->tag().isEmpty() && (!m_dialog || m_dialog->remoteTag != response.to()->tag()))
        if (auto early = Dialog::fromResponse(m_invite, response))
            m_dialog = early;
    if (!acknowledgeReliable(response))
        return;
    QByteArray sdp;
    if (!response.body().isEmpty() && contentTypeOf(response) == kSdpType && sdpProblem(response.body()).isEmpty()) {
        sdp = response.body();
        m_remoteSdp = sdp;
    }
    Q_EMIT progress(response.statusCode(), response.reasonPhrase(), sdp);
}

bool Session::acknowledgeReliable(const Message &response)
{
    if (!namesOption(response.headerValues("Require"), "100rel"))
        return true;
    bool ok = false;
    const quint32 rseq = response.header("RSeq").trimmed().toUInt(&ok);
    const auto cseq = response.cseq();
    const QByteArray tag = response.to() ? response.to()->tag() : QByteArray();
    if (!ok || rseq == 0 || !cseq || tag.isEmpty() || !m_dialog || m_dialog->remoteTag != tag) {
        qCInfo(lcSip) << "session" << m_id << "reliable provisional without RSeq or dialog; taken as unreliable";
        return true;
    }
    // RFC 3262 §4: after the first, each reliable provisional of a dialog is one above the last;
    // anything else is a repeat (the far end resends until our PRACK arrives) or out of order.
    const auto last = m_lastRSeq.find(tag);
    if (last != m_lastRSeq.end() && rseq != last->second + 1)
        return false;
    m_lastRSeq[tag] = rseq;
    m_dialog->syncLocalCSeq(response);
    Message prack = requestInDialog("PRACK");
    prack.addHeader("RAck", QByteArray(QByteArray::number(rseq) + ' ' + QByteArray::number(cseq->number) + " INVITE"));
    m_endpoint->sendRequest(prack, {}, this);
    return true;
}

void Session::sendPendingCancel()
{
    if (m_cancelSent || !m_invitePending)
        return;
    m_cancelSent = true;
    // The answer to the CANCEL does not matter: the INVITE's own final answer (487, or a 200 that
    // crossed it) closes the transaction.
    if (!m_endpoint->sendCancel(m_inviteRequest, {}, this))
        qCInfo(lcSip) << "session" << m_id << "CANCEL not sent";
}

void Session::onInviteFinal(const Message &response)
{
    m_invitePending = false;
    const int code = response.statusCode();
    if (code >= 200 && code < 300) {
        acknowledge(response);
        if (m_ended || m_cancelWanted) {
            // Our CANCEL lost the race with the far end's answer: the call exists there, so it is
            // acknowledged and ended properly.
            qCInfo(lcSip) << "session" << m_id << "200 crossed our CANCEL; sending BYE";
            if (m_dialog) {
                sendBye();
                Q_EMIT m_manager->stackSentBye(callId(), code, response.reasonPhrase());
            }
            end(EndReason::LocalCancel, 0);
            maybeFinish();
            return;
        }
        m_remoteSdp = response.body();
        m_peerAllowsUpdate = namesOption(response.headerValues("Allow"), "UPDATE");
        setState(State::Established);
        takeTimerFromAnswer(response);
        Q_EMIT answered(m_remoteSdp);
        return;
    }
    if (code == 422 && !m_cancelWanted && !m_ended && retryWithMinSe(response))
        return;
    if (m_cancelWanted || m_ended) {
        end(EndReason::LocalCancel, code);
        maybeFinish();
        return;
    }
    end(code == 408 || code == 481 ? EndReason::Failed : EndReason::RemoteReject, code);
}

void Session::onInviteError(RequestError error)
{
    m_invitePending = false;
    if (m_cancelWanted || m_ended) {
        end(EndReason::LocalCancel, 0);
        maybeFinish();
        return;
    }
    end(EndReason::Failed, error == RequestError::Timeout ? 408 : 503);
}

void Session::acknowledge(const Message &response)
{
    const auto cseq = response.cseq();
    if (!cseq)
        return;
    // The 2xx fixes the dialog: its tag, remote target and route set replace an early dialog's.
    auto confirmed = Dialog::fromResponse(m_invite, response);
    if (!confirmed) {
        qCWarning(lcSip) << "session" << m_id << "2xx without a usable Contact or tag";
        return;
    }
    if (m_dialog)
        confirmed->localSeq = std::max(confirmed->localSeq, m_dialog->localSeq);
    m_dialog = confirmed;
    m_dialog->syncLocalCSeq(response);
    Message ack = m_dialog->createAck(cseq->number);
    m_lastAck = ack;
    m_ackedCSeq = cseq->number;
    m_endpoint->sendAck(ack);
}

void Session::handleStray(const Message &response)
{
    // A retransmitted 2xx: our ACK was lost or is still on its way; acknowledge it again.
    const auto cseq = response.cseq();
    if (!cseq || cseq->method != "INVITE" || response.statusCode() < 200 || response.statusCode() >= 300)
        return;
    if (m_lastAck && cseq->number == m_ackedCSeq) {
        m_endpoint->sendAck(*m_lastAck);
        return;
    }
    // A 2xx from a second branch of a forked INVITE, or for a dialog we dropped: take it down.
    if (auto other = Dialog::fromResponse(m_invite, response); other && (!m_dialog || other->id() != m_dialog->id())) {
        m_endpoint->sendAck(other->createAck(cseq->number));
        Message bye = other->createRequest("BYE", m_endpoint->userAgentHeader());
        m_endpoint->sendRequest(bye, {}, nullptr);
        Q_EMIT m_manager->stackSentBye(callId(), response.statusCode(), response.reasonPhrase());
    }
}

bool Session::cancel()
{
    if (m_role != Role::Caller || m_ended || m_state == State::Established)
        return false;
    m_cancelWanted = true;
    if (m_provisionalSeen)
        sendPendingCancel();
    end(EndReason::LocalCancel, 0);
    return true;
}

// ---------------------------------------------------------------- callee side

void Session::startIncoming(const Message &invite)
{
    m_invite = invite;
    m_remoteSdp = invite.body();
    m_peerAllowsUpdate = namesOption(invite.headerValues("Allow"), "UPDATE");
    m_localTag = randomHex(6);
    m_dialog = Dialog::fromRequest(invite, m_localTag);
    m_endpoint->respond(invite, invite.makeResponse(100, "Trying"));
    setState(State::Establishing);
    m_unansweredTimer = clock().after(kUnansweredInviteMs, this, [this] {
        m_unansweredTimer = 0;
        if (m_finalSent)
            return;
        qCInfo(lcSip) << "session" << m_id << "INVITE left unanswered; 480";
        m_finalSent = true;
        m_endpoint->respond(m_invite, m_invite.makeResponse(480, "Temporarily Unavailable", m_localTag));
        end(EndReason::Unanswered, 480);
    });
}

bool Session::ringing(const QByteArray &earlyAnswerSdp)
{
    if (m_role != Role::Callee || m_ended || m_finalSent)
        return false;
    Message r = withSupported(m_invite.makeResponse(earlyAnswerSdp.isEmpty() ? 180 : 183, {}, m_localTag));
    r.addHeader("Contact", m_endpoint->localContact().toString());
    if (!earlyAnswerSdp.isEmpty()) {
        r.setBody(earlyAnswerSdp, kSdpType);
        m_localSdp = earlyAnswerSdp;
    }
    return m_endpoint->respond(m_invite, r);
}

bool Session::accept(const QByteArray &answerSdp)
{
    if (m_role != Role::Callee || m_ended || m_finalSent || answerSdp.isEmpty())
        return false;
    m_finalSent = true;
    clock().cancel(m_unansweredTimer);
    m_unansweredTimer = 0;
    m_localSdp = answerSdp;
    return sendFinal2xx(m_invite, answerSdp, true);
}

bool Session::reject(int statusCode, const QByteArray &reasonPhrase)
{
    if (m_role != Role::Callee || m_ended || m_finalSent || statusCode < 300 || statusCode > 699)
        return false;
    m_finalSent = true;
    const bool sent = m_endpoint->respond(m_invite, m_invite.makeResponse(statusCode, reasonPhrase, m_localTag));
    end(EndReason::LocalReject, statusCode);
    return sent;
}

void Session::abandonUnanswered()
{
    if (m_role != Role::Callee || m_ended || m_finalSent)
        return;
    m_finalSent = true;
    qCInfo(lcSip) << "session" << m_id << "INVITE can no longer be answered: its connection is gone";
    end(EndReason::Failed, 0);
}

Message Session::withSupported(Message response) const
{
    response.addHeader("Supported", kSupportedAsCallee);
    return response;
}

bool Session::sendFinal2xx(const Message &request, const QByteArray &sdp, bool initial)
{
    Message ok = request.makeResponse(200, "OK", m_localTag);
    ok.addHeader("Contact", m_endpoint->localContact().toString());
    ok.addHeader("Allow", kAllow);
    ok = withSupported(ok);
    negotiateTimer(request, ok);
    ok.setBody(sdp, kSdpType);
    m_pending2xx = ok;
    m_pending2xxRequest = request;
    // A request without an offer got ours: the ACK must bring the answer (RFC 3264 §4).
    m_pending2xxOffers = request.body().isEmpty();
    m_2xxSentAt = clock().now();
    m_2xxInterval = kT1Ms;
    clock().cancel(m_2xxTimer);
    m_2xxTimer = clock().after(m_2xxInterval, this, [this] { retransmit2xx(); });
    if (initial)
        setState(State::Established);
    return m_endpoint->respond(request, ok);
}

void Session::retransmit2xx()
{
    m_2xxTimer = 0;
    if (!m_pending2xx)
        return;
    if (clock().now() - m_2xxSentAt >= kAckWaitMs) {
        // RFC 3261 §13.3.1.4: never acknowledged; the dialog is confirmed but the session ends.
        qCInfo(lcSip) << "session" << m_id << "200 never acknowledged; BYE";
        stop2xx();
        // A re-INVITE's 200 left unacknowledged ends the whole session too (RFC 3261 §14.2).
        if (!m_ended) {
            sendBye();
            Q_EMIT m_manager->stackSentBye(callId(), 408, "Request Timeout");
            end(EndReason::NoAck, 408);
        }
        maybeFinish();
        return;
    }
    m_endpoint->respond(*m_pending2xxRequest, *m_pending2xx);
    m_2xxInterval = std::min(m_2xxInterval * 2, kT2Ms);
    const qint64 left = m_2xxSentAt + kAckWaitMs - clock().now();
    m_2xxTimer = clock().after(std::min(m_2xxInterval, left), this, [this] { retransmit2xx(); });
}

void Session::stop2xx()
{
    clock().cancel(m_2xxTimer);
    m_2xxTimer = 0;
    m_pending2xx.reset();
    m_pending2xxRequest.reset();
    m_pending2xxOffers = false;
}

void Session::handleAck(const Message &ack)
{
    const auto cseq = ack.cseq();
    if (!m_pending2xx || !cseq || !m_pending2xxRequest)
        return;
    const auto waiting = m_pending2xxRequest->cseq();
    if (!waiting || waiting->number != cseq->number)
        return;
    const bool initial = !m_pending2xxRequest->to()->params.has("tag");
    const bool answerDue = m_pending2xxOffers;
    stop2xx();
    if (m_ended) {
        maybeFinish();
        return;
    }
    if (answerDue) {
        if (!usableSdp(ack)) {
            // The offer in our 200 went unanswered: the session cannot have media (RFC 3261 §13.2.2.4
            // leaves the far end to BYE; we do it ourselves so the call does not stay up silent).
            qCInfo(lcSip) << "session" << m_id << "ACK without a usable answer; BYE";
            sendBye();
            Q_EMIT m_manager->stackSentBye(callId(), 488, "Not Acceptable Here");
            end(EndReason::Failed, 488);
            return;
        }
        m_remoteSdp = ack.body();
        Q_EMIT answerInAck(m_remoteSdp);
        if (m_ended)
            return;
    }
    if (initial)
        Q_EMIT confirmed();
    if (m_reinviteAfterAck && !m_ended)
        sendReinvite(*std::exchange(m_reinviteAfterAck, std::nullopt));
}

void Session::handleCancel(const Message &cancel)
{
    m_endpoint->respond(cancel, cancel.makeResponse(200, "OK", m_localTag));
    if (m_finalSent || m_ended)
        return;
    m_finalSent = true;
    m_endpoint->respond(m_invite, m_invite.makeResponse(487, "Request Terminated", m_localTag));
    end(EndReason::RemoteCancel, 487);
}

// ---------------------------------------------------------------- in the dialog

void Session::hangup()
{
    if (m_ended)
        return;
    if (m_role == Role::Caller && m_state != State::Established) {
        cancel();
        return;
    }
    if (m_role == Role::Callee && !m_finalSent) {
        reject(480, "Temporarily Unavailable");
        return;
    }
    bye();
}

bool Session::bye()
{
    if (m_ended || !m_dialog || m_state != State::Established)
        return false;
    sendBye();
    // The far end's ACK may still be on its way; it is dropped with the session.
    stop2xx();
    end(EndReason::LocalBye, 0);
    return true;
}

void Session::sendBye()
{
    Message bye = requestInDialog("BYE");
    m_endpoint->sendRequest(bye, {}, nullptr);
}

bool Session::reinvite(const QByteArray &offerSdp)
{
    if (m_ended || m_state != State::Established || !m_dialog || m_reinvitePending || m_remoteReoffer
        || offerSdp.isEmpty())
        return false;
    m_reinvitePending = true;
    if (m_role == Role::Callee && m_pending2xx) {
        // Not while our 200 waits for its ACK (RFC 3261 §14.1; an offer in that 200 is answered
        // only by the ACK): the re-INVITE leaves when the ACK comes.
        m_reinviteAfterAck = offerSdp;
        return true;
    }
    sendReinvite(offerSdp);
    return true;
}

void Session::sendReinvite(const QByteArray &offerSdp)
{
    Message invite = requestInDialog("INVITE");
    invite.addHeader("Contact", m_endpoint->localContact().toString());
    invite.setBody(offerSdp, kSdpType);
    m_localSdp = offerSdp;
    QPointer<Session> self(this);
    ClientCallbacks cb;
    cb.onFinal = [self, offerSdp](const Message &r) {
        if (self)
            self->onReinviteFinal(r, offerSdp, false);
    };
    cb.onError = [self](RequestError e) {
        if (!self || self->m_ended)
            return;
        self->m_reinvitePending = false;
        Q_EMIT self->reofferAnswered(false, e == RequestError::Timeout ? 408 : 503, {});
    };
    m_endpoint->sendRequest(invite, std::move(cb), this);
}

void Session::onReinviteFinal(const Message &response, const QByteArray &offer, bool retried)
{
    const int code = response.statusCode();
    m_dialog->syncLocalCSeq(response);
    if (code >= 200 && code < 300) {
        if (const auto cseq = response.cseq()) {
            Message ack = m_dialog->createAck(cseq->number);
            m_lastAck = ack;
            m_ackedCSeq = cseq->number;
            m_endpoint->sendAck(ack);
        }
        m_reinvitePending = false;
        if (m_ended)
            return;
        m_remoteSdp = response.body();
        // Any re-INVITE that goes through refreshes the session (RFC 4028 §7.4).
        m_timer->restart();
        Q_EMIT reofferAnswered(true, code, m_remoteSdp);
        return;
    }
    if (code == 491 && !retried && !m_ended) {
        // Glare: both ends re-offered at once. Try once more after a random wait: 2.1–4 s for
        // the end that made the Call-ID (the caller), 0–2 s for the other (RFC 3261 §14.1).
        const qint64 wait = m_role == Role::Caller
                              ? kGlareMinMs + QRandomGenerator::global()->bounded(kGlareMaxMs - kGlareMinMs)
                              : QRandomGenerator::global()->bounded(kGlareMinMs - 100);
        m_glareTimer = clock().after(wait, this, [this, offer] {
            m_glareTimer = 0;
            if (m_ended || !m_dialog)
                return;
            Message invite = requestInDialog("INVITE");
            invite.addHeader("Contact", m_endpoint->localContact().toString());
            invite.setBody(offer, kSdpType);
            QPointer<Session> self(this);
            ClientCallbacks cb;
            cb.onFinal = [self, offer](const Message &r) {
                if (self)
                    self->onReinviteFinal(r, offer, true);
            };
            cb.onError = [self](RequestError) {
                if (!self || self->m_ended)
                    return;
                self->m_reinvitePending = false;
                Q_EMIT self->reofferAnswered(false, 408, {});
            };
            m_endpoint->sendRequest(invite, std::move(cb), this);
        });
        return;
    }
    m_reinvitePending = false;
    if (m_ended)
        return;
    if (code == 481 || code == 408) {
        // RFC 3261 §12.2.1.2: the dialog is gone at the far end.
        end(EndReason::Failed, code);
        return;
    }
    // The session goes on with the descriptions it had (RFC 3261 §14.1).
    Q_EMIT reofferAnswered(false, code, {});
}

bool Session::answerReoffer(const QByteArray &answerSdp)
{
    if (m_ended || !m_remoteReoffer || answerSdp.isEmpty())
        return false;
    const Message request = *m_remoteReoffer;
    m_remoteReoffer.reset();
    m_localSdp = answerSdp;
    return sendFinal2xx(request, answerSdp, false);
}

bool Session::rejectReoffer(int statusCode)
{
    if (m_ended || !m_remoteReoffer || statusCode < 300)
        return false;
    const Message request = *m_remoteReoffer;
    m_remoteReoffer.reset();
    return m_endpoint->respond(request, request.makeResponse(statusCode, {}, m_localTag));
}

bool Session::sendInfo(const QByteArray &contentType, const QByteArray &body, const QByteArray &contentDisposition)
{
    if (m_ended || !m_dialog)
        return false;
    // INFO needs a dialog: the confirmed one, or (early media) the early dialog of a provisional
    // answer with a tag. Our own INVITE without such an answer has none yet.
    Message info = requestInDialog("INFO");
    if (!contentDisposition.isEmpty())
        info.addHeader("Content-Disposition", contentDisposition);
    info.setBody(body, contentType);
    m_endpoint->sendRequest(info, {}, this);
    return true;
}

bool Session::sendDtmf(QChar key)
{
    if (!isDtmfKey(key))
        return false;
    const QByteArray body = "Signal=" + QByteArray(1, static_cast<char>(key.unicode()))
                          + "\r\nDuration=" + QByteArray::number(kDtmfDurationMs);
    return sendInfo(kDtmfRelay, body, "render");
}

void Session::handleInDialog(const Message &request)
{
    const QByteArray &method = request.method();
    if (method == "ACK") {
        handleAck(request);
        return;
    }
    if (!m_dialog->acceptRemoteCSeq(request)) {
        m_endpoint->respond(request, request.makeResponse(500, "Server Internal Error", m_localTag));
        return;
    }
    if (method == "BYE") {
        m_endpoint->respond(request, request.makeResponse(200, "OK"));
        stop2xx();
        if (m_role == Role::Callee && !m_finalSent) {
            // A caller may end an early dialog with BYE; the INVITE still needs its answer.
            m_finalSent = true;
            m_endpoint->respond(m_invite, m_invite.makeResponse(487, "Request Terminated", m_localTag));
        }
        if (!m_ended) {
            end(EndReason::RemoteBye, 0);
        } else {
            maybeFinish();
        }
        return;
    }
    if (m_ended) {
        m_endpoint->respond(request, request.makeResponse(481, {}));
        return;
    }
    if (method == "INFO") {
        const QByteArray type = contentTypeOf(request);
        if (!request.body().isEmpty() && type != kDtmfRelay) {
            Message r = request.makeResponse(415, "Unsupported Media Type");
            r.addHeader("Accept", kDtmfRelay);
            m_endpoint->respond(request, r);
            return;
        }
        m_endpoint->respond(request, request.makeResponse(200, "OK"));
        if (request.body().isEmpty())
            return; // an empty INFO only checks that the dialog is alive
        Q_EMIT infoReceived(type, request.body());
        const QChar key = dtmfKeyOf(request.body());
        if (!key.isNull() && !m_ended)
            Q_EMIT dtmfReceived(key);
        return;
    }
    if (method == "INVITE") {
        // While our own re-INVITE waits out a glare, the far end's goes first.
        if (m_reinvitePending && !m_glareTimer) {
            m_endpoint->respond(request, request.makeResponse(491, "Request Pending"));
            return;
        }
        if (m_remoteReoffer || m_pending2xx) {
            Message r = request.makeResponse(500, "Server Internal Error");
            r.addHeader("Retry-After", QByteArray::number(QRandomGenerator::global()->bounded(1, 11)));
            m_endpoint->respond(request, r);
            return;
        }
        if (const QList<QByteArray> unsupported = unsupportedRequirements(request); !unsupported.isEmpty()) {
            Message r = withSupported(request.makeResponse(420, {}));
            r.addHeader("Unsupported", unsupported.join(", "));
            m_endpoint->respond(request, r);
            return;
        }
        if (request.body().isEmpty()) {
            // A re-INVITE without an offer (a session refresh, a B2BUA moving the media): our 200
            // carries an offer and the ACK the answer.
            if (const auto contact = request.headerValues("Contact"); !contact.isEmpty())
                if (auto target = NameAddr::parse(contact.front()); target && !target->wildcard)
                    m_dialog->remoteTarget = target->uri;
            m_remoteReoffer = request;
            Q_EMIT offerRequested();
            return;
        }
        if (contentTypeOf(request) != kSdpType) {
            Message r = request.makeResponse(request.body().isEmpty() ? 488 : 415, {});
            r.addHeader("Accept", kSdpType);
            m_endpoint->respond(request, r);
            return;
        }
        if (const QByteArray why = sdpProblem(request.body()); !why.isEmpty()) {
            Message r = request.makeResponse(488, "Not Acceptable Here");
            r.addHeader("Warning", QByteArray("399 - \"" + why + "\""));
            m_endpoint->respond(request, r);
            return;
        }
        if (const auto contact = request.headerValues("Contact"); !contact.isEmpty())
            if (auto target = NameAddr::parse(contact.front()); target && !target->wildcard)
                m_dialog->remoteTarget = target->uri;
        m_remoteReoffer = request;
        m_remoteSdp = request.body();
        Q_EMIT remoteReoffer(request.body());
        return;
    }
    if (method == "UPDATE" && m_state == State::Established) {
        // RFC 3311 in a confirmed dialog: a session refresh. Offers travel in re-INVITEs only.
        if (!request.body().isEmpty()) {
            Message r = request.makeResponse(488, "Not Acceptable Here");
            r.addHeader("Warning", "399 - \"offers come in re-INVITEs\"");
            m_endpoint->respond(request, r);
            return;
        }
        if (const auto contact = request.headerValues("Contact"); !contact.isEmpty())
            if (auto target = NameAddr::parse(contact.front()); target && !target->wildcard)
                m_dialog->remoteTarget = target->uri;
        Message ok = withSupported(request.makeResponse(200, "OK"));
        ok.addHeader("Contact", m_endpoint->localContact().toString());
        ok.addHeader("Allow", kAllow);
        negotiateTimer(request, ok);
        m_endpoint->respond(request, ok);
        return;
    }
    if (method == "UPDATE" || method == "PRACK") {
        Message r = request.makeResponse(405, {});
        r.addHeader("Allow", kAllow);
        m_endpoint->respond(request, r);
        return;
    }
    if (method == "OPTIONS") {
        Message r = request.makeResponse(200, "OK");
        r.addHeader("Allow", kAllow);
        m_endpoint->respond(request, r);
        return;
    }
    m_endpoint->respond(request, request.makeResponse(501, {}));
}

// ---------------------------------------------------------------- session timer

void Session::negotiateTimer(const Message &request, Message &ok)
{
    const auto asked = SessionExpires::parse(request.header("Session-Expires"));
    if (!asked) {
        // A refresh that names no interval keeps the one we have (RFC 4028 §9 lets the far end
        // drop the timer, but a call we can no longer check is not one we let go quietly).
        if (m_timer->running()) {
            SessionExpires kept{m_timer->seconds(), m_timer->weRefresh() ? "uas" : "uac"};
            ok.addHeader("Session-Expires", kept.toString());
            if (kept.refresher == "uac")
                ok.addHeader("Require", "timer");
            m_timer->restart();
        }
        return;
    }
    SessionExpires settled = *asked;
    settled.seconds = std::max(settled.seconds, SessionTimer::kMinSeconds);
    const bool peerHasTimer = namesOption(request.headerValues("Supported"), "timer")
                           || namesOption(request.headerValues("Require"), "timer");
    // RFC 4028 §9: without a refresher named, the end that asked refreshes when it can.
    if (settled.refresher.isEmpty())
        settled.refresher = peerHasTimer ? "uac" : "uas";
    // A far end without the extension cannot be told to refresh.
    if (!peerHasTimer)
        settled.refresher = "uas";
    ok.addHeader("Session-Expires", settled.toString());
    if (settled.refresher == "uac")
        ok.addHeader("Require", "timer");
    startTimer(settled, settled.refresher == "uas");
}

void Session::takeTimerFromAnswer(const Message &response)
{
    const auto settled = SessionExpires::parse(response.header("Session-Expires"));
    if (!settled) {
        // Our refresh answered without the header: the far end no longer keeps the timer.
        m_timer->stop();
        return;
    }
    // In an answer to our request we are the UAC.
    startTimer(*settled, settled->refresher != "uas");
}

void Session::startTimer(const SessionExpires &expires, bool weRefresh)
{
    qCInfo(lcSip) << "session" << m_id << "session timer" << expires.seconds << "s;"
                  << (weRefresh ? "we refresh" : "the far end refreshes");
    m_timer->start(
        expires.seconds, weRefresh, [this] { sendRefresh(); }, [this] { sessionExpired(); });
}

void Session::sendRefresh()
{
    if (m_ended || !m_dialog || m_state != State::Established)
        return;
    // A re-INVITE of our own or one of the far end's on its way refreshes the session too.
    if (m_refreshPending || m_reinvitePending || m_remoteReoffer || m_pending2xx) {
        m_timer->restart();
        return;
    }
    // UPDATE without a body when the far end takes it (RFC 4028 §7.4), else a re-INVITE with the
    // description we already gave.
    const bool byUpdate = m_peerAllowsUpdate || m_localSdp.isEmpty();
    Message refresh = requestInDialog(byUpdate ? "UPDATE" : "INVITE");
    refresh.addHeader("Contact", m_endpoint->localContact().toString());
    refresh.addHeader("Supported", "timer");
    refresh.addHeader("Session-Expires", SessionExpires{m_timer->seconds(), "uac"}.toString());
    refresh.addHeader("Min-SE", QByteArray::number(SessionTimer::kMinSeconds));
    if (!byUpdate)
        refresh.setBody(m_localSdp, kSdpType);
    m_refreshPending = true;
    QPointer<Session> self(this);
    ClientCallbacks cb;
    cb.onFinal = [self, byUpdate](const Message &r) {
        if (self)
            self->onRefreshFinal(r, byUpdate);
    };
    cb.onError = [self](RequestError e) {
        if (!self || self->m_ended)
            return;
        self->m_refreshPending = false;
        // RFC 4028 §10: a refresh that times out ends the session.
        if (e == RequestError::Timeout) {
            qCInfo(lcSip) << "session" << self->m_id << "session refresh unanswered; BYE";
            self->sendBye();
            Q_EMIT self->m_manager->stackSentBye(self->callId(), 408, "Request Timeout");
            self->end(EndReason::Failed, 408);
        }
    };
    m_endpoint->sendRequest(refresh, std::move(cb), this);
}

void Session::onRefreshFinal(const Message &response, bool byUpdate)
{
    m_refreshPending = false;
    const int code = response.statusCode();
    if (m_dialog)
        m_dialog->syncLocalCSeq(response);
    if (!byUpdate && code >= 200 && code < 300 && m_dialog) {
        if (const auto cseq = response.cseq()) {
            Message ack = m_dialog->createAck(cseq->number);
            m_lastAck = ack;
            m_ackedCSeq = cseq->number;
            m_endpoint->sendAck(ack);
        }
    }
    if (m_ended)
        return;
    if (code >= 200 && code < 300) {
        takeTimerFromAnswer(response);
        return;
    }
    if (code == 408 || code == 481) {
        // RFC 4028 §10: the dialog is gone at the far end.
        qCInfo(lcSip) << "session" << m_id << "session refresh failed with" << code << "; BYE";
        sendBye();
        Q_EMIT m_manager->stackSentBye(callId(), code, response.reasonPhrase());
        end(EndReason::Failed, code);
        return;
    }
    if (code == 405 || code == 501)
        m_peerAllowsUpdate = false; // the next refresh is a re-INVITE
    if (code == 422) {
        bool ok = false;
        const int minSe = response.header("Min-SE").trimmed().split(';').value(0).toInt(&ok);
        if (ok && minSe > m_timer->seconds() && minSe <= 86'400) {
            m_timer->start(
                minSe, true, [this] { sendRefresh(); }, [this] { sessionExpired(); });
            sendRefresh();
            return;
        }
    }
    // Any other failure: the session runs on until it expires (or the next refresh goes through).
}

void Session::sessionExpired()
{
    if (m_ended || !m_dialog)
        return;
    qCInfo(lcSip) << "session" << m_id << "session expired without a refresh; BYE";
    sendBye();
    stop2xx();
    Q_EMIT m_manager->stackSentBye(callId(), 408, "Session Expired");
    end(EndReason::Failed, 408);
}

bool Session::retryWithMinSe(const Message &response)
{
    if (m_retriedWithMinSe || m_role != Role::Caller)
        return false;
    bool ok = false;
    const int minSe = response.header("Min-SE").trimmed().split(';').value(0).toInt(&ok);
    const auto cseq = m_invite.cseq();
    if (!ok || minSe < 1 || minSe > 86'400 || !cseq)
        return false;
    m_retriedWithMinSe = true;
    // RFC 4028 §7.3: the same INVITE once more, in a new transaction, with the far end's minimum.
    Message again = m_invite;
    again.setHeader("CSeq", QByteArray(QByteArray::number(cseq->number + 1) + " INVITE"));
    again.setHeader("Session-Expires", QByteArray::number(minSe));
    again.setHeader("Min-SE", QByteArray::number(minSe));
    qCInfo(lcSip) << "session" << m_id << "422: INVITE again with Session-Expires" << minSe;
    m_dialog.reset();
    m_lastRSeq.clear();
    sendInvite(again);
    return true;
}

} // namespace vl::sip
