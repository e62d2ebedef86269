#include "peer_connection.h"

#include "clock.h"
#include "media_log.h"
#include "pcm_probe.h"

#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <gst/sdp/sdp.h>
#include <gst/webrtc/webrtc.h>

#include <QtCore/QPointer>
#include <QtCore/QVector>

#include <atomic>
#include <mutex>
#include <vector>
#include <cmath>

namespace vl::media {

using detail::Completion;
using detail::makeElement;
using detail::postToMain;

namespace {

const QString kClosed = QStringLiteral("The call's media was closed.");
const QString kBusy = QStringLiteral("Another negotiation is running on this call.");

QString errorFromReply(const GstStructure *reply)
{
    if (!reply)
        return {};
    GError *error = nullptr;
    if (gst_structure_has_field(reply, "error") && gst_structure_get(reply, "error", G_TYPE_ERROR, &error, nullptr)) {
        const QString text = QString::fromUtf8(error ? error->message : "unknown error");
        g_clear_error(&error);
        return text.isEmpty() ? QStringLiteral("unknown error") : text;
    }
    return {};
}

QString sdpText(const GstWebRTCSessionDescription *desc)
{
    if (!desc || !desc->sdp)
        return {};
    gchar *text = gst_sdp_message_as_text(desc->sdp);
    const QString out = QString::fromUtf8(text);
    g_free(text);
    return out;
}

// The ICE agent asks the local router for a UPnP port mapping by default and holds the end of
// gathering until that answers or gives up (200 ms), even when no router is there: every offer and
// answer waited for it. Our candidates come from the host, STUN and the TURN servers of the
// account, as a browser's do; no router ports are opened for a call.
void disableUpnp(GstWebRTCICE *ice)
{
    if (!g_object_class_find_property(G_OBJECT_GET_CLASS(ice), "agent"))
        return;
    GObject *agent = nullptr;
    g_object_get(ice, "agent", &agent, nullptr);
    if (!agent)
        return;
    if (g_object_class_find_property(G_OBJECT_GET_CLASS(agent), "upnp"))
        g_object_set(agent, "upnp", FALSE, nullptr);
    g_object_unref(agent);
}

} // namespace

// What GStreamer's threads may reach: immutable facts, atomics, and a weak lifeline to post work
// back to the owner on the main thread.
struct PeerConnection::Callbacks
{
    detail::WeakLifeline life;
    PeerConnection *owner = nullptr; // dereferenced only on the main thread, while life holds
    MediaEndpoints endpoints;
    GstElement *pipeline = nullptr;
    // False on hold: the far end's audio is dropped after decoding.
    std::atomic<bool> playback{true};
    // False while another call has the speaker: what reaches the sink is silence.
    std::atomic<bool> audible{true};
    // The first decoded buffer was reported: the main thread is woken once, not for every buffer.
    std::atomic<bool> remoteAudioSeen{false};
    // The negotiated codec (-1 before), set before any description that can make a receive pad;
    // a receive pad may appear before its caps are known.
    std::atomic<int> codec{-1};
    // The send chain waiting for webrtcbin's send pad, source first; see ensureSendChain().
    std::mutex sendMutex;
    std::vector<GstElement *> sendChain;

    template<typename Fn>
    void post(Fn fn) const
    {
        postToMain(life, std::move(fn));
    }

    static void connect(gpointer instance, const char *signal, GCallback cb, const std::shared_ptr<Callbacks> &self)
    {
        g_signal_connect_data(instance, signal, cb, new std::shared_ptr<Callbacks>(self),
                              [](gpointer data, GClosure *) { delete static_cast<std::shared_ptr<Callbacks> *>(data); },
                              GConnectFlags(0));
    }
    static Callbacks &from(gpointer data) { return **static_cast<std::shared_ptr<Callbacks> *>(data); }

    static void onNotifyState(GstElement *webrtc, GParamSpec *pspec, gpointer data)
    {
        Callbacks &cb = from(data);
        const QByteArray name(g_param_spec_get_name(pspec));
        gint value = 0;
        g_object_get(webrtc, name.constData(), &value, nullptr);
        PeerConnection *owner = cb.owner;
        cb.post([owner, name, value] {
            if (name == "ice-connection-state")
                owner->onIceState(value);
            else if (name == "connection-state")
                owner->onConnectionState(value);
            else if (name == "signaling-state")
                owner->onSignalingState(value);
            else if (name == "ice-gathering-state")
                owner->onGatheringState(value);
        });
    }

