#pragma once

#include "test_support.h"

#include <QCoro/QCoroTask>

#include <gtest/gtest.h>

#include <memory>
#include <optional>

namespace vl::test {

// Starts a task without waiting; the result lands in shared storage once it finishes, so a task
// that outlives a failed wait never writes into a dead frame.
//
//   auto done = vl::test::launch(engine->connect(…));
//   ASSERT_TRUE(waitFor([&] { return done->has_value(); }));
template<typename T>
std::shared_ptr<std::optional<T>> launch(QCoro::Task<T> task)
{
    auto out = std::make_shared<std::optional<T>>();
    [](QCoro::Task<T> t, std::shared_ptr<std::optional<T>> out) -> QCoro::Task<> { *out = co_await t; }(std::move(task),
                                                                                                        out);
    return out;
}

// Runs the event loop until the task finishes and returns its result (a default one, with a test
// failure, when it did not finish in time).
template<typename T>
T finish(QCoro::Task<T> task, int timeoutMs = 10'000)
{
    const auto out = launch(std::move(task));
    EXPECT_TRUE(waitFor([&] { return out->has_value(); }, timeoutMs)) << "the task did not finish";
    return out->value_or(T{});
}

} // namespace vl::test
