#pragma once

#include "softphone_engine.h"

#include "call_simulator.h"
#include "registrar.h"
#include "ws_edge.h"

#include "clock.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace vl::media::test {

// The softphone engine registered as user 1001 on our own WebSocket edge, where the stand-in's
// call simulator plays the far ends. The engine (and the lines a test makes on it) run on the
// test's virtual clock; pump() runs its due timers while it waits.
class SimulatorEdge
{
public:
    // What the engine's credential refresh gets: the same credentials, or a refusal (revoked).
    enum class Refresh { Same, Refused };

    explicit SimulatorEdge(base::ManualClock &clock);
    // Disconnects the engine; the lines made on it must be gone first.
    ~SimulatorEdge();

    ::testing::AssertionResult connect(Refresh refresh);
    bool pump(const std::function<bool()> &pred, int timeoutMs);

    calling::SoftphoneEngine &engine() { return *m_engine; }
    standin::CallSimulator &simulator() { return *m_simulator; }

private:
    base::ManualClock &m_clock;
    std::unique_ptr<sip::Registrar> m_registrar;
    std::unique_ptr<sip::WsEdge> m_edge;
    std::unique_ptr<standin::CallSimulator> m_simulator;
    std::unique_ptr<calling::SoftphoneEngine> m_engine;
};

} // namespace vl::media::test
