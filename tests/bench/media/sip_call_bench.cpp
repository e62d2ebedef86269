// Whole SIP calls on loopback: our user agent, registered on our own WebSocket edge, calls the
// stand-in's call simulator, which answers with a tone.
//   sip_call_bench [calls=10] [cpuSeconds=10]
// Prints the median time from the start of our INVITE (the offer with its ICE gathering, the
// INVITE, the simulator's answer with its gathering, the 200 and ACK, ICE and DTLS) to our first
// decoded buffer of the far end's audio; the CPU time of the process during one call (both ends
// are in it: our end is about half); resident memory idle (registered) and during a call; and
// threads, descriptors and resident memory before and after the calls in a row.
#include "bench_support.h"
#include "call_simulator.h"
#include "peer_connection.h"
#include "registerer.h"
#include "registrar.h"
#include "session_manager.h"
#include "user_agent.h"
#include "ws_edge.h"

#include <qcoro/qcorotask.h>

#include <cstdio>
#include <memory>
#include <vector>

using namespace vl;
using namespace vl::bench;

namespace {

struct Call
{
    QPointer<sip::Session> session;
    std::unique_ptr<media::PeerConnection> pc;
    double inviteToAudioMs = -1;
};

Call timedCall(sip::SessionManager &sessions)
{
    Call call;
    media::PeerConnectionConfig c;
    c.loopbackOnly = true;
    c.endpoints = media::MediaEndpoints::testTone(1000);
    call.pc = std::make_unique<media::PeerConnection>(c);
    bool audio = false;
    QObject::connect(call.pc.get(), &media::PeerConnection::remoteAudioStarted, call.pc.get(), [&] { audio = true; });
    QElapsedTimer t;
    t.start();
    const media::SdpResult offer = QCoro::waitFor(call.pc->createOffer());
    if (!offer.ok)
        return call;
    sip::OutgoingInvite invite;
    invite.target = *sip::Uri::parse("sip:frontdesk@velmora.test");
    invite.offerSdp = offer.sdp.toUtf8();
    call.session = sessions.invite(invite);
    QByteArray answer;
    QObject::connect(call.session.data(), &sip::Session::answered, call.pc.get(),
                     [&](const QByteArray &sdp) { answer = sdp; });
    spin(10000, [&] { return !answer.isEmpty(); });
    if (answer.isEmpty() || !QCoro::waitFor(call.pc->setRemoteAnswer(QString::fromUtf8(answer))).ok)
        return call;
    spin(10000, [&] { return audio; });
    if (audio)
        call.inviteToAudioMs = double(t.nsecsElapsed()) / 1e6;
    return call;
}

void hangUp(Call &call)
{
    if (call.session)
        call.session->hangup();
    spin(200);
    call.pc.reset();
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int calls = argc > 1 ? std::atoi(argv[1]) : 10;
    const int cpuWindow = argc > 2 ? std::atoi(argv[2]) : 10;

    sip::RegistrarOptions r;
    r.passwordFor = [](const QByteArray &user) -> std::optional<QString> {
        return user == "1001" ? std::optional<QString>(QStringLiteral("bench-only")) : std::nullopt;
    };
    sip::Registrar registrar(r, base::Clock::system());
    sip::WsEdge edge(&registrar);
    if (!edge.listen())
        return 1;
    standin::CallSimulator simulator(edge, registrar, {});

    sip::UserAgentOptions u;
    u.server = edge.url();
    u.aor = *sip::Uri::parse("sip:1001@velmora.test");
    u.authorizationUser = "1001";
    u.password = QStringLiteral("bench-only");
    sip::UserAgent ua(u);
    sip::SessionManager sessions(&ua);
    ua.setRequestHandler([&](const sip::Message &m) { return sessions.handleRequest(m); });
    bool started = false;
    ua.start([&](bool ok, const QString &) { started = ok; });
    spin(5000, [&] { return started; });
    sip::Registerer registerer(&ua, {});
    bool registered = false;
    sip::Registerer::RequestOptions o;
    o.onAccept = [&](const sip::Message &) { registered = true; };
    registerer.registerNow(o);
    spin(5000, [&] { return registered; });
    if (!registered) {
        std::fprintf(stderr, "not registered\n");
        return 1;
    }

    {
        // Warm-up: plugin loading and the shared DTLS certificate are once per process.
        Call warm = timedCall(sessions);
        hangUp(warm);
    }
    spin(500);
    const qint64 idleKiB = residentKiB();
    const int threads0 = threadCount();
    const int fds0 = fdCount();

    std::vector<double> times;
    for (int i = 0; i < calls; ++i) {
        Call call = timedCall(sessions);
        if (call.inviteToAudioMs < 0) {
            std::fprintf(stderr, "call %d failed\n", i);
            return 1;
        }
        times.push_back(call.inviteToAudioMs);
        hangUp(call);
    }
    // The last pipelines' threads wind down on their own schedule.
    spin(3000, [&] { return threadCount() <= threads0 && fdCount() <= fds0; });
    const Spread t = spread(times);
    std::printf("our INVITE (offer included) to first decoded far-end audio: median %.1f ms, min %.1f, max %.1f "
                "(%d calls)\n",
                t.median, t.min, t.max, calls);
    std::printf("%d calls in a row: threads %d -> %d, descriptors %d -> %d, resident memory %lld -> %lld KiB\n", calls,
                threads0, threadCount(), fds0, fdCount(), static_cast<long long>(idleKiB),
                static_cast<long long>(residentKiB()));

    qint64 callKiB = 0;
    {
        Call call = timedCall(sessions);
        callKiB = measureCall(cpuWindow);
        hangUp(call);
    }
    spin(1000);
    std::printf("resident memory: idle (registered) %lld KiB, during a call %lld KiB (+%lld, both ends), "
                "after it %lld KiB\n",
                static_cast<long long>(idleKiB), static_cast<long long>(callKiB),
                static_cast<long long>(callKiB - idleKiB), static_cast<long long>(residentKiB()));
    return 0;
}
