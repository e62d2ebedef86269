/*
 * Builds, edits and writes SIP messages held as an ordered list of name/value header fields. Every
 * write path (addHeader, prependHeader, setHeader) drops a name that is not a token and sanitises
 * the value. Every lookup canonicalises the asked name first, so compact forms and case
 * differences match the stored canonical spelling. serialize writes its own Content-Length
 * computed from the body, and toLogString writes a readable form with authorization values cut
 * short. makeResponse and cancelFor build a new message from a request by copying its transaction
 * headers.
 */
#include "message.h"

namespace vl::sip {

Message Message::request(const QByteArray &method, const QByteArray &requestUri)
{
    Message m;
    m.m_method = method;
    m.m_requestUri = requestUri;
    return m;
}

Message Message::response(int statusCode, const QByteArray &reasonPhrase)
{
    Message m;
    m.m_statusCode = statusCode;
    // An empty reason falls back to the standard phrase for the code, e.g. 486 gives "Busy Here".
    // A given phrase is sanitised because it goes straight into the status line.
    m.m_reason = reasonPhrase.isEmpty() ? defaultReason(statusCode) : sanitizeHeaderValue(reasonPhrase);
    return m;
}

bool Message::hasHeader(QByteArrayView name) const
{
    // Canonicalising the asked name lets "i" or "call-id" match a stored "Call-ID".
    const QByteArray canonical = canonicalHeaderName(name);
    for (const auto &h : m_headers)
        if (headerNameEquals(h.name, canonical))
            return true;
    return false;
}

QByteArray Message::header(QByteArrayView name) const
{
    const QByteArray canonical = canonicalHeaderName(name);
    for (const auto &h : m_headers)
        if (headerNameEquals(h.name, canonical))
            return h.value;
    return {};
}

QList<QByteArray> Message::headerValues(QByteArrayView name) const
{
    const QByteArray canonical = canonicalHeaderName(name);
    const bool list = isListHeader(canonical);
    QList<QByteArray> out;
    for (const auto &h : m_headers) {
        if (!headerNameEquals(h.name, canonical))
            continue;
        // For a list header, one field "a, b" yields two entries. Other headers yield each field's
        // value whole, even when it contains commas.
        if (list)
            out.append(splitHeaderList(h.value));
        else
            out.append(h.value);
    }
    return out;
}

void Message::addHeader(QByteArrayView name, QByteArrayView value)
{
    if (!isToken(name))
        return; // a name that is not a token could end the line or smuggle a colon
    m_headers.push_back(Header{canonicalHeaderName(name), sanitizeHeaderValue(value)});
}

void Message::prependHeader(QByteArrayView name, QByteArrayView value)
{
    if (!isToken(name))
        return;
    // Inserting at the front puts this field before every other one, including fields of the same
    // name, so header() returns it from now on.
    m_headers.insert(m_headers.begin(), Header{canonicalHeaderName(name), sanitizeHeaderValue(value)});
}

void Message::setHeader(QByteArrayView name, QByteArrayView value)
{
    if (!isToken(name))
        return;
    const QByteArray canonical = canonicalHeaderName(name);
    auto first = std::find_if(m_headers.begin(), m_headers.end(),
                              [&](const Header &h) { return headerNameEquals(h.name, canonical); });
    if (first == m_headers.end()) {
        m_headers.push_back(Header{canonical, sanitizeHeaderValue(value)});
        return;
    }
    first->name = canonical;
    first->value = sanitizeHeaderValue(value);
    // Removal searches only from keep + 1, so the updated first field stays where it was while
    // every later field of that name goes. For example Via, X, Via, Via becomes Via(new value), X.
    const auto keep = first - m_headers.begin();
    auto it = std::remove_if(m_headers.begin() + keep + 1, m_headers.end(),
                             [&](const Header &h) { return headerNameEquals(h.name, canonical); });
    m_headers.erase(it, m_headers.end());
}

int Message::removeHeader(QByteArrayView name)
{
    const QByteArray canonical = canonicalHeaderName(name);
    // Returns how many fields were removed, which is 0 when there were none.
    return static_cast<int>(std::erase_if(m_headers,
                                          [&](const Header &h) { return headerNameEquals(h.name, canonical); }));
}

void Message::setBody(const QByteArray &body, const QByteArray &contentType)
{
    m_body = body;
    // A non-empty type replaces any Content-Type. An empty type with a non-empty body leaves the
    // existing header untouched. An empty type with an empty body drops it.
    if (!contentType.isEmpty())
        setHeader("Content-Type", contentType);
    else if (body.isEmpty())
        removeHeader("Content-Type");
}

std::optional<CSeq> Message::cseq() const
{
    return CSeq::parse(header("CSeq"));
}

std::optional<Via> Message::topVia() const
{
    // headerValues splits list headers, so the top Via is the first element of the first field and
    // not that whole field.
    const auto vias = headerValues("Via");
    if (vias.isEmpty())
        return std::nullopt;
    return Via::parse(vias.front());
}

std::optional<NameAddr> Message::from() const
{
    return NameAddr::parse(header("From"));
}

std::optional<NameAddr> Message::to() const
{
    return NameAddr::parse(header("To"));
}

QByteArray Message::cseqMethod() const
{
    const auto c = cseq();
    return c ? c->method : QByteArray();
}

QByteArray Message::serialize() const
{
    // Reserves an estimate so that appending rarely reallocates. The 64 covers the fixed
    // start-line text and the Content-Length line, and each header adds 4 for ": " and CRLF.
    qsizetype size = m_requestUri.size() + m_method.size() + m_reason.size() + m_body.size() + 64;
    for (const auto &h : m_headers)
        size += h.name.size() + h.value.size() + 4;
    QByteArray out;
    out.reserve(size);
    if (isRequest()) {
        out.append(m_method).append(' ').append(m_requestUri).append(" SIP/2.0\r\n");
    } else {
        out.append("SIP/2.0 ").append(QByteArray::number(m_statusCode)).append(' ').append(m_reason).append("\r\n");
    }
    for (const auto &h : m_headers) {
        // Any stored Content-Length is skipped, and one computed from the body is written last.
        // The length therefore always matches m_body, e.g. a 120-byte body gives "Content-Length:
        // 120".
        if (headerNameEquals(h.name, "Content-Length"))
            continue;
        out.append(h.name).append(": ").append(h.value).append("\r\n");
    }
    out.append("Content-Length: ").append(QByteArray::number(m_body.size())).append("\r\n\r\n");
    out.append(m_body);
    return out;
}

QByteArray Message::toLogString() const
{
    QByteArray out;
    if (isRequest())
        out.append(m_method).append(' ').append(m_requestUri).append(" SIP/2.0\n");
    else
        out.append("SIP/2.0 ").append(QByteArray::number(m_statusCode)).append(' ').append(m_reason).append('\n');
    for (const auto &h : m_headers) {
        out.append(h.name).append(": ");
        // Only the text before the first space, the scheme word, is kept, e.g. "Digest username=…"
        // is logged as "Digest [redacted]".
        if (headerNameEquals(h.name, "Authorization") || headerNameEquals(h.name, "Proxy-Authorization")) {
            const qsizetype sp = h.value.indexOf(' ');
            out.append(sp < 0 ? h.value : h.value.first(sp)).append(" [redacted]");
        } else {
            out.append(h.value);
        }
        out.append('\n');
    }
    // Body contents are never logged, only their size.
    if (!m_body.isEmpty())
        out.append('[').append(QByteArray::number(m_body.size())).append(" bytes of body]\n");
    return out;
}

Message Message::makeResponse(int statusCode, const QByteArray &reasonPhrase, const QByteArray &toTag) const
{
    Message r = response(statusCode, reasonPhrase);
    // Only Via, From, Call-ID, CSeq, Record-Route and To are copied, in the order they appear in
    // the request. Every other header is left out.
    for (const auto &h : m_headers) {
        if (headerNameEquals(h.name, "Via") || headerNameEquals(h.name, "From") || headerNameEquals(h.name, "Call-ID")
            || headerNameEquals(h.name, "CSeq")) {
            r.m_headers.push_back(h);
        } else if (headerNameEquals(h.name, "Record-Route")) {
            // RFC 3261 §12.1.1: an answer that can make a dialog (1xx with a tag, 2xx) carries the
            // request's Record-Route in order, so the far end routes the dialog through the same
            // proxies. Failure answers and 100 Trying make none.
            if (statusCode > 100 && statusCode < 300)
                r.m_headers.push_back(h);
        } else if (headerNameEquals(h.name, "To")) {
            Header to = h;
            // The tag is added only when the caller gave one, the code is not 100 Trying, and the
            // request's To parses and has no tag yet. A To that fails to parse is copied
            // unchanged.
            if (!toTag.isEmpty() && statusCode > 100) {
                auto na = NameAddr::parse(h.value);
                if (na && na->tag().isEmpty()) {
                    na->params.set("tag", toTag);
                    to.value = na->toString();
                }
            }
            r.m_headers.push_back(to);
        }
    }
    return r;
}

QByteArray Message::defaultReason(int statusCode)
{
    switch (statusCode) {
    case 100: return "Trying";
    case 180: return "Ringing";
    case 181: return "Call Is Being Forwarded";
    case 182: return "Queued";
    case 183: return "Session Progress";
    case 200: return "OK";
    case 202: return "Accepted";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 415: return "Unsupported Media Type";
    case 420: return "Bad Extension";
    case 422: return "Session Interval Too Small";
    case 423: return "Interval Too Brief";
    case 480: return "Temporarily Unavailable";
    case 481: return "Call/Transaction Does Not Exist";
    case 482: return "Loop Detected";
    case 483: return "Too Many Hops";
    case 486: return "Busy Here";
    case 487: return "Request Terminated";
    case 488: return "Not Acceptable Here";
    case 491: return "Request Pending";
    case 500: return "Server Internal Error";
    case 501: return "Not Implemented";
    case 503: return "Service Unavailable";
    case 504: return "Server Time-out";
    case 513: return "Message Too Large";
    case 600: return "Busy Everywhere";
    case 603: return "Decline";
    // Codes without a phrase of their own get one by class, e.g. 299 gives "Success" and 499 gives
    // "Failure".
    default:
        if (statusCode < 200)
            return "Provisional";
        if (statusCode < 300)
            return "Success";
        if (statusCode < 400)
            return "Redirection";
        return "Failure";
    }
}

Message cancelFor(const Message &invite)
{
    Message cancel = Message::request("CANCEL", invite.requestUri());
    // Only the first Via value is copied. value(0) gives an empty array when the INVITE has no
    // Via.
    cancel.addHeader("Via", invite.headerValues("Via").value(0));
    for (const auto &route : invite.headerValues("Route"))
        cancel.addHeader("Route", route);
    cancel.addHeader("Max-Forwards", "70");
    cancel.addHeader("From", invite.header("From"));
    cancel.addHeader("To", invite.header("To"));
    cancel.addHeader("Call-ID", invite.callId());
    const auto cseq = invite.cseq();
    // Keeps the INVITE's CSeq number with the method CANCEL. If the INVITE's CSeq cannot be
    // parsed, 1 is used instead.
    cancel.addHeader("CSeq", CSeq{cseq ? cseq->number : 1, "CANCEL"}.toString());
    return cancel;
}

} // namespace vl::sip
