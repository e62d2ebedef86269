/*
 * Keeps the process-wide list of members that must finish work before exit, and runs their stop
 * functions together against a time bound. join hands out a leave function keyed by id, and callUp
 * asks each member in turn whether a call is up. run starts every stop at once, counts them down
 * in shared state, and completes with whichever comes first: all stopped, or the clock's timer.
 */
#include "exit_gate.h"

#include "detach.h"
#include "single_flight.h"

#include <QtCore/QPointer>

#include <memory>

namespace vl::core {

ExitGate &ExitGate::instance()
{
    static ExitGate gate;
    return gate;
}

std::function<void()> ExitGate::join(Member member)
{
    const quint64 id = m_nextId++;
    m_members.emplace_back(id, std::move(member));
    // Removal is by id, so calling the leave function twice, or after other members left, removes
    // nothing else.
    return [this, id] { m_members.remove_if([id](const auto &m) { return m.first == id; }); };
}

bool ExitGate::callUp() const
{
    for (const auto &[id, member] : m_members) {
        if (member.callUp && member.callUp())
            return true;
    }
    return false;
}

QCoro::Task<bool> ExitGate::run(base::Clock &clock, qint64 boundMs)
{
    struct Progress
    {
        base::SharedOutcome<bool> done;
        int left = 0;
    };
    // Shared with the timer and with each detached stop, which can still be running after run has
    // completed.
    auto progress = std::make_shared<Progress>();
    m_running = true;
    // Copies: a member that leaves while it stops must not pull the list from under the loop.
    QList<std::function<QCoro::Task<>()>> stops;
    for (const auto &[id, member] : m_members) {
        if (member.stop)
            stops.append(member.stop);
    }
    progress->left = int(stops.size());
    // With no stops, run completes true without waiting for the timer.
    if (progress->left == 0)
        progress->done.settle(true);
    const auto timer = clock.after(boundMs, this, [progress] { progress->done.settle(false); });
    for (const auto &stop : stops) {
        base::detach([](std::function<QCoro::Task<>()> stop, std::shared_ptr<Progress> progress) -> QCoro::Task<> {
            co_await stop();
            if (--progress->left == 0)
                progress->done.settle(true);
        }(stop, progress));
    }
    const bool inTime = co_await progress->done;
    clock.cancel(timer);
    m_running = false;
    Q_EMIT finished(inTime);
    co_return inTime;
}

} // namespace vl::core
