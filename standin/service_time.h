#pragma once

#include <QtCore/QObject>

#include <functional>

namespace vl::standin {

// The service's only access to real time: the wall clock for token lifetimes and one-shot timers
// for delayed answers. Kept in one place so that a virtual clock can replace it.
//
// The service's time is the wall clock plus an offset that the test control "/__standin/clock"
// moves forward, so that expiry (tokens, two-step challenges, grace dates) can be reached without
// waiting. Timers are not affected.
qint64 nowMs();
void shiftClock(qint64 ms);

// Runs fn once after ms on the calling thread's event loop, unless context is destroyed first.
void runAfter(qint64 ms, QObject *context, std::function<void()> fn);

} // namespace vl::standin
