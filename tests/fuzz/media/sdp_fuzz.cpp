// Feeds arbitrary text to the checks and edits a far end's description goes through before it
// reaches webrtcbin: the check, codec choice, direction and DTLS role reading and rewriting, and
// GStreamer's own SDP parser on what passed the check. No pipeline is started.
//
// What must hold for any input: nothing crashes; a direction or role written is the one read back;
// the edits are idempotent, keep the payload formats and candidates, and keep a usable description
// usable; a chosen codec is one the far end listed and we allow.
#include "codec.h"
#include "sdp_text.h"

#include <gst/sdp/sdp.h>

#include <cstdint>
#include <cstdlib>

using namespace vl::media;

namespace {

void check(bool condition)
{
    if (!condition)
        std::abort();
}

bool sameFormats(const QList<RtpFormat> &a, const QList<RtpFormat> &b)
{
    if (a.size() != b.size())
        return false;
    for (qsizetype i = 0; i < a.size(); ++i) {
        if (a[i].payloadType != b[i].payloadType || a[i].encodingName != b[i].encodingName
            || a[i].clockRate != b[i].clockRate || a[i].channels != b[i].channels)
            return false;
    }
    return true;
}

bool hasAudioSection(const QString &text)
{
    for (QStringView line : QStringView(text).split(QLatin1Char('\n'))) {
        if (line.startsWith(QLatin1String("m=audio ")))
            return true;
    }
    return false;
}

void parseWithGStreamer(const QString &text)
{
    GstSDPMessage *message = nullptr;
    const QByteArray utf8 = text.toUtf8();
    gst_sdp_message_new_from_text(utf8.constData(), &message);
    if (message) {
        gst_sdp_message_medias_len(message);
        gst_sdp_message_free(message);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString remote = QString::fromUtf8(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    const bool usable = sdp::checkRemote(remote).isEmpty();

    const QList<RtpFormat> formats = sdp::audioFormats(remote);
    for (const RtpFormat &f : formats)
        check(f.payloadType >= 0 && f.payloadType <= 127);
    const QList<Codec> allowed[] = {{Codec::Opus, Codec::Pcmu, Codec::Pcma}, {Codec::Pcmu}, {Codec::Pcma, Codec::Opus}};
    for (const QList<Codec> &codecs : allowed) {
        if (const auto chosen = pickCodec(formats, codecs)) {
            check(codecs.contains(chosen->codec));
            bool listed = false;
            for (const RtpFormat &f : formats)
                listed = listed || (f.payloadType == chosen->payloadType && f.encodingName == codecName(chosen->codec));
            check(listed);
        }
    }

    const Direction read = sdp::direction(remote);
    const bool audio = hasAudioSection(remote);
    const int candidates = sdp::candidateCount(remote);
    for (Direction d : {Direction::SendRecv, Direction::SendOnly, Direction::RecvOnly, Direction::Inactive}) {
        const QString edited = sdp::withDirection(remote, d);
        check(sdp::withDirection(edited, d) == edited);
        if (audio)
            check(sdp::direction(edited) == d);
        check(sdp::candidateCount(edited) == candidates);
        check(sameFormats(sdp::audioFormats(edited), formats));
        if (usable && edited.size() <= sdp::kMaxRemoteBytes)
            check(sdp::checkRemote(edited).isEmpty());
        const Direction answer = answerDirection(read, true, true);
        check(!directionSends(answer) || directionReceives(read));
        check(!directionReceives(answer) || directionSends(read));
    }

    const QString role = sdp::setupRole(remote);
    const QString passive = sdp::withSetupRole(remote, QStringLiteral("passive"));
    if (!role.isEmpty())
        check(sdp::setupRole(passive) == QLatin1String("passive"));
    check(sdp::candidateCount(passive) == candidates);

    // What createAnswer() and setRemoteAnswer() hand to webrtcbin once the check passed.
    if (usable)
        parseWithGStreamer(sdp::withDirection(remote, Direction::SendRecv));
    return 0;
}
