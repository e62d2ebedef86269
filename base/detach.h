#pragma once

#include <QCoro/QCoroTask>

#include <utility>

namespace vl::base {

// Starts an operation nobody waits for (a button press, a timer, a realtime event). The
// coroutine's frame lives until it finishes, even when the caller is gone; its result is dropped.
// A coroutine that touches an object after an await checks first that the object still lives.
template<typename T>
void detach(QCoro::Task<T> task)
{
    [](QCoro::Task<T> running) -> QCoro::Task<> { co_await running; }(std::move(task));
}

} // namespace vl::base
