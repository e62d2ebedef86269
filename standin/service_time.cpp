#include "service_time.h"

#include <QtCore/QDateTime>
#include <QtCore/QTimer>

#include <algorithm>
#include <limits>

namespace vl::standin {

namespace {
qint64 g_offsetMs = 0; // only touched on the main thread
} // namespace

qint64 nowMs()
{
    return QDateTime::currentMSecsSinceEpoch() + g_offsetMs;
}

void shiftClock(qint64 ms)
{
    g_offsetMs += ms;
}

void runAfter(qint64 ms, QObject *context, std::function<void()> fn)
{
    const int clamped = static_cast<int>(std::clamp<qint64>(ms, 0, std::numeric_limits<int>::max()));
    QTimer::singleShot(clamped, Qt::PreciseTimer, context, std::move(fn));
}

} // namespace vl::standin
