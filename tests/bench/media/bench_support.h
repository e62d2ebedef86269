#pragma once

// What the media benchmarks measure with: process figures read from /proc and getrusage, an
// event loop run for a while, and the summary of a series of timings.
#include "clock.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QElapsedTimer>
#include <QtCore/QEventLoop>
#include <QtCore/QFile>
#include <QtCore/QThread>

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

namespace vl::bench {

inline qint64 residentKiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLongLong();
    return -1;
}

inline int threadCount()
{
    return int(QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size());
}

inline int fdCount()
{
    return int(
        QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::Files | QDir::System | QDir::NoDotAndDotDot).size());
}

inline double cpuSeconds()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Runs the event loop for ms, or until until() holds.
inline void spin(qint64 ms, const std::function<bool()> &until = {})
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms && !(until && until())) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(1);
    }
}

// The process's CPU time over `seconds` of a plain event loop (no polling, so the measure holds
// only the work of what runs), in percent of one core.
inline double cpuPercentOver(int seconds)
{
    const double cpu0 = cpuSeconds();
    QElapsedTimer wall;
    wall.start();
    QEventLoop loop;
    base::Clock::system().after(qint64(seconds) * 1000, &loop, [&] { loop.quit(); });
    loop.exec();
    return 100 * (cpuSeconds() - cpu0) / (double(wall.elapsed()) / 1000);
}

// A call that is up: after a second to settle, the CPU over `seconds` (printed, for both ends in
// this process) and the resident memory at its end.
inline qint64 measureCall(int seconds)
{
    spin(1000);
    const double cpu = cpuPercentOver(seconds);
    std::printf("CPU during a call: %.2f %% of one core for both ends in this process (%.2f %% per end), over %d s\n",
                cpu, cpu / 2, seconds);
    return residentKiB();
}

struct Spread
{
    double median = 0;
    double min = 0;
    double max = 0;
};

inline Spread spread(std::vector<double> values)
{
    if (values.empty())
        return {};
    std::sort(values.begin(), values.end());
    return {values[values.size() / 2], values.front(), values.back()};
}

} // namespace vl::bench
