// The engine against our own registrar over a real loopback WebSocket, with every engine timer on
// virtual time: a 180 s refresh or 60 reconnection attempts run in milliseconds.
#include "softphone_engine.h"

#include "local_store.h"
#include "parser.h"
#include "registrar.h"
#include "ws_edge.h"

#include "clock.h"
#include "task_support.h"
#include "test_support.h"

#include <QtCore/QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>

using namespace vl::calling;
using vl::base::ManualClock;
using vl::test::waitFor;

namespace {

// Starts a task and keeps its result for the test to look at.
using vl::test::launch;

// Overload for tasks without a result: it sets the flag once the task finishes, so tests can wait
// on disconnect(). QCoro tasks start eagerly, so the task runs up to its first suspension before
// launch returns.
std::shared_ptr<bool> launch(QCoro::Task<> task)
{
    auto done = std::make_shared<bool>(false);
    // The wrapper coroutine is neither stored nor awaited. The shared flag keeps its outcome
    // reachable after the wrapper ends.
    [](QCoro::Task<> t, std::shared_ptr<bool> done) -> QCoro::Task<> {
        co_await t;
        *done = true;
    }(std::move(task), done);
    return done;
}

// Awaits a task of the engine; once it resumes, notes whether the engine was still there.
template<typename T>
std::shared_ptr<std::optional<bool>> resumeSeesEngine(SoftphoneEngine *engine, QCoro::Task<T> task)
{
    // Stays empty until the awaited task resumes. It then holds true if the engine still existed
    // and false if the engine had been destroyed.
    auto seen = std::make_shared<std::optional<bool>>();
    // The QPointer becomes null when the engine is destroyed, so the check after co_await sees the
    // engine's state at the moment of resumption.
    [](QPointer<SoftphoneEngine> e, QCoro::Task<T> t, std::shared_ptr<std::optional<bool>> seen) -> QCoro::Task<> {
        co_await t;
        *seen = !e.isNull();
    }(engine, std::move(task), seen);
    return seen;
}

class EngineTest : public ::testing::Test
{
protected:
    // Builds store, registrar, edge and engine on the one ManualClock, so clock.advance drives all
    // of their timers together.
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        store = std::make_unique<vl::core::LocalStore>(dir.path(), clock);
        vl::sip::RegistrarOptions options;
        // Digest lookup: only user 1001 has a password, pw-1001, which is what digest() sends.
        options.passwordFor = [](const QByteArray &user) -> std::optional<QString> {
            if (user == "1001")
                return QStringLiteral("pw-1001");
            return std::nullopt;
        };
        // Bearer check: any token for 1001 that starts with kProviderTokenPrefix is accepted, so
        // every token minted by token() passes.
        options.checkBearer = [this](const QByteArray &user, const QByteArray &token) {
            return user == "1001" && token.startsWith(kProviderTokenPrefix.data());
        };
        registrar = std::make_unique<vl::sip::Registrar>(options, clock);
        // Port 0 lets the system pick a free port. The edge's URL then becomes the server in
        // digest().
        startEdge(0);
        engine = std::make_unique<SoftphoneEngine>(clock, store.get(), nullptr);
        // Records trace event names and replacement reasons for the tests to assert on.
        QObject::connect(engine.get(), &SoftphoneEngine::traced, engine.get(),
                         [this](const QString &event, const QVariantMap &) { traces << event; });
        QObject::connect(engine.get(), &SoftphoneEngine::transportReplaced, engine.get(),
                         [this](const QString &reason) { replacements << reason; });
    }

    // Destroys the engine first. traces and replacements are declared after it, so they would
    // otherwise be destroyed before it while its signal handlers still append to them.
    void TearDown() override { engine.reset(); }

    // Also used to restart the edge on a port the engine already knows, so that later
    // reconnections can reach it.
    void startEdge(quint16 port)
    {
        edge = std::make_unique<vl::sip::WsEdge>(registrar.get());
        ASSERT_TRUE(edge->listen(QHostAddress::LocalHost, port));
        // Keeps every REGISTER the edge receives, in arrival order.
        QObject::connect(edge.get(), &vl::sip::WsEdge::requestReceived, edge.get(),
                         [this](vl::sip::WsEdge::ConnectionId, const vl::sip::Message &m) {
                             if (m.method() == "REGISTER")
                                 registers << m;
                         });
    }

