#pragma once

#include "sdp_text.h"

#include <QtCore/QList>
#include <QtCore/QString>

#include <optional>

namespace vl::media {

// The audio codecs a call can use, in our order of preference.
enum class Codec { Opus, Pcmu, Pcma };

QString codecName(Codec c); // "OPUS", "PCMU", "PCMA" as written in rtpmap lines

// A codec as negotiated on a call, with the payload type the offer gave it.
struct NegotiatedCodec
{
    Codec codec = Codec::Opus;
    int payloadType = 111;
    bool operator==(const NegotiatedCodec &) const = default;
};

// The payload type we offer for each codec.
int defaultPayloadType(Codec c);

// RTP caps for a codec and payload type. Opus carries encoding-params "2": without it an offer
// made before the first buffer says OPUS/48000 (one channel), which browsers refuse.
QString rtpCapsString(Codec c, int payloadType);

// The first format of the list (the far end's order) that is one of `allowed`.
std::optional<NegotiatedCodec> pickCodec(const QList<RtpFormat> &formats, const QList<Codec> &allowed);

} // namespace vl::media
