/*
 * Runs one call's audio over a GStreamer webrtcbin. start() builds the pipeline lazily, with
 * webrtcbin, a receive chain and a send chain, and hooks webrtcbin's state notifications and the
 * bus. createOffer, setRemoteAnswer and createAnswer allow one negotiation at a time through
 * m_negotiating. They await webrtcbin requests through WebrtcRequest and check a QPointer after
 * each suspension, because the object may be destroyed meanwhile. The first negotiated codec fixes
 * the send chain, and later negotiations must keep it. Hold, mute, playback, impairment and the
 * remote direction all flow through applyMediaFlow(); close() fails pending waits, tears the
 * chains down and reports Closed states.
 */
#include "peer_connection.h"

#include "bus_bridge.h"
#include "clock.h"
#include "media_log.h"
#include "pcm_probe.h"
#include "receive_chain.h"
#include "send_chain.h"
#include "webrtc_request.h"

#include <gst/gst.h>
#include <gst/webrtc/webrtc.h>

#include <QtCore/QPointer>

namespace vl::media {

using detail::Completion;
using detail::makeElement;

namespace {

// Returned whenever close() has run or the object went away during an await.
const QString kClosed = QStringLiteral("The call's media was closed.");
// Returned while m_negotiating is set.
const QString kBusy = QStringLiteral("Another negotiation is running on this call.");

// The bus messages a call acts on: failures, warnings for the log, the level meter's readings.
constexpr GstMessageType kBusMessages =
    GstMessageType(GST_MESSAGE_ERROR | GST_MESSAGE_WARNING | GST_MESSAGE_ELEMENT | GST_MESSAGE_CLOCK_LOST);

// The ICE agent asks the local router for a UPnP port mapping by default and holds the end of
// gathering until that answers or gives up (200 ms), even when no router is there: every offer and
// answer waited for it. Our candidates come from the host, STUN and the TURN servers of the
// account, as a browser's do; no router ports are opened for a call.
void disableUpnp(GstWebRTCICE *ice)
{
    // Both property lookups guard ICE implementations without an agent or a upnp property; those
    // keep their defaults.
    if (!g_object_class_find_property(G_OBJECT_GET_CLASS(ice), "agent"))
        return;
    GObject *agent = nullptr;
    // g_object_get hands back a new reference, released below.
    g_object_get(ice, "agent", &agent, nullptr);
    if (!agent)
        return;
    if (g_object_class_find_property(G_OBJECT_GET_CLASS(agent), "upnp"))
        g_object_set(agent, "upnp", FALSE, nullptr);
    g_object_unref(agent);
}

} // namespace

// What webrtcbin's state notifications reach on GStreamer's threads: a weak lifeline to post the
// new state back to the owner on the main thread.
struct PeerConnection::Callbacks
{
    detail::WeakLifeline life;
    PeerConnection *owner = nullptr; // dereferenced only on the main thread, while life holds

