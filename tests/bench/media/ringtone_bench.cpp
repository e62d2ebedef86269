// The ringtone looping on the default output (a clock-synchronised fakesink where there is no sound
// device), as when a call rings:
//   ringtone_bench [seconds=10]
// Prints the CPU time of the process over that many seconds of ringing, as a share of one core,
// beside the same time spent idle, and the time to render the ringtone once.
#include "bench_support.h"
#include "sound_output.h"
#include "tone_synth.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QElapsedTimer>
#include <QtCore/QTimer>

#include <cstdio>

using namespace vl::media;
using namespace vl::bench;

namespace {

// CPU seconds used while the event loop waits for `seconds` (no busy polling).
double cpuOver(double seconds)
{
    const double before = cpuSeconds();
    QTimer::singleShot(int(seconds * 1000), QCoreApplication::instance(), &QCoreApplication::quit);
    QCoreApplication::exec();
    return cpuSeconds() - before;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const double seconds = argc > 1 ? std::max(1.0, QByteArray(argv[1]).toDouble()) : 10.0;

    QElapsedTimer render;
    render.start();
    auto ringtone = std::make_shared<const QVector<float>>(tones::renderRingtone());
    const double renderMs = double(render.nsecsElapsed()) / 1e6;

    SoundOutput output;
    // The pipeline is built on the first play; its set-up is not part of the ringing.
    output.play(ringtone, true);
    cpuOver(1.0);
    const double ringing = cpuOver(seconds);
    output.stopAll();
    cpuOver(0.5);
    const double idle = cpuOver(seconds);

    std::printf("ringtone render: %.1f ms\n", renderMs);
    std::printf("ringing %.0f s: %.3f s CPU = %.2f %% of a core (idle: %.2f %%)\n", seconds, ringing,
                100 * ringing / seconds, 100 * idle / seconds);
    std::printf("resident: %lld KiB\n", static_cast<long long>(residentKiB()));
    return 0;
}
