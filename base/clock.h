#pragma once

#include <QtCore/QObject>
#include <QtCore/QPointer>

#include <coroutine>
#include <functional>
#include <map>

namespace vl::base {

// The one source of time and timers. Application code never reads the wall clock or starts a
// QTimer itself: the application runs on SystemClock, tests on ManualClock and virtual time.
class Clock
{
public:
    using TimerId = quint64;

    virtual ~Clock() = default;

    // Milliseconds since the Unix epoch.
    virtual qint64 now() const = 0;

    // Runs fn once, ms from now, on the thread that owns the clock. The timer is dropped when
    // context is destroyed first. Returns an id for cancel(); ids are never reused.
    virtual TimerId after(qint64 ms, QObject *context, std::function<void()> fn) = 0;
    virtual void cancel(TimerId id) = 0;

    // co_await clock.sleep(ms): resumes the coroutine ms from now.
    auto sleep(qint64 ms)
    {
        struct Awaiter
        {
            Clock &clock;
            qint64 ms;
            bool await_ready() const noexcept { return false; }
            void await_suspend(std::coroutine_handle<> h)
            {
                clock.after(ms, nullptr, [h] { h.resume(); });
            }
            void await_resume() const noexcept {}
        };
        return Awaiter{*this, ms};
    }

    // The process-wide real clock.
    static Clock &system();
};

class SystemClock final : public Clock
{
public:
    SystemClock();
    ~SystemClock() override;
    qint64 now() const override;
    TimerId after(qint64 ms, QObject *context, std::function<void()> fn) override;
    void cancel(TimerId id) override;

private:
    struct Private;
    std::unique_ptr<Private> d;
};

// Virtual time for tests: nothing fires until advance() moves the clock past a timer's due time.
// Timers fire in due order (ties in the order they were started), each with now() set to its due
// time; timers started by a callback fire in the same advance() when they fall inside it.
class ManualClock final : public Clock
{
public:
    explicit ManualClock(qint64 startMs = 1'700'000'000'000);
    qint64 now() const override { return m_now; }
    TimerId after(qint64 ms, QObject *context, std::function<void()> fn) override;
    void cancel(TimerId id) override;

    void advance(qint64 ms);
    // Runs every timer due at the current time without moving the clock.
    void runDue() { advance(0); }
    void setNow(qint64 ms) { m_now = ms; }
    int pendingTimers() const { return static_cast<int>(m_timers.size()); }
    // Milliseconds until the next timer is due, or -1 when none is pending.
    qint64 nextDueIn() const;

private:
    struct Timer
    {
        TimerId id;
        bool hasContext;
        QPointer<QObject> context;
        std::function<void()> fn;
    };
    qint64 m_now;
    TimerId m_nextId = 1;
    std::multimap<qint64, Timer> m_timers;
};

} // namespace vl::base
