#pragma once

#include <QtCore/QObject>

#include <functional>

namespace vl::base {
class Clock;
} // namespace vl::base

namespace vl::standin {

// The service's only access to real time: the wall clock for token lifetimes and one-shot timers
// for delayed answers. Kept in one place so that a virtual clock can replace it.
//
// The service's time is the wall clock plus an offset that the test control "/__standin/clock"
// moves forward, so that expiry (tokens, two-step challenges, grace dates) can be reached without
// waiting. Timers are not affected.
//
// serviceClock() is that same time as a clock for the parts that take one (the SIP edge's
// registrar and the call simulator), so one shift reaches every part of the service.
base::Clock &serviceClock();
qint64 nowMs();
void shiftClock(qint64 ms);

// Runs fn once after ms on the calling thread's event loop, unless context is destroyed first.
void runAfter(qint64 ms, QObject *context, std::function<void()> fn);

} // namespace vl::standin
