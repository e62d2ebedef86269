/*
 * Tests SingleFlight and SharedOutcome. A call to run made while an earlier operation is still
 * pending joins that operation instead of starting another. The slot frees once the operation
 * settles or throws. A SharedOutcome keeps the first value it is given, both for awaiters that
 * were already waiting and for later ones.
 */
#include "single_flight.h"

#include <QCoro/QCoroTask>
#include <gtest/gtest.h>

using vl::base::SharedOutcome;
using vl::base::SingleFlight;

TEST(SingleFlight, LateCallersGetTheRunningOperationsResultAndTheNextCallStartsAnew)
{
    SingleFlight<int> flight;
    int started = 0;
    SharedOutcome<int> gate;
    // The operation counts its starts and then suspends on the gate, so the second run call finds
    // it still pending.
    auto op = [&]() -> QCoro::Task<int> {
        ++started;
        co_return co_await gate;
    };
    std::vector<int> got;
    flight.run(op).then([&](int v) { got.push_back(v); });
    flight.run(op).then([&](int v) { got.push_back(v); });
    EXPECT_TRUE(flight.running());
    EXPECT_EQ(started, 1);
    // Settling resumes the single pending operation, and both continuations run before this call
    // returns, so got already holds 7 twice on the next line.
    gate.settle(7);
    EXPECT_EQ(got, (std::vector<int>{7, 7}));
    EXPECT_FALSE(flight.running());

    // An operation that finishes at once does not leave the slot taken.
    auto now = [&]() -> QCoro::Task<int> {
        ++started;
        co_return 9;
    };
    flight.run(now).then([&](int v) { got.push_back(v); });
    flight.run(now).then([&](int v) { got.push_back(v); });
    // started goes from 1 to 3: each run of the immediate operation completes before run returns,
    // so the second call finds the slot free and starts its own.
    EXPECT_EQ(started, 3);
    EXPECT_EQ(got, (std::vector<int>{7, 7, 9, 9}));
}

TEST(SingleFlight, AThrowingOperationStillReleasesItsCallers)
{
    SingleFlight<int> flight;
    SharedOutcome<int> gate;
    auto op = [&]() -> QCoro::Task<int> {
        co_await gate;
        throw std::runtime_error("boom");
    };
    std::optional<int> got;
    flight.run(op).then([&](int v) { got = v; });
    gate.settle(1);
    // The test expects the continuation to receive a default int, 0, rather than having the
    // exception escape.
    EXPECT_EQ(got, 0);
    EXPECT_FALSE(flight.running());
}

TEST(SharedOutcome, AwaitersBeforeAndAfterSettlingGetTheValue)
{
    SharedOutcome<QString> outcome;
    // wait takes the outcome by value, so the test relies on copies sharing one settled state.
    auto wait = [](SharedOutcome<QString> o) -> QCoro::Task<QString> { co_return co_await o; };
    QStringList got;
    wait(outcome).then([&](QString v) { got << v; });
    outcome.settle(QStringLiteral("a"));
    outcome.settle(QStringLiteral("b")); // the first one wins
    wait(outcome).then([&](QString v) { got << v; });
    EXPECT_EQ(got, (QStringList{"a", "a"}));
}
