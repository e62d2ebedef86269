// The channel's schedule and rules on virtual time; sockets are real, on loopback.
#include "realtime_channel.h"
#include "realtime_envelope.h"
#include "realtime_hub.h"

#include "test_support.h"

#include <gtest/gtest.h>

#include <QtCore/QJsonObject>
#include <QtWebSockets/QWebSocket>
#include <QtWebSockets/QWebSocketServer>

using namespace vl::core;
using namespace vl::realtime;
using vl::test::waitFor;

namespace {

// Each frame goes through parseEnvelope, and "delivered" means it returned a value. Per these
// cases, any single well-formed JSON value other than null passes, even one with no string type.
// Refused frames are: the channel's own ready and error messages, empty or trailing text, invalid
// UTF-8, nesting beyond the parser's limit, and frames larger than kMaxEnvelopeBytes.
TEST(RealtimeEnvelope, WhatReachesListeners)
{
    struct Case
    {
        QByteArray frame;
        bool delivered;
    };
    const Case cases[] = {
        {R"({"type":"sms.received","fromE164":"+1555"})", true},
        {R"({"noType":1})", true}, // reaches listeners, who ignore it
        {R"({"type":5})", true},   // not a channel message either
        {R"([1,2])", true},
        {R"("text")", true},
        {R"({"type":"ready"})", false},
        {R"({"type":"error","detail":"x"})", false},
        {"null", false},
        {"", false},
        {"not json", false},
        {R"({"type":"a"} {"type":"b"})", false},
        {"1,2", false},
        {"{\"type\":\"sms.received\",\"x\":\"\xff\xfe\"}", false},    // invalid UTF-8
        {QByteArray(100'000, '[') + QByteArray(100'000, ']'), false}, // nesting beyond the parser's limit
        {QByteArray(R"({"type":"a","pad":")") + QByteArray(kMaxEnvelopeBytes, 'x') + "\"}", false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(parseEnvelope(c.frame).has_value(), c.delivered) << c.frame.left(80).constData();
    // envelopeType reads the string "type" field; a non-string type such as the number 5 gives an
    // empty string rather than failing.
    EXPECT_EQ(envelopeType(*parseEnvelope(R"({"type":"lead.new"})")), "lead.new");
    EXPECT_EQ(envelopeType(*parseEnvelope(R"({"type":5})")), "");
}

TEST(RealtimeChannel, SocketUrlCarriesTheTicketEncodedOnTheWebSocketOrigin)
{
    // The https base becomes wss, and the trailing slash is not doubled before /ws. The ticket's
    // +, / and = are percent-encoded so the query carries them literally.
    EXPECT_EQ(RealtimeChannel::socketUrl("https://api.velmora.app/", "a+b/c=").toString(QUrl::FullyEncoded),
              "wss://api.velmora.app/ws?token=a%2Bb%2Fc%3D");
    // Plain http maps to ws, and the host's port is kept.
    EXPECT_EQ(RealtimeChannel::socketUrl("http://127.0.0.1:8080", "t").toString(), "ws://127.0.0.1:8080/ws?token=t");
}

// A ticket source that fails until told otherwise, counting requests.
struct Tickets
{
    // Counts every call, failed or not, and numbers the issued ticket: the fourth call returns
    // ticket-4.
    int requested = 0;
    // Large enough that the source fails for the whole test unless the test lowers it.
    int failuresLeft = 1 << 30;
    TicketSource source()
    {
        return [this]() -> QCoro::Task<std::optional<QString>> {
            ++requested;
            if (failuresLeft > 0) {
                --failuresLeft;
                co_return std::nullopt;
            }
            // Tickets are named by request count, so a test can tell from the socket path which
            // attempt opened it.
            co_return QStringLiteral("ticket-%1").arg(requested);
        };
    }
};

TEST(RealtimeChannel, BackOffDoublesToThirtySecondsAndRetriesForEver)
{
    vl::base::ManualClock clock;
    Tickets tickets;
    // The last argument makes the jitter 0, so the delays are the bare base schedule. The ticket
    // source never succeeds here, so each attempt fails and schedules the next.
    RealtimeChannel channel({clock, tickets.source(), "http://127.0.0.1:1", [] { return qint64(0); }});
    channel.start();
    // The base doubles from 1 s per failed attempt: 1, 2, 4, 8, 16 s; the next step, 32 s, exceeds
    // the cap, so it stays at 30 s.
    const qint64 expected[] = {1'000, 2'000, 4'000, 8'000, 16'000, 30'000, 30'000, 30'000};
    for (const qint64 delay : expected) {
        ASSERT_EQ(channel.pendingRetryDelayMs(), delay) << "after " << tickets.requested << " attempts";
        // One millisecond short must leave the retry timer pending; the last millisecond fires it,
        // which requests a ticket, fails, and arms the next delay.
        clock.advance(delay - 1);
        EXPECT_EQ(clock.pendingTimers(), 1) << "not before its time";
        clock.advance(1);
    }
    // An outage of hours: still retrying every 30 s, the count never overflows the delay.
    for (int i = 0; i < 500; ++i)
        clock.advance(channel.pendingRetryDelayMs());
    EXPECT_EQ(channel.pendingRetryDelayMs(), 30'000);
    // One request at start, 8 in the first loop and 500 here: 1 + 8 + 500 = 509.
    EXPECT_EQ(tickets.requested, 509) << "a new ticket for every attempt";

    channel.close();
    // -1 means no retry is pending, so advancing the clock afterwards fires nothing.
    EXPECT_EQ(channel.pendingRetryDelayMs(), -1);
    clock.advance(60'000);
    EXPECT_EQ(tickets.requested, 509) << "closed for good";
}

TEST(RealtimeChannel, JitterStaysWithinHalfASecond)
{
    vl::base::ManualClock clock;
    Tickets tickets;
    // No jitter source is given, so the delays carry the channel's own jitter, which this test
    // bounds.
    RealtimeChannel channel({clock, tickets.source(), "http://127.0.0.1:1", {}});
    channel.start();
    QSet<qint64> jitters;
    for (int attempt = 0; attempt < 300; ++attempt) {
        const qint64 delay = channel.pendingRetryDelayMs();
        // retryBaseDelayMs(attempt) is the capped doubling schedule; each real delay must lie in
        // [base, base + kRetryJitterMs].
        const qint64 base = retryBaseDelayMs(attempt);
        ASSERT_GE(delay, base);
        ASSERT_LE(delay, base + kRetryJitterMs);
        jitters.insert(delay - base);
        clock.advance(delay);
    }
    // Over 300 attempts, more than 50 distinct offsets shows the jitter varies rather than being a
    // fixed constant.
    EXPECT_GT(jitters.size(), 50) << "the jitter is random, not fixed";
}

// A loopback WebSocket server standing for the service's socket.
struct SocketServer
{
    QWebSocketServer server{QStringLiteral("test"), QWebSocketServer::NonSecureMode};
    QList<QWebSocket *> sockets;
    QStringList paths;
    SocketServer()
    {
        // Port 0 lets the system pick a free port, which base() reads back.
        server.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&server, &QWebSocketServer::newConnection, [this] {
            while (QWebSocket *s = server.nextPendingConnection()) {
                // Only the path and query are kept, so tests compare against "/ws?token=..."
                // regardless of the port.
                paths << s->requestUrl().toString(QUrl::RemoveScheme | QUrl::RemoveAuthority);
                sockets << s;
            }
        });
    }
    QString base() const { return QStringLiteral("http://127.0.0.1:%1").arg(server.serverPort()); }
};

TEST(RealtimeChannel, AnOpenSocketResetsTheScheduleAndADropRetriesAfterAboutOneSecond)
{
    vl::base::ManualClock clock;
    SocketServer service;
    Tickets tickets;
    // The first three ticket requests fail and the fourth succeeds and opens the socket.
    tickets.failuresLeft = 3;
    // Jitter is fixed at 250 ms, so each delay is base + 250: 1'250, 2'250, 4'250.
    RealtimeChannel channel({clock, tickets.source(), service.base(), [] { return qint64(250); }});
    QList<bool> opens;
    QObject::connect(&channel, &RealtimeChannel::opened, [&](bool afterGap) { opens << afterGap; });
    channel.start();
    // Attempt 1 failed at start; these two advances fire attempts 2 and 3, both failing, so the
    // third delay is 4'000 + 250.
    clock.advance(1'250);
    clock.advance(2'250);
    EXPECT_EQ(channel.pendingRetryDelayMs(), 4'250);
    clock.advance(4'250);
    ASSERT_TRUE(waitFor([&] { return opens.size() == 1; }));
    // afterGap is true because the open followed failed attempts, telling listeners that events
    // may have been missed.
    EXPECT_EQ(opens.first(), true) << "opened after failures: events may have been missed";
    EXPECT_EQ(channel.failedAttempts(), 0);
    EXPECT_EQ(service.paths, QStringList({"/ws?token=ticket-4"}));

    // The socket proves healthy with an event; a drop after that starts again at about 1 s.
    int events = 0;
    QObject::connect(&channel, &RealtimeChannel::event, [&] { ++events; });
    // Receiving an event marks the socket healthy; without it the drop would count as another
    // failure, as the next test shows.
    service.sockets.first()->sendTextMessage(QStringLiteral(R"({"type":"lead.new"})"));
    ASSERT_TRUE(waitFor([&] { return events == 1; }));
    service.sockets.first()->close();
    ASSERT_TRUE(waitFor([&] { return channel.pendingRetryDelayMs() != -1; }));
    // The failure count has restarted, so the delay is the first base of 1'000 plus 250 jitter.
    EXPECT_EQ(channel.pendingRetryDelayMs(), 1'250) << "a drop after a healthy open starts again at about 1 s";
    clock.advance(1'250);
    ASSERT_TRUE(waitFor([&] { return opens.size() == 2; }));
    EXPECT_EQ(service.paths.last(), "/ws?token=ticket-5") << "a new ticket for the new socket";
    channel.close();
}

TEST(RealtimeChannel, AServerThatAcceptsAndThenMisbehavesMeetsAGrowingDelay)
{
    vl::base::ManualClock clock;
    SocketServer service;
    Tickets tickets;
    tickets.failuresLeft = 0;
    // Tickets never fail and jitter is 0, so every delay here comes from sockets that open and
    // then close.
    RealtimeChannel channel({clock, tickets.source(), service.base(), [] { return qint64(0); }});
    channel.start();
    // Each socket is accepted, talks garbage (or JSON that is no event) and is closed at once.
    const QString garbage[] = {QStringLiteral("\x01not json{{"), QStringLiteral("[1,2]"),
                               QStringLiteral(R"({"noType":1})"), QStringLiteral("<html>502</html>")};
    // Each socket closed without a valid event counts as a failure, so the delay keeps doubling as
    // if it had never opened.
    const qint64 expected[] = {1'000, 2'000, 4'000, 8'000};
    for (int i = 0; i < 4; ++i) {
        ASSERT_TRUE(waitFor([&] { return service.sockets.size() == i + 1; }));
        QWebSocket *socket = service.sockets.last();
        socket->sendTextMessage(garbage[i]);
        socket->close();
        ASSERT_TRUE(waitFor([&] { return channel.pendingRetryDelayMs() != -1; }));
        EXPECT_EQ(channel.pendingRetryDelayMs(), expected[i]) << "socket " << i + 1;
        // Firing the retry opens the next socket, which the loop's next waitFor observes through
        // the sockets count.
        clock.advance(channel.pendingRetryDelayMs());
    }

    // A socket that stays open long enough counts as healthy even without an event.
    ASSERT_TRUE(waitFor([&] { return service.sockets.size() == 5 && channel.isOpen(); }));
    // Staying open for kHealthyAfterMs of virtual time makes the socket healthy, so the following
    // drop restarts at the first delay of 1'000.
    clock.advance(kHealthyAfterMs);
    service.sockets.last()->close();
    ASSERT_TRUE(waitFor([&] { return channel.pendingRetryDelayMs() != -1; }));
    EXPECT_EQ(channel.pendingRetryDelayMs(), 1'000);
    channel.close();
}

TEST(RealtimeHub, OneChannelForAllSubscribersClosedByTheLastAndRebuiltAfter)
{
    vl::base::ManualClock clock;
    SocketServer service;
    Tickets tickets;
    tickets.failuresLeft = 0;
    RealtimeHub hub(clock, tickets.source(), service.base());
    int opened = 0;
    QObject::connect(&hub, &RealtimeHub::channelOpened, [&] { ++opened; });

    // subscribe returns a callable that removes that subscriber when invoked.
    auto a = hub.subscribe([](const QJsonValue &) {});
    auto b = hub.subscribe([](const QJsonValue &) {});
    ASSERT_TRUE(waitFor([&] { return opened == 1; }));
    // Two subscribers, one ticket and one socket: the second subscription reuses the first one's
    // channel.
    EXPECT_EQ(tickets.requested, 1);
    EXPECT_EQ(service.sockets.size(), 1);

    a();
    // With b still subscribed, the channel remains.
    EXPECT_NE(hub.channel(), nullptr);
    b();
    // The last unsubscribe closes and drops the channel, so the server sees its socket leave the
    // connected state.
    EXPECT_EQ(hub.channel(), nullptr);
    ASSERT_TRUE(waitFor([&] { return service.sockets.first()->state() != QAbstractSocket::ConnectedState; }));
    // Two minutes is far beyond any backoff delay, so any retry by the closed channel would have
    // requested a ticket.
    clock.advance(120'000);
    EXPECT_EQ(tickets.requested, 1) << "the closed channel never retries";

    auto c = hub.subscribe([](const QJsonValue &) {});
    // A new subscription builds a fresh channel, which requests a new ticket.
    ASSERT_TRUE(waitFor([&] { return opened == 2; }));
    EXPECT_EQ(tickets.requested, 2);
    c();
}

} // namespace
