#pragma once

#include "codec.h"
#include "media_endpoints.h"

#include <QtCore/QString>

#include <memory>
#include <vector>

typedef struct _GstElement GstElement;

namespace vl::media::detail {

// The microphone's way into a call: source, conversion, mute (a volume), hold (a valve), encoder,
// payloader. Main thread, except the link to webrtcbin's send pad, which is made on the thread
// that adds the pad.
//
// webrtcbin makes the transceiver's send pad itself once the description that fixes the codec is
// applied (a requested pad would get a transceiver of its own): the chain is built for the codec,
// then waits, stopped, until that pad exists, and starts once the connection is up.
class SendChain
{
public:
    // Listens for webrtcbin's send pad from now on; the elements join `pipeline`.
    SendChain(GstElement *pipeline, GstElement *webrtc);

    // Makes the chain's elements for `codec`: why not, empty when made.
    QString create(const MediaEndpoints &endpoints, const NegotiatedCodec &codec);
    // Puts the made chain into the pipeline, stopped, to wait for the send pad: why not, empty
    // when it waits.
    QString attach();
    // Attached and not given up.
    bool isAttached() const { return !m_chain.empty(); }
    // Links a chain still waiting to a free send pad of webrtcbin, which normally links it as it
    // adds the pad: why not, empty when linked or nothing waits.
    QString linkWaiting();
    // Starts the linked chain: the connection is up.
    void start();

    // Whether what the microphone takes reaches the far end (hold), and whether as silence (mute).
    void setFlow(bool sending, bool muted);
    // Drops this share (0..100 %) of the RTP packets at random, from now on.
    void setDropPercent(int percent);
    // Replaces the source of an attached chain, keeping it stopped until start(); false when the
    // new one could not be made or connected.
    bool replaceSource(const MediaEndpoints &endpoints);

private:
    struct Shared;

    GstElement *m_pipeline = nullptr;
    GstElement *m_webrtc = nullptr;
    std::shared_ptr<Shared> m_shared;
    std::vector<GstElement *> m_made;  // created, not yet attached
    std::vector<GstElement *> m_chain; // owned by the pipeline, source first
    GstElement *m_volume = nullptr;
    GstElement *m_valve = nullptr;
    bool m_started = false;
};

} // namespace vl::media::detail
