#pragma once

#include <QCoro/QCoroTask>

#include <coroutine>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace vl::base {

// A value that arrives once and can be awaited by any number of coroutines, before or after it
// arrives. Copies share the same slot. Awaiters resume in the order they started waiting, inside
// settle(); each gets its own copy of the value.
template<typename T>
class SharedOutcome
{
public:
    SharedOutcome()
        : m_state(std::make_shared<State>())
    {
    }

    bool settled() const { return m_state->value.has_value(); }

    // The first settle wins; later ones are ignored.
    void settle(T value)
    {
        auto state = m_state; // an awaiter may drop the last other copy while we resume it
        if (state->value)
            return;
        state->value.emplace(std::move(value));
        auto waiters = std::exchange(state->waiters, {});
        for (auto handle : waiters)
            handle.resume();
    }

    auto operator co_await() const
    {
        struct Awaiter
        {
            std::shared_ptr<State> state;
            bool await_ready() const noexcept { return state->value.has_value(); }
            void await_suspend(std::coroutine_handle<> h) { state->waiters.push_back(h); }
            T await_resume() const { return *state->value; }
        };
        return Awaiter{m_state};
    }

private:
    struct State
    {
        std::optional<T> value;
        std::vector<std::coroutine_handle<>> waiters;
    };
    std::shared_ptr<State> m_state;
};

// Runs one operation at a time: a caller that arrives while it runs joins it and gets the running
// operation's result instead of starting a second one. The next call after it finished starts anew.
template<typename T>
class SingleFlight
{
public:
    bool running() const { return m_current.has_value(); }

    QCoro::Task<T> run(std::function<QCoro::Task<T>()> start)
    {
        // Keep our own copy: an operation that finishes at once clears m_current before we wait.
        SharedOutcome<T> joined;
        if (m_current) {
            joined = *m_current;
        } else {
            m_current = joined;
            runDetached(this, m_alive, std::move(start), joined);
        }
        co_return co_await joined;
    }

    ~SingleFlight() { *m_alive = false; }

private:
    // Runs detached: the frame lives until the operation finishes even when every caller has gone.
    // An operation that throws settles with a default value rather than leaving callers waiting.
    static QCoro::Task<> runDetached(SingleFlight *self, std::shared_ptr<bool> alive,
                                     std::function<QCoro::Task<T>()> start, SharedOutcome<T> outcome)
    {
        std::optional<T> result;
        try {
            result.emplace(co_await start());
        } catch (...) {
            result.emplace(T{});
        }
        // Clear the slot before waking the callers, so one of them can start the next run.
        if (*alive)
            self->m_current.reset();
        outcome.settle(std::move(*result));
    }

    std::optional<SharedOutcome<T>> m_current;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace vl::base
