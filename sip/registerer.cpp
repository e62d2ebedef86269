/*
 * Keeps a registration with a registrar alive. It builds REGISTER requests through the user agent,
 * reads the granted expiry from the answer and schedules a refresh before that expiry runs out.
 * Only one REGISTER is in flight at a time: m_waiting blocks new sends, m_pending holds the handle
 * the user agent returned, and m_epoch voids deferred sends once abortPending has run. One Call-ID
 * and From tag are kept for the object's whole life, with a CSeq that rises on each send. Once
 * Terminated, send refuses and setState ignores further changes.
 */
#include "registerer.h"

#include "digest.h"
#include "sip_log.h"

#include <cmath>

namespace vl::sip {

namespace {

// True only for the 8-4-4-4-12 layout, with dashes at 8, 13, 18 and 23 and hex digits of either
// case everywhere else.
bool isUuid(const QByteArray &id)
{
    if (id.size() != 36)
        return false;
    for (qsizetype i = 0; i < id.size(); ++i) {
        const char c = id[i];
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash ? c != '-' : !std::isxdigit(static_cast<unsigned char>(c)))
            return false;
    }
    return true;
}

} // namespace

Header bearerAuthorization(const QString &token)
{
    // Bytes at or below space, and DEL, are dropped, so a token containing spaces, CR or LF cannot
    // split the header. For example, "ab c\r\n" becomes "abc".
    QByteArray clean;
    for (char c : token.toUtf8())
        if (static_cast<unsigned char>(c) > 0x20 && c != 0x7f)
            clean.append(c);
    return Header{"Authorization", "Bearer " + clean};
}

Registerer::Registerer(UserAgent *ua, RegistererOptions options, QObject *parent)
    : QObject(parent)
    , m_ua(ua)
    , m_options(std::move(options))
    , m_callId(randomHex(12))
    , m_fromTag(randomHex(6))
{
    // A REGISTER in flight when the user agent stops is never answered to us.
    if (ua)
        connect(ua, &UserAgent::stopped, this, [this] { abortPending(); });
    // An id that is not a UUID is cleared rather than sent, so contact() and grantedFrom() then
    // work without +sip.instance.
    if (!m_options.instanceId.isEmpty() && !isUuid(m_options.instanceId)) {
        qCWarning(lcSip) << "instance id is not a UUID; registering without one";
        m_options.instanceId.clear();
    }
}

Registerer::~Registerer()
{
    cancelRefresh();
    // Asks the user agent to discard any REGISTER still in flight.
    if (m_ua && m_pending)
        m_ua->discardRequest(m_pending);
}

NameAddr Registerer::contact() const
{
    NameAddr c = m_ua ? m_ua->contact() : NameAddr();
    // The instance parameters are added only when there is an id. The +sip.instance value is the
    // lower-cased URN inside quotes and angle brackets.
    if (!m_options.instanceId.isEmpty()) {
        c.params.set("reg-id", QByteArray::number(m_options.regId));
        c.params.set("+sip.instance", "\"<urn:uuid:" + m_options.instanceId.toLower() + ">\"");
    }
    return c;
}

Registerer::SendResult Registerer::registerNow(RequestOptions options)
{
    return send(m_options.expires, std::move(options));
}

Registerer::SendResult Registerer::unregister(RequestOptions options)
{
    // The refresh is cancelled first, so the timer cannot register again after the expires=0
    // request.
    cancelRefresh();
    return send(0, std::move(options));
}

Registerer::SendResult Registerer::send(int expires, RequestOptions options)
{
    if (m_state == State::Terminated || !m_ua)
        return SendResult::Terminated;
    if (m_waiting)
        return SendResult::RequestPending;
    // Extra headers given once are stored in m_options and reused by every later REGISTER,
    // including refreshes.
    if (options.extraHeaders)
        m_options.extraHeaders = *options.extraHeaders;
    setWaiting(true);
    // With a beforeRegister hook and a non-zero expiry, transmission waits for the hook's
    // callback. That callback transmits only if the object still exists, no abortPending has run
    // since (the epoch is unchanged), it is still waiting, and nothing has been sent in the
    // meantime.
    if (m_beforeRegister && expires > 0) {
        const quint64 epoch = m_epoch;
        QPointer<Registerer> self(this);
        m_beforeRegister([self, epoch, expires, options]() mutable {
            if (self && self->m_epoch == epoch && self->m_waiting && self->m_pending == 0)
                self->transmit(expires, std::move(options));
        });
    } else {
        transmit(expires, std::move(options));
    }
    return SendResult::Sent;
}

