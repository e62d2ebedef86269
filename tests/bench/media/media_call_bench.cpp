// One loopback call between two peer connections in this process (test tone in, probe out):
//   media_call_bench [setups=10] [cpuSeconds=10]
// Prints the median time from createOffer() to the first decoded far-end buffer at the
// offerer, the CPU time of the process during a call (both ends are in it), and resident memory
// idle, during a call and after it.
#include "clock.h"
#include "peer_connection.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QElapsedTimer>
#include <QtCore/QEventLoop>
#include <QtCore/QFile>
#include <QtCore/QThread>

#include <qcoro/qcorotask.h>

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace vl::media;

namespace {

qint64 residentKiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLongLong();
    }
    return -1;
}

double cpuSeconds()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

void spin(qint64 ms, const std::function<bool()> &until = {})
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms && !(until && until())) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(1);
    }
}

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
    std::sort(times.begin(), times.end());
    std::sort(offers.begin(), offers.end());
    std::sort(answers.begin(), answers.end());
    std::printf("createOffer with gathering: median %.1f ms; createAnswer with gathering: median %.1f ms\n",
                offers[offers.size() / 2], answers[answers.size() / 2]);
    std::printf("offer to first decoded far-end audio: median %.1f ms, min %.1f, max %.1f (%d set-ups)\n",
                times[times.size() / 2], times.front(), times.back(), setups);

    qint64 callKiB = 0;
    {
        PeerConnection a(config(440)), b(config(1000));
        timedSetup(a, b);
        spin(1000);
        const double cpu0 = cpuSeconds();
        QElapsedTimer wall;
        wall.start();
        // A plain event loop, so that the measure holds the call's own work and no polling.
        QEventLoop loop;
        vl::core::Clock::system().after(qint64(cpuWindow) * 1000, &loop, [&] { loop.quit(); });
        loop.exec();
        const double cpu = cpuSeconds() - cpu0;
        const double seconds = double(wall.elapsed()) / 1000;
        callKiB = residentKiB();
        std::printf("CPU during a call: %.2f %% of one core for both ends in this process (%.2f %% per end), "
                    "over %.1f s\n",
                    100 * cpu / seconds, 50 * cpu / seconds, seconds);
    }
    spin(1000);
    std::printf("resident memory: idle %lld KiB, during a call %lld KiB (+%lld), after it %lld KiB\n",
                static_cast<long long>(idleKiB), static_cast<long long>(callKiB),
                static_cast<long long>(callKiB - idleKiB), static_cast<long long>(residentKiB()));
    return 0;
}
