// Parse and serialise throughput of the messages a registered softphone handles most.
#include "parser.h"

#include <benchmark/benchmark.h>

using namespace vl::sip;

namespace {

// Ends with the blank line after Content-Length: 0, so the parser sees a complete message with an
// empty body.
const QByteArray kRegister =
    "REGISTER sip:velmora.test SIP/2.0\r\n"
    "Via: SIP/2.0/WSS df7jal23ls0d.invalid;branch=z9hG4bKnashds7\r\n"
    "Max-Forwards: 70\r\n"
    "To: <sip:1001@velmora.test>\r\n"
    "From: \"Ann Front\" <sip:1001@velmora.test>;tag=456248\r\n"
    "Call-ID: 843817637684230@998sdasdh09\r\n"
    "CSeq: 1826 REGISTER\r\n"
    "Contact: <sip:x1@df7jal23ls0d.invalid;transport=ws>;reg-id=1;"
    "+sip.instance=\"<urn:uuid:3f2a6c1e-6b1f-4c55-9a55-2b8f1d1f0a11>\";expires=300\r\n"
    "Expires: 300\r\n"
    "Supported: path, outbound\r\n"
    "Allow: INVITE, ACK, CANCEL, BYE, OPTIONS, INFO, UPDATE, NOTIFY\r\n"
    "User-Agent: velmora-softphone/1.0 (velmora-sip; Qt 6.4.2; windows)\r\n"
    "Authorization: Digest username=\"1001\", realm=\"velmora.test\", nonce=\"Y3mK1GN5ijdsfY3mK1GN5\", "
    "uri=\"sip:velmora.test\", response=\"6629fae49393a05397450978507c4ef1\", algorithm=MD5, qop=auth, "
    "nc=00000001, cnonce=\"0a4f113b\"\r\n"
    "Content-Length: 0\r\n\r\n";

// Built by a function so Content-Length is computed from the SDP's real size; a hand-written count
// would go wrong whenever the SDP lines change.
QByteArray invite()
{
    const QByteArray sdp =
        "v=0\r\no=- 4611731400430051336 2 IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\na=group:BUNDLE 0\r\n"
        "a=msid-semantic: WMS stream\r\nm=audio 9 UDP/TLS/RTP/SAVPF 111 63 9 0 8 13 110 126\r\n"
        "c=IN IP4 0.0.0.0\r\na=rtcp:9 IN IP4 0.0.0.0\r\na=ice-ufrag:Kx1q\r\na=ice-pwd:2w7kLAHXrF0z1bOz8dkUqMxB\r\n"
        "a=ice-options:trickle\r\na=fingerprint:sha-256 1B:2C:3D:4E:5F:60:71:82:93:A4:B5:C6:D7:E8:F9:0A:1B:2C:3D:4E:5F:60:71:82:93:A4:B5:C6:D7:E8:F9:0A\r\n"
        "a=setup:actpass\r\na=mid:0\r\na=sendrecv\r\na=rtcp-mux\r\na=rtpmap:111 opus/48000/2\r\n"
        "a=fmtp:111 minptime=10;useinbandfec=1\r\na=rtpmap:0 PCMU/8000\r\na=rtpmap:8 PCMA/8000\r\n"
        "a=rtpmap:126 telephone-event/8000\r\na=ssrc:1001 cname:abc\r\n"
        "a=candidate:1 1 udp 2122260223 192.0.2.10 54321 typ host generation 0\r\n";
    // The X- headers are non-standard fields, so this message also measures how extension headers
    // are parsed and written back.
    return "INVITE sip:x1@df7jal23ls0d.invalid;transport=ws SIP/2.0\r\n"
           "Via: SIP/2.0/WSS edge.velmora.test;branch=z9hG4bK776asdhds;rport\r\n"
           "Record-Route: <sip:edge.velmora.test;transport=ws;lr>\r\n"
           "Max-Forwards: 69\r\n"
           "To: <sip:1001@velmora.test>\r\n"
           "From: \"Sales line: Pat Doe\" <sip:+15551234567@velmora.test>;tag=1928301774\r\n"
           "Call-ID: a84b4c76e66710@pc33.velmora.test\r\n"
           "CSeq: 314159 INVITE\r\n"
           "Contact: <sip:edge@edge.velmora.test;transport=ws>\r\n"
           "Allow: INVITE, ACK, CANCEL, BYE, OPTIONS, INFO\r\n"
           "X-Call-Sid: v3:abcdefgh\r\nX-Session-Id: s-1\r\nX-VL-Via: Sales%20line\r\n"
           "X-VL-Waiting-Since: 1700000000000\r\nX-VL-Call-Ref: 4711\r\nX-VL-Voicemail: 1\r\n"
           "Content-Type: application/sdp\r\n"
           "Content-Length: "
         + QByteArray::number(sdp.size()) + "\r\n\r\n" + sdp;
}

// Each iteration parses the same bytes and then serialises the parsed message, so the timing
// covers both directions for one message.
void parseAndSerialise(benchmark::State &state, const QByteArray &wire)
{
    for (auto _ : state) {
        ParseResult r = parseMessage(wire);
        // A message that does not parse is reported as an error rather than as a timing.
        if (!r.ok)
            state.SkipWithError("did not parse");
        QByteArray out = r.message.serialize();
        // Keeps the compiler from dropping the serialisation, since its output is otherwise
        // unused.
        benchmark::DoNotOptimize(out);
    }
    // Counts input bytes, not serialised bytes, so throughput is input per second; for example,
    // 1000 iterations over a 900-byte message report 900,000 bytes.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * wire.size());
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

// Same loop without serialisation or a byte count; the gap between this and parseAndSerialise is
// the cost of serialising.
void parseOnly(benchmark::State &state, const QByteArray &wire)
{
    for (auto _ : state) {
        ParseResult r = parseMessage(wire);
        benchmark::DoNotOptimize(r);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

void BM_RegisterParseSerialise(benchmark::State &state)
{
    parseAndSerialise(state, kRegister);
}
void BM_InviteParseSerialise(benchmark::State &state)
{
    // invite() runs once, before parseAndSerialise starts its loop, so building the message is not
    // timed; the temporary lives until the call returns.
    parseAndSerialise(state, invite());
}
void BM_RegisterParse(benchmark::State &state)
{
    parseOnly(state, kRegister);
}
void BM_InviteParse(benchmark::State &state)
{
    parseOnly(state, invite());
}

} // namespace

BENCHMARK(BM_RegisterParseSerialise);
BENCHMARK(BM_InviteParseSerialise);
BENCHMARK(BM_RegisterParse);
BENCHMARK(BM_InviteParse);