    // Digest credentials that match the registrar's password for 1001. With no expiry fields, the
    // engine reports no token expiry.
    SipCredentials digest() const
    {
        SipCredentials c;
        c.sipUsername = QStringLiteral("1001");
        c.sipPassword = QStringLiteral("pw-1001");
        c.sipDomain = QStringLiteral("velmora.test");
        c.server = edge->url().toString();
        return c;
    }

    SipCredentials token(std::optional<double> expiresIn)
    {
        SipCredentials c = digest();
        // Tokens are numbered by tokensIssued, so the first is the prefix plus 1 and the next the
        // prefix plus 2. Tests compare Bearer headers against these numbers.
        c.sipPassword = QString(kProviderTokenPrefix) + QString::number(++tokensIssued);
        c.expiresIn = expiresIn;
        return c;
    }

    // A source that hands out a fresh token with the given lifetime on every fetch.
    CredentialSource tokenSource(std::optional<double> expiresIn)
    {
        // Each call adds one to fetches. When refuseWith is non-zero, the call fails with that
        // HTTP status instead of issuing a token.
        return [this, expiresIn]() -> QCoro::Task<CredentialsResult> {
            ++fetches;
            CredentialsResult r;
            if (refuseWith) {
                r.error = QStringLiteral("refused");
                r.httpStatus = refuseWith;
            } else {
                r.credentials = token(expiresIn);
            }
            co_return r;
        };
    }

    void connectWith(SipCredentials credentials, CredentialSource source = {})
    {
        // Uses vl::test::launch, whose optional result is filled when connect returns. The test
        // requires success and Online.
        auto result = launch(engine->connect({std::move(credentials), std::move(source)},
                                             {QStringLiteral("e1"), QStringLiteral("1001"), QStringLiteral("Ada")}));
        ASSERT_TRUE(waitFor([&] { return result->has_value(); }));
        ASSERT_TRUE((*result)->ok) << (*result)->error.toStdString();
        ASSERT_EQ(engine->getStatus(), EngineStatus::Online);
    }

    // REGISTERs that carried credentials (a digest REGISTER goes out twice: unchallenged, then answered).
    int authorizedRegisters() const
    {
        // Counts only REGISTERs that carry an Authorization header, so a digest registration
        // counts once despite its unchallenged first attempt.
        return static_cast<int>(std::count_if(registers.begin(), registers.end(),
                                              [](const auto &m) { return m.hasHeader("Authorization"); }));
    }

    static QByteArray bearerOf(const vl::sip::Message &m) { return m.header("Authorization"); }

    // Declared first so it outlives every member built on it.
    ManualClock clock;
    QTemporaryDir dir;
    std::unique_ptr<vl::core::LocalStore> store;
    std::unique_ptr<vl::sip::Registrar> registrar;
    std::unique_ptr<vl::sip::WsEdge> edge;
    std::unique_ptr<SoftphoneEngine> engine;
    QList<vl::sip::Message> registers;
    QStringList traces;
    QStringList replacements;
    int tokensIssued = 0;
    int fetches = 0;
    // HTTP status that tokenSource fails with; 0 means it hands out tokens.
    int refuseWith = 0;
};

} // namespace

