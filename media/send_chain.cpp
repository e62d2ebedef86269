#include "send_chain.h"

#include "gst_runtime.h"
#include "media_log.h"

#include <gst/gst.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <utility>

namespace vl::media::detail {
namespace {

const QString kNotConnected = QStringLiteral("the microphone could not be connected to the call");

bool linkTo(const std::vector<GstElement *> &chain, GstPad *pad)
{
    GstPad *tail = gst_element_get_static_pad(chain.back(), "src");
    const bool linked = gst_pad_link(tail, pad) == GST_PAD_LINK_OK;
    gst_object_unref(tail);
    return linked;
}

} // namespace

// What the thread adding webrtcbin's send pad reaches.
struct SendChain::Shared
{
    GstElement *pipeline = nullptr;
    // The attached chain while it waits for the send pad, source first; empty once linked.
    std::mutex mutex;
    std::vector<GstElement *> waiting;
    // Share of the RTP packets dropped on their way out, in percent (a simulated lossy network).
    std::atomic<int> dropPercent{0};

    static GstPadProbeReturn dropSome(GstPad *, GstPadProbeInfo *, gpointer data)
    {
        const int percent = sharedFromGst<Shared>(data)->dropPercent.load(std::memory_order_relaxed);
        return percent > 0 && g_random_int_range(0, 100) < percent ? GST_PAD_PROBE_DROP : GST_PAD_PROBE_OK;
    }

    std::vector<GstElement *> takeWaiting()
    {
        std::vector<GstElement *> chain;
        std::lock_guard lock(mutex);
        chain.swap(waiting);
        return chain;
    }

