/*
 * Covers the clocks that timers and coroutine sleeps run on. ManualClock moves only when advance()
 * is called. It fires due timers in due order, ties in start order, and sets now() to each timer's
 * due time while it runs. Timers started inside callbacks fire within the same advance if they
 * fall due. Timers are dropped on cancel or when their context object is destroyed. The
 * SystemClock check confirms that cancel also works in real time.
 */
#include "clock.h"

#include <QCoro/QCoroTask>
#include <gtest/gtest.h>

#include "test_support.h"

using vl::base::ManualClock;
using vl::base::SystemClock;

TEST(ManualClock, FiresInDueOrderWithNowAtDueTime)
{
    ManualClock clock(1000);
    std::vector<std::pair<int, qint64>> fired;
    // Starting at 1000, these fall due at 1300, 1100 and 1100.
    clock.after(300, nullptr, [&] { fired.push_back({3, clock.now()}); });
    clock.after(100, nullptr, [&] { fired.push_back({1, clock.now()}); });
    clock.after(100, nullptr, [&] { fired.push_back({2, clock.now()}); }); // same time: start order
    clock.advance(99);
    EXPECT_TRUE(fired.empty());
    // Clock goes 1099 to 1249. Both 1100 timers run seeing now() at 1100, then the clock settles
    // at 1249.
    clock.advance(150);
    ASSERT_EQ(fired.size(), 2u);
    EXPECT_EQ(fired[0], std::make_pair(1, qint64(1100)));
    EXPECT_EQ(fired[1], std::make_pair(2, qint64(1100)));
    EXPECT_EQ(clock.now(), 1249);
    // 1249 + 51 reaches 1300 exactly, so the last timer fires.
    clock.advance(51);
    ASSERT_EQ(fired.size(), 3u);
    EXPECT_EQ(fired[2], std::make_pair(3, qint64(1300)));
    EXPECT_EQ(clock.pendingTimers(), 0);
}

TEST(ManualClock, TimersStartedByCallbacksFireWithinTheSameAdvance)
{
    ManualClock clock(0);
    std::vector<qint64> fired;
    // tick restarts itself until five firings. Advancing 3500 from 0 runs the firings due at 1000,
    // 2000 and 3000 in one call. The next one, due at 4000, waits.
    std::function<void()> tick = [&] {
        fired.push_back(clock.now());
        if (fired.size() < 5)
            clock.after(1000, nullptr, tick);
    };
    clock.after(1000, nullptr, tick);
    clock.advance(3500);
    EXPECT_EQ(fired, (std::vector<qint64>{1000, 2000, 3000}));
    clock.advance(10'000);
    EXPECT_EQ(fired.size(), 5u);
}

TEST(ManualClock, CancelAndDestroyedContextDropTimers)
{
    ManualClock clock;
    int fired = 0;
    const auto id = clock.after(10, nullptr, [&] { ++fired; });
    clock.cancel(id);
    auto *context = new QObject;
    clock.after(10, context, [&] { ++fired; });
    delete context;
    // Neither timer fires: one was cancelled by id, the other's context was deleted first.
    clock.advance(20);
    EXPECT_EQ(fired, 0);
}

namespace {
QCoro::Task<> sleeper(vl::base::Clock &clock, std::vector<qint64> &log)
{
    co_await clock.sleep(500);
    log.push_back(clock.now());
    co_await clock.sleep(500);
    log.push_back(clock.now());
}
} // namespace

TEST(ManualClock, SleepResumesCoroutinesInVirtualTime)
{
    ManualClock clock(0);
    std::vector<qint64> log;
    // Holding the task keeps the coroutine alive while it waits on the clock.
    auto task = sleeper(clock, log);
    clock.advance(499);
    EXPECT_TRUE(log.empty());
    clock.advance(1);
    EXPECT_EQ(log, std::vector<qint64>{500});
    // From 500 to 1100: the second sleep was due at 1000, and the coroutine resumes seeing now()
    // at 1000, not 1100.
    clock.advance(600);
    EXPECT_EQ(log, (std::vector<qint64>{500, 1000}));
}

TEST(SystemClock, FiresAndCancels)
{
    SystemClock clock;
    bool fired = false, cancelled = false;
    const auto id = clock.after(10, nullptr, [&] { cancelled = true; });
    clock.cancel(id);
    // Due after the cancelled one (precise timers keep their order): by the time it fires, the
    // cancelled one would have.
    clock.after(20, nullptr, [&] { fired = true; });
    EXPECT_TRUE(vl::test::waitFor([&] { return fired; }));
    EXPECT_FALSE(cancelled);
}