TEST_F(EngineTest, ConnectsWithDigestAndKeepsTheInstanceId)
{
    QList<EngineStatus> statuses;
    auto remove = engine->on([&](const EngineEvent &e) {
        if (e.type == EngineEventType::Status)
            statuses << e.status;
    });
    // A listener that throws does not stop the others.
    engine->on([](const EngineEvent &) { throw std::runtime_error("boom"); });
    connectWith(digest());
    EXPECT_EQ(statuses.first(), EngineStatus::Connecting);
    EXPECT_EQ(statuses.last(), EngineStatus::Online);
    const auto stored = store->getItem(SoftphoneEngine::kInstanceIdKey);
    ASSERT_TRUE(stored);
    ASSERT_FALSE(registers.isEmpty());
    const QByteArray contact = registers.last().header("Contact");
    // The Contact carries reg-id=1 and the instance id kept in the store, quoted as a urn:uuid.
    EXPECT_TRUE(contact.contains("reg-id=1")) << contact.constData();
    EXPECT_TRUE(contact.contains(QByteArray("\"<urn:uuid:" + stored->toUtf8() + ">\""))) << contact.constData();
    EXPECT_FALSE(registers.last().header("Authorization").startsWith("Bearer"));
    // A digest password gives no token expiry.
    EXPECT_FALSE(engine->tokenExpiresAt());
    EXPECT_EQ(engine->iceServers().size(), 1); // the STUN fallback
    statuses.clear();
    auto done = launch(engine->disconnect());
    ASSERT_TRUE(waitFor([&] { return *done; }));
    ASSERT_FALSE(statuses.isEmpty());
    EXPECT_EQ(statuses.last(), EngineStatus::Offline);
    const auto seen = statuses.size();
    // remove() unsubscribes the status listener, so statuses emitted by abandon are not recorded
    // and the count stays the same.
    remove();
    engine->abandon();
    EXPECT_EQ(statuses.size(), seen);
}

TEST_F(EngineTest, InvalidAddressOfRecordIsAnError)
{
    SipCredentials c = digest();
    c.sipUsername = QStringLiteral("bad user");
    auto result = launch(engine->connect({c, {}}, {}));
    ASSERT_TRUE(waitFor([&] { return result->has_value(); }));
    EXPECT_FALSE((*result)->ok);
    // The space in the user name makes the address of record invalid. The message quotes it as
    // built from the user name and the domain.
    EXPECT_EQ((*result)->error, QStringLiteral("Invalid AOR: sip:bad user@velmora.test"));
    EXPECT_EQ(engine->getStatus(), EngineStatus::Error);
    EXPECT_EQ(engine->statusError(), (*result)->error);
}

TEST_F(EngineTest, RejectedFirstRegisterIsAnError)
{
    // The edge answers the first REGISTER with 403, which connect reports as a failure and the
    // engine as Error.
    edge->setRegisterRejection(403);
    auto result = launch(engine->connect({digest(), {}}, {}));
    ASSERT_TRUE(waitFor([&] { return result->has_value(); }));
    EXPECT_FALSE((*result)->ok);
    EXPECT_EQ(engine->getStatus(), EngineStatus::Error);
}