    // Runs on a streaming thread: links the far end's audio to a decoder and the sink right away
    // (an unlinked pad would fail the stream), touching only GStreamer objects.
    static void onPadAdded(GstElement *, GstPad *pad, gpointer data)
    {
        Callbacks &cb = from(data);
        if (GST_PAD_DIRECTION(pad) == GST_PAD_SINK) {
            std::vector<GstElement *> chain;
            {
                std::lock_guard lock(cb.sendMutex);
                chain.swap(cb.sendChain);
            }
            if (!chain.empty() && !linkSendChain(chain, pad))
                GST_ELEMENT_ERROR(cb.pipeline, CORE, NEGOTIATION, ("could not send audio to the call"), (nullptr));
            return;
        }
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
        if (cb.endpoints.sink == MediaEndpoints::Sink::Probe) {
            tail = makeElement("capsfilter");
            GstCaps *pcm = gst_caps_from_string("audio/x-raw,format=S16LE,channels=1,rate=48000");
            g_object_set(tail, "caps", pcm, nullptr);
            gst_caps_unref(pcm);
            sink = makeElement("appsink");
            g_object_set(sink, "sync", FALSE, "async", FALSE, "max-buffers", 50u, "drop", TRUE, nullptr);
            GstAppSinkCallbacks appCallbacks{};
            appCallbacks.new_sample = &Callbacks::onProbeSample;
            gst_app_sink_set_callbacks(GST_APP_SINK(sink), &appCallbacks, new std::shared_ptr<Callbacks>(*static_cast<std::shared_ptr<Callbacks> *>(data)),
                                       [](gpointer d) { delete static_cast<std::shared_ptr<Callbacks> *>(d); });
        } else {
            tail = makeElement("audioconvert");
            sink = detail::createSink(cb.endpoints);
        }
        GstElement *chain[] = {depay, decoder, convert, resample, level, tail, sink};
        for (GstElement *e : chain)
            gst_bin_add(GST_BIN(cb.pipeline), e);
        gst_element_link_many(depay, decoder, convert, resample, level, tail, sink, nullptr);

        // After the level meter, so the far end's level is still measured while it is not played.
        GstPad *measured = gst_element_get_static_pad(level, "src");
        gst_pad_add_probe(measured, GST_PAD_PROBE_TYPE_BUFFER, &Callbacks::onPlayedBuffer,
                          new std::shared_ptr<Callbacks>(*static_cast<std::shared_ptr<Callbacks> *>(data)),
                          [](gpointer d) { delete static_cast<std::shared_ptr<Callbacks> *>(d); });
        gst_object_unref(measured);

        GstPad *decoded = gst_element_get_static_pad(decoder, "src");
        gst_pad_add_probe(decoded, GST_PAD_PROBE_TYPE_BUFFER, &Callbacks::onDecodedBuffer,
                          new std::shared_ptr<Callbacks>(*static_cast<std::shared_ptr<Callbacks> *>(data)),
                          [](gpointer d) { delete static_cast<std::shared_ptr<Callbacks> *>(d); });
        gst_object_unref(decoded);

        for (GstElement *e : chain)
            gst_element_sync_state_with_parent(e);
        GstPad *depayPad = gst_element_get_static_pad(depay, "sink");
        if (gst_pad_link(pad, depayPad) != GST_PAD_LINK_OK)
            GST_ELEMENT_WARNING(cb.pipeline, STREAM, FAILED, ("could not link the far end's audio"), (nullptr));
        gst_object_unref(depayPad);
    }

    // Links the waiting send chain to webrtcbin's send pad, in pad-added on the thread that made
    // the pad. The chain stays stopped: it starts once the connection is up (startSendChain()).
    static bool linkSendChain(const std::vector<GstElement *> &chain, GstPad *pad)
    {
        GstPad *tail = gst_element_get_static_pad(chain.back(), "src");
        const bool linked = gst_pad_link(tail, pad) == GST_PAD_LINK_OK;
        gst_object_unref(tail);
        return linked;
    }

    // Far-end audio: reports the first decoded buffer, and drops audio while playback is off (hold).
    static GstPadProbeReturn onDecodedBuffer(GstPad *, GstPadProbeInfo *, gpointer data)
    {
        Callbacks &cb = from(data);
        if (!cb.remoteAudioSeen.exchange(true)) {
            PeerConnection *owner = cb.owner;
            cb.post([owner] { owner->onRemoteAudio(); });
        }
        return cb.playback.load() ? GST_PAD_PROBE_OK : GST_PAD_PROBE_DROP;
    }

    // Far-end audio on its way to the sink: zeroed while another call has the speaker. The sink
    // keeps receiving buffers, so playback resumes with the next one.
    static GstPadProbeReturn onPlayedBuffer(GstPad *, GstPadProbeInfo *info, gpointer data)
    {
        if (from(data).audible.load())
            return GST_PAD_PROBE_OK;
        GstBuffer *buffer = gst_buffer_make_writable(GST_PAD_PROBE_INFO_BUFFER(info));
        gst_buffer_memset(buffer, 0, 0, gst_buffer_get_size(buffer));
        GST_PAD_PROBE_INFO_DATA(info) = buffer;
        return GST_PAD_PROBE_OK;
    }

