#include "receive_chain.h"

#include <gst/app/gstappsink.h>
#include <gst/gst.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <mutex>

namespace vl::media::detail {

// What the streaming threads reach: facts fixed at construction and atomic switches.
struct ReceiveChain::Shared
{
    GstElement *pipeline = nullptr;
    // The endpoints and the playing tail (converter and sink, owned by the pipeline) are shared
    // between the thread that adds a receive pad and the main thread that switches the speaker.
    std::mutex mutex;
    MediaEndpoints endpoints;
    GstElement *tail = nullptr;
    GstElement *sink = nullptr;
    WeakLifeline life;
    Events events;
    // False on hold: the far end's audio is dropped after decoding.
    std::atomic<bool> playback{true};
    // False while another call has the speaker: what reaches the sink is silence.
    std::atomic<bool> audible{true};
    // The first decoded buffer was reported: the main thread is woken once, not for every buffer.
    std::atomic<bool> audioSeen{false};
    // The negotiated codec (-1 before), set before any description that can make a receive pad;
    // a receive pad may appear before its caps are known.
    std::atomic<int> codec{-1};

    // Runs on a streaming thread: links the far end's audio to a decoder and the sink right away
    // (an unlinked pad would fail the stream), touching only GStreamer objects.
    static void onPadAdded(GstElement *, GstPad *pad, gpointer data)
    {
        if (GST_PAD_DIRECTION(pad) == GST_PAD_SINK)
            return; // a send pad: the send chain's
        const std::shared_ptr<Shared> &self = sharedFromGst<Shared>(data);
        Shared &cb = *self;
        GstCaps *caps = gst_pad_get_current_caps(pad);
        if (!caps)
            caps = gst_pad_query_caps(pad, nullptr);
        const GstStructure *s = caps && !gst_caps_is_empty(caps) ? gst_caps_get_structure(caps, 0) : nullptr;
        QByteArray encoding = QByteArray(s ? gst_structure_get_string(s, "encoding-name") : nullptr).toUpper();
        if (caps)
            gst_caps_unref(caps);
        if (encoding.isEmpty() && cb.codec.load() >= 0)
            encoding = codecName(static_cast<Codec>(cb.codec.load())).toLatin1();

        const char *depayName = nullptr;
        const char *decoderName = nullptr;
        if (encoding == "OPUS") {
            depayName = "rtpopusdepay";
            decoderName = "opusdec";
        } else if (encoding == "PCMU") {
            depayName = "rtppcmudepay";
            decoderName = "mulawdec";
        } else if (encoding == "PCMA") {
            depayName = "rtppcmadepay";
            decoderName = "alawdec";
        }
        if (!depayName) {
            // Telephone events and anything else we do not play go nowhere.
            GstElement *sink = makeElement("fakesink");
            g_object_set(sink, "async", FALSE, nullptr);
            gst_bin_add(GST_BIN(cb.pipeline), sink);
            gst_element_sync_state_with_parent(sink);
            GstPad *sinkPad = gst_element_get_static_pad(sink, "sink");
            gst_pad_link(pad, sinkPad);
            gst_object_unref(sinkPad);
            return;
        }

        GstElement *depay = makeElement(depayName);
        GstElement *decoder = makeElement(decoderName);
        GstElement *convert = makeElement("audioconvert");
        GstElement *resample = makeElement("audioresample");
        GstElement *level = makeElement("level");
        g_object_set(level, "interval", guint64(100 * GST_MSECOND), "post-messages", TRUE, nullptr);
        GstElement *tail = nullptr;
        GstElement *sink = nullptr;
        std::unique_lock lock(cb.mutex);
        const MediaEndpoints endpoints = cb.endpoints;
        lock.unlock();
        if (endpoints.sink == MediaEndpoints::Sink::Probe) {
            tail = makeElement("capsfilter");
            GstCaps *pcm = gst_caps_from_string("audio/x-raw,format=S16LE,channels=1,rate=48000");
            g_object_set(tail, "caps", pcm, nullptr);
            gst_caps_unref(pcm);
            sink = makeElement("appsink");
            g_object_set(sink, "sync", FALSE, "async", FALSE, "max-buffers", 50u, "drop", TRUE, nullptr);
            GstAppSinkCallbacks appCallbacks{};
            appCallbacks.new_sample = &Shared::onProbeSample;
            gst_app_sink_set_callbacks(GST_APP_SINK(sink), &appCallbacks, shareWithGst(self), &releaseFromGst<Shared>);
        } else {
            tail = makeElement("audioconvert");
            sink = createSink(endpoints);
        }
        GstElement *chain[] = {depay, decoder, convert, resample, level, tail, sink};
        for (GstElement *e : chain)
            gst_bin_add(GST_BIN(cb.pipeline), e);
        gst_element_link_many(depay, decoder, convert, resample, level, tail, sink, nullptr);

        // After the level meter, so the far end's level is still measured while it is not played.
        GstPad *measured = gst_element_get_static_pad(level, "src");
        gst_pad_add_probe(measured, GST_PAD_PROBE_TYPE_BUFFER, &Shared::onPlayedBuffer, shareWithGst(self),
                          &releaseFromGst<Shared>);
        gst_object_unref(measured);

        GstPad *decoded = gst_element_get_static_pad(decoder, "src");
        gst_pad_add_probe(decoded, GST_PAD_PROBE_TYPE_BUFFER, &Shared::onDecodedBuffer, shareWithGst(self),
                          &releaseFromGst<Shared>);
        gst_object_unref(decoded);

        if (endpoints.sink != MediaEndpoints::Sink::Probe) {
            lock.lock();
            cb.tail = tail;
            cb.sink = sink;
            lock.unlock();
        }
        for (GstElement *e : chain)
            gst_element_sync_state_with_parent(e);
        GstPad *depayPad = gst_element_get_static_pad(depay, "sink");
        if (gst_pad_link(pad, depayPad) != GST_PAD_LINK_OK)
            GST_ELEMENT_WARNING(cb.pipeline, STREAM, FAILED, ("could not link the far end's audio"), (nullptr));
        gst_object_unref(depayPad);
    }

