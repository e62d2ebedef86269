#pragma once

#include "codec.h"
#include "gst_runtime.h"
#include "ice_servers.h"
#include "media_endpoints.h"
#include "media_stats.h"
#include "sdp_text.h"

#include <QtCore/QList>
#include <QtCore/QObject>
#include <QtCore/QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

typedef struct _GstElement GstElement;
typedef struct _GstMessage GstMessage;

namespace vl::base {
class Clock;
} // namespace vl::base

namespace vl::media {

class PcmProbe;

namespace detail {
class BusBridge;
class PendingWaits;
class ReceiveChain;
class SendChain;
class WebrtcRequest;
} // namespace detail

// The result of an offer or answer: the local description, with every ICE candidate gathered (SIP
// carries no trickle), or why there is none.
struct SdpResult
{
    bool ok = false;
    QString sdp;
    QString error;
};

struct MediaResult
{
    bool ok = false;
    QString error;
};

struct PeerConnectionConfig
{
    QList<IceServer> iceServers;
    // Gather candidates on 127.0.0.1 only (tests and the stand-in service).
    bool loopbackOnly = false;
    // Codecs offered, and accepted in an answer, in our order of preference.
    QList<Codec> codecs{Codec::Opus, Codec::Pcmu, Codec::Pcma};
    MediaEndpoints endpoints;
    // Time source for the gathering bound; the system clock when null.
    base::Clock *clock = nullptr;
};

// One audio-only WebRTC session on GStreamer's webrtcbin. The API is the main thread's: every
// GStreamer callback is handed to the main thread before it touches this object, and is dropped
// once the object is closed or gone.
//
// Offer/answer: createOffer() then setRemoteAnswer(), or createAnswer() for the far end's offer;
// the same calls renegotiate (hold and resume). One negotiation runs at a time.
//
// Hold: webrtcbin cannot change a transceiver's direction, so the transceiver stays sendrecv and the
// direction lives only in the SDP text exchanged; sending and playback are stopped here.
class PeerConnection : public QObject
{
    Q_OBJECT
public:
    // The longest wait for ICE gathering before a description goes out with what was gathered.
    static constexpr qint64 kIceGatheringTimeoutMs = 3000;
    // webrtcbin's jitter buffer; its default of 200 ms delays first audio for nothing on a call.
    static constexpr int kJitterLatencyMs = 50;

    enum class IceState { New, Checking, Connected, Completed, Failed, Disconnected, Closed };
    Q_ENUM(IceState)
    enum class ConnectionState { New, Connecting, Connected, Disconnected, Failed, Closed };
    Q_ENUM(ConnectionState)
    enum class SignalingState { Stable, HaveLocalOffer, HaveRemoteOffer, Closed };
    Q_ENUM(SignalingState)

    explicit PeerConnection(PeerConnectionConfig config, QObject *parent = nullptr);
    ~PeerConnection() override;

    QCoro::Task<SdpResult> createOffer();
    QCoro::Task<SdpResult> createAnswer(QString remoteOffer);
    QCoro::Task<MediaResult> setRemoteAnswer(QString remoteAnswer);

    // Hold: our next offer or answer says sendonly (or inactive when the far end holds us too);
    // our sending and the playback stop at once, and resume when released.
    void setHold(bool held);
    bool isHeld() const { return m_localHold; }
    // The far end's last description puts us on hold (sendonly or inactive).
    bool isRemoteHold() const { return !directionReceives(m_remoteDirection); }

    // Silences what the far end hears; no renegotiation.
    void setMuted(bool muted);
    bool isMuted() const { return m_muted; }

    // Plays the far end's audio or silences it, at once and without renegotiation: the receive
    // side keeps decoding (statistics and the audio level go on), only silence reaches the
    // speaker. Independent of hold and mute; on by default.
    void setPlayback(bool playing);
    bool isPlaying() const { return m_playing; }

    // Switches the microphone (the source fields of `endpoints`: a device id, the default, or a
    // test tone) on this call, live; later calls are not affected. False when the new source could
    // not be connected.
    bool setSource(const MediaEndpoints &endpoints);

