/*
 * Implements the two clocks: a real one built on one-shot Qt timers and a virtual one that keeps
 * pending callbacks in a multimap keyed by due time. SystemClock keeps each live timer in a hash
 * under its id, so cancel() and the destructor can reach it, and each timer removes its own entry
 * when it fires or its context is destroyed. ManualClock runs nothing by itself: advance() takes
 * due entries in key order and sets now() to each one's due time before calling it.
 */
#include "clock.h"

#include <QtCore/QDateTime>
#include <QtCore/QHash>
#include <QtCore/QTimer>

namespace vl::base {

Clock &Clock::system()
{
    // Function-local static, built on the first call and shared by every later caller.
    static SystemClock clock;
    return clock;
}

struct SystemClock::Private
{
    TimerId nextId = 1;
    // A QPointer reads null once its timer is gone, and deleting a null pointer does nothing.
    QHash<TimerId, QPointer<QTimer>> timers;
};

SystemClock::SystemClock()
    : d(std::make_unique<Private>())
{
}

SystemClock::~SystemClock()
{
    for (const auto &t : std::as_const(d->timers))
        delete t.data();
}

qint64 SystemClock::now() const
{
    return QDateTime::currentMSecsSinceEpoch();
}

Clock::TimerId SystemClock::after(qint64 ms, QObject *context, std::function<void()> fn)
{
    const TimerId id = d->nextId++;
    auto *timer = new QTimer;
    timer->setSingleShot(true);
    // Coarse timers may fire a few milliseconds early; call timing here is user-visible.
    timer->setTimerType(Qt::PreciseTimer);
    // Kept apart from guard because a null guard alone cannot tell "no context given" from
    // "context destroyed".
    const bool hasContext = context != nullptr;
    QPointer<QObject> guard(context);
    // The entry is removed before fn runs, so a cancel() of this id from inside fn finds nothing
    // to stop.
    QObject::connect(timer, &QTimer::timeout, timer, [this, id, timer, hasContext, guard, fn = std::move(fn)] {
        d->timers.remove(id);
        timer->deleteLater();
        if (hasContext && !guard)
            return;
        fn();
    });
    if (context) {
        // A destroyed context drops the timer without running fn.
        QObject::connect(context, &QObject::destroyed, timer, [this, id, timer] {
            d->timers.remove(id);
            timer->deleteLater();
        });
    }
    d->timers.insert(id, timer);
    // A negative delay becomes 0, and a delay above the int range is capped at 2147483647 ms,
    // about 24.8 days.
    timer->start(static_cast<int>(std::clamp<qint64>(ms, 0, std::numeric_limits<int>::max())));
    return id;
}

void SystemClock::cancel(TimerId id)
{
    // take() removes the entry; an unknown or already fired id yields a null pointer and nothing
    // happens.
    if (auto timer = d->timers.take(id)) {
        timer->stop();
        timer->deleteLater();
    }
}

ManualClock::ManualClock(qint64 startMs)
    : m_now(startMs)
{
}

Clock::TimerId ManualClock::after(qint64 ms, QObject *context, std::function<void()> fn)
{
    const TimerId id = m_nextId++;
    // Equal keys go after existing ones, so timers due at the same time fire in start order.
    m_timers.emplace(m_now + std::max<qint64>(ms, 0), Timer{id, context != nullptr, context, std::move(fn)});
    return id;
}

void ManualClock::cancel(TimerId id)
{
    for (auto it = m_timers.begin(); it != m_timers.end(); ++it) {
        if (it->second.id == id) {
            m_timers.erase(it);
            return;
        }
    }
}

void ManualClock::advance(qint64 ms)
{
    const qint64 target = m_now + std::max<qint64>(ms, 0);
    while (!m_timers.empty() && m_timers.begin()->first <= target) {
        // The timer is extracted before it is called and begin() is read again on each pass, so fn
        // may add or cancel timers. Example: now 1000, advance(500) gives target 1500; a timer due
        // at 1200 runs with now 1200, and an after(100) it starts falls due at 1300 and runs in
        // the same call.
        auto node = m_timers.extract(m_timers.begin());
        m_now = node.key();
        Timer &t = node.mapped();
        if (t.hasContext && !t.context)
            continue;
        t.fn();
    }
    // The clock ends at target even when nothing was due.
    m_now = target;
}

qint64 ManualClock::nextDueIn() const
{
    // After setNow() moves past a pending due time, the result is negative.
    return m_timers.empty() ? -1 : m_timers.begin()->first - m_now;
}

} // namespace vl::base
