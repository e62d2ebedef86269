// Feeds arbitrary frames to the SIP parser and to every header reader the user agent and the
// registrar use on peer input. A parsed message must serialise to something that parses again
// to the same start line, headers and body.
#include "digest.h"
#include "parser.h"

#include <cstdint>
#include <cstdlib>

using namespace vl::sip;

namespace {

void check(bool condition)
{
    if (!condition)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArrayView frame(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    const ParseResult parsed = parseMessage(frame);
    if (parsed.canAnswer) {
        const Message bad = parsed.message.makeResponse(400, "Bad Request", "t");
        check(parseMessage(bad.serialize()).ok || bad.serialize().size() > ParseLimits{}.maxMessageBytes);
    }
    if (!parsed.ok)
        return 0;
    const Message &m = parsed.message;
    for (const auto &h : m.headers()) {
        for (const auto &value : m.headerValues(h.name)) {
            NameAddr::parse(value);
            Via::parse(value);
            Params::parse(value);
            DigestChallenge::parse(value);
            DigestAuthorization::parse(value);
        }
    }
    if (m.isRequest())
        Uri::parse(m.requestUri());

    const QByteArray wire = m.serialize();
    if (wire.size() <= ParseLimits{}.maxMessageBytes) {
        const ParseResult again = parseMessage(wire);
        check(again.ok);
        check(again.message.method() == m.method());
        check(again.message.statusCode() == m.statusCode());
        check(again.message.body() == m.body());
        std::size_t kept = 1; // the Content-Length we write
        for (const auto &h : m.headers())
            kept += headerNameEquals(h.name, "Content-Length") ? 0 : 1;
        check(again.message.headers().size() == kept);
        check(again.message.serialize() == wire);
    }
    return 0;
}
