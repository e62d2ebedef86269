#pragma once

#include "session_manager.h"
#include "ws_edge.h"

#include "peer_connection.h"

#include <QtCore/QHash>
#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QSet>

#include <map>
#include <memory>

namespace vl::base {
class Clock;
} // namespace vl::base

namespace vl::sip {
class EdgeEndpoint;
class Registrar;
} // namespace vl::sip

namespace vl::standin {

class RouteRegistry;
struct Services;

// The far ends of the phone's calls, on the stand-in's own SIP edge: every call the softphone
// places is answered by a simulated party that plays a known tone, and the service can ring a
// registered softphone with the ring headers ("X-VL-*", leg ids) a real service sends. Its media
// is the application's own: one media::PeerConnection per call, with a tone source and a probe
// sink, so tests can check by frequency what each side hears.
//
// Simulated parties take hold re-INVITEs and keypad INFO, hang up on request (BYE or CANCEL), and
// refuse on request (busy, decline) or just ring.
class CallSimulator : public QObject
{
    Q_OBJECT
public:
    static constexpr double kDefaultToneHz = 440;
    // The tone of early media: what a carrier plays before the call is answered.
    static constexpr double kEarlyMediaToneHz = 700;

    // What the softphone's own INVITEs meet: an answer; a refusal (486, 603); ringing until
    // answer() or a hang-up; or early media (183 with an answer playing kEarlyMediaToneHz) until
    // answer() sends the 200 with that same answer.
    enum class Answering { Answer, Busy, Decline, RingOnly, EarlyMedia };
    Q_ENUM(Answering)

    struct Options
    {
        QByteArray domain = "velmora.test"; // our From domain and the registrar's
        double toneHz = kDefaultToneHz;
        media::PeerConnectionConfig media; // test tone and probe by default, loopback ICE
        base::Clock *clock = nullptr;      // the system clock when null
    };

    struct Ring
    {
        QByteArray user;    // the softphone's SIP user name (its address of record's user)
        QString callerName; // From display name
        QByteArray callerNumber = "+15551234567";
        QList<sip::Header> headers; // ring headers, written as given (values sanitised)
        QByteArray target;          // the number the service was asked to dial, if it placed the call
        QList<QByteArray> legs;     // the service's leg ids of the call (agent, destination)
        // The offer goes without its DTLS fingerprint: well-formed SIP and SDP that no WebRTC end
        // can answer (a far end whose media the softphone cannot serve).
        bool unusableOffer = false;
    };

    enum class CallState { Ringing, Answered, Held, Ended };
    Q_ENUM(CallState)

    struct CallInfo
    {
        QByteArray id;              // the SIP Call-ID
        bool fromSoftphone = false; // the softphone placed it
        CallState state = CallState::Ringing;
        QString digits;          // keypad digits received
        QByteArray target;       // Request-URI user of a softphone's call
        bool remoteHold = false; // the softphone holds us
        QList<QByteArray> legs;  // the service's leg ids, for a call the service placed
    };

    CallSimulator(sip::WsEdge &edge, sip::Registrar &registrar, Options options, QObject *parent = nullptr);
    ~CallSimulator() override;

    void setAnswering(Answering answering) { m_answering = answering; }
    Answering answering() const { return m_answering; }

    // Rings the softphone registered as ring.user. Returns the new call's id, or an empty one when
    // that user has no binding on the edge.
    QByteArray ring(const Ring &ring);
    // BYE, or CANCEL while ringing, or a refusal of the softphone's ringing INVITE. False when
    // there is no such call.
    bool hangup(const QByteArray &callId);
    // Answers the softphone's ringing INVITE. False when there is no such call.
    bool answer(const QByteArray &callId);
    // The simulated party holds (re-INVITE with sendonly) or resumes.
    bool hold(const QByteArray &callId, bool held);
    bool sendDigit(const QByteArray &callId, QChar key);
    // A bad network between the simulated party and the softphone, on the call's current media
    // connection: its RTP stops (stopRtp), or dropPercent of it is lost. False without the call.
    bool impairMedia(const QByteArray &callId, bool stopRtp, int dropPercent);
    // The service hangs up legs by id: every call with one of them ends (BYE or CANCEL). The ids
    // are remembered, so tests can tell the service's hang-up from the softphone's BYE.
    int hangupLegs(const QList<QByteArray> &legs);
    const QList<QByteArray> &hungUpLegs() const { return m_hungUpLegs; }

    QList<CallInfo> calls() const;
    std::optional<CallInfo> call(const QByteArray &callId) const;
    // The simulated party's media of a call, or nullptr once ended.
    media::PeerConnection *media(const QByteArray &callId) const;
    int liveCallCount() const;

    // Service routes that place calls through the simulator: POST ".../calls/dial-outbound" rings
    // the caller's softphone with leg ids and bridges it to a simulated party.
    void addRoutes(RouteRegistry &routes, Services &services);
    // Only with --test-controls, "/__standin/calls/…": ring, hang up, hold, answering mode, state.
    // A ring of "{slug}-{extension}" is recorded as an inbound call from "callerNumber".
    void addControlRoutes(RouteRegistry &routes);

Q_SIGNALS:
    void callStarted(const QByteArray &callId);
    void callAnswered(const QByteArray &callId);
    void callEnded(const QByteArray &callId);
    void digitReceived(const QByteArray &callId, QChar key);

private:
    struct Connection;
    struct Call;

    Connection *connectionFor(sip::WsEdge::ConnectionId id);
    bool onRequest(sip::WsEdge::ConnectionId id, const sip::Message &request);
    void onIncoming(sip::Session *session);
    void follow(Call &call);
    // Answers the softphone's INVITE with the 200, or early: a 183 with the answer, playing the
    // early-media tone, until answer().
    void answerSoftphone(const QByteArray &callId, bool early = false);
    // Answers the softphone's re-offer (hold, resume) from our media, or refuses it with 488.
    void answerReoffer(const QByteArray &callId, const QByteArray &sdp);
    void endCall(const QByteArray &callId);
    // Records a ring from the test controls as an inbound call of the extension behind sipUser.
    void recordRing(const QByteArray &callId, const QString &sipUser, const QString &callerNumber,
                    const QString &callSid);
    Call *find(const QByteArray &callId) const;
    bool isRegistered(sip::WsEdge::ConnectionId id) const;
    // The simulated party's media; toneHz > 0 plays that tone instead of the usual one.
    std::unique_ptr<media::PeerConnection> newMedia(double toneHz = 0);

    QPointer<sip::WsEdge> m_edge;
    QPointer<sip::Registrar> m_registrar;
    Options m_options;
    base::Clock &m_clock;
    Answering m_answering = Answering::Answer;
    std::map<sip::WsEdge::ConnectionId, std::unique_ptr<Connection>> m_connections;
    std::map<QByteArray, std::unique_ptr<Call>> m_calls;
    QSet<QByteArray> m_aors; // addresses of record that have registered on the edge
    QList<QByteArray> m_hungUpLegs;
    Services *m_services = nullptr; // set by addRoutes: where rings are recorded
};

} // namespace vl::standin