    // Runs on GStreamer's notifying thread: it reads the changed property there and posts only
    // copies of the name and value, so the main-thread lambda touches no GStreamer object.
    static void onNotifyState(GstElement *webrtc, GParamSpec *pspec, gpointer data)
    {
        const Callbacks &cb = *detail::sharedFromGst<Callbacks>(data);
        const QByteArray name(g_param_spec_get_name(pspec));
        gint value = 0;
        // All four watched properties are enums, read as gint.
        g_object_get(webrtc, name.constData(), &value, nullptr);
        PeerConnection *owner = cb.owner;
        detail::postToMain(cb.life, [owner, name, value] {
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
};

PeerConnection::PeerConnection(PeerConnectionConfig config, QObject *parent)
    : QObject(parent)
    , m_config(std::move(config))
    , m_clock(m_config.clock ? *m_config.clock : base::Clock::system())
    , m_pending(std::make_shared<detail::PendingWaits>())
{
    ensureGstInitialized();
    if (m_config.codecs.isEmpty())
        m_config.codecs = {Codec::Opus, Codec::Pcmu, Codec::Pcma};
    if (m_config.endpoints.sink == MediaEndpoints::Sink::Probe)
        m_probe = new PcmProbe(this);
}

PeerConnection::~PeerConnection()
{
    // close() reports the Closed states before the lifeline is reset.
    close();
    m_life.reset();
}

QString PeerConnection::startError() const
{
    // Being closed takes precedence over a recorded failure.
    if (m_closed)
        return kClosed;
    if (m_failed)
        return QStringLiteral("The call's media failed: ") + m_failure;
    return {};
}

bool PeerConnection::start()
{
    // Repeat calls build nothing, and report whether the existing pipeline is still usable.
    if (m_pipeline)
        return !m_closed && !m_failed;
    if (m_closed)
        return false;
    m_pipeline = gst_pipeline_new(nullptr);
    gst_object_ref_sink(m_pipeline);
    m_webrtc = makeElement("webrtcbin");
    if (!m_webrtc) {
        // m_pipeline stays set, so later start() calls return false through m_failed.
        m_failed = true;
        m_failure = QStringLiteral("webrtcbin is not installed");
        return false;
    }
    gst_bin_add(GST_BIN(m_pipeline), m_webrtc);
    // Max-bundle carries all media on one transport; latency is passed in milliseconds.
    g_object_set(m_webrtc, "bundle-policy", GST_WEBRTC_BUNDLE_POLICY_MAX_BUNDLE, "latency", guint(kJitterLatencyMs),
                 nullptr);
    GstWebRTCICE *ice = nullptr;
    g_object_get(m_webrtc, "ice-agent", &ice, nullptr);
    if (ice) {
        if (m_config.loopbackOnly) {
            gboolean added = FALSE;
            // Offers the loopback address to the ICE agent as a local address; the result is not
            // checked.
            g_signal_emit_by_name(ice, "add-local-ip-address", "127.0.0.1", &added);
        }
        disableUpnp(ice);
        gst_object_unref(ice);
    }
    // Applies the servers stored in the config now that webrtcbin exists.
    setIceServers(m_config.iceServers);

    m_request = std::make_unique<detail::WebrtcRequest>(m_webrtc, m_life, m_pending);
    detail::ReceiveChain::Events events;
    events.firstAudio = [this] { onRemoteAudio(); };
    // The probe may be fed after close() has started, so a closed connection drops the samples.
    events.probe = [this](const QVector<qint16> &pcm) {
        if (m_probe && !m_closed)
            m_probe->append(pcm);
    };
    m_receive =
        std::make_unique<detail::ReceiveChain>(m_pipeline, m_webrtc, m_config.endpoints, m_life, std::move(events));
    m_send = std::make_unique<detail::SendChain>(m_pipeline, m_webrtc);
    // Applies the current hold, mute and playback settings to the new chains.
    applyMediaFlow();

    // One Callbacks object is shared by the four handlers; each connection holds its own share,
    // released by its destroy notify.
    const auto callbacks = std::make_shared<Callbacks>(Callbacks{m_life, this});
    for (const char *signal : {"notify::ice-connection-state", "notify::connection-state", "notify::signaling-state",
                               "notify::ice-gathering-state"}) {
        g_signal_connect_data(
            m_webrtc, signal, G_CALLBACK(&Callbacks::onNotifyState), detail::shareWithGst(callbacks),
            [](gpointer data, GClosure *) { detail::releaseFromGst<Callbacks>(data); }, GConnectFlags(0));
    }

    GstBus *bus = gst_pipeline_get_bus(GST_PIPELINE(m_pipeline));
    m_bus = std::make_unique<detail::BusBridge>(bus, kBusMessages, [this](GstMessage *msg) { onBusMessage(msg); });
    gst_object_unref(bus);

    // The pipeline is kept on failure; m_failed makes later start() calls return false.
    if (gst_element_set_state(m_pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
        m_failed = true;
        m_failure = QStringLiteral("the media pipeline did not start");
        return false;
    }
    return true;
}

void PeerConnection::setIceServers(const QList<IceServer> &servers)
{
    // Stored even before start(), which applies it once webrtcbin exists.
    m_config.iceServers = servers;
    if (!m_webrtc)
        return;
    const WebrtcbinIceConfig ice = toWebrtcbin(servers);
    // The STUN server is set only when the conversion produced one.
    if (!ice.stunServer.isEmpty())
        g_object_set(m_webrtc, "stun-server", ice.stunServer.toUtf8().constData(), nullptr);
    for (const QString &turn : ice.turnServers) {
        gboolean added = FALSE;
        g_signal_emit_by_name(m_webrtc, "add-turn-server", turn.toUtf8().constData(), &added);
        // A refused TURN server is logged and the others are still added.
        if (!added)
            qCWarning(lcMedia) << "TURN server not accepted";
    }
}

bool PeerConnection::ensureSendChain(const NegotiatedCodec &codec)
{
    // Once a codec is recorded, the send chain is fixed and this returns true.
    if (m_codec)
        return true;
    // Order: create the chain, record the codec, tell the receive chain, apply the flow, attach;
    // an empty string means success, and any other marks the call failed.
    QString why = m_send->create(m_config.endpoints, codec);
    if (why.isEmpty()) {
        m_codec = codec;
        m_receive->setCodec(codec.codec);
        applyMediaFlow();
        why = m_send->attach();
    }
    if (why.isEmpty())
        return true;
    m_failed = true;
    m_failure = why;
    return false;
}

void PeerConnection::addTransceiver(const QList<Codec> &codecs, std::optional<NegotiatedCodec> chosen)
{
    // The transceiver is added once per connection.
    if (m_transceiverAdded)
        return;
    // Until a codec is chosen, the transceiver offers every one we have and sends nothing.
    QString capsText;
    for (Codec c : codecs) {
        // The chosen codec keeps the payload type the far end negotiated, for example an offer's
        // Opus at 111 stays 111; the others use the defaults.
        const int pt = chosen && chosen->codec == c ? chosen->payloadType : defaultPayloadType(c);
        // Joined with ";" into one caps holding one structure per codec.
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
    const QString why = m_send->linkWaiting();
    if (why.isEmpty())
        return true;
    m_failed = true;
    m_failure = why;
    return false;
}

bool PeerConnection::setSource(const MediaEndpoints &endpoints)
{
    // Only the source fields are taken; the sink settings stay as they are.
    m_config.endpoints.source = endpoints.source;
    m_config.endpoints.inputDeviceId = endpoints.inputDeviceId;
    m_config.endpoints.toneHz = endpoints.toneHz;
    m_config.endpoints.toneVolume = endpoints.toneVolume;
    if (m_closed || !m_send || !m_send->isAttached())
        return true; // used when the call's audio starts
    return m_send->replaceSource(m_config.endpoints);
}

bool PeerConnection::setSink(const MediaEndpoints &endpoints)
{
    // A probe sink stays for the whole call; a request to change it is ignored and still reports
    // success.
    if (m_config.endpoints.sink == MediaEndpoints::Sink::Probe)
        return true;
    // The config changes only after the receive chain accepts the new sink; when closed or not yet
    // started, it is only stored.
    if (!m_closed && m_receive && !m_receive->replaceSink(endpoints))
        return false;
    m_config.endpoints.sink = endpoints.sink;
    m_config.endpoints.outputDeviceId = endpoints.outputDeviceId;
    return true;
}

// The send chain starts once the connection is up.
void PeerConnection::startSendChain()
{
    // Called after negotiation and on every connection-state change, so whichever of the two comes
    // last starts sending.
    if (m_send && m_connectionState == ConnectionState::Connected)
        m_send->start();
}

void PeerConnection::applyMediaFlow()
{
    if (m_send) {
        // Sends only when sending is not stopped, the call is not held locally and the remote
        // direction receives; mute is passed on separately.
        m_send->setFlow(!m_sendStopped && !m_localHold && directionReceives(m_remoteDirection), m_muted);
        m_send->setDropPercent(m_dropPercent);
    }
    if (m_receive) {
        // Local hold stops playback, and m_playing decides whether it is heard.
        m_receive->setPlayback(!m_localHold);
        m_receive->setAudible(m_playing);
    }
}

void PeerConnection::impairSending(bool stopped, int dropPercent)
{
    m_sendStopped = stopped;
    m_dropPercent = dropPercent;
    applyMediaFlow();
}

void PeerConnection::setHold(bool held)
{
    // An unchanged value applies nothing.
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
    // remoteHoldChanged is emitted only when isRemoteHold() actually flips.
    if (wasHeld != isRemoteHold())
        Q_EMIT remoteHoldChanged(isRemoteHold());
}

QCoro::Task<void> PeerConnection::waitForGathering()
{
    // Returns at once when gathering has already completed.
    if (m_gatheringState == GST_WEBRTC_ICE_GATHERING_STATE_COMPLETE)
        co_return;
    // m_gathering lets onGatheringState or the timeout complete the wait.
    m_gathering.emplace();
    Completion<bool> done = *m_gathering;
    auto cancel = std::make_shared<std::function<void(const QString &)>>([done](const QString &) mutable {
        done.complete(false);
    });
    // Registered in the pending waits so that close()'s failAll completes the wait with false.
    m_pending->add(cancel);
    // On timeout the wait completes with false, and the description goes out with the candidates
    // gathered so far.
    const auto timer = m_clock.after(kIceGatheringTimeoutMs, this, [this] {
        if (m_gathering) {
            qCWarning(lcMedia) << "ICE gathering still running after" << kIceGatheringTimeoutMs
                               << "ms; sending the candidates gathered so far";
            m_gathering->complete(false);
        }
    });
    QPointer<PeerConnection> self(this);
    co_await done.wait();
    // The object may have been destroyed while suspended, so no member is touched then.
    if (!self)
        co_return;
    // The same cleanup follows any of the three ways the wait can complete.
    m_clock.cancel(timer);
    m_pending->remove(cancel);
    m_gathering.reset();
}

QString PeerConnection::finishLocal(QString sdp, Direction direction)
{
    // The stored local SDP is the direction-rewritten one returned to the caller.
    m_localSdp = sdp::withDirection(sdp, direction);
    return m_localSdp;
}

void PeerConnection::rememberDtlsRole(bool weOffered, const QString &localSdp, const QString &remoteSdp)
{
    // The role is fixed once per call.
    if (!m_dtlsRole.isEmpty())
        return;
    if (!weOffered) {
        // As the answerer, our answer's setup attribute is our role.
        m_dtlsRole = sdp::setupRole(localSdp);
    } else {
        const QString theirs = sdp::setupRole(remoteSdp);
        // As the offerer we take the opposite: their "passive" makes us "active", and any other
        // value makes us "passive".
        m_dtlsRole = theirs == QLatin1String("passive") ? QStringLiteral("active") : QStringLiteral("passive");
    }
}

QCoro::Task<SdpResult> PeerConnection::createOffer()
{
    // Only one negotiation may run at a time.
    if (m_negotiating)
        co_return SdpResult{false, {}, kBusy};
    if (!start())
        co_return SdpResult{false, {}, startError()};
    m_negotiating = true;
    QPointer<PeerConnection> self(this);

    if (!m_codec)
        addTransceiver(m_config.codecs, {});

    // After each await, self is checked first, and the next step runs only with no error while
    // still open.
    auto [offer, error] = co_await m_request->createDescription("create-offer");
    if (!self)
        co_return SdpResult{false, {}, kClosed};
    if (error.isEmpty() && !m_closed)
        error = co_await m_request->setDescription("set-local-description", GST_WEBRTC_SDP_TYPE_OFFER, offer);
    if (!self)
        co_return SdpResult{false, {}, kClosed};
    if (error.isEmpty() && !m_closed)
        co_await waitForGathering();
    if (!self)
        co_return SdpResult{false, {}, kClosed};
    // Cleared on every path that gets here, including errors.
    m_negotiating = false;
    if (m_closed)
        co_return SdpResult{false, {}, kClosed};
    if (!error.isEmpty()) {
        qCWarning(lcMedia) << "offer failed:" << error;
        co_return SdpResult{false, {}, error};
    }
    // Not held gives sendrecv; held while the far end also holds gives inactive; held alone gives
    // sendonly.
    const Direction d =
        !m_localHold ? Direction::SendRecv : (isRemoteHold() ? Direction::Inactive : Direction::SendOnly);
    co_return SdpResult{true, finishLocal(m_request->localDescription(), d), {}};
}

QCoro::Task<MediaResult> PeerConnection::setRemoteAnswer(QString answer)
{
    if (m_negotiating)
        co_return MediaResult{false, kBusy};
    if (!start())
        co_return MediaResult{false, startError()};
    // An answer is accepted only while a local offer is waiting.
    if (m_signalingState != SignalingState::HaveLocalOffer)
        co_return MediaResult{false, QStringLiteral("There is no offer waiting for this answer.")};
    if (const QString why = sdp::checkRemote(answer); !why.isEmpty())
        co_return MediaResult{false, why};
    const auto chosen = pickCodec(sdp::audioFormats(answer), m_config.codecs);
    if (!chosen)
        co_return MediaResult{false, QStringLiteral("The answer has no audio codec we offered.")};
    if (m_codec && chosen->codec != m_codec->codec)
        co_return MediaResult{false, QStringLiteral("The answer changes the call's codec.")};
    // The send chain exists before the remote description is set; linkWaitingSendChain() links it
    // afterwards.
    if (!ensureSendChain(*chosen))
        co_return MediaResult{false, startError()};

    m_negotiating = true;
    QPointer<PeerConnection> self(this);
    const Direction remote = sdp::direction(answer);
    // webrtcbin always gets sendrecv; the real remote direction is enforced through
    // setRemoteDirection and applyMediaFlow.
    QString applied = sdp::withDirection(answer, Direction::SendRecv);
    // "actpass" is not an answer's role; read it as the role that keeps ours.
    if (sdp::setupRole(applied) == QLatin1String("actpass"))
        applied = sdp::withSetupRole(applied, m_dtlsRole == QLatin1String("passive") ? QStringLiteral("active")
                                                                                     : QStringLiteral("passive"));
    const QString error =
        co_await m_request->setDescription("set-remote-description", GST_WEBRTC_SDP_TYPE_ANSWER, applied);
    if (!self)
        co_return MediaResult{false, kClosed};
    m_negotiating = false;
    if (m_closed)
        co_return MediaResult{false, kClosed};
    if (!error.isEmpty()) {
        qCWarning(lcMedia) << "remote answer refused:" << error;
        co_return MediaResult{false, error};
    }
    // A link failure is reported through startError(), which carries the recorded failure.
    if (!linkWaitingSendChain())
        co_return MediaResult{false, startError()};
    startSendChain();
    m_remoteSdp = answer;
    // The role is derived from the applied answer, after any actpass rewrite.
    rememberDtlsRole(true, m_localSdp, applied);
    setRemoteDirection(remote);
    co_return MediaResult{true, {}};
}

QCoro::Task<SdpResult> PeerConnection::createAnswer(QString offer)
{
    if (m_negotiating)
        co_return SdpResult{false, {}, kBusy};
    // The offer is checked before start(), so a bad offer builds no pipeline.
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
        // A first answer offers only the chosen codec with the offer's payload type, and builds
        // the send chain before the remote description is set.
        addTransceiver({chosen->codec}, chosen);
        if (!ensureSendChain(*chosen))
            co_return SdpResult{false, {}, startError()};
    }
    m_negotiating = true;
    QPointer<PeerConnection> self(this);

    const Direction remote = sdp::direction(offer);
    auto [answer, error] = std::pair<QString, QString>{};
    error = co_await m_request->setDescription("set-remote-description", GST_WEBRTC_SDP_TYPE_OFFER,
                                               sdp::withDirection(offer, Direction::SendRecv));
    if (!self)
        co_return SdpResult{false, {}, kClosed};
    if (error.isEmpty() && !m_closed)
        std::tie(answer, error) = co_await m_request->createDescription("create-answer");
    if (!self)
        co_return SdpResult{false, {}, kClosed};
    // Answering a re-offer, webrtcbin always writes "active"; a DTLS role never changes mid-call.
    if (error.isEmpty() && !m_dtlsRole.isEmpty())
        answer = sdp::withSetupRole(answer, m_dtlsRole);
    if (error.isEmpty() && !m_closed)
        error = co_await m_request->setDescription("set-local-description", GST_WEBRTC_SDP_TYPE_ANSWER, answer);
    if (!self)
        co_return SdpResult{false, {}, kClosed};
    // Linking, starting the send chain and gathering each run only while no error occurred and the
    // call is open.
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
    // Set before finishLocal() so answerDirection() sees the new remote direction.
    setRemoteDirection(remote);
    const QString local =
        finishLocal(m_request->localDescription(), answerDirection(remote, !m_localHold, !m_localHold));
    // As the answerer, the role is read from our own local answer.
    rememberDtlsRole(false, local, offer);
    co_return SdpResult{true, local, {}};
}

QCoro::Task<MediaStats> PeerConnection::stats()
{
    if (!m_webrtc || m_closed)
        co_return MediaStats{};
    QPointer<PeerConnection> self(this);
    MediaStats stats = co_await m_request->stats();
    if (!self)
        co_return MediaStats{};
    // The receive chain's audio level is added only to a reading that parsed.
    if (stats.valid && m_receive)
        stats.audioLevel = m_receive->audioLevel();
    co_return stats;
}

void PeerConnection::close()
{
    if (m_closed)
        return;
    m_closed = true;
    // Wakes every pending wait with kClosed before teardown, so suspended coroutines resume and
    // see m_closed.
    m_pending->failAll(kClosed);
    if (m_pipeline) {
        // Going to NULL first stops streaming before the chains are destroyed.
        gst_element_set_state(m_pipeline, GST_STATE_NULL);
        // The bus handler goes before the pipeline and its bus.
        m_bus.reset();
        m_send.reset();
        m_receive.reset();
        m_request.reset();
        gst_object_unref(m_pipeline);
    }
    // m_webrtc is not unreferenced on its own: the pipeline's bin owned it.
    m_pipeline = nullptr;
    m_webrtc = nullptr;
    // Each Closed state is emitted once, and only when it differs from the current state.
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
    // Indexed by the integer state value; out-of-range or unchanged values are ignored.
    static const IceState map[] = {IceState::New,    IceState::Checking,     IceState::Connected, IceState::Completed,
                                   IceState::Failed, IceState::Disconnected, IceState::Closed};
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
    // Same mapping by index for the peer connection state.
    static const ConnectionState map[] = {ConnectionState::New,       ConnectionState::Connecting,
                                          ConnectionState::Connected, ConnectionState::Disconnected,
                                          ConnectionState::Failed,    ConnectionState::Closed};
    if (state < 0 || state >= int(std::size(map)) || map[state] == m_connectionState)
        return;
    m_connectionState = map[state];
    qCDebug(lcMedia) << "connection" << m_connectionState;
    // Called on every change; it starts sending only once the state is Connected.
    startSendChain();
    Q_EMIT connectionStateChanged(m_connectionState);
}

void PeerConnection::onSignalingState(int state)
{
    if (m_closed)
        return;
    SignalingState s = SignalingState::Stable;
    switch (state) {
    case GST_WEBRTC_SIGNALING_STATE_STABLE: s = SignalingState::Stable; break;
    case GST_WEBRTC_SIGNALING_STATE_HAVE_LOCAL_OFFER: s = SignalingState::HaveLocalOffer; break;
    case GST_WEBRTC_SIGNALING_STATE_HAVE_REMOTE_OFFER: s = SignalingState::HaveRemoteOffer; break;
    case GST_WEBRTC_SIGNALING_STATE_CLOSED: s = SignalingState::Closed; break;
    // Any other signaling state is ignored.
    default: return;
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
    // remoteAudioStarted is emitted at most once per connection.
    if (m_closed || m_remoteAudioStarted)
        return;
    m_remoteAudioStarted = true;
    Q_EMIT remoteAudioStarted();
}

void PeerConnection::onBusMessage(GstMessage *msg)
{
    // Level readings are consumed by the receive chain first; the bus bridge is created after
    // m_receive, so it exists here.
    if (m_closed || m_receive->readLevel(msg))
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
        // Only the first error is recorded and signalled; later ones are just logged.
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
    case GST_MESSAGE_CLOCK_LOST:
        // The device whose clock the call ran on was switched away: a new clock is chosen on the
        // way back to playing.
        if (m_pipeline) {
            // Passing through PAUSED back to PLAYING lets the pipeline choose a new clock.
            gst_element_set_state(m_pipeline, GST_STATE_PAUSED);
            gst_element_set_state(m_pipeline, GST_STATE_PLAYING);
        }
        break;
    default: break;
    }
}

} // namespace vl::media