void Registerer::transmit(int expires, RequestOptions options)
{
    // The Request-URI is the AOR's host and port with no user part, so an AOR of
    // sip:alice@host:5060 gives sip:host:5060.
    Uri registrar;
    registrar.scheme = "sip";
    registrar.host = m_ua->options().aor.host;
    registrar.port = m_ua->options().aor.port;
    NameAddr aor;
    aor.uri = m_ua->options().aor;
    Message request = m_ua->createRequest("REGISTER", registrar, aor);
    NameAddr from = aor;
    from.displayName = m_ua->options().displayName;
    from.params.set("tag", m_fromTag);
    request.setHeader("From", from.toString());
    request.setHeader("Call-ID", m_callId);
    // m_cseq is incremented before use, so the first REGISTER carries 1. The same From tag and
    // Call-ID are reused on every REGISTER.
    request.setHeader("CSeq", CSeq{++m_cseq, "REGISTER"}.toString());
    NameAddr c = contact();
    // The expiry is sent both as a Contact parameter and as an Expires header.
    c.params.set("expires", QByteArray::number(expires));
    request.addHeader("Contact", c.toString());
    request.addHeader("Expires", QByteArray::number(expires));
    request.addHeader("Supported", "path, outbound");
    request.addHeader("Allow", "INVITE, ACK, CANCEL, BYE, OPTIONS, INFO, UPDATE, NOTIFY");
    for (const auto &h : std::as_const(m_options.extraHeaders))
        request.addHeader(h.name, h.value);

    ClientCallbacks cb;
    cb.onFinal = [this, expires, options](const Message &response) {
        // m_pending is cleared before onAnswer, because a retry through send() with a
        // beforeRegister hook transmits only while m_pending is 0.
        m_pending = 0;
        onAnswer(expires, options, response);
    };
    cb.onError = [this, expires, options](RequestError error) {
        m_pending = 0;
        // Transport failures become synthetic responses, 408 on timeout and 503 otherwise, so
        // onAnswer handles them as ordinary failures.
        Message timeout = Message::response(error == RequestError::Timeout ? 408 : 503,
                                            error == RequestError::Timeout ? "Request Timeout" : "Transport Error");
        onAnswer(expires, options, timeout);
    };
    m_pending = m_ua->sendRequest(request, std::move(cb), this);
}

void Registerer::onAnswer(int expires, const RequestOptions &options, const Message &response)
{
    if (const auto cseq = response.cseq(); cseq && cseq->number > m_cseq)
        m_cseq = cseq->number; // the user agent spent CSeq numbers on digest answers
    const int code = response.statusCode();
    if (code == 423 && expires > 0) {
        // Interval Too Brief: try once more with the registrar's minimum.
        const int minimum = response.header("Min-Expires").toInt();
        // A retry happens only when the minimum is above what was asked and at most one day, so a
        // missing Min-Expires (read as 0) ends as a failure. The minimum is stored for later
        // refreshes, and waiting is cleared first because send refuses while waiting.
        if (minimum > expires && minimum <= 86400) {
            m_options.expires = minimum;
            setWaiting(false);
            send(minimum, options);
            return;
        }
    }
    setWaiting(false);
    if (code >= 200 && code < 300) {
        // A 2xx to an expires=0 request means the removal is complete.
        if (expires == 0) {
            m_granted = 0;
            setState(State::Unregistered);
        } else {
            m_granted = grantedFrom(response, expires);
            // A granted time of 0 means the registrar dropped the binding, so no refresh is
            // scheduled.
            if (m_granted > 0) {
                scheduleRefresh(m_granted);
                setState(State::Registered);
            } else {
                setState(State::Unregistered);
            }
        }
        if (options.onAccept)
            options.onAccept(response);
        return;
    }
    qCInfo(lcSip) << "REGISTER failed:" << code << response.reasonPhrase();
    // A failed removal leaves the state as it is. A failed registration stops refreshes and,
    // unless already terminated, moves to Unregistered.
    if (expires > 0) {
        cancelRefresh();
        if (m_state != State::Terminated)
            setState(State::Unregistered);
    }
    if (options.onReject)
        options.onReject(response);
}

