#pragma once

#include <QtCore/QObject>

#include <functional>

namespace vl::standin {

// The service's only access to real time: the wall clock for token lifetimes and one-shot timers
// for delayed answers. Kept in one place so that a virtual clock can replace it.
qint64 nowMs();

// Runs fn once after ms on the calling thread's event loop, unless context is destroyed first.
void runAfter(qint64 ms, QObject *context, std::function<void()> fn);

} // namespace vl::standin