    // Plays the far end on the sink of `endpoints` (a device id or the default) from now on, the
    // call's audio going on; a probe sink stays. False when the new sink could not be made (the
    // previous one keeps playing).
    bool setSink(const MediaEndpoints &endpoints);
    // Where this call's audio comes from and goes to now.
    const MediaEndpoints &endpoints() const { return m_config.endpoints; }

    // Impairs what this end sends, as a bad network would (the stand-in's far ends): no RTP at
    // all while `stopped`, and `dropPercent` of the RTP packets lost at random. Nothing else
    // changes: the connection, its signalling and what it receives go on.
    void impairSending(bool stopped, int dropPercent);

    // Replaces the STUN server and adds the TURN servers (for the next ICE gathering).
    void setIceServers(const QList<IceServer> &servers);

    QCoro::Task<MediaStats> stats();

    QString localDescription() const { return m_localSdp; }
    QString remoteDescription() const { return m_remoteSdp; }
    std::optional<NegotiatedCodec> codec() const { return m_codec; }
    IceState iceState() const { return m_iceState; }
    ConnectionState connectionState() const { return m_connectionState; }
    SignalingState signalingState() const { return m_signalingState; }
    bool isClosed() const { return m_closed; }
    // An offer, answer or the application of an answer is under way; another one is refused.
    bool isNegotiating() const { return m_negotiating; }
    // The decoded far-end audio when the endpoints use a probe sink, else nullptr.
    PcmProbe *probe() const { return m_probe; }

    // Stops all media and releases the pipeline, its threads and sockets. Pending operations
    // complete with an error. Idempotent; also done by the destructor.
    void close();

Q_SIGNALS:
    void iceStateChanged(vl::media::PeerConnection::IceState state);
    void connectionStateChanged(vl::media::PeerConnection::ConnectionState state);
    void signalingStateChanged(vl::media::PeerConnection::SignalingState state);
    void remoteHoldChanged(bool held);
    // The first buffer of far-end audio has been decoded.
    void remoteAudioStarted();
    // The media pipeline failed; the call has no audio any more.
    void failed(const QString &reason);

private:
    struct Callbacks;

    bool start();
    QString startError() const;
    bool ensureSendChain(const NegotiatedCodec &codec);
    void addTransceiver(const QList<Codec> &codecs, std::optional<NegotiatedCodec> chosen);
    QCoro::Task<void> waitForGathering();
    bool linkWaitingSendChain();
    void startSendChain();
    void applyMediaFlow();
    void setRemoteDirection(Direction d);
    void rememberDtlsRole(bool weOffered, const QString &localSdp, const QString &remoteSdp);
    QString finishLocal(QString sdp, Direction direction);

    void onIceState(int state);
    void onConnectionState(int state);
    void onSignalingState(int state);
    void onGatheringState(int state);
    void onBusMessage(GstMessage *msg);
    void onRemoteAudio();

    PeerConnectionConfig m_config;
    base::Clock &m_clock;
    detail::Lifeline m_life = std::make_shared<int>(0);
    std::shared_ptr<detail::PendingWaits> m_pending;

    // While the pipeline runs (from the first negotiation until close()).
    GstElement *m_pipeline = nullptr;
    GstElement *m_webrtc = nullptr;
    std::unique_ptr<detail::WebrtcRequest> m_request;
    std::unique_ptr<detail::ReceiveChain> m_receive;
    std::unique_ptr<detail::SendChain> m_send;
    std::unique_ptr<detail::BusBridge> m_bus;
    PcmProbe *m_probe = nullptr;

    bool m_closed = false;
    bool m_failed = false;
    bool m_negotiating = false;
    bool m_localHold = false;
    bool m_muted = false;
    bool m_playing = true;
    bool m_sendStopped = false;
    int m_dropPercent = 0;
    bool m_remoteAudioStarted = false;
    bool m_transceiverAdded = false;
    int m_gatheringState = 0;
    Direction m_remoteDirection = Direction::SendRecv;
    QString m_dtlsRole; // "active" or "passive" once the first negotiation completed
    QString m_localSdp;
    QString m_remoteSdp;
    QString m_failure;
    std::optional<NegotiatedCodec> m_codec;
    IceState m_iceState = IceState::New;
    ConnectionState m_connectionState = ConnectionState::New;
    SignalingState m_signalingState = SignalingState::Stable;

    std::optional<detail::Completion<bool>> m_gathering;
};

} // namespace vl::media