TEST_F(EngineTest, TokenWithoutLifetimeIsRefreshedAfterThreeMinutes)
{
    // No lifetime means the 300 s default. The token given at connect is used as it is, so nothing
    // is fetched.
    connectWith(token(std::nullopt), tokenSource(std::nullopt));
    EXPECT_EQ(fetches, 0);
    EXPECT_TRUE(bearerOf(registers.last()).startsWith(QByteArray("Bearer " + QByteArray(kProviderTokenPrefix.data()))));
    const int before = registers.size();
    // One millisecond before 180 s nothing is fetched; at exactly 180'000 ms the refresh starts.
    clock.advance(179'999);
    EXPECT_EQ(fetches, 0);
    clock.advance(1);
    // The stack's own refresh (60 % of 300 s) falls on the same moment; ours waits for it to be
    // answered and leaves 250 ms later with the new token.
    ASSERT_TRUE(waitFor([&] { return fetches == 1 && !engine->registerer()->waiting(); }));
    // Lets the refresh that was held behind the stack's REGISTER go out. Its REGISTER then carries
    // token 2.
    clock.advance(SoftphoneEngine::kRegisterBusyRetryMs);
    const QByteArray fresh("Bearer " + QByteArray(kProviderTokenPrefix.data()) + "2");
    ASSERT_TRUE(waitFor([&] { return registers.size() > before && bearerOf(registers.last()) == fresh; }));
    EXPECT_EQ(fetches, 1);
    ASSERT_TRUE(waitFor([&] { return engine->getStatus() == EngineStatus::Online; }));
}

TEST_F(EngineTest, ShortTokenIsRefreshedAfterFiveSecondsAndRegistersWaitForIt)
{
    // token(30) is token 1. Waiting for a fresh one fetched token 2, and every REGISTER so far
    // carries it.
    connectWith(token(30), tokenSource(30));
    // A 30 s token is already inside the refresh margin: the first REGISTER waited for a new one.
    EXPECT_TRUE(traces.contains(QStringLiteral("REGISTER held for a fresh token")));
    EXPECT_EQ(fetches, 1);
    for (const auto &r : registers)
        EXPECT_EQ(bearerOf(r), QByteArray("Bearer " + QByteArray(kProviderTokenPrefix.data()) + "2"));
    const int before = registers.size();
    // The next refresh falls 5 s after connecting: nothing is fetched at 4'999 ms, and one fetch
    // happens at 5'000.
    clock.advance(4'999);
    EXPECT_EQ(fetches, 1);
    clock.advance(1);
    ASSERT_TRUE(waitFor([&] { return registers.size() > before && !engine->registerer()->waiting(); }));
    // The timer fetched one, and the guard of the REGISTER it sent fetched another (still 30 s).
    EXPECT_EQ(bearerOf(registers.last()),
              QByteArray("Bearer " + QByteArray(kProviderTokenPrefix.data()) + QByteArray::number(tokensIssued)));
    EXPECT_EQ(engine->getStatus(), EngineStatus::Online);
}

TEST_F(EngineTest, EnsureRegisteredIsSharedWithinAnEpoch)
{
    connectWith(digest());
    const int before = authorizedRegisters();
    // Both checks start before either is answered. They share one REGISTER, so the authorized
    // REGISTERs grow by exactly one.
    auto a = launch(engine->ensureRegistered());
    auto b = launch(engine->ensureRegistered());
    ASSERT_TRUE(waitFor([&] { return a->has_value() && b->has_value(); }));
    EXPECT_EQ(**a, EnsureResult::Refreshed);
    EXPECT_EQ(**b, EnsureResult::Refreshed);
    // One REGISTER at a time: a second one could only have followed the first's answer.
    EXPECT_FALSE(engine->registerer()->waiting());
    EXPECT_EQ(authorizedRegisters(), before + 1);

    // After the transport came back (a new epoch) a check sends its own REGISTER.
    const quint64 epoch = engine->transportEpoch();
    // Dropping the connection moves the engine to Connecting, and the reconnection brings a higher
    // transportEpoch.
    edge->dropConnections();
    ASSERT_TRUE(waitFor([&] { return engine->getStatus() == EngineStatus::Connecting; }));
    clock.runDue(); // the first reconnection attempt is immediate
    ASSERT_TRUE(waitFor([&] { return engine->getStatus() == EngineStatus::Online; }));
    EXPECT_GT(engine->transportEpoch(), epoch);
    const int afterReconnect = authorizedRegisters();
    EXPECT_GT(afterReconnect, before + 1); // re-REGISTER on the new transport
    // In the new epoch no shared check is pending, so this check sends its own REGISTER.
    auto c = launch(engine->ensureRegistered());
    ASSERT_TRUE(waitFor([&] { return c->has_value(); }));
    EXPECT_EQ(**c, EnsureResult::Refreshed);
    EXPECT_EQ(authorizedRegisters(), afterReconnect + 1);
}

TEST_F(EngineTest, GivesUpAfterSixtyAttempts)
{
    connectWith(digest());
    edge->dropConnections();
    // With the edge gone, every reconnection fails, and each failure is traced and counted.
    edge.reset(); // nothing listens any more
    ASSERT_TRUE(waitFor([&] { return engine->isReconnecting(); }));
    clock.runDue(); // the first attempt is immediate
    // For each attempt, the count and the failure traces must match it. Then, 1 ms short of
    // kReconnectDelayMs, no new attempt starts, and the last millisecond triggers it. The loop
    // stops after the final attempt.
    for (int attempt = 1; attempt <= SoftphoneEngine::kMaxReconnectAttempts; ++attempt) {
        ASSERT_TRUE(waitFor([&] { return engine->reconnectAttempts() == attempt; })) << attempt;
        ASSERT_TRUE(waitFor([&] { return traces.count(QStringLiteral("reconnect attempt failed")) == attempt; }))
            << attempt;
        if (attempt == SoftphoneEngine::kMaxReconnectAttempts)
            break;
        // The next attempt follows 4 s later.
        clock.advance(SoftphoneEngine::kReconnectDelayMs - 1);
        EXPECT_EQ(engine->reconnectAttempts(), attempt);
        clock.advance(1);
    }
    // After kMaxReconnectAttempts failures the engine stops reconnecting and reports Error with
    // this message.
    ASSERT_TRUE(waitFor([&] { return engine->getStatus() == EngineStatus::Error; }));
    EXPECT_EQ(engine->statusError(), QStringLiteral("Lost connection to the phone server."));
    EXPECT_FALSE(engine->isReconnecting());
    EXPECT_EQ(engine->reconnectAttempts(), SoftphoneEngine::kMaxReconnectAttempts);
}

TEST_F(EngineTest, AServerThatAcceptsAndThenFailsRegistrationMeetsAGrowingDelay)
{
    connectWith(digest());
    // From now on the edge takes every WebSocket, and drops it when the REGISTER arrives.
    edge->setAnswerRegisters(false);
    // Registered after setAnswerRegisters(false). The drop is queued, so it runs from the event
    // loop after the REGISTER has been handled, not inside the signal.
    QObject::connect(edge.get(), &vl::sip::WsEdge::requestReceived, edge.get(),
                     [this](vl::sip::WsEdge::ConnectionId, const vl::sip::Message &m) {
                         if (m.method() == "REGISTER")
                             QMetaObject::invokeMethod(
                                 edge.get(), [this] { edge->dropConnections(); }, Qt::QueuedConnection);
                     });
    // The wait chosen after each drop, when it was chosen, and when each reconnection went out.
    QList<qint64> waits;
    QList<qint64> droppedAt;
    QList<qint64> attemptsAt;
    // Collects delayMs from each unhealthy-drop trace, plus the virtual time of each such drop and
    // of each attempt.
    QObject::connect(engine.get(), &SoftphoneEngine::traced, engine.get(),
                     [&](const QString &event, const QVariantMap &data) {
                         if (event == QStringLiteral("transport dropped before it was healthy")) {
                             waits << data.value(QStringLiteral("delayMs")).toLongLong();
                             droppedAt << clock.now();
                         } else if (event == QStringLiteral("reconnect attempt")) {
                             attemptsAt << clock.now();
                         }
                     });
    // The first drop hits a transport that had registered, so the first attempt must follow within
    // one 100 ms step.
    const qint64 firstDrop = clock.now();
    edge->dropConnections();
    // Virtual time moves on in small steps until five reconnections have been tried.
    ASSERT_TRUE(waitFor(
        [&] {
            // Each poll moves virtual time on by 100 ms, so waits of several seconds pass within
            // the 30 s real-time limit.
            clock.advance(100);
            return attemptsAt.size() >= 5;
        },
        30'000));
    EXPECT_LE(attemptsAt[0] - firstDrop, 100) << "a healthy transport that drops is reconnected at once";
    ASSERT_GE(waits.size(), 4);
    // Each transport that drops before becoming healthy doubles the wait: 1'000, 2'000, 4'000,
    // then 8'000 ms.
    EXPECT_EQ(waits.mid(0, 4), (QList<qint64>{1'000, 2'000, 4'000, 8'000}));
    // Attempt i+2 goes out no earlier than drop i plus its chosen wait. Steps of 100 ms can only
    // make it later.
    for (qsizetype i = 0; i < 4; ++i)
        EXPECT_GE(attemptsAt[i + 1] - droppedAt[i], waits[i]) << "reconnection " << i + 2 << " waited";
    EXPECT_NE(engine->getStatus(), EngineStatus::Online);
}

TEST_F(EngineTest, GoingOfflineDuringTheLoopSendsNoRegister)
{
    connectWith(digest());
    // Kept so the edge can be restarted on the same port after the engine has gone offline.
    const quint16 port = edge->port();
    edge->dropConnections();
    edge.reset();
    ASSERT_TRUE(waitFor([&] { return engine->isReconnecting(); }));
    clock.runDue();
    ASSERT_TRUE(waitFor([&] { return traces.contains(QStringLiteral("reconnect attempt failed")); }));
    // Disconnecting during the loop ends it: the engine is Offline and no longer reconnecting.
    auto done = launch(engine->disconnect());
    ASSERT_TRUE(waitFor([&] { return *done; }));
    EXPECT_EQ(engine->getStatus(), EngineStatus::Offline);
    EXPECT_FALSE(engine->isReconnecting());

    registers.clear();
    startEdge(port);
    const int attempts = engine->reconnectAttempts();
    // 60 s covers many 4 s attempt slots. Yet the attempt count stays put, no connection reaches
    // the restarted edge, and no REGISTER is sent.
    clock.advance(60'000);
    // An attempt counts before it connects; without a user agent there is none to connect.
    EXPECT_EQ(engine->reconnectAttempts(), attempts);
    EXPECT_FALSE(engine->hasUserAgent());
    EXPECT_EQ(edge->connectionCount(), 0);
    EXPECT_TRUE(registers.isEmpty());
}

TEST_F(EngineTest, BurstOfNetworkChangesMakesOneReplacement)
{
    connectWith(digest());
    clock.advance(10'000);
    // Two changes 200 ms apart. The replacement waits 300 ms after the last one and uses that
    // change's reason.
    engine->networkChanged(QStringLiteral("type:wifi->ethernet"));
    clock.advance(200);
    engine->networkChanged(QStringLiteral("online"));
    // 499 ms after the first change and 299 ms after the second, nothing has been replaced yet,
    // although the engine already reports reconnecting.
    clock.advance(299);
    EXPECT_TRUE(replacements.isEmpty());
    EXPECT_TRUE(engine->isReconnecting());
    clock.advance(1);
    EXPECT_EQ(replacements, QStringList{QStringLiteral("network:online")});
    clock.runDue();
    ASSERT_TRUE(waitFor([&] { return engine->getStatus() == EngineStatus::Online && !engine->isReconnecting(); }));
    // More time passes without a second replacement for the same burst.
    clock.advance(5'000);
    EXPECT_EQ(replacements.size(), 1);
}

TEST_F(EngineTest, TransportAlreadyBackOnTheNewNetworkIsNotReplaced)
{
    connectWith(digest());
    clock.advance(10'000);
    engine->networkChanged(QStringLiteral("type:wifi->ethernet"));
    // The transport drops and comes back before the 300 ms wait ends, so the pending replacement
    // is skipped and a trace is emitted instead.
    clock.advance(100);
    edge->dropConnections();
    ASSERT_TRUE(waitFor([&] { return engine->getStatus() == EngineStatus::Connecting; }));
    clock.runDue();
    ASSERT_TRUE(waitFor([&] { return engine->getStatus() == EngineStatus::Online; }));
    clock.advance(300);
    EXPECT_TRUE(replacements.isEmpty());
    EXPECT_TRUE(traces.contains(QStringLiteral("transport already on the new network")));
}

TEST_F(EngineTest, UnansweredRegisterReplacesTheTransport)
{
    connectWith(digest());
    // The check's REGISTER goes unanswered on the one open connection.
    edge->setAnswerRegisters(false);
    auto result = launch(engine->ensureRegistered());
    ASSERT_TRUE(waitFor([&] { return edge->connectionCount() == 1 && !registers.isEmpty(); }));
    // One millisecond short of kRegisterTimeoutMs nothing is replaced. Answers are then turned
    // back on so the new transport can register.
    clock.advance(SoftphoneEngine::kRegisterTimeoutMs - 1);
    EXPECT_TRUE(replacements.isEmpty());
    edge->setAnswerRegisters(true);
    clock.advance(1);
    // The timeout replaces the transport, and the pending check completes on the new one as
    // Refreshed.
    EXPECT_EQ(replacements, QStringList{QStringLiteral("register-timeout")});
    clock.runDue();
    ASSERT_TRUE(waitFor([&] { return result->has_value(); }));
    EXPECT_EQ(**result, EnsureResult::Refreshed);
    EXPECT_EQ(engine->getStatus(), EngineStatus::Online);
}

TEST_F(EngineTest, RefusedCredentialsMakeTheEngineUnauthorized)
{
    // The refresh falls at 180 s as in the earlier test, but the source now answers with 401.
    connectWith(token(std::nullopt), tokenSource(std::nullopt));
    int unauthorizedEvents = 0;
    engine->on([&](const EngineEvent &e) { unauthorizedEvents += e.type == EngineEventType::Unauthorized; });
    refuseWith = 401;
    clock.advance(180'000);
    // The refusal leaves the engine Offline and unauthorized, with exactly one Unauthorized event
    // and no user agent.
    ASSERT_TRUE(waitFor([&] { return engine->getStatus() == EngineStatus::Offline; }));
    EXPECT_TRUE(engine->isUnauthorized());
    EXPECT_EQ(unauthorizedEvents, 1);
    EXPECT_FALSE(engine->hasUserAgent());
    // A later refresh attempt has no source: nothing is fetched again.
    const int fetched = fetches;
    clock.advance(600'000);
    EXPECT_EQ(fetches, fetched);
}

TEST_F(EngineTest, AbandonSendsNoUnregister)
{
    connectWith(digest());
    const int before = registers.size();
    // abandon completes at once: the engine is Offline with no user agent when the call returns.
    engine->abandon();
    EXPECT_EQ(engine->getStatus(), EngineStatus::Offline);
    EXPECT_FALSE(engine->hasUserAgent());
    // An un-REGISTER would reach the edge before the connection's close does.
    ASSERT_TRUE(waitFor([&] { return edge->connectionCount() == 0; }));
    EXPECT_EQ(registers.size(), before);
}

TEST_F(EngineTest, DisconnectUnregisters)
{
    connectWith(digest());
    auto done = launch(engine->disconnect());
    ASSERT_TRUE(waitFor([&] { return *done; }));
    ASSERT_FALSE(registers.isEmpty());
    // Either form of zero expiry is accepted, and the registrar's binding is gone afterwards.
    EXPECT_TRUE(registers.last().header("Contact").contains("expires=0") || registers.last().header("Expires") == "0");
    EXPECT_EQ(registrar->bindingCount(), 0);
}

TEST_F(EngineTest, PageHideUnregistersWithoutWaiting)
{
    connectWith(digest());
    // The first call returns true and marks the close as the engine's own. The binding then
    // disappears without the test awaiting anything, and a second call returns false.
    EXPECT_TRUE(engine->unregisterOnPageHide());
    EXPECT_TRUE(engine->closedByUs());
    ASSERT_TRUE(waitFor([&] { return registrar->bindingCount() == 0; }));
    EXPECT_FALSE(engine->unregisterOnPageHide());
}

TEST_F(EngineTest, WaitForOnlineTimesOut)
{
    // Not connected: the wait resolves false after exactly 1000 ms of virtual time.
    auto r = launch(engine->waitForOnline(1000));
    clock.advance(999);
    EXPECT_FALSE(r->has_value());
    clock.advance(1);
    ASSERT_TRUE(r->has_value());
    EXPECT_FALSE(**r);
    connectWith(digest());
    // Already Online: the result is there as soon as launch returns, with no time advanced.
    auto s = launch(engine->waitForOnline(1000));
    ASSERT_TRUE(s->has_value());
    EXPECT_TRUE(**s);
}

TEST_F(EngineTest, CheckOnADownTransportWaitsForTheReconnection)
{
    connectWith(digest());
    edge->dropConnections();
    ASSERT_TRUE(waitFor([&] { return engine->getStatus() == EngineStatus::Connecting; }));
    // The loop runs (its first attempt is due now): the check follows it instead of failing.
    auto result = launch(engine->ensureRegistered());
    EXPECT_FALSE(result->has_value());
    clock.runDue();
    ASSERT_TRUE(waitFor([&] { return result->has_value(); }));
    EXPECT_EQ(**result, EnsureResult::Refreshed);
}

TEST_F(EngineTest, RefusedCredentialsWithACallUpRefuseNewInvitesAndDisconnectAfterTheCall)
{
    int calls = 1;
    // Reports one ongoing call through calls, which the engine reads again when callsChanged is
    // called.
    engine->setCallActivity({[&] { return calls; }, [] { return true; }, {}});
    connectWith(token(std::nullopt), tokenSource(std::nullopt));
    refuseWith = 401;
    clock.advance(180'000);
    ASSERT_TRUE(waitFor([&] { return engine->isUnauthorized(); }));
    // A disconnect would close the connection at once, before its un-REGISTER is answered.
    EXPECT_FALSE(engine->closedByUs());
    // With a call up, the engine is unauthorized but keeps its user agent and its binding.
    EXPECT_TRUE(engine->hasUserAgent());
    EXPECT_EQ(registrar->bindingCount(), 1);

    // A new INVITE meanwhile is refused with 480.
    QList<int> answers;
    QObject::connect(edge.get(), &vl::sip::WsEdge::responseReceived, edge.get(),
                     [&](vl::sip::WsEdge::ConnectionId, const vl::sip::Message &m) { answers << m.statusCode(); });
    // A bare INVITE to 1001, sent from the edge over the engine's only connection.
    const auto parsed = vl::sip::parseMessage("INVITE sip:1001@velmora.test SIP/2.0\r\n"
                                              "Via: SIP/2.0/WSS edge.invalid;branch=z9hG4bKinvite1\r\n"
                                              "Max-Forwards: 70\r\n"
                                              "From: <sip:caller@velmora.test>;tag=c1\r\n"
                                              "To: <sip:1001@velmora.test>\r\n"
                                              "Call-ID: invite-while-unauthorized\r\n"
                                              "CSeq: 1 INVITE\r\n"
                                              "Contact: <sip:caller@edge.invalid;transport=ws>\r\n"
                                              "Content-Length: 0\r\n\r\n");
    ASSERT_TRUE(parsed.ok) << parsed.error.constData();
    ASSERT_EQ(edge->connections().size(), 1);
    ASSERT_TRUE(edge->send(edge->connections().first(), parsed.message));
    // While unauthorized, the engine refuses the INVITE with 480.
    ASSERT_TRUE(waitFor([&] { return answers.contains(480); }));

    // The call ends: now the engine goes offline and un-registers.
    calls = 0;
    // With no calls left, callsChanged lets the deferred disconnect go ahead and remove the
    // binding.
    engine->callsChanged();
    ASSERT_TRUE(waitFor([&] { return engine->getStatus() == EngineStatus::Offline && !engine->hasUserAgent(); }));
    EXPECT_EQ(registrar->bindingCount(), 0);
}

// A coroutine still waiting on the engine when it goes resumes from the event loop, after the
// engine is gone: resumed inside the destructor it would find its guard still set and touch a
// half-destroyed engine.
TEST_F(EngineTest, WaitsOnAnEngineThatGoesResumeOnlyAfterItIsGone)
{
    struct Case
    {
        const char *name;
        std::function<std::shared_ptr<std::optional<bool>>()> start;
    };
    const Case cases[] = {
        {"waiting to be online", [&] { return resumeSeesEngine(engine.get(), engine->waitForOnline(60'000)); }},
        {"connecting, the first REGISTER unanswered",
         [&] {
             edge->setAnswerRegisters(false);
             const auto seen = resumeSeesEngine(engine.get(), engine->connect({digest(), {}}, {}));
             EXPECT_TRUE(waitFor([&] { return !registers.isEmpty(); }));
             return seen;
         }},
        {"checking the registration, its REGISTER unanswered",
         [&] {
             connectWith(digest());
             edge->setAnswerRegisters(false);
             const qsizetype before = registers.size();
             const auto seen = resumeSeesEngine(engine.get(), engine->ensureRegistered());
             EXPECT_TRUE(waitFor([&] { return registers.size() > before; }));
             return seen;
         }},
    };
    // Each case builds a fresh engine, leaves a task suspended on it, and then destroys it.
    // Nothing may resume during reset, and the later resumption must find the engine gone.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        registers.clear();
        edge->setAnswerRegisters(true);
        // Replacing the engine destroys the previous one before the next case starts.
        engine = std::make_unique<SoftphoneEngine>(clock, store.get(), nullptr);
        const auto seen = c.start();
        ASSERT_FALSE(seen->has_value());
        engine.reset();
        EXPECT_FALSE(seen->has_value()) << "resumed inside the engine's destructor";
        ASSERT_TRUE(waitFor([&] { return seen->has_value(); }));
        EXPECT_FALSE(**seen) << "resumed while the engine was still there";
    }
    // Leaves the fixture with a live engine again for TearDown.
    engine = std::make_unique<SoftphoneEngine>(clock, store.get(), nullptr);
}
