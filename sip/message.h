#pragma once

#include "header_fields.h"

#include <QtCore/QByteArray>
#include <QtCore/QList>

#include <optional>
#include <vector>

namespace vl::sip {

struct Header
{
    QByteArray name;  // canonical spelling
    QByteArray value; // trimmed, unfolded
};

// One SIP request or response. Header order is kept; names are stored in their canonical form so
// lookups ignore case and compact forms.
class Message
{
public:
    static Message request(const QByteArray &method, const QByteArray &requestUri);
    static Message response(int statusCode, const QByteArray &reasonPhrase = {});

    bool isRequest() const { return m_statusCode == 0; }
    bool isResponse() const { return m_statusCode != 0; }

    const QByteArray &method() const { return m_method; }
    const QByteArray &requestUri() const { return m_requestUri; }
    void setRequestUri(const QByteArray &uri) { m_requestUri = uri; }
    int statusCode() const { return m_statusCode; }
    const QByteArray &reasonPhrase() const { return m_reason; }

    const std::vector<Header> &headers() const { return m_headers; }
    bool hasHeader(QByteArrayView name) const;
    // The value of the first field with this name, or empty.
    QByteArray header(QByteArrayView name) const;
    // Every value of this header: fields in order, and list headers split at top-level commas.
    QList<QByteArray> headerValues(QByteArrayView name) const;
    // Values are sanitised (no CR, LF or other controls) and a name that is not a token is
    // ignored, so no caller can add a header by accident.
    void addHeader(QByteArrayView name, QByteArrayView value);
    void prependHeader(QByteArrayView name, QByteArrayView value);
    // Replaces every field of this name by one (in the place of the first).
    void setHeader(QByteArrayView name, QByteArrayView value);
    int removeHeader(QByteArrayView name);

    const QByteArray &body() const { return m_body; }
    void setBody(const QByteArray &body, const QByteArray &contentType = {});

    // Parsed views of the common headers; nullopt when missing or malformed.
    QByteArray callId() const { return header("Call-ID"); }
    std::optional<CSeq> cseq() const;
    std::optional<Via> topVia() const;
    std::optional<NameAddr> from() const;
    std::optional<NameAddr> to() const;
    // The CSeq method (a response's method is the one of its request).
    QByteArray cseqMethod() const;

    // Wire form with a Content-Length that matches the body.
    QByteArray serialize() const;
    // For logs: the wire form with credentials and bodies left out.
    QByteArray toLogString() const;

    // A response to this request that copies Via, From, To, Call-ID and CSeq (RFC 3261 §8.2.6),
    // and Record-Route into a 1xx (not 100) or 2xx; toTag is added to To when it has none.
    Message makeResponse(int statusCode, const QByteArray &reasonPhrase = {}, const QByteArray &toTag = {}) const;

    static QByteArray defaultReason(int statusCode);

private:
    QByteArray m_method;
    QByteArray m_requestUri;
    int m_statusCode = 0;
    QByteArray m_reason;
    std::vector<Header> m_headers;
    QByteArray m_body;

    friend class Parser;
};

// CANCEL for an INVITE as it was sent (RFC 3261 §9.1): same top Via, Request-URI, Call-ID, From,
// To, Route and CSeq number.
Message cancelFor(const Message &invite);

} // namespace vl::sip