    // Far-end audio: reports the first decoded buffer, and drops audio while playback is off (hold).
    static GstPadProbeReturn onDecodedBuffer(GstPad *, GstPadProbeInfo *, gpointer data)
    {
        const std::shared_ptr<Shared> &self = sharedFromGst<Shared>(data);
        if (!self->audioSeen.exchange(true))
            postToMain(self->life, [self] { self->events.firstAudio(); });
        return self->playback.load() ? GST_PAD_PROBE_OK : GST_PAD_PROBE_DROP;
    }

    // Far-end audio on its way to the sink: zeroed while another call has the speaker. The sink
    // keeps receiving buffers, so playback resumes with the next one.
    static GstPadProbeReturn onPlayedBuffer(GstPad *, GstPadProbeInfo *info, gpointer data)
    {
        if (sharedFromGst<Shared>(data)->audible.load())
            return GST_PAD_PROBE_OK;
        GstBuffer *buffer = gst_buffer_make_writable(GST_PAD_PROBE_INFO_BUFFER(info));
        gst_buffer_memset(buffer, 0, 0, gst_buffer_get_size(buffer));
        GST_PAD_PROBE_INFO_DATA(info) = buffer;
        return GST_PAD_PROBE_OK;
    }

    // The new sink waiting in a swap, with what the swap needs; runs on whichever thread finds the
    // tail's pad idle (the main thread when no buffer is on its way).
    struct Swap
    {
        std::shared_ptr<Shared> shared;
        GstElement *fresh = nullptr;
    };

    static GstPadProbeReturn onTailIdle(GstPad *, GstPadProbeInfo *, gpointer data)
    {
        auto *swap = static_cast<Swap *>(data);
        if (!swap->fresh)
            return GST_PAD_PROBE_REMOVE; // an idle probe may be called again before its removal
        Shared &cb = *swap->shared;
        std::lock_guard lock(cb.mutex);
        GstElement *old = cb.sink;
        gst_element_unlink(cb.tail, old);
        gst_element_set_state(old, GST_STATE_NULL);
        gst_bin_remove(GST_BIN(cb.pipeline), old);
        gst_bin_add(GST_BIN(cb.pipeline), swap->fresh);
        if (!gst_element_link(cb.tail, swap->fresh))
            GST_ELEMENT_WARNING(cb.pipeline, STREAM, FAILED, ("could not connect the new speaker"), (nullptr));
        gst_element_sync_state_with_parent(swap->fresh);
        cb.sink = swap->fresh;
        gst_object_unref(swap->fresh); // the pipeline holds it now
        swap->fresh = nullptr;
        return GST_PAD_PROBE_REMOVE;
    }

