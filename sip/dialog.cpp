/*
 * Builds SIP dialog state from either side of a dialog-creating exchange and produces in-dialog
 * requests from it. fromResponse serves the side that sent the request, and fromRequest the side
 * that received it. Both take the remote target from the first Contact and refuse a missing tag or
 * a wildcard Contact. makeRequest places the route set in the Route headers and Request-URI. The
 * CSeq methods keep the local counter rising and stop the remote one from going back.
 */
#include "dialog.h"

namespace vl::sip {

namespace {

NameAddr withoutTag(NameAddr na)
{
    // Stored URIs carry no tag; makeRequest adds the dialog's current tags back on each request.
    na.params.remove("tag");
    return na;
}

} // namespace

std::optional<Dialog> Dialog::fromResponse(const Message &request, const Message &response)
{
    const auto from = request.from();
    const auto to = response.to();
    const auto cseq = request.cseq();
    // Both tags are required because together with the Call-ID they form the dialog id.
    if (!from || !to || !cseq || to->tag().isEmpty() || from->tag().isEmpty())
        return std::nullopt;
    const auto contacts = response.headerValues("Contact");
    if (contacts.isEmpty())
        return std::nullopt;
    const auto target = NameAddr::parse(contacts.front());
    if (!target || target->wildcard)
        return std::nullopt;
    Dialog d;
    d.callId = request.callId();
    d.localTag = from->tag();
    d.remoteTag = to->tag();
    d.localUri = withoutTag(*from);
    d.remoteUri = withoutTag(*to);
    d.remoteTarget = target->uri;
    // The caller uses the Record-Route of the answer in reverse order.
    const auto recordRoute = response.headerValues("Record-Route");
    // Reversed so the first proxy the caller meets is the first Route.
    for (auto it = recordRoute.crbegin(); it != recordRoute.crend(); ++it)
        d.routeSet.append(*it);
    // Starting from the request's CSeq makes the next createRequest use one more.
    d.localSeq = cseq->number;
    return d;
}

std::optional<Dialog> Dialog::fromRequest(const Message &request, const QByteArray &localTag)
{
    const auto from = request.from();
    const auto to = request.to();
    const auto cseq = request.cseq();
    if (!from || !to || !cseq || from->tag().isEmpty() || localTag.isEmpty())
        return std::nullopt;
    const auto contacts = request.headerValues("Contact");
    if (contacts.isEmpty())
        return std::nullopt;
    const auto target = NameAddr::parse(contacts.front());
    if (!target || target->wildcard)
        return std::nullopt;
    Dialog d;
    d.callId = request.callId();
    d.localTag = localTag;
    d.remoteTag = from->tag();
    d.localUri = withoutTag(*to);
    d.remoteUri = withoutTag(*from);
    d.remoteTarget = target->uri;
    // The callee keeps Record-Route in the order received; its localSeq keeps its default.
    d.routeSet = request.headerValues("Record-Route");
    d.remoteSeq = cseq->number;
    return d;
}

QByteArray Dialog::id() const
{
    // With Call-ID "c1", local tag "a" and remote tag "b", this gives "c1;a;b". The local tag
    // comes first, so the two sides of one dialog compute different ids.
    return callId + ';' + localTag + ';' + remoteTag;
}

bool Dialog::matchesRequest(const Message &request) const
{
    const auto from = request.from();
    const auto to = request.to();
    // In a request from the peer, To carries our tag and From carries theirs.
    return from && to && request.callId() == callId && to->tag() == localTag && from->tag() == remoteTag;
}

Message Dialog::makeRequest(const QByteArray &method, quint32 cseq) const
{
    // RFC 3261 §12.2.1.1. Loose routing (the first route has ;lr): the Request-URI is the remote
    // target and the route set goes in Route. A strict router first in the set takes the
    // Request-URI itself, and the remote target becomes the last Route.
    const auto first = routeSet.isEmpty() ? std::nullopt : NameAddr::parse(routeSet.front());
    // A first route that is a SIP URI without "lr" marks a strict router.
    const bool strict = first && first->uri.isSip() && !first->uri.params.has("lr");
    Message m = Message::request(method, remoteTarget.toString());
    if (strict) {
        Uri next = first->uri;
        // Not allowed in a Request-URI (RFC 3261 §19.1.1).
        next.params.remove("method");
        next.headers.clear();
        m.setRequestUri(next.toString());
        // The remaining routes start from the second, because the first became the Request-URI.
        for (qsizetype i = 1; i < routeSet.size(); ++i)
            m.addHeader("Route", routeSet.at(i));
        NameAddr target;
        target.uri = remoteTarget;
        m.addHeader("Route", target.toString());
    } else {
        for (const auto &route : std::as_const(routeSet))
            m.addHeader("Route", route);
    }
    m.addHeader("Max-Forwards", "70");
    NameAddr from = localUri;
    from.params.set("tag", localTag);
    NameAddr to = remoteUri;
    to.params.set("tag", remoteTag);
    m.addHeader("From", from.toString());
    m.addHeader("To", to.toString());
    m.addHeader("Call-ID", callId);
    m.addHeader("CSeq", CSeq{cseq, method}.toString());
    return m;
}

Message Dialog::createRequest(const QByteArray &method, const QByteArray &userAgent)
{
    // Pre-increment: after a dialog built from an INVITE with CSeq 1, the first new request gets
    // 2.
    Message m = makeRequest(method, ++localSeq);
    if (!userAgent.isEmpty())
        m.addHeader("User-Agent", userAgent);
    return m;
}

Message Dialog::createAck(quint32 inviteCSeq) const
{
    // ACK reuses the INVITE's number, leaves localSeq unchanged and gets no User-Agent.
    return makeRequest("ACK", inviteCSeq);
}

bool Dialog::acceptRemoteCSeq(const Message &request)
{
    const auto cseq = request.cseq();
    if (!cseq)
        return false;
    if (request.method() == "ACK" || request.method() == "CANCEL")
        return true; // they carry the CSeq number of the request they belong to
    // A remoteSeq of 0 accepts any number. With remoteSeq 5, CSeq 5 is refused, while 6 is
    // accepted and stored.
    if (remoteSeq != 0 && cseq->number <= remoteSeq)
        return false;
    remoteSeq = cseq->number;
    return true;
}

void Dialog::syncLocalCSeq(const Message &response)
{
    // Raises localSeq to a higher CSeq seen in a response, so the next createRequest numbers past
    // it.
    if (const auto cseq = response.cseq(); cseq && cseq->number > localSeq)
        localSeq = cseq->number;
}

} // namespace vl::sip
