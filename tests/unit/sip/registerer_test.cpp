// The registerer against our own registrar over a real loopback WebSocket, with every timer on
// virtual time: advancing the clock sends the refresh at once, so timing is checked exactly.
#include "registerer.h"
#include "registrar.h"
#include "user_agent.h"
#include "ws_edge.h"

#include "clock.h"
#include "test_support.h"

#include <gtest/gtest.h>

using namespace vl::sip;
using vl::base::ManualClock;
using vl::test::waitFor;

namespace {

constexpr const char *kInstance = "3f2a6c1e-6b1f-4c55-9a55-2b8f1d1f0a11";

class RegistererTest : public ::testing::Test
{
protected:
    void SetUp() override { start(RegistrarOptions{}); }

    void start(RegistrarOptions options)
    {
        options.passwordFor = [](const QByteArray &user) -> std::optional<QString> {
            if (user == "1001")
                return QStringLiteral("pw-1001");
            return std::nullopt;
        };
        registrar = std::make_unique<Registrar>(options, clock);
        edge = std::make_unique<WsEdge>(registrar.get());
        ASSERT_TRUE(edge->listen());
        QObject::connect(edge.get(), &WsEdge::requestReceived, edge.get(),
                         [this](WsEdge::ConnectionId, const Message &m) {
                             if (m.method() == "REGISTER")
                                 registers << m;
                         });
        UserAgentOptions u;
        u.server = edge->url();
        u.aor = *Uri::parse("sip:1001@velmora.test");
        u.authorizationUser = "1001";
        u.password = QStringLiteral("pw-1001");
        u.clock = &clock;
        ua = std::make_unique<UserAgent>(u);
        bool started = false;
        ua->start([&](bool ok, const QString &) { started = ok; });
        ASSERT_TRUE(waitFor([&] { return started; }));
        RegistererOptions r;
        r.instanceId = kInstance;
        registerer = std::make_unique<Registerer>(ua.get(), r);
    }

    // Registers and waits for the answer.
    void registerAndWait(Registerer::RequestOptions options = {})
    {
        bool accepted = false;
        options.onAccept = [&](const Message &) { accepted = true; };
        ASSERT_EQ(registerer->registerNow(options), Registerer::SendResult::Sent);
        ASSERT_TRUE(waitFor([&] { return accepted; }));
        EXPECT_EQ(registerer->state(), Registerer::State::Registered);
    }

    ManualClock clock;
    std::unique_ptr<Registrar> registrar;
    std::unique_ptr<WsEdge> edge;
    std::unique_ptr<UserAgent> ua;
    std::unique_ptr<Registerer> registerer;
    QList<Message> registers;
};

} // namespace

TEST_F(RegistererTest, RegistersWithInstanceIdAndDigest)
{
    QList<Registerer::State> states;
    QObject::connect(registerer.get(), &Registerer::stateChanged, registerer.get(),
                     [&](Registerer::State s) { states << s; });
    registerAndWait();
    EXPECT_EQ(states, QList<Registerer::State>{Registerer::State::Registered});
    ASSERT_EQ(registers.size(), 2); // challenged, then answered
    const Message first = registers[0];
    const Message second = registers[1];
    EXPECT_FALSE(first.hasHeader("Authorization"));
    EXPECT_TRUE(second.header("Authorization").startsWith("Digest "));
    EXPECT_EQ(first.callId(), second.callId());
    EXPECT_EQ(second.cseq()->number, first.cseq()->number + 1);
    EXPECT_EQ(first.requestUri(), "sip:velmora.test");
    EXPECT_EQ(first.header("Expires"), "300");
    EXPECT_TRUE(first.header("User-Agent").startsWith("velmora-softphone/1.0 (velmora-sip; Qt "));
    const auto contact = NameAddr::parse(first.header("Contact"));
    ASSERT_TRUE(contact);
    EXPECT_EQ(contact->params.value("reg-id"), "1");
    EXPECT_EQ(contact->params.value("+sip.instance"), QByteArray("\"<urn:uuid:") + kInstance + ">\"");
    EXPECT_EQ(contact->uri.params.value("transport"), "ws");
    EXPECT_TRUE(contact->uri.host.endsWith(".invalid"));

    const auto bindings = registrar->bindings("1001@velmora.test");
    ASSERT_EQ(bindings.size(), 1);
    EXPECT_EQ(bindings[0].regId, "1");
    EXPECT_EQ(registerer->grantedExpires(), 300);

    // The next REGISTER of the same registration continues the CSeq count.
    registers.clear();
    registerAndWait();
    ASSERT_FALSE(registers.isEmpty());
    EXPECT_EQ(registers[0].cseq()->number, second.cseq()->number + 1);
    EXPECT_EQ(registers[0].callId(), second.callId());
}

