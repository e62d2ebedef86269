/*
 * Turns one received frame into a Message, or refuses it with a short reason when it exceeds the
 * limits or breaks the message rules. parse works in phases. It skips leading line ends and finds
 * the blank line that ends the head. It then reads the start line and the header lines, unfolding
 * continuations. Finally it checks the mandatory headers, their syntax, and Content-Length against
 * the body. On a refusal it still fills in as much of the message as was read, and canAnswer
 * reports whether its transaction headers are readable enough for the caller to send a 400.
 */
#include "parser.h"

namespace vl::sip {

namespace {

bool isSpace(char c)
{
    return c == ' ' || c == '\t';
}

// True for any byte below 0x20 except horizontal tab, and for DEL. Only the trailing CR is chopped
// before this runs, so a CR anywhere else in a line is refused.
bool hasForbiddenControl(QByteArrayView text)
{
    for (char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if ((u < 0x20 && c != '\t') || u == 0x7f)
            return true;
    }
    return false;
}

QByteArrayView trimmed(QByteArrayView v)
{
    while (!v.isEmpty() && isSpace(v.front()))
        v = v.sliced(1);
    while (!v.isEmpty() && isSpace(v.back()))
        v.chop(1);
    return v;
}

// Empty input is refused, and maxLen bounds the digit count. For example, allDigits("070", 3) is
// true, while "1000" with a limit of 3 is false.
bool allDigits(QByteArrayView v, qsizetype maxLen)
{
    if (v.isEmpty() || v.size() > maxLen)
        return false;
    for (char c : v)
        if (c < '0' || c > '9')
            return false;
    return true;
}

} // namespace

ParseResult Parser::parse(QByteArrayView frame, const ParseLimits &limits)
{
    ParseResult result;
    // fail sets the error and returns a copy of result, so canAnswer must be set before fail is
    // called.
    auto fail = [&](const char *why) {
        result.ok = false;
        result.error = why;
        return result;
    };
    if (frame.size() > limits.maxMessageBytes)
        return fail("message too large");

    // Skip CRLFs sent ahead of a message (RFC 3261 §7.5).
    qsizetype pos = 0;
    while (pos < frame.size() && (frame[pos] == '\r' || frame[pos] == '\n'))
        ++pos;
    if (pos == frame.size())
        return fail("empty message");

    // Headers end at the first empty line; bare LF line ends are taken like CRLF.
    qsizetype headEnd = -1;
    qsizetype bodyStart = -1;
    // A blank line is an LF followed by LF or by CRLF, so "\r\n\r\n", "\n\n" and "\n\r\n" all end
    // the head. headEnd is the first of the two LFs and bodyStart is the byte after the second.
    for (qsizetype i = pos; i < frame.size(); ++i) {
        if (frame[i] != '\n')
            continue;
        qsizetype j = i + 1;
        if (j < frame.size() && frame[j] == '\r')
            ++j;
        if (j < frame.size() && frame[j] == '\n') {
            headEnd = i;
            bodyStart = j + 1;
            break;
        }
    }
    const bool complete = headEnd >= 0;
    // Without a blank line the rest of the frame is still read as a head, so that canAnswer can
    // judge it. The message is refused afterwards.
    const QByteArrayView head = complete ? frame.sliced(pos, headEnd - pos) : frame.sliced(pos);

    Message &m = result.message;
    int headerCount = 0;
    bool startLineDone = false;
    const char *error = nullptr;
    qsizetype lineStart = 0;
    // The <= makes the last line of head, which has no LF after it, be read as well.
    while (lineStart <= head.size() && !error) {
        qsizetype nl = head.indexOf('\n', lineStart);
        if (nl < 0)
            nl = head.size();
        QByteArrayView line = head.sliced(lineStart, nl - lineStart);
        lineStart = nl + 1;
        if (!line.isEmpty() && line.back() == '\r')
            line.chop(1);
        if (line.size() > limits.maxLineBytes) {
            error = "line too long";
            break;
        }
        if (hasForbiddenControl(line)) {
            error = "control character in a line";
            break;
        }
        if (!startLineDone) {
            startLineDone = true;
            if (line.startsWith("SIP/2.0 ")) {
                const QByteArrayView rest = line.sliced(8);
                // The status must be exactly three digits followed by a space or the end of the
                // line. "SIP/2.0 200" and "SIP/2.0 200 OK" pass, but "SIP/2.0 2000" fails.
                if (rest.size() < 3 || !allDigits(rest.first(3), 3) || (rest.size() > 3 && rest[3] != ' ')) {
                    error = "bad status line";
                    break;
                }
                m.m_statusCode = rest.first(3).toByteArray().toInt();
                if (m.m_statusCode < 100 || m.m_statusCode > 699) {
                    // Reset to 0 so the partial message reads as a request (isRequest is
                    // statusCode == 0) rather than as a response with an out-of-range code.
                    m.m_statusCode = 0;
                    error = "bad status code";
                    break;
                }
                m.m_reason = rest.size() > 4 ? rest.sliced(4).toByteArray() : QByteArray();
            } else {
                const qsizetype sp1 = line.indexOf(' ');
                const qsizetype sp2 = sp1 < 0 ? -1 : line.indexOf(' ', sp1 + 1);
                // The method and the URI must both be non-empty, and everything after the second
                // space must be exactly "SIP/2.0". A URI containing a space therefore fails.
                if (sp1 <= 0 || sp2 <= sp1 + 1 || line.sliced(sp2 + 1) != "SIP/2.0") {
                    error = "bad request line";
                    break;
                }
                const QByteArrayView method = line.first(sp1);
                const QByteArrayView uri = line.sliced(sp1 + 1, sp2 - sp1 - 1);
                if (!isToken(method) || !Uri::parse(uri)) {
                    error = "bad request line";
                    break;
                }
                m.m_method = method.toByteArray();
                m.m_requestUri = uri.toByteArray();
            }
            continue;
        }
        if (line.isEmpty())
            continue; // only when the head was cut short (no blank line)
        if (isSpace(line.front())) {
            // Folded continuation of the previous header (RFC 3261 LWS): unfolded to one space.
            if (m.m_headers.empty()) {
                error = "continuation without a header";
                break;
            }
            const QByteArrayView more = trimmed(line);
            if (!more.isEmpty()) {
                QByteArray &value = m.m_headers.back().value;
                // The unfolded value is bounded by maxLineBytes as well, so a chain of
                // continuations cannot build an overlong value.
                if (value.size() + more.size() + 1 > limits.maxLineBytes) {
                    error = "line too long";
                    break;
                }
                if (!value.isEmpty())
                    value.append(' ');
                value.append(more);
            }
            continue;
        }
        const qsizetype colon = line.indexOf(':');
        // colon <= 0 refuses both a line with no colon and a line that starts with one, which
        // would have an empty name.
        if (colon <= 0) {
            error = "header without a colon";
            break;
        }
        const QByteArrayView name = trimmed(line.first(colon));
        if (!isToken(name)) {
            error = "bad header name";
            break;
        }
        // Counted before the field is stored, so at most maxHeaders fields are kept. Continuation
        // lines do not count.
        if (++headerCount > limits.maxHeaders) {
            error = "too many headers";
            break;
        }
        m.m_headers.push_back(Header{canonicalHeaderName(name), trimmed(line.sliced(colon + 1)).toByteArray()});
    }

    // Enough to answer with 400 when it is a request other than ACK and its transaction headers
    // are there; the copies in the answer are the peer's own values.
    // The 400 itself must be a valid message, so the copied headers have to be readable.
    auto canAnswer = [&] {
        // ACK never gets a response, so it is never answerable. The CSeq must parse because the
        // 400 copies it.
        if (!m.isRequest() || m.m_method.isEmpty() || m.m_method == "ACK" || !m.cseq())
            return false;
        const QByteArray callId = m.callId();
        // Rejects an empty Call-ID and one containing a space or tab, the same rule the validation
        // below applies.
        if (callId.isEmpty() || callId.contains(' ') || callId.contains('\t'))
            return false;
        const auto vias = m.headerValues("Via");
        if (vias.isEmpty())
            return false;
        for (const auto &v : vias)
            if (!Via::parse(v))
                return false;
        const auto from = m.from();
        const auto to = m.to();
        return from && !from->wildcard && to && !to->wildcard;
    };
    if (error) {
        result.canAnswer = canAnswer();
        return fail(error);
    }
    if (!startLineDone)
        return fail("no start line");
    if (!complete) {
        result.canAnswer = canAnswer();
        return fail("no empty line after the headers");
    }
    const QByteArrayView body = frame.sliced(bodyStart);

    const char *invalid = nullptr;
    const auto vias = m.headerValues("Via");
    const auto cseq = m.cseq();
    // The checks run in order and stop at the first failure, so error names only the first problem
    // found.
    if (vias.isEmpty())
        invalid = "missing Via";
    else if (!m.hasHeader("From") || !m.hasHeader("To"))
        invalid = "missing From or To";
    else if (m.callId().isEmpty() || m.callId().contains(' ') || m.callId().contains('\t'))
        invalid = "missing or bad Call-ID";
    else if (!cseq)
        invalid = "missing or bad CSeq";
    else if (m.isRequest() && cseq->method != m.m_method)
        invalid = "CSeq method differs from the request method";
    if (!invalid) {
        for (const auto &v : vias) {
            if (!Via::parse(v)) {
                invalid = "bad Via";
                break;
            }
        }
    }
    if (!invalid) {
        const auto from = m.from();
        const auto to = m.to();
        if (!from || from->wildcard || !to || to->wildcard)
            invalid = "bad From or To";
    }
    if (!invalid) {
        for (const auto &c : m.headerValues("Contact")) {
            if (!NameAddr::parse(c)) {
                invalid = "bad Contact";
                break;
            }
        }
    }
    if (!invalid) {
        for (const auto &h : m.m_headers) {
            if (headerNameEquals(h.name, "Max-Forwards")) {
                // At most three digits and no more than 255, so "070" passes and "256" fails.
                if (!allDigits(h.value, 3) || h.value.toInt() > 255)
                    invalid = "bad Max-Forwards";
            } else if (headerNameEquals(h.name, "Expires")) {
                if (!allDigits(h.value, 10))
                    invalid = "bad Expires";
            } else if (headerNameEquals(h.name, "Content-Length")) {
                // Over WebSocket one frame is one message: a length that disagrees with it is an error.
                if (!allDigits(h.value, 9) || h.value.toLongLong() != body.size())
                    invalid = "Content-Length disagrees with the body";
            }
            if (invalid)
                break;
        }
    }
    if (invalid) {
        result.canAnswer = canAnswer();
        return fail(invalid);
    }
    // The body is copied into the message only when every check has passed.
    m.m_body = body.toByteArray();
    result.ok = true;
    return result;
}

} // namespace vl::sip
