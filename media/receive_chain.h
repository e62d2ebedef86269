#pragma once

#include "codec.h"
#include "gst_runtime.h"
#include "media_endpoints.h"

#include <QtCore/QVector>

#include <functional>
#include <memory>
#include <optional>

typedef struct _GstElement GstElement;
typedef struct _GstMessage GstMessage;

namespace vl::media::detail {

// The far end's audio in a call's pipeline: every receive pad webrtcbin adds is depayloaded by its
// encoding, decoded, measured by a level meter and played on the endpoints' sink (or handed to the
// probe). The elements are made on the streaming thread that adds the pad; the switches are atomic,
// and the rest is the main thread's.
class ReceiveChain
{
public:
    // Run on the main thread, and only while the lifeline holds.
    struct Events
    {
        std::function<void()> firstAudio;                   // the first buffer was decoded
        std::function<void(const QVector<qint16> &)> probe; // decoded audio for the probe sink
    };

    // Listens for webrtcbin's receive pads from now on; the elements join `pipeline`.
    ReceiveChain(GstElement *pipeline, GstElement *webrtc, const MediaEndpoints &endpoints, WeakLifeline life,
                 Events events);

    // The call's codec, for a pad that appears before its caps are known.
    void setCodec(Codec codec);
    // Off (hold): the far end's audio is dropped after decoding and nothing reaches the sink.
    void setPlayback(bool on);
    // Off (another call has the speaker): the sink gets silence; the level is still measured.
    void setAudible(bool on);
    // Plays the far end's audio on the sink of `endpoints` from now on (a probe sink stays as it
    // is). A playing sink is swapped between two buffers, so the call's audio goes on; false when
    // the new sink could not be made.
    bool replaceSink(const MediaEndpoints &endpoints);

    // Takes the level meter's reading from a bus message; false for any other message.
    bool readLevel(GstMessage *message);
    // The far end's latest audio level, 0..1 RMS, once measured.
    std::optional<double> audioLevel() const { return m_level; }

private:
    struct Shared;

    std::shared_ptr<Shared> m_shared;
    std::optional<double> m_level;
};

} // namespace vl::media::detail
