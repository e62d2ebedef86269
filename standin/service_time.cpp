/*
 * Keeps the service's time as the system clock plus an offset that only shiftClock moves, and
 * serves it both as a clock object and as plain milliseconds; timers always run on real time.
 */
#include "service_time.h"

#include "clock.h"

#include <QtCore/QTimer>

#include <algorithm>
#include <limits>

namespace vl::standin {

namespace {

qint64 g_offsetMs = 0; // only touched on the main thread

// The system clock's timers with the service's shifted time.
class ServiceClock final : public base::Clock
{
public:
    // The offset is added on each call, so a shift reaches every holder of this clock at once.
    qint64 now() const override { return base::Clock::system().now() + g_offsetMs; }
    TimerId after(qint64 ms, QObject *context, std::function<void()> fn) override
    {
        return base::Clock::system().after(ms, context, std::move(fn));
    }
    void cancel(TimerId id) override { base::Clock::system().cancel(id); }
};

} // namespace

base::Clock &serviceClock()
{
    static ServiceClock clock;
    return clock;
}

qint64 nowMs()
{
    return serviceClock().now();
}

void shiftClock(qint64 ms)
{
    g_offsetMs += ms;
}

void runAfter(qint64 ms, QObject *context, std::function<void()> fn)
{
    // QTimer takes an int, so negative delays become 0 and longer delays are capped near 24.8
    // days.
    const int clamped = static_cast<int>(std::clamp<qint64>(ms, 0, std::numeric_limits<int>::max()));
    QTimer::singleShot(clamped, Qt::PreciseTimer, context, std::move(fn));
}

} // namespace vl::standin
