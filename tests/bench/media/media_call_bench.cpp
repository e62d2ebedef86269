// One loopback call between two peer connections in this process (test tone in, probe out):
//   media_call_bench [setups=10] [cpuSeconds=10]
// Prints the median time from createOffer() to the first decoded far-end buffer at the
// offerer, the CPU time of the process during a call (both ends are in it), and resident memory
// idle, during a call and after it.
#include "bench_support.h"
#include "peer_connection.h"

#include <qcoro/qcorotask.h>

#include <cstdio>
#include <vector>

using namespace vl::media;
using namespace vl::bench;

namespace {

PeerConnectionConfig config(double hz)
{
    PeerConnectionConfig c;
    c.loopbackOnly = true;
    c.endpoints = MediaEndpoints::testTone(hz);
    return c;
}

struct Setup
{
    double offerToFirstAudioMs = -1;
    double offerMs = 0;  // createOffer(), with its ICE gathering
    double answerMs = 0; // createAnswer(), with its ICE gathering
};

// offer → answer → apply, timed from the offer to A's first decoded buffer from B.
Setup timedSetup(PeerConnection &a, PeerConnection &b)
{
    bool started = false;
    QObject::connect(&a, &PeerConnection::remoteAudioStarted, &a, [&] { started = true; });
    QElapsedTimer t;
    t.start();
    const SdpResult offer = QCoro::waitFor(a.createOffer());
    const double offerMs = double(t.nsecsElapsed()) / 1e6;
    const SdpResult answer = QCoro::waitFor(b.createAnswer(offer.sdp));
    const double answerMs = double(t.nsecsElapsed()) / 1e6 - offerMs;
    const MediaResult applied = QCoro::waitFor(a.setRemoteAnswer(answer.sdp));
    if (!offer.ok || !answer.ok || !applied.ok)
        return {};
    spin(10000, [&] { return started; });
    return {started ? double(t.nsecsElapsed()) / 1e6 : -1, offerMs, answerMs};
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int setups = argc > 1 ? std::atoi(argv[1]) : 10;
    const int cpuWindow = argc > 2 ? std::atoi(argv[2]) : 10;
    ensureGstInitialized();
    {
        // Warm-up: plugin loading and the shared DTLS certificate are once per process.
        PeerConnection a(config(440)), b(config(1000));
        timedSetup(a, b);
    }
    spin(500);
    const qint64 idleKiB = residentKiB();

    std::vector<double> times;
    std::vector<double> offers;
    std::vector<double> answers;
    for (int i = 0; i < setups; ++i) {
        PeerConnection a(config(440)), b(config(1000));
        const Setup s = timedSetup(a, b);
        if (s.offerToFirstAudioMs < 0) {
            std::fprintf(stderr, "setup %d failed\n", i);
            return 1;
        }
        times.push_back(s.offerToFirstAudioMs);
        offers.push_back(s.offerMs);
        answers.push_back(s.answerMs);
    }
    const Spread t = spread(times);
    std::printf("createOffer with gathering: median %.1f ms; createAnswer with gathering: median %.1f ms\n",
                spread(offers).median, spread(answers).median);
    std::printf("offer to first decoded far-end audio: median %.1f ms, min %.1f, max %.1f (%d set-ups)\n", t.median,
                t.min, t.max, setups);

    qint64 callKiB = 0;
    {
        PeerConnection a(config(440)), b(config(1000));
        timedSetup(a, b);
        callKiB = measureCall(cpuWindow);
    }
    {
        // The same call with the speaker the application uses instead of the tests' probe sink
        // (here, without a sound device, a clock-synchronised fakesink).
        PeerConnectionConfig ca = config(440), cb = config(1000);
        ca.endpoints.sink = cb.endpoints.sink = MediaEndpoints::Sink::Default;
        PeerConnection a(ca), b(cb);
        timedSetup(a, b);
        std::printf("with the application's speaker sink: ");
        measureCall(cpuWindow);
    }
    spin(1000);
    std::printf("resident memory: idle %lld KiB, during a call %lld KiB (+%lld), after it %lld KiB\n",
                static_cast<long long>(idleKiB), static_cast<long long>(callKiB),
                static_cast<long long>(callKiB - idleKiB), static_cast<long long>(residentKiB()));
    return 0;
}