    static GstFlowReturn onProbeSample(GstAppSink *sink, gpointer data)
    {
        const std::shared_ptr<Shared> &self = sharedFromGst<Shared>(data);
        std::optional<QVector<qint16>> pcm = pullPcm(sink);
        if (!pcm)
            return GST_FLOW_EOS;
        postToMain(self->life, [self, pcm = std::move(*pcm)] { self->events.probe(pcm); });
        return GST_FLOW_OK;
    }
};

ReceiveChain::ReceiveChain(GstElement *pipeline, GstElement *webrtc, const MediaEndpoints &endpoints, WeakLifeline life,
                           Events events)
    : m_shared(std::make_shared<Shared>())
{
    m_shared->pipeline = pipeline;
    m_shared->endpoints = endpoints;
    m_shared->life = std::move(life);
    m_shared->events = std::move(events);
    g_signal_connect_data(
        webrtc, "pad-added", G_CALLBACK(&Shared::onPadAdded), shareWithGst(m_shared),
        [](gpointer data, GClosure *) { releaseFromGst<Shared>(data); }, GConnectFlags(0));
}

void ReceiveChain::setCodec(Codec codec)
{
    m_shared->codec.store(int(codec));
}

void ReceiveChain::setPlayback(bool on)
{
    m_shared->playback.store(on);
}

void ReceiveChain::setAudible(bool on)
{
    m_shared->audible.store(on);
}

bool ReceiveChain::replaceSink(const MediaEndpoints &endpoints)
{
    std::unique_lock lock(m_shared->mutex);
    if (m_shared->endpoints.sink == MediaEndpoints::Sink::Probe)
        return true;
    m_shared->endpoints.sink = endpoints.sink;
    m_shared->endpoints.outputDeviceId = endpoints.outputDeviceId;
    GstElement *tail = m_shared->tail;
    lock.unlock();
    if (!tail)
        return true; // the far end's audio is not playing yet: its sink is made from the new endpoints
    GstElement *fresh = createSink(endpoints);
    if (!fresh)
        return false;
    auto *swap = new Shared::Swap{m_shared, GST_ELEMENT(gst_object_ref_sink(fresh))};
    GstPad *pad = gst_element_get_static_pad(tail, "src");
    gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_IDLE, &Shared::onTailIdle, swap, [](gpointer data) {
        auto *s = static_cast<Shared::Swap *>(data);
        if (s->fresh)
            gst_object_unref(s->fresh);
        delete s;
    });
    gst_object_unref(pad);
    return true;
}

bool ReceiveChain::readLevel(GstMessage *message)
{
    if (GST_MESSAGE_TYPE(message) != GST_MESSAGE_ELEMENT)
        return false;
    const GstStructure *s = gst_message_get_structure(message);
    if (!s || !gst_structure_has_name(s, "level"))
        return false;
    const GValue *rms = gst_structure_get_value(s, "rms");
    if (!rms || !G_VALUE_HOLDS_BOXED(rms))
        return true;
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    auto *channels = static_cast<GValueArray *>(g_value_get_boxed(rms));
    if (!channels || channels->n_values == 0)
        return true;
    // The meter gives each channel's RMS in dB of full scale.
    double sum = 0;
    for (guint i = 0; i < channels->n_values; ++i)
        sum += std::pow(10.0, g_value_get_double(g_value_array_get_nth(channels, i)) / 20.0);
    G_GNUC_END_IGNORE_DEPRECATIONS
    m_level = std::clamp(sum / channels->n_values, 0.0, 1.0);
    return true;
}

} // namespace vl::media::detail