    static GstFlowReturn onProbeSample(GstAppSink *sink, gpointer data)
    {
        Callbacks &cb = from(data);
        GstSample *sample = gst_app_sink_pull_sample(sink);
        if (!sample)
            return GST_FLOW_EOS;
        QVector<qint16> pcm;
        GstMapInfo map;
        GstBuffer *buffer = gst_sample_get_buffer(sample);
        if (buffer && gst_buffer_map(buffer, &map, GST_MAP_READ)) {
            pcm.resize(qsizetype(map.size / sizeof(qint16)));
            memcpy(pcm.data(), map.data, size_t(pcm.size()) * sizeof(qint16));
            gst_buffer_unmap(buffer, &map);
        }
        gst_sample_unref(sample);
        PeerConnection *owner = cb.owner;
        cb.post([owner, pcm = std::move(pcm)] {
            if (owner->m_probe && !owner->m_closed)
                owner->m_probe->append(pcm);
        });
        return GST_FLOW_OK;
    }
};

PeerConnection::PeerConnection(PeerConnectionConfig config, QObject *parent)
    : QObject(parent)
    , m_config(std::move(config))
    , m_clock(m_config.clock ? *m_config.clock : base::Clock::system())
{
    ensureGstInitialized();
    if (m_config.codecs.isEmpty())
        m_config.codecs = {Codec::Opus, Codec::Pcmu, Codec::Pcma};
    if (m_config.endpoints.sink == MediaEndpoints::Sink::Probe)
        m_probe = new PcmProbe(this);
}

PeerConnection::~PeerConnection()
{
    close();
    m_life.reset();
}

QString PeerConnection::startError() const
{
    if (m_closed)
        return kClosed;
    if (m_failed)
        return QStringLiteral("The call's media failed: ") + m_failure;
    return {};
}

bool PeerConnection::start()
{
    if (m_pipeline)
        return !m_closed && !m_failed;
    if (m_closed)
        return false;
    m_pipeline = gst_pipeline_new(nullptr);
    gst_object_ref_sink(m_pipeline);
    m_webrtc = makeElement("webrtcbin");
    if (!m_webrtc) {
        m_failed = true;
        m_failure = QStringLiteral("webrtcbin is not installed");
        return false;
    }
    gst_bin_add(GST_BIN(m_pipeline), m_webrtc);
    g_object_set(m_webrtc, "bundle-policy", GST_WEBRTC_BUNDLE_POLICY_MAX_BUNDLE, "latency", guint(kJitterLatencyMs),
                 nullptr);
    GstWebRTCICE *ice = nullptr;
    g_object_get(m_webrtc, "ice-agent", &ice, nullptr);
    if (ice) {
        if (m_config.loopbackOnly) {
            gboolean added = FALSE;
            g_signal_emit_by_name(ice, "add-local-ip-address", "127.0.0.1", &added);
        }
        disableUpnp(ice);
        gst_object_unref(ice);
    }
    setIceServers(m_config.iceServers);

    m_callbacks = std::make_shared<Callbacks>();
    m_callbacks->life = m_life;
    m_callbacks->owner = this;
    m_callbacks->endpoints = m_config.endpoints;
    m_callbacks->pipeline = m_pipeline;
    m_callbacks->playback.store(!m_localHold);
    m_callbacks->audible.store(m_playing);
    for (const char *signal : {"notify::ice-connection-state", "notify::connection-state", "notify::signaling-state",
                               "notify::ice-gathering-state"})
        Callbacks::connect(m_webrtc, signal, G_CALLBACK(&Callbacks::onNotifyState), m_callbacks);
    Callbacks::connect(m_webrtc, "pad-added", G_CALLBACK(&Callbacks::onPadAdded), m_callbacks);

    // The bus watch is dispatched by the main thread's event loop (the default GLib context).
    GstBus *bus = gst_pipeline_get_bus(GST_PIPELINE(m_pipeline));
    m_busWatch = gst_bus_add_watch(
        bus,
        [](GstBus *, GstMessage *msg, gpointer self) -> gboolean {
            static_cast<PeerConnection *>(self)->onBusMessage(msg);
            return G_SOURCE_CONTINUE;
        },
        this);
    gst_object_unref(bus);

    if (gst_element_set_state(m_pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
        m_failed = true;
        m_failure = QStringLiteral("the media pipeline did not start");
        return false;
    }
    return true;
}

void PeerConnection::setIceServers(const QList<IceServer> &servers)
{
    m_config.iceServers = servers;
    if (!m_webrtc)
        return;
    const WebrtcbinIceConfig ice = toWebrtcbin(servers);
    if (!ice.stunServer.isEmpty())
        g_object_set(m_webrtc, "stun-server", ice.stunServer.toUtf8().constData(), nullptr);
    for (const QString &turn : ice.turnServers) {
        gboolean added = FALSE;
        g_signal_emit_by_name(m_webrtc, "add-turn-server", turn.toUtf8().constData(), &added);
        if (!added)
            qCWarning(lcMedia) << "TURN server not accepted";
    }
}

bool PeerConnection::ensureSendChain(const NegotiatedCodec &codec)
{
    if (m_codec)
        return true;
    GstElement *source = detail::createSource(m_config.endpoints);
    GstElement *convert = makeElement("audioconvert");
    GstElement *resample = makeElement("audioresample");
    m_sendVolume = makeElement("volume");
    m_sendValve = makeElement("valve");
    GstElement *encoder = nullptr;
    GstElement *payloader = nullptr;
    switch (codec.codec) {
    case Codec::Opus:
        encoder = makeElement("opusenc");
        // Voice at complexity 5 costs about half the CPU of the default 10 for no audible loss.
        if (encoder)
            gst_util_set_object_arg(G_OBJECT(encoder), "audio-type", "voice");
        if (encoder)
            g_object_set(encoder, "complexity", 5, nullptr);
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
    GstElement *chain[] = {source, convert, resample, rawFilter, m_sendVolume, m_sendValve, encoder, payloader, filter};
    for (GstElement *e : chain) {
        if (!e) {
            m_failed = true;
            m_failure = QStringLiteral("an audio element is missing");
            return false;
        }
    }
    g_object_set(payloader, "pt", guint(codec.payloadType), nullptr);
    GstCaps *raw = gst_caps_from_string(codec.codec == Codec::Opus ? "audio/x-raw,rate=48000,channels=1"
                                                                   : "audio/x-raw,rate=8000,channels=1");
    g_object_set(rawFilter, "caps", raw, nullptr);
    gst_caps_unref(raw);
    GstCaps *caps = gst_caps_from_string(rtpCapsString(codec.codec, codec.payloadType).toUtf8().constData());
    g_object_set(filter, "caps", caps, nullptr);
    gst_caps_unref(caps);
    m_codec = codec;
    m_callbacks->codec.store(int(codec.codec));
    applyMediaFlow();

    for (GstElement *e : chain)
        gst_bin_add(GST_BIN(m_pipeline), e);
    bool linked = gst_element_link_many(source, convert, resample, rawFilter, m_sendVolume, m_sendValve, encoder,
                                        payloader, filter, nullptr);
    if (!linked) {
        m_failed = true;
        m_failure = QStringLiteral("the microphone could not be connected to the call");
        return false;
    }
    // webrtcbin makes the transceiver's send pad itself once the description that fixes the codec
    // is applied (a requested pad would get a transceiver of its own); the chain waits, stopped,
    // until that pad exists.
    for (GstElement *e : chain)
        gst_element_set_locked_state(e, TRUE);
    m_sendChain.assign(std::begin(chain), std::end(chain));
    std::lock_guard lock(m_callbacks->sendMutex);
    m_callbacks->sendChain = m_sendChain;
    return true;
}

void PeerConnection::addTransceiver(const QList<Codec> &codecs, std::optional<NegotiatedCodec> chosen)
{
    if (m_transceiverAdded)
        return;
    // Until a codec is chosen, the transceiver offers every one we have and sends nothing.
    QString capsText;
    for (Codec c : codecs) {
        const int pt = chosen && chosen->codec == c ? chosen->payloadType : defaultPayloadType(c);
        capsText += (capsText.isEmpty() ? QString() : QStringLiteral(";")) + rtpCapsString(c, pt);
    }
    GstCaps *caps = gst_caps_from_string(capsText.toUtf8().constData());
    GstWebRTCRTPTransceiver *transceiver = nullptr;
    g_signal_emit_by_name(m_webrtc, "add-transceiver", GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_SENDRECV, caps,
                          &transceiver);
    gst_caps_unref(caps);
    if (transceiver)
        gst_object_unref(transceiver);
    m_transceiverAdded = true;
}

bool PeerConnection::linkWaitingSendChain()
{
    // Normally linked in pad-added already; this covers a send pad webrtcbin made without one.
    std::vector<GstElement *> chain;
    {
        std::lock_guard lock(m_callbacks->sendMutex);
        chain.swap(m_callbacks->sendChain);
    }
    if (chain.empty())
        return true;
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
    const bool linked = free && Callbacks::linkSendChain(chain, free);
    if (free)
        gst_object_unref(free);
    if (!linked) {
        m_failed = true;
        m_failure = QStringLiteral("the microphone could not be connected to the call");
    }
    return linked;
}

bool PeerConnection::setSource(const MediaEndpoints &endpoints)
{
    m_config.endpoints.source = endpoints.source;
    m_config.endpoints.inputDeviceId = endpoints.inputDeviceId;
    m_config.endpoints.toneHz = endpoints.toneHz;
    m_config.endpoints.toneVolume = endpoints.toneVolume;
    if (m_closed || m_sendChain.empty())
        return true; // used when the call's audio starts
    GstElement *fresh = detail::createSource(m_config.endpoints);
    if (!fresh)
        return false;
    GstElement *old = m_sendChain.front();
    GstElement *next = m_sendChain[1];
    gst_element_set_state(old, GST_STATE_NULL);
    gst_element_unlink(old, next);
    gst_bin_remove(GST_BIN(m_pipeline), old);
    gst_bin_add(GST_BIN(m_pipeline), fresh);
    if (!gst_element_link(fresh, next)) {
        qCWarning(lcMedia) << "the new microphone could not be connected";
        return false;
    }
    m_sendChain.front() = fresh;
    if (m_sendStarted)
        gst_element_sync_state_with_parent(fresh);
    else
        gst_element_set_locked_state(fresh, TRUE);
    return true;
}

// The send chain starts once the connection is up: DTLS has its keys then, and nothing is encoded
// for a transport that cannot carry it yet. It starts from the webrtcbin end towards the source: a
// live source starts pushing the moment it plays, and an element after it that is not running yet
// answers with "flushing", which stops a live source for good (it never retries).
void PeerConnection::startSendChain()
{
    if (m_sendStarted || m_sendChain.empty() || m_connectionState != ConnectionState::Connected)
        return;
    {
        std::lock_guard lock(m_callbacks->sendMutex);
        if (!m_callbacks->sendChain.empty())
            return; // not linked yet
    }
    m_sendStarted = true;
    for (auto e = m_sendChain.rbegin(); e != m_sendChain.rend(); ++e) {
        gst_element_set_locked_state(*e, FALSE);
        gst_element_sync_state_with_parent(*e);
    }
}

void PeerConnection::applyMediaFlow()
{
    const bool send = !m_localHold && directionReceives(m_remoteDirection);
    if (m_sendValve)
        g_object_set(m_sendValve, "drop", send ? FALSE : TRUE, nullptr);
    if (m_sendVolume)
        g_object_set(m_sendVolume, "mute", m_muted ? TRUE : FALSE, nullptr);
    if (m_callbacks) {
        m_callbacks->playback.store(!m_localHold);
        m_callbacks->audible.store(m_playing);
    }
}

void PeerConnection::setHold(bool held)
{
    if (m_localHold == held)
        return;
    m_localHold = held;
    applyMediaFlow();
}

void PeerConnection::setMuted(bool muted)
{
    if (m_muted == muted)
        return;
    m_muted = muted;
    applyMediaFlow();
}

void PeerConnection::setPlayback(bool playing)
{
    if (m_playing == playing)
        return;
    m_playing = playing;
    applyMediaFlow();
}

void PeerConnection::setRemoteDirection(Direction d)
{
    const bool wasHeld = isRemoteHold();
    m_remoteDirection = d;
    applyMediaFlow();
    if (wasHeld != isRemoteHold())
        Q_EMIT remoteHoldChanged(isRemoteHold());
}

template<typename R>
QCoro::Task<R> PeerConnection::askWebrtc(const char *signal, void *argument, WebrtcReply<R> read,
                                         std::function<R(const QString &why)> cancelled)
{
    Completion<R> done;
    auto cancel = std::make_shared<std::function<void(const QString &)>>(
        [done, cancelled = std::move(cancelled)](const QString &why) mutable { done.complete(cancelled(why)); });
    m_pending.append(cancel);
    struct Ctx
    {
        detail::WeakLifeline life;
        Completion<R> done;
        WebrtcReply<R> read;
    };
    GstPromise *promise = gst_promise_new_with_change_func(
        [](GstPromise *p, gpointer data) {
            auto *c = static_cast<Ctx *>(data);
            const bool replied = gst_promise_wait(p) == GST_PROMISE_RESULT_REPLIED;
            const R result = c->read(replied, replied ? gst_promise_get_reply(p) : nullptr);
            postToMain(c->life, [done = c->done, result]() mutable { done.complete(result); });
        },
        new Ctx{m_life, done, std::move(read)}, [](gpointer data) { delete static_cast<Ctx *>(data); });
    g_signal_emit_by_name(m_webrtc, signal, argument, promise);
    gst_promise_unref(promise);

    QPointer<PeerConnection> self(this);
    R result = co_await done.wait();
    if (self)
        m_pending.removeOne(cancel);
    co_return result;
}

QCoro::Task<std::pair<QString, QString>> PeerConnection::runSdpPromise(const char *signal)
{
    using Reply = std::pair<QString, QString>; // sdp, error
    const char *field = qstrcmp(signal, "create-offer") == 0 ? "offer" : "answer";
    return askWebrtc<Reply>(
        signal, nullptr,
        [field](bool, const GstStructure *s) {
            Reply reply;
            reply.second = errorFromReply(s);
            GstWebRTCSessionDescription *desc = nullptr;
            if (reply.second.isEmpty() && s && gst_structure_get(s, field, GST_TYPE_WEBRTC_SESSION_DESCRIPTION, &desc, nullptr)) {
                reply.first = sdpText(desc);
                gst_webrtc_session_description_free(desc);
            }
            if (reply.first.isEmpty() && reply.second.isEmpty())
                reply.second = QStringLiteral("no description was produced");
            return reply;
        },
        [](const QString &why) { return Reply{{}, why}; });
}

QCoro::Task<QString> PeerConnection::setDescription(const char *signal, int type, const QString &sdp)
{
    GstSDPMessage *message = nullptr;
    if (gst_sdp_message_new_from_text(sdp.toUtf8().constData(), &message) != GST_SDP_OK || !message) {
        if (message)
            gst_sdp_message_free(message);
        co_return QStringLiteral("The session description could not be parsed.");
    }
    if (gst_sdp_message_medias_len(message) == 0) {
        gst_sdp_message_free(message);
        co_return QStringLiteral("The session description has no media.");
    }
    GstWebRTCSessionDescription *desc
        = gst_webrtc_session_description_new(static_cast<GstWebRTCSDPType>(type), message);
    // webrtcbin replies without a structure when the description was applied.
    const QString error = co_await askWebrtc<QString>(
        signal, desc,
        [](bool replied, const GstStructure *s) {
            return replied ? errorFromReply(s) : QStringLiteral("the description was not applied");
        },
        [](const QString &why) { return why; });
    gst_webrtc_session_description_free(desc);
    co_return error;
}

QCoro::Task<void> PeerConnection::waitForGathering()
{
    if (m_gatheringState == GST_WEBRTC_ICE_GATHERING_STATE_COMPLETE)
        co_return;
    m_gathering.emplace();
    Completion<bool> done = *m_gathering;
    auto cancel = std::make_shared<std::function<void(const QString &)>>(
        [done](const QString &) mutable { done.complete(false); });
    m_pending.append(cancel);
    const auto timer = m_clock.after(kIceGatheringTimeoutMs, this, [this] {
        if (m_gathering) {
            qCWarning(lcMedia) << "ICE gathering still running after" << kIceGatheringTimeoutMs
                               << "ms; sending the candidates gathered so far";
            m_gathering->complete(false);
        }
    });
    QPointer<PeerConnection> self(this);
    co_await done.wait();
    if (!self)
        co_return;
    m_clock.cancel(timer);
    m_pending.removeOne(cancel);
    m_gathering.reset();
}

QString PeerConnection::gatheredLocalDescription() const
{
    GstWebRTCSessionDescription *desc = nullptr;
    g_object_get(m_webrtc, "local-description", &desc, nullptr);
    const QString text = sdpText(desc);
    if (desc)
        gst_webrtc_session_description_free(desc);
    return text;
}

QString PeerConnection::finishLocal(QString sdp, Direction direction)
{
    m_localSdp = sdp::withDirection(sdp, direction);
    return m_localSdp;
}

void PeerConnection::rememberDtlsRole(bool weOffered, const QString &localSdp, const QString &remoteSdp)
{
    if (!m_dtlsRole.isEmpty())
        return;
    if (!weOffered) {
        m_dtlsRole = sdp::setupRole(localSdp);
    } else {
        const QString theirs = sdp::setupRole(remoteSdp);
        m_dtlsRole = theirs == QLatin1String("passive") ? QStringLiteral("active") : QStringLiteral("passive");
    }
}

QCoro::Task<SdpResult> PeerConnection::createOffer()
{
    if (m_negotiating)
        co_return SdpResult{false, {}, kBusy};
    if (!start())
        co_return SdpResult{false, {}, startError()};
    m_negotiating = true;
    QPointer<PeerConnection> self(this);

    if (!m_codec)
        addTransceiver(m_config.codecs, {});

    auto [offer, error] = co_await runSdpPromise("create-offer");
    if (!self)
        co_return SdpResult{false, {}, kClosed};
    if (error.isEmpty() && !m_closed)
        error = co_await setDescription("set-local-description", GST_WEBRTC_SDP_TYPE_OFFER, offer);
    if (!self)
        co_return SdpResult{false, {}, kClosed};
    if (error.isEmpty() && !m_closed)
        co_await waitForGathering();
    if (!self)
        co_return SdpResult{false, {}, kClosed};
    m_negotiating = false;
    if (m_closed)
        co_return SdpResult{false, {}, kClosed};
    if (!error.isEmpty()) {
        qCWarning(lcMedia) << "offer failed:" << error;
        co_return SdpResult{false, {}, error};
    }
    const Direction d = !m_localHold ? Direction::SendRecv : (isRemoteHold() ? Direction::Inactive : Direction::SendOnly);
    co_return SdpResult{true, finishLocal(gatheredLocalDescription(), d), {}};
}

QCoro::Task<MediaResult> PeerConnection::setRemoteAnswer(QString answer)
{
    if (m_negotiating)
        co_return MediaResult{false, kBusy};
    if (!start())
        co_return MediaResult{false, startError()};
    if (m_signalingState != SignalingState::HaveLocalOffer)
        co_return MediaResult{false, QStringLiteral("There is no offer waiting for this answer.")};
    if (const QString why = sdp::checkRemote(answer); !why.isEmpty())
        co_return MediaResult{false, why};
    const auto chosen = pickCodec(sdp::audioFormats(answer), m_config.codecs);
    if (!chosen)
        co_return MediaResult{false, QStringLiteral("The answer has no audio codec we offered.")};
    if (m_codec && chosen->codec != m_codec->codec)
        co_return MediaResult{false, QStringLiteral("The answer changes the call's codec.")};
    if (!ensureSendChain(*chosen))
        co_return MediaResult{false, startError()};

    m_negotiating = true;
    QPointer<PeerConnection> self(this);
    const Direction remote = sdp::direction(answer);
    QString applied = sdp::withDirection(answer, Direction::SendRecv);
    // "actpass" is not an answer's role; read it as the role that keeps ours.
    if (sdp::setupRole(applied) == QLatin1String("actpass"))
        applied = sdp::withSetupRole(applied, m_dtlsRole == QLatin1String("passive") ? QStringLiteral("active")
                                                                                     : QStringLiteral("passive"));
    const QString error = co_await setDescription("set-remote-description", GST_WEBRTC_SDP_TYPE_ANSWER, applied);
    if (!self)
        co_return MediaResult{false, kClosed};
    m_negotiating = false;
    if (m_closed)
        co_return MediaResult{false, kClosed};
    if (!error.isEmpty()) {
        qCWarning(lcMedia) << "remote answer refused:" << error;
        co_return MediaResult{false, error};
    }
    if (!linkWaitingSendChain())
        co_return MediaResult{false, startError()};
    startSendChain();
    m_remoteSdp = answer;
    rememberDtlsRole(true, m_localSdp, applied);
    setRemoteDirection(remote);
    co_return MediaResult{true, {}};
}

QCoro::Task<SdpResult> PeerConnection::createAnswer(QString offer)
{
    if (m_negotiating)
        co_return SdpResult{false, {}, kBusy};
    if (const QString why = sdp::checkRemote(offer); !why.isEmpty())
        co_return SdpResult{false, {}, why};
    const auto chosen = pickCodec(sdp::audioFormats(offer), m_config.codecs);
    if (!chosen)
        co_return SdpResult{false, {}, QStringLiteral("The offer has no audio codec we support.")};
    if (m_codec && chosen->codec != m_codec->codec)
        co_return SdpResult{false, {}, QStringLiteral("The offer changes the call's codec.")};
    if (!start())
        co_return SdpResult{false, {}, startError()};
    if (!m_codec) {
        addTransceiver({chosen->codec}, chosen);
        if (!ensureSendChain(*chosen))
            co_return SdpResult{false, {}, startError()};
    }
    m_negotiating = true;
    QPointer<PeerConnection> self(this);

    const Direction remote = sdp::direction(offer);
    auto [answer, error] = std::pair<QString, QString>{};
    error = co_await setDescription("set-remote-description", GST_WEBRTC_SDP_TYPE_OFFER,
                                    sdp::withDirection(offer, Direction::SendRecv));
    if (!self)
        co_return SdpResult{false, {}, kClosed};
    if (error.isEmpty() && !m_closed)
        std::tie(answer, error) = co_await runSdpPromise("create-answer");
    if (!self)
        co_return SdpResult{false, {}, kClosed};
    // Answering a re-offer, webrtcbin always writes "active"; a DTLS role never changes mid-call.
    if (error.isEmpty() && !m_dtlsRole.isEmpty())
        answer = sdp::withSetupRole(answer, m_dtlsRole);
    if (error.isEmpty() && !m_closed)
        error = co_await setDescription("set-local-description", GST_WEBRTC_SDP_TYPE_ANSWER, answer);
    if (!self)
        co_return SdpResult{false, {}, kClosed};
    if (error.isEmpty() && !m_closed && !linkWaitingSendChain())
        error = startError();
    if (error.isEmpty() && !m_closed)
        startSendChain();
    if (error.isEmpty() && !m_closed)
        co_await waitForGathering();
    if (!self)
        co_return SdpResult{false, {}, kClosed};
    m_negotiating = false;
    if (m_closed)
        co_return SdpResult{false, {}, kClosed};
    if (!error.isEmpty()) {
        qCWarning(lcMedia) << "answer failed:" << error;
        co_return SdpResult{false, {}, error};
    }
    m_remoteSdp = offer;
    setRemoteDirection(remote);
    const QString local = finishLocal(gatheredLocalDescription(), answerDirection(remote, !m_localHold, !m_localHold));
    rememberDtlsRole(false, local, offer);
    co_return SdpResult{true, local, {}};
}

QCoro::Task<MediaStats> PeerConnection::stats()
{
    if (!m_webrtc || m_closed)
        co_return MediaStats{};
    QPointer<PeerConnection> self(this);
    MediaStats stats = co_await askWebrtc<MediaStats>(
        "get-stats", nullptr,
        [](bool replied, const GstStructure *s) { return replied ? parseWebrtcStats(s) : MediaStats{}; },
        [](const QString &) { return MediaStats{}; });
    if (!self)
        co_return MediaStats{};
    if (stats.valid)
        stats.audioLevel = m_audioLevel;
    co_return stats;
}

void PeerConnection::failPending(const QString &reason)
{
    // Resumed from the event loop, never from inside close() or the destructor: a resumed
    // coroutine finds its owner closed (or gone) and ends with an error.
    for (const auto &cancel : std::as_const(m_pending)) {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [cancel, reason] { (*cancel)(reason); }, Qt::QueuedConnection);
    }
    m_pending.clear();
}

void PeerConnection::close()
{
    if (m_closed)
        return;
    m_closed = true;
    failPending(kClosed);
    if (m_pipeline) {
        gst_element_set_state(m_pipeline, GST_STATE_NULL);
        if (m_busWatch)
            g_source_remove(m_busWatch);
        m_busWatch = 0;
        gst_object_unref(m_pipeline);
    }
    m_pipeline = nullptr;
    m_webrtc = nullptr;
    m_sendVolume = nullptr;
    m_sendValve = nullptr;
    m_sendChain.clear();
    m_sendStarted = false;
    m_callbacks.reset();
    if (m_iceState != IceState::Closed) {
        m_iceState = IceState::Closed;
        Q_EMIT iceStateChanged(m_iceState);
    }
    if (m_connectionState != ConnectionState::Closed) {
        m_connectionState = ConnectionState::Closed;
        Q_EMIT connectionStateChanged(m_connectionState);
    }
    if (m_signalingState != SignalingState::Closed) {
        m_signalingState = SignalingState::Closed;
        Q_EMIT signalingStateChanged(m_signalingState);
    }
}

void PeerConnection::onIceState(int state)
{
    if (m_closed)
        return;
    static const IceState map[] = {IceState::New,          IceState::Checking, IceState::Connected, IceState::Completed,
                                   IceState::Failed,       IceState::Disconnected, IceState::Closed};
    if (state < 0 || state >= int(std::size(map)) || map[state] == m_iceState)
        return;
    m_iceState = map[state];
    qCDebug(lcMedia) << "ICE" << m_iceState;
    Q_EMIT iceStateChanged(m_iceState);
}

void PeerConnection::onConnectionState(int state)
{
    if (m_closed)
        return;
    static const ConnectionState map[] = {ConnectionState::New,          ConnectionState::Connecting,
                                          ConnectionState::Connected,    ConnectionState::Disconnected,
                                          ConnectionState::Failed,       ConnectionState::Closed};
    if (state < 0 || state >= int(std::size(map)) || map[state] == m_connectionState)
        return;
    m_connectionState = map[state];
    qCDebug(lcMedia) << "connection" << m_connectionState;
    startSendChain();
    Q_EMIT connectionStateChanged(m_connectionState);
}

void PeerConnection::onSignalingState(int state)
{
    if (m_closed)
        return;
    SignalingState s = SignalingState::Stable;
    switch (state) {
    case GST_WEBRTC_SIGNALING_STATE_STABLE:
        s = SignalingState::Stable;
        break;
    case GST_WEBRTC_SIGNALING_STATE_HAVE_LOCAL_OFFER:
        s = SignalingState::HaveLocalOffer;
        break;
    case GST_WEBRTC_SIGNALING_STATE_HAVE_REMOTE_OFFER:
        s = SignalingState::HaveRemoteOffer;
        break;
    case GST_WEBRTC_SIGNALING_STATE_CLOSED:
        s = SignalingState::Closed;
        break;
    default:
        return;
    }
    if (s == m_signalingState)
        return;
    m_signalingState = s;
    Q_EMIT signalingStateChanged(s);
}

void PeerConnection::onGatheringState(int state)
{
    if (m_closed)
        return;
    m_gatheringState = state;
    if (state == GST_WEBRTC_ICE_GATHERING_STATE_COMPLETE && m_gathering)
        m_gathering->complete(true);
}

void PeerConnection::onRemoteAudio()
{
    if (m_closed || m_remoteAudioStarted)
        return;
    m_remoteAudioStarted = true;
    Q_EMIT remoteAudioStarted();
}

void PeerConnection::onBusMessage(GstMessage *msg)
{
    if (m_closed)
        return;
    switch (GST_MESSAGE_TYPE(msg)) {
    case GST_MESSAGE_ERROR: {
        GError *error = nullptr;
        gchar *debug = nullptr;
        gst_message_parse_error(msg, &error, &debug);
        const QString text = QString::fromUtf8(error ? error->message : "unknown error");
        qCWarning(lcMedia) << "media error:" << text << (debug ? debug : "");
        g_clear_error(&error);
        g_free(debug);
        if (!m_failed) {
            m_failed = true;
            m_failure = text;
            Q_EMIT failed(text);
        }
        break;
    }
    case GST_MESSAGE_WARNING: {
        GError *error = nullptr;
        gst_message_parse_warning(msg, &error, nullptr);
        qCWarning(lcMedia) << "media warning:" << (error ? error->message : "");
        g_clear_error(&error);
        break;
    }
    case GST_MESSAGE_ELEMENT: {
        const GstStructure *s = gst_message_get_structure(msg);
        if (!s || !gst_structure_has_name(s, "level"))
            break;
        const GValue *rms = gst_structure_get_value(s, "rms");
        if (!rms || !G_VALUE_HOLDS_BOXED(rms))
            break;
        G_GNUC_BEGIN_IGNORE_DEPRECATIONS
        auto *channels = static_cast<GValueArray *>(g_value_get_boxed(rms));
        if (!channels || channels->n_values == 0)
            break;
        double sum = 0;
        for (guint i = 0; i < channels->n_values; ++i)
            sum += std::pow(10.0, g_value_get_double(g_value_array_get_nth(channels, i)) / 20.0);
        G_GNUC_END_IGNORE_DEPRECATIONS
        m_audioLevel = std::clamp(sum / channels->n_values, 0.0, 1.0);
        break;
    }
    default:
        break;
    }
}

} // namespace vl::media
