/*
 * SimulatorEdge sets up a softphone engine connected as user 1001 to a local WebSocket edge, with
 * a CallSimulator playing the far ends. The constructor builds the registrar, the edge and the
 * engine. The registrar hands out no password for any user and accepts only a bearer token for
 * user 1001 that equals kToken. connect() must come before simulator() is used: it starts
 * listening, creates the simulator and connects the engine. pump() drives the manual clock the
 * engine runs on, while the registrar keeps the system clock. The destructor disconnects first,
 * then tears down the engine before the parts it talks to.
 */
#include "simulator_edge.h"

#include "media_test_support.h"
#include "task_support.h"
#include "test_support.h"

namespace vl::media::test {

namespace {

const QString kToken = QStringLiteral("vlsip_tok_simulator-edge");

// Wraps the void disconnect in a Task<bool>, so that launch() gives back an optional value the
// destructor can poll.
QCoro::Task<bool> disconnectTask(calling::SoftphoneEngine &engine)
{
    co_await engine.disconnect();
    co_return true;
}

} // namespace

SimulatorEdge::SimulatorEdge(base::ManualClock &clock)
    : m_clock(clock)
{
    sip::RegistrarOptions r;
    r.passwordFor = [](const QByteArray &) -> std::optional<QString> { return std::nullopt; };
    r.checkBearer = [](const QByteArray &user, const QByteArray &token) {
        return user == "1001" && token == kToken.toUtf8();
    };
    m_registrar = std::make_unique<sip::Registrar>(r, base::Clock::system());
    m_edge = std::make_unique<sip::WsEdge>(m_registrar.get());
    // The engine runs on the test's manual clock, so its timers fire only through pump() or
    // runDue().
    m_engine = std::make_unique<calling::SoftphoneEngine>(clock, nullptr, nullptr);
}

SimulatorEdge::~SimulatorEdge()
{
    // The engine is disconnected only if it has a user agent, which a SimulatorEdge whose
    // connect() never succeeded may lack.
    if (m_engine && m_engine->hasUserAgent()) {
        auto done = vl::test::launch(disconnectTask(*m_engine));
        // The wait goes through pump() so that the manual clock's due timers run. Disconnect steps
        // scheduled on it would otherwise never fire.
        pump([&] { return done->has_value(); }, kConnectMs);
    }
    // Reset from the engine down to the registrar, so each part is destroyed before whatever it
    // depends on: the simulator and edge use the registrar, and the engine talks through the edge.
    m_engine.reset();
    m_simulator.reset();
    m_edge.reset();
    m_registrar.reset();
}

::testing::AssertionResult SimulatorEdge::connect(Refresh refresh)
{
    if (!m_edge->listen())
        return ::testing::AssertionFailure() << "the edge does not listen";
    // The simulator needs an edge that is already listening, so it is created only after listen()
    // succeeds. Before this point, simulator() would dereference an empty pointer.
    m_simulator = std::make_unique<standin::CallSimulator>(*m_edge, *m_registrar, standin::CallSimulator::Options{});

    calling::SipCredentials credentials;
    credentials.sipUsername = QStringLiteral("1001");
    // The token is sent as the SIP password, which the registrar's checkBearer compares against
    // kToken for user 1001.
    credentials.sipPassword = kToken;
    credentials.sipDomain = QStringLiteral("velmora.test");
    credentials.server = m_edge->url().toString();
    credentials.expiresIn = 120;
    calling::CredentialSource source;
    // Same returns the same credentials with status 200. Refused returns no credentials, the error
    // "revoked" and status 401.
    if (refresh == Refresh::Same)
        source = [credentials]() -> QCoro::Task<calling::CredentialsResult> {
            co_return calling::CredentialsResult{credentials, {}, 200};
        };
    else
        source = []() -> QCoro::Task<calling::CredentialsResult> {
            co_return calling::CredentialsResult{std::nullopt, QStringLiteral("revoked"), 401};
        };
    auto connected =
        vl::test::launch(m_engine->connect({credentials, source},
                                           {QStringLiteral("1"), QStringLiteral("101"), QStringLiteral("Dana Demo")}));
    // Stops waiting after kConnectMs. A result that is still missing and a failed result are
    // reported as different messages.
    if (!pump([&] { return connected->has_value(); }, kConnectMs))
        return ::testing::AssertionFailure() << "the engine did not connect in time";
    if (!(*connected)->ok)
        return ::testing::AssertionFailure() << (*connected)->error.toStdString();
    return ::testing::AssertionSuccess();
}

bool SimulatorEdge::pump(const std::function<bool()> &pred, int timeoutMs)
{
    return vl::test::waitFor(
        [&] {
            // Runs the due timers before each check, so that predicates which depend on timers of
            // the manual clock can become true while waiting.
            m_clock.runDue();
            return pred();
        },
        timeoutMs);
}

} // namespace vl::media::test