int Registerer::grantedFrom(const Message &response, int requested) const
{
    // The granted time comes from our own Contact in the answer, matched by +sip.instance when we
    // have an id or otherwise by user@host[:port]. Failing that it comes from the Expires header,
    // and failing that it is the requested value.
    const NameAddr ours = contact();
    for (const auto &value : response.headerValues("Contact")) {
        const auto c = NameAddr::parse(value);
        if (!c || c->wildcard)
            continue;
        const bool sameInstance =
            !m_options.instanceId.isEmpty() && c->params.value("+sip.instance") == ours.params.value("+sip.instance");
        if (sameInstance || c->uri.addressKey() == ours.uri.addressKey()) {
            bool ok = false;
            // The ok flag separates a real "expires=0" from a missing or non-numeric parameter,
            // which moves on to the next Contact.
            const int e = c->params.value("expires").toInt(&ok);
            if (ok)
                return e;
        }
    }
    bool ok = false;
    const int header = response.header("Expires").toInt(&ok);
    return ok ? header : requested;
}

void Registerer::dispose(std::function<void()> done)
{
    // Terminated is final, so done runs straight away.
    if (m_state == State::Terminated) {
        if (done)
            done();
        return;
    }
    cancelRefresh();
    auto finish = [this, done] {
        setState(State::Terminated);
        if (done)
            done();
    };
    // When registered and connected, this sends expires=0 and finishes once an answer arrives,
    // whether it succeeds or fails. Otherwise, or when that send is refused, it finishes at once.
    if (m_state == State::Registered && m_ua && m_ua->isConnected()) {
        // abortPending clears m_waiting first, so unregister is not refused as RequestPending.
        abortPending();
        RequestOptions o;
        o.onAccept = [finish](const Message &) { finish(); };
        o.onReject = [finish](const Message &) { finish(); };
        if (unregister(std::move(o)) == SendResult::Sent)
            return;
    }
    abortPending();
    finish();
}

void Registerer::abortPending()
{
    // Bumping the epoch makes any beforeRegister callback still outstanding do nothing.
    ++m_epoch;
    if (m_ua && m_pending)
        m_ua->discardRequest(m_pending);
    m_pending = 0;
    setWaiting(false);
}

void Registerer::setState(State state)
{
    // Terminated is final, and a repeated state is not emitted again.
    if (m_state == State::Terminated || m_state == state)
        return;
    m_state = state;
    Q_EMIT stateChanged(state);
}

void Registerer::setWaiting(bool waiting)
{
    if (m_waiting == waiting)
        return;
    m_waiting = waiting;
    Q_EMIT waitingChanged(waiting);
}

void Registerer::scheduleRefresh(int seconds)
{
    cancelRefresh();
    if (!m_ua)
        return;
    // The refresh fires at kRefreshFraction of the granted time. With fraction f, 3600 s gives a
    // delay of 3600000·f ms, rounded.
    const auto delay = static_cast<qint64>(std::llround(seconds * 1000.0 * RegistererOptions::kRefreshFraction));
    m_refreshTimer = m_ua->clock().after(delay, this, [this] {
        m_refreshTimer = 0;
        // A timer that fires after the state has left Registered does nothing.
        if (m_state != State::Registered)
            return;
        if (registerNow() == SendResult::RequestPending)
            qCDebug(lcSip) << "refresh skipped: a REGISTER is in flight";
    });
}

void Registerer::cancelRefresh()
{
    if (m_refreshTimer && m_ua)
        m_ua->clock().cancel(m_refreshTimer);
    // Cleared even without a user agent, so later checks see no timer.
    m_refreshTimer = 0;
}

} // namespace vl::sip
