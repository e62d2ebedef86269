#pragma once

#include "clock.h"

#include <QCoro/QCoroTask>

#include <QtCore/QObject>

#include <functional>
#include <list>

namespace vl::core {

// What has to happen before the process ends: calls ended with BYE, the registration withdrawn,
// the presence reported. The services that hold such work join the gate; the host runs it on
// Quit and on a termination signal, bounded in time so that a silent server cannot hold the
// process. One per process, on the GUI thread.
class ExitGate final : public QObject
{
    Q_OBJECT
public:
    static constexpr qint64 kBoundMs = 2'000;

    struct Member
    {
        std::function<bool()> callUp;        // a call is up (Quit asks before it ends it)
        std::function<QCoro::Task<>()> stop; // ends the member's work gracefully
    };

    static ExitGate &instance();

    // Joins the gate; the returned function leaves it (call it before the member goes).
    std::function<void()> join(Member member);

    bool callUp() const;
    bool running() const { return m_running; }

    // Stops every member at once and completes when all have stopped or boundMs passed on the
    // clock, whichever comes first. True when every member stopped in time.
    QCoro::Task<bool> run(base::Clock &clock, qint64 boundMs = kBoundMs);

Q_SIGNALS:
    void finished(bool inTime);

private:
    ExitGate() = default;

    std::list<std::pair<quint64, Member>> m_members;
    quint64 m_nextId = 1;
    bool m_running = false;
};

} // namespace vl::core
