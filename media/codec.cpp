/*
 * Maps each Codec to its rtpmap encoding name, offered payload type and RTP caps, and picks a
 * codec from the far end's formats. pickCodec() walks the formats in the far end's order and tries
 * the allowed codecs for each one, so the far end's preference wins over ours.
 */
#include "codec.h"

namespace vl::media {

QString codecName(Codec c)
{
    switch (c) {
    case Codec::Opus: return QStringLiteral("OPUS");
    case Codec::Pcmu: return QStringLiteral("PCMU");
    case Codec::Pcma: return QStringLiteral("PCMA");
    }
    return {};
}

int defaultPayloadType(Codec c)
{
    switch (c) {
    // 111 is a dynamic payload type; 0 and 8 are the static types the RTP audio/video profile
    // gives PCMU and PCMA.
    case Codec::Opus: return 111;
    case Codec::Pcmu: return 0;
    case Codec::Pcma: return 8;
    }
    return 0;
}

QString rtpCapsString(Codec c, int payloadType)
{
    switch (c) {
    case Codec::Opus:
        return QStringLiteral("application/x-rtp,media=audio,encoding-name=OPUS,payload=%1,clock-rate=48000,"
                              "encoding-params=(string)2")
            .arg(payloadType);
    case Codec::Pcmu:
        return QStringLiteral("application/x-rtp,media=audio,encoding-name=PCMU,payload=%1,clock-rate=8000")
            .arg(payloadType);
    case Codec::Pcma:
        return QStringLiteral("application/x-rtp,media=audio,encoding-name=PCMA,payload=%1,clock-rate=8000")
            .arg(payloadType);
    }
    return {};
}

std::optional<NegotiatedCodec> pickCodec(const QList<RtpFormat> &formats, const QList<Codec> &allowed)
{
    for (const RtpFormat &f : formats) {
        for (Codec c : allowed) {
            if (f.encodingName != codecName(c))
                continue;
            // Opus must be 48000 Hz stereo, PCMU and PCMA 8000 Hz; for example, OPUS/48000/1 is
            // skipped even when Opus is allowed, and the search moves on to the next format.
            const bool fits = c == Codec::Opus ? (f.clockRate == 48000 && f.channels == 2) : f.clockRate == 8000;
            if (fits)
                return NegotiatedCodec{c, f.payloadType};
        }
    }
    return std::nullopt;
}

} // namespace vl::media