TEST_F(RegistererTest, RefreshesAtSixtyPercentOfTheGrantWithTheKeptHeaders)
{
    Registerer::RequestOptions options;
    options.extraHeaders = QList<Header>{{"X-VL-Probe", "kept"}};
    registerAndWait(options);
    registers.clear();

    clock.advance(179'999);
    EXPECT_FALSE(registerer->waiting());
    clock.advance(1);
    EXPECT_TRUE(registerer->waiting());
    ASSERT_TRUE(waitFor([&] { return !registerer->waiting(); }));
    EXPECT_EQ(registerer->state(), Registerer::State::Registered);
    ASSERT_EQ(registers.size(), 2);
    for (const auto &m : registers)
        EXPECT_EQ(m.header("X-VL-Probe"), "kept");

    // And again 180 s after that refresh was granted.
    clock.advance(179'999);
    EXPECT_FALSE(registerer->waiting());
    clock.advance(1);
    EXPECT_TRUE(registerer->waiting());
}

TEST_F(RegistererTest, RefreshFollowsAShorterGrant)
{
    RegistrarOptions shortGrant;
    shortGrant.maxExpires = 100;
    start(shortGrant);
    registerAndWait();
    EXPECT_EQ(registerer->grantedExpires(), 100);
    clock.advance(59'999);
    EXPECT_FALSE(registerer->waiting());
    clock.advance(1);
    EXPECT_TRUE(registerer->waiting());
}

TEST_F(RegistererTest, UnregisterSendsExpiresZeroAndStopsRefreshing)
{
    registerAndWait();
    registers.clear();
    bool done = false;
    Registerer::RequestOptions options;
    options.onAccept = [&](const Message &) { done = true; };
    ASSERT_EQ(registerer->unregister(options), Registerer::SendResult::Sent);
    ASSERT_TRUE(waitFor([&] { return done; }));
    EXPECT_EQ(registerer->state(), Registerer::State::Unregistered);
    ASSERT_FALSE(registers.isEmpty());
    EXPECT_EQ(registers.back().header("Expires"), "0");
    EXPECT_EQ(NameAddr::parse(registers.back().header("Contact"))->params.value("expires"), "0");
    EXPECT_EQ(registrar->bindingCount(), 0);
    clock.advance(3'600'000);
    EXPECT_FALSE(registerer->waiting());
}

TEST_F(RegistererTest, OneRegisterInFlightUntilAborted)
{
    edge->setAnswerRegisters(false);
    bool firstAnswered = false;
    Registerer::RequestOptions first;
    first.onAccept = [&](const Message &) { firstAnswered = true; };
    first.onReject = [&](const Message &) { firstAnswered = true; };
    ASSERT_EQ(registerer->registerNow(first), Registerer::SendResult::Sent);
    EXPECT_EQ(registerer->registerNow(), Registerer::SendResult::RequestPending);
    ASSERT_TRUE(waitFor([&] { return registers.size() == 1; }));

    registerer->abortPending();
    EXPECT_FALSE(registerer->waiting());
    edge->setAnswerRegisters(true);
    registerAndWait();
    clock.advance(40'000); // past Timer F of the aborted one
    EXPECT_FALSE(firstAnswered);
}

TEST_F(RegistererTest, UnansweredRegisterFailsAfterTimerF)
{
    edge->setAnswerRegisters(false);
    int code = 0;
    Registerer::RequestOptions options;
    options.onReject = [&](const Message &m) { code = m.statusCode(); };
    registerer->registerNow(options);
    ASSERT_TRUE(waitFor([&] { return registers.size() == 1; }));
    clock.advance(31'999);
    EXPECT_EQ(code, 0);
    clock.advance(1);
    EXPECT_EQ(code, 408);
    EXPECT_EQ(registerer->state(), Registerer::State::Unregistered);
    EXPECT_FALSE(registerer->waiting());
}

TEST_F(RegistererTest, BeforeRegisterHookHoldsEveryRegisterIncludingRefreshes)
{
    std::function<void()> held;
    registerer->setBeforeRegister([&](std::function<void()> proceed) { held = std::move(proceed); });
    bool accepted = false;
    Registerer::RequestOptions options;
    options.onAccept = [&](const Message &) { accepted = true; };
    registerer->registerNow(options);
    ASSERT_TRUE(held);
    EXPECT_TRUE(registerer->waiting());
    EXPECT_EQ(ua->isPending(1), false);
    // Headers set while the request is held are the ones the REGISTER carries.
    registerer->setExtraHeaders({{"X-VL-Token", "fresh-1"}});
    // std::exchange empties held before the call. A later ASSERT_TRUE(held) therefore passes only
    // if the hook ran again.
    std::exchange(held, nullptr)();
    ASSERT_TRUE(waitFor([&] { return accepted; }));
    registers.clear();

    // 180,000 ms is 60% of the 300-s grant. The refresh goes through the same hook, and nothing
    // reaches the edge until the hook proceeds.
    clock.advance(180'000);
    ASSERT_TRUE(held); // the refresh waits for the hook too
    EXPECT_TRUE(registers.isEmpty());
    registerer->setExtraHeaders({{"X-VL-Token", "fresh-2"}});
    std::exchange(held, nullptr)();
    // The refresh is challenged, so it is two REGISTERs. The last one carries the value set during
    // the second hold, not the first.
    ASSERT_TRUE(waitFor([&] { return registers.size() == 2 && !registerer->waiting(); }));
    EXPECT_EQ(registers.back().header("X-VL-Token"), "fresh-2");
}

TEST_F(RegistererTest, DisposeUnregistersThenTerminates)
{
    registerAndWait();
    bool done = false;
    // dispose sends the unregister before calling back. Afterwards the binding is gone and any
    // registerNow is refused with Terminated.
    registerer->dispose([&] { done = true; });
    ASSERT_TRUE(waitFor([&] { return done; }));
    EXPECT_EQ(registerer->state(), Registerer::State::Terminated);
    EXPECT_EQ(registrar->bindingCount(), 0);
    EXPECT_EQ(registerer->registerNow(), Registerer::SendResult::Terminated);
}

TEST_F(RegistererTest, RegistrarForgetsABindingThatIsNotRefreshed)
{
    registerAndWait();
    // With the registerer gone nothing refreshes the binding, so it lasts exactly the granted
    // 300,000 ms: still there at 299,999 and gone one millisecond later.
    registerer.reset();
    clock.advance(299'999);
    EXPECT_EQ(registrar->bindingCount(), 1);
    clock.advance(1);
    EXPECT_EQ(registrar->bindingCount(), 0);
}

TEST_F(RegistererTest, StoppingTheUserAgentEndsTheWaitForAnAnswer)
{
    // With answers held back the REGISTER stays in flight, so the only thing that can end the wait
    // is the stop below.
    edge->setAnswerRegisters(false);
    registerer->registerNow();
    ASSERT_TRUE(waitFor([&] { return registers.size() == 1; }));
    EXPECT_TRUE(registerer->waiting());
    // Stopping the user agent ends the registerer's wait at once, with no answer and no Timer F.
    ua->stop();
    EXPECT_FALSE(registerer->waiting());
    bool started = false;
    // After a restart the same registerer registers normally, so the stop left it usable.
    ua->start([&](bool ok, const QString &) { started = ok; });
    ASSERT_TRUE(waitFor([&] { return started; }));
    edge->setAnswerRegisters(true);
    registerAndWait();
}

TEST_F(RegistererTest, AnInstanceIdThatIsNotAUuidIsLeftOut)
{
    RegistererOptions r;
    // The value holds quotes and angle brackets that, copied into the Contact, would close the
    // parameter and start a second Contact with its own reg-id. It is not a UUID, so both
    // +sip.instance and reg-id are left out and exactly one Contact goes out.
    r.instanceId = "abc\"><sip:evil@x>;reg-id=9";
    registerer = std::make_unique<Registerer>(ua.get(), r);
    registerAndWait();
    const auto contact = NameAddr::parse(registers.front().header("Contact"));
    ASSERT_TRUE(contact);
    EXPECT_FALSE(contact->params.has("+sip.instance"));
    EXPECT_FALSE(contact->params.has("reg-id"));
    EXPECT_EQ(registers.front().headerValues("Contact").size(), 1);
}
