/*
 * Answers SIP requests that arrive on the edge: REGISTER is checked by bearer token or digest and
 * then applied to a list of bindings per address of record, OPTIONS gets a 200, and other methods
 * are refused. Digest nonces are kept with their issue time and last nonce count; challenge
 * creates them and authenticate checks them. Each address has at most one clock timer, set by
 * expireSoon for its earliest binding expiry. bindingsChanged is emitted when a REGISTER, an
 * expiry or a dropped connection alters an address's bindings.
 */
#include "registrar.h"

#include "digest.h"
#include "sip_log.h"

namespace vl::sip {

namespace {

constexpr const char *kAllow = "REGISTER, OPTIONS";

bool isKnownMethod(const QByteArray &m)
{
    static const char *const known[] = {"INVITE", "ACK",       "CANCEL", "BYE",   "INFO",    "UPDATE",
                                        "PRACK",  "SUBSCRIBE", "NOTIFY", "REFER", "MESSAGE", "PUBLISH"};
    for (const char *k : known)
        if (m == k)
            return true;
    return false;
}

} // namespace

Registrar::Registrar(RegistrarOptions options, base::Clock &clock, QObject *parent)
    : QObject(parent)
    , m_options(std::move(options))
    , m_clock(clock)
{
}

Registrar::~Registrar()
{
    for (auto id : std::as_const(m_expiryTimers))
        m_clock.cancel(id);
}

std::optional<Message> Registrar::handle(const Message &request, quint64 connectionId)
{
    const QByteArray &method = request.method();
    if (method == "ACK")
        return std::nullopt;
    const QByteArray toTag = randomHex(6);
    if (method == "REGISTER")
        return handleRegister(request, connectionId);
    if (method == "OPTIONS") {
        Message ok = request.makeResponse(200, {}, toTag);
        ok.addHeader("Allow", kAllow);
        ok.addHeader("Accept", "application/sdp");
        return ok;
    }
    // Methods this registrar knows but does not serve get 405 with Allow; anything else, such as a
    // made-up method, gets 501.
    if (isKnownMethod(method)) {
        Message r = request.makeResponse(405, {}, toTag);
        r.addHeader("Allow", kAllow);
        return r;
    }
    return request.makeResponse(501, {}, toTag);
}

Message Registrar::handleRegister(const Message &request, quint64 connectionId)
{
    const QByteArray toTag = randomHex(6);
    const auto to = request.to();
    // The To URI names the address of record, so without a sip URI that has a user part there is
    // nothing to bind.
    if (!to || !to->uri.isSip() || to->uri.user.isEmpty())
        return request.makeResponse(400, "Bad To", toTag);
    const QByteArray user = to->uri.user;
    const QByteArray aor = to->uri.addressKey();

    switch (authenticate(request, user)) {
    case AuthResult::Ok: break;
    case AuthResult::Challenge: return challenge(request, false);
    case AuthResult::Stale: return challenge(request, true);
    case AuthResult::Forbidden: return request.makeResponse(403, {}, toTag);
    case AuthResult::BadRequest: return request.makeResponse(400, {}, toTag);
    }

    const auto cseq = request.cseq();
    const QByteArray callId = request.callId();
    const QList<QByteArray> contacts = request.headerValues("Contact");
    bool headerExpiresOk = false;
    const int headerExpires = request.header("Expires").toInt(&headerExpiresOk);
    // All changes below go to this copy: any 400, 423 or 500 returns before m_bindings is written,
    // so a REGISTER with several Contacts is applied in full or not at all.
    QList<Binding> list = m_bindings.value(aor);
    const qint64 now = m_clock.now();

    // Contact: * with Expires: 0 removes every binding of the address.
    if (contacts.size() == 1 && contacts.front() == "*") {
        // Expires must parse as exactly 0, so a wildcard without an Expires header is also a 400.
        if (!headerExpiresOk || headerExpires != 0)
            return request.makeResponse(400, "Wildcard Contact needs Expires 0", toTag);
        // bindingsChanged fires even if the address had no bindings; its expiry timer stays, and
        // when it fires it finds no entry and does nothing.
        m_bindings.remove(aor);
        Q_EMIT bindingsChanged(aor);
        return request.makeResponse(200, {}, toTag);
    }

    bool changed = false;
    for (const auto &value : contacts) {
        const auto c = NameAddr::parse(value);
        if (!c || c->wildcard)
            return request.makeResponse(400, "Bad Contact", toTag);
        bool ok = false;
        int expires = c->params.value("expires").toInt(&ok);
        // Expiry precedence: the Contact's expires parameter, then the Expires header, then
        // defaultExpires.
        if (!ok)
            expires = headerExpiresOk ? headerExpires : m_options.defaultExpires;
        // Zero is exempt because it means removal. Example: expires=30 with minExpires 60 gives
        // 423 with Min-Expires: 60, while 7200 is cut to maxExpires 3600 without complaint.
        if (expires > 0 && expires < m_options.minExpires) {
            Message r = request.makeResponse(423, {}, toTag);
            r.addHeader("Min-Expires", QByteArray::number(m_options.minExpires));
            return r;
        }
        expires = std::min(expires, m_options.maxExpires);
        const QByteArray instance = c->params.value("+sip.instance");
        const QByteArray regId = c->params.value("reg-id");
        NameAddr stored = *c;
        // Bindings are stored and compared without expires, so a refresh with another expiry
        // matches the same binding.
        stored.params.remove("expires");
        const QByteArray contactText = stored.toString();
        qsizetype index = -1;
        for (qsizetype i = 0; i < list.size(); ++i) {
            // A flow match (same +sip.instance and reg-id) holds even when the Contact text
            // changed; without an instance, only identical text matches.
            const bool sameFlow = !instance.isEmpty() && list[i].instanceId == instance && list[i].regId == regId;
            if (sameFlow || list[i].contact == contactText) {
                index = i;
                break;
            }
        }
        // Within one Call-ID the CSeq must grow: with 5 stored, an incoming 5 or 4 gets 500. A new
        // Call-ID skips this check.
        if (index >= 0 && list[index].callId == callId && cseq && cseq->number <= list[index].cseq)
            return request.makeResponse(500, "Stale CSeq", toTag);
        if (expires == 0) {
            if (index >= 0) {
                list.removeAt(index);
                changed = true;
            }
            continue;
        }
        Binding b;
        b.aor = aor;
        b.contact = contactText;
        b.instanceId = instance;
        b.regId = regId;
        b.callId = callId;
        b.cseq = cseq ? cseq->number : 0;
        // Milliseconds on the clock: now 10 000 with expires 300 gives 310 000.
        b.expiresAt = now + qint64(expires) * 1000;
        b.connectionId = connectionId;
        if (index >= 0)
            list[index] = b;
        else
            list.append(b);
        changed = true;
    }

    Message ok = request.makeResponse(200, {}, toTag);
    for (const auto &b : std::as_const(list)) {
        // Every binding of the address is listed, not only those in this request, with the seconds
        // left rounded up: 1 500 ms left gives (1500+999)/1000 = 2.
        const qint64 left = std::max<qint64>(0, (b.expiresAt - now + 999) / 1000);
        ok.addHeader("Contact", QByteArray(b.contact + ";expires=" + QByteArray::number(left)));
    }
    if (m_options.flowTimerSeconds > 0 && !list.isEmpty())
        ok.addHeader("Flow-Timer", QByteArray::number(m_options.flowTimerSeconds));
    // An emptied list removes the address entry, so a fully unregistered address is absent from
    // m_bindings and its 200 carries no Contact.
    if (list.isEmpty())
        m_bindings.remove(aor);
    else
        m_bindings.insert(aor, list);
    // Called even when nothing changed, so the timer always follows the list just stored.
    expireSoon(aor);
    if (changed)
        Q_EMIT bindingsChanged(aor);
    return ok;
}

Registrar::AuthResult Registrar::authenticate(const Message &request, const QByteArray &user)
{
    bool sawDigest = false;
    for (const auto &value : request.headerValues("Authorization")) {
        // A Bearer header decides alone: the first one found passes only if checkBearer exists and
        // approves a non-empty token; otherwise the result is 403, and digest headers are never
        // examined.
        if (value.startsWith("Bearer ") || value.startsWith("bearer ")) {
            const QByteArray token = value.mid(7).trimmed();
            if (m_options.checkBearer && !token.isEmpty() && m_options.checkBearer(user, token))
                return AuthResult::Ok;
            qCInfo(lcSip) << "registrar: bearer token refused for" << user;
            return AuthResult::Forbidden;
        }
    }
    for (const auto &value : request.headerValues("Authorization")) {
        const auto auth = DigestAuthorization::parse(value);
        // Digest entries for another realm are ignored; when none match, the result is a plain
        // challenge.
        if (!auth || auth->realm != m_options.realm)
            continue;
        sawDigest = true;
        if (auth->username != user)
            return AuthResult::Forbidden;
        if (auth->uri != request.requestUri())
            return AuthResult::BadRequest;
        const auto password = m_options.passwordFor ? m_options.passwordFor(user) : std::nullopt;
        if (!password)
            return AuthResult::Forbidden;
        // The password is checked before the nonce, so a correct answer to an unknown or expired
        // nonce gets a stale challenge, while a wrong one gets a plain 401.
        if (!verifyDigest(*auth, request.method(), *password))
            return AuthResult::Challenge; // wrong password: a fresh challenge, as common registrars do
        auto it = m_nonces.find(auth->nonce);
        if (it == m_nonces.end() || m_clock.now() - it->second.issuedAt > m_options.nonceLifetimeMs)
            return AuthResult::Stale;
        if (!auth->qop.isEmpty()) {
            bool ok = false;
            // nc is hex and must rise with each use of a nonce: once 00000001 has been accepted, a
            // second 00000001 is Stale.
            const quint32 nc = auth->nc.toUInt(&ok, 16);
            if (!ok || nc <= it->second.lastNc)
                return AuthResult::Stale; // a replayed nonce count
            it->second.lastNc = nc;
        }
        return AuthResult::Ok;
    }
    Q_UNUSED(sawDigest)
    return AuthResult::Challenge;
}

Message Registrar::challenge(const Message &request, bool stale)
{
    // Pruning on every challenge keeps m_nonces to roughly the nonces issued within one lifetime.
    pruneNonces();
    DigestChallenge c;
    c.realm = m_options.realm;
    c.nonce = randomHex(16);
    c.qopAuth = true;
    c.qopOffered = true;
    c.stale = stale;
    // lastNc starts at 0, so a first nc of 1 passes the rising-count check.
    m_nonces[c.nonce] = NonceState{m_clock.now(), 0};
    Message r = request.makeResponse(401, {}, randomHex(6));
    r.addHeader("WWW-Authenticate", c.toString());
    return r;
}

void Registrar::pruneNonces()
{
    const qint64 now = m_clock.now();
    for (auto it = m_nonces.begin(); it != m_nonces.end();) {
        if (now - it->second.issuedAt > m_options.nonceLifetimeMs)
            it = m_nonces.erase(it);
        else
            ++it;
    }
}

void Registrar::expireSoon(const QByteArray &aor)
{
    // QHash::take yields 0 when there is no timer; any old timer is cancelled, so each address
    // keeps at most one.
    if (auto id = m_expiryTimers.take(aor))
        m_clock.cancel(id);
    const auto it = m_bindings.constFind(aor);
    if (it == m_bindings.cend() || it->isEmpty())
        return;
    qint64 next = std::numeric_limits<qint64>::max();
    for (const auto &b : *it)
        next = std::min(next, b.expiresAt);
    // The delay is clamped to 0 when the earliest expiry has already passed.
    m_expiryTimers.insert(aor, m_clock.after(std::max<qint64>(0, next - m_clock.now()), this, [this, aor] {
        m_expiryTimers.remove(aor);
        auto it = m_bindings.find(aor);
        if (it == m_bindings.end())
            return;
        const qint64 now = m_clock.now();
        // All bindings due by now are removed in one pass, and the timer is re-armed for the next
        // expiry when any remain.
        const auto removed = it->removeIf([now](const Binding &b) { return b.expiresAt <= now; });
        if (it->isEmpty())
            m_bindings.erase(it);
        else
            expireSoon(aor);
        if (removed)
            Q_EMIT bindingsChanged(aor);
    }));
}

QList<Registrar::Binding> Registrar::bindings(const QByteArray &aor) const
{
    return m_bindings.value(aor);
}

int Registrar::bindingCount() const
{
    int n = 0;
    for (const auto &list : m_bindings)
        n += static_cast<int>(list.size());
    return n;
}

void Registrar::dropConnection(quint64 connectionId)
{
    QList<QByteArray> touched;
    for (auto it = m_bindings.begin(); it != m_bindings.end();) {
        // Re-arming and signals wait until this loop ends, so expireSoon and signal handlers never
        // see m_bindings part-way through erasure.
        if (it->removeIf([connectionId](const Binding &b) { return b.connectionId == connectionId; }))
            touched.append(it.key());
        if (it->isEmpty())
            it = m_bindings.erase(it);
        else
            ++it;
    }
    for (const auto &aor : touched) {
        // For an address left empty, expireSoon only cancels its timer.
        expireSoon(aor);
        Q_EMIT bindingsChanged(aor);
    }
}

} // namespace vl::sip