    // Links the waiting chain to the send pad in pad-added, on the thread that made the pad. The
    // chain stays stopped: it starts once the connection is up.
    static void onPadAdded(GstElement *, GstPad *pad, gpointer data)
    {
        if (GST_PAD_DIRECTION(pad) != GST_PAD_SINK)
            return; // far-end audio: the receive chain's
        Shared &self = *sharedFromGst<Shared>(data);
        const std::vector<GstElement *> chain = self.takeWaiting();
        if (!chain.empty() && !linkTo(chain, pad))
            GST_ELEMENT_ERROR(self.pipeline, CORE, NEGOTIATION, ("could not send audio to the call"), (nullptr));
    }
};

SendChain::SendChain(GstElement *pipeline, GstElement *webrtc)
    : m_pipeline(pipeline)
    , m_webrtc(webrtc)
    , m_shared(std::make_shared<Shared>())
{
    m_shared->pipeline = pipeline;
    g_signal_connect_data(
        webrtc, "pad-added", G_CALLBACK(&Shared::onPadAdded), shareWithGst(m_shared),
        [](gpointer data, GClosure *) { releaseFromGst<Shared>(data); }, GConnectFlags(0));
}

QString SendChain::create(const MediaEndpoints &endpoints, const NegotiatedCodec &codec)
{
    GstElement *source = createSource(endpoints);
    GstElement *convert = makeElement("audioconvert");
    GstElement *resample = makeElement("audioresample");
    GstElement *volume = makeElement("volume");
    GstElement *valve = makeElement("valve");
    GstElement *encoder = nullptr;
    GstElement *payloader = nullptr;
    switch (codec.codec) {
    case Codec::Opus:
        encoder = makeElement("opusenc");
        // Voice at complexity 5 costs about half the CPU of the default 10 for no audible loss.
        if (encoder) {
            gst_util_set_object_arg(G_OBJECT(encoder), "audio-type", "voice");
            g_object_set(encoder, "complexity", 5, nullptr);
        }
        payloader = makeElement("rtpopuspay");
        break;
    case Codec::Pcmu:
        encoder = makeElement("mulawenc");
        payloader = makeElement("rtppcmupay");
        break;
    case Codec::Pcma:
        encoder = makeElement("alawenc");
        payloader = makeElement("rtppcmapay");
        break;
    }
    // The encoders take any rate; G.711 must be fed 8 kHz mono or its RTP clock rate is wrong.
    GstElement *rawFilter = makeElement("capsfilter");
    GstElement *filter = makeElement("capsfilter");
    const std::vector<GstElement *> chain{source, convert, resample,  rawFilter, volume,
                                          valve,  encoder, payloader, filter};
    if (std::find(chain.begin(), chain.end(), nullptr) != chain.end()) {
        for (GstElement *e : chain) {
            if (e)
                gst_object_unref(gst_object_ref_sink(e));
        }
        return QStringLiteral("an audio element is missing");
    }
    g_object_set(payloader, "pt", guint(codec.payloadType), nullptr);
    GstCaps *raw = gst_caps_from_string(codec.codec == Codec::Opus ? "audio/x-raw,rate=48000,channels=1"
                                                                   : "audio/x-raw,rate=8000,channels=1");
    g_object_set(rawFilter, "caps", raw, nullptr);
    gst_caps_unref(raw);
    GstCaps *caps = gst_caps_from_string(rtpCapsString(codec.codec, codec.payloadType).toUtf8().constData());
    g_object_set(filter, "caps", caps, nullptr);
    gst_caps_unref(caps);
    GstPad *out = gst_element_get_static_pad(filter, "src");
    gst_pad_add_probe(out, GST_PAD_PROBE_TYPE_BUFFER, &Shared::dropSome, shareWithGst(m_shared),
                      [](gpointer data) { releaseFromGst<Shared>(data); });
    gst_object_unref(out);
    m_made = chain;
    m_volume = volume;
    m_valve = valve;
    return {};
}

QString SendChain::attach()
{
    const std::vector<GstElement *> chain = std::exchange(m_made, {});
    for (GstElement *e : chain)
        gst_bin_add(GST_BIN(m_pipeline), e);
    bool linked = !chain.empty();
    for (size_t i = 1; linked && i < chain.size(); ++i)
        linked = gst_element_link(chain[i - 1], chain[i]);
    if (!linked)
        return kNotConnected;
    for (GstElement *e : chain)
        gst_element_set_locked_state(e, TRUE);
    m_chain = chain;
    std::lock_guard lock(m_shared->mutex);
    m_shared->waiting = chain;
    return {};
}

QString SendChain::linkWaiting()
{
    const std::vector<GstElement *> chain = m_shared->takeWaiting();
    if (chain.empty())
        return {};
    GstPad *free = nullptr;
    GstIterator *it = gst_element_iterate_sink_pads(m_webrtc);
    GValue item = G_VALUE_INIT;
    while (!free && gst_iterator_next(it, &item) == GST_ITERATOR_OK) {
        auto *pad = GST_PAD(g_value_get_object(&item));
        if (!gst_pad_is_linked(pad))
            free = GST_PAD(gst_object_ref(pad));
        g_value_reset(&item);
    }
    g_value_unset(&item);
    gst_iterator_free(it);
    const bool linked = free && linkTo(chain, free);
    if (free)
        gst_object_unref(free);
    return linked ? QString() : kNotConnected;
}

// Nothing is encoded for a transport that cannot carry it yet, and DTLS has its keys once the
// connection is up. The chain starts from the webrtcbin end towards the source: a live source
// starts pushing the moment it plays, and an element after it that is not running yet answers with
// "flushing", which stops a live source for good (it never retries).
void SendChain::start()
{
    if (m_started || m_chain.empty())
        return;
    {
        std::lock_guard lock(m_shared->mutex);
        if (!m_shared->waiting.empty())
            return; // not linked yet
    }
    m_started = true;
    for (auto e = m_chain.rbegin(); e != m_chain.rend(); ++e) {
        gst_element_set_locked_state(*e, FALSE);
        gst_element_sync_state_with_parent(*e);
    }
}

void SendChain::setFlow(bool sending, bool muted)
{
    if (m_valve)
        g_object_set(m_valve, "drop", sending ? FALSE : TRUE, nullptr);
    if (m_volume)
        g_object_set(m_volume, "mute", muted ? TRUE : FALSE, nullptr);
}

void SendChain::setDropPercent(int percent)
{
    m_shared->dropPercent.store(std::clamp(percent, 0, 100), std::memory_order_relaxed);
}

bool SendChain::replaceSource(const MediaEndpoints &endpoints)
{
    GstElement *fresh = createSource(endpoints);
    if (!fresh)
        return false;
    GstElement *old = m_chain.front();
    GstElement *next = m_chain[1];
    gst_element_set_state(old, GST_STATE_NULL);
    gst_element_unlink(old, next);
    gst_bin_remove(GST_BIN(m_pipeline), old);
    gst_bin_add(GST_BIN(m_pipeline), fresh);
    // The old source is gone with its bin's reference: the new one takes its place even unlinked,
    // so that the next replacement removes it.
    m_chain.front() = fresh;
    if (!gst_element_link(fresh, next)) {
        qCWarning(lcMedia) << "the new microphone could not be connected";
        return false;
    }
    if (m_started)
        gst_element_sync_state_with_parent(fresh);
    else
        gst_element_set_locked_state(fresh, TRUE);
    return true;
}

} // namespace vl::media::detail
