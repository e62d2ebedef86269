// The realtime channel against the real stand-in over loopback: tickets, the socket, fan-out,
// drops and the cache refreshes events cause.
#include "http_client.h"
#include "live_cache_sync.h"
#include "phone_api.h"
#include "query_cache.h"
#include "realtime_hub.h"

#include "standin_fixture.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <QtCore/QFile>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonObject>
#include <QtCore/QLoggingCategory>
#include <QtWebSockets/QWebSocket>

using namespace vl::core;
using namespace vl::realtime;
using vl::test::StandinProcess;
using vl::test::waitFor;

namespace {

const QString kSlug = QStringLiteral("demo");

// Filled by captureLog. Each line is prefixed with its category, or with nothing when there is
// none, so the token check below covers every category.
QStringList g_logLines;
// Only records the line and passes nothing on, so the test sees every line while the handler is
// installed.
void captureLog(QtMsgType, const QMessageLogContext &context, const QString &text)
{
    g_logLines << QString::fromLatin1(context.category ? context.category : "") + QLatin1Char(' ') + text;
}

// Resident memory in KiB, read from the second field of /proc/self/statm (resident pages) and
// counted at 4 KiB per page. It returns 0 when the file can't be read or has fewer than two
// fields.
qint64 residentKb()
{
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.size() > 1 ? fields.at(1).toLongLong() * 4 : 0;
}

class Realtime : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        s_standin = new StandinProcess();
        ASSERT_TRUE(s_standin->start()) << s_standin->stderrLog().toStdString();
        // Minted once. getToken reads this static on every call instead of keeping a copy.
        s_token = s_standin->mintToken();
    }
    static void TearDownTestSuite()
    {
        delete s_standin;
        s_standin = nullptr;
    }

    void SetUp() override
    {
        ASSERT_EQ(s_standin->request("POST", "/__standin/realtime/drop").status, 200);
        PhoneApi::Config config;
        config.baseUrl = s_standin->baseUrl().toString();
        config.slug = kSlug;
        config.getToken = [] { return s_token; };
        config.transport = &http;
        phone = std::make_unique<PhoneApi>(config);
        // The hub takes its tickets from the phone API and runs on the system clock, so retry
        // delays pass in real time.
        hub =
            std::make_unique<RealtimeHub>(vl::base::Clock::system(), RealtimeHub::ticketsFrom(*phone), config.baseUrl);
        // Zero jitter makes the retry delays exactly 1 s, 2 s and 4 s, which the retry tests wait
        // on.
        hub->setJitterForTesting([] { return qint64(0); });
        // Counts each open of the channel; the tests use it to detect first opens and reopens.
        QObject::connect(hub.get(), &RealtimeHub::channelOpened, [this] { ++opened; });
    }

    void TearDown() override
    {
        hub.reset();
        // Leave no socket of this test behind for the next one.
        ASSERT_TRUE(waitFor([] { return stats()["connectionsOpen"].toInt() == 0; }));
    }

    static QJsonObject stats() { return s_standin->request("GET", "/__standin/realtime/stats").body.toObject(); }
    static void emitFrame(const QJsonObject &control)
    {
        const auto reply = s_standin->request("POST", "/__standin/realtime/emit", control);
        ASSERT_EQ(reply.status, 200) << reply.raw.constData();
    }
    static QJsonObject event(const QString &type, QJsonObject fields = {})
    {
        fields.insert("type", type);
        return fields;
    }

    // An active query that counts its fetches.
    struct Watched
    {
        QueryKey key;
        // Shared, so the count kept by the query function inside the cache stays the one the test
        // reads after Watched is returned by value.
        std::shared_ptr<int> fetches = std::make_shared<int>(0);
    };
    Watched watch(QueryCache &cache, QueryKey key)
    {
        Watched w{std::move(key)};
        auto fetches = w.fetches;
        // Each fetch raises the count and returns it, so the count is the number of fetches made.
        QueryFn fn = [fetches]() -> QCoro::Task<QueryResult> {
            ++*fetches;
            co_return QueryResult::success(QJsonObject{{"n", *fetches}});
        };
        QueryOptions options;
        options.staleTimeMs = -1;
        // observe makes the query active and fetch runs the first fetch, so every watched key
        // starts at one fetch.
        cache.observe(w.key, fn, options);
        cache.fetch(w.key, fn, options);
        return w;
    }

    HttpClient http{UrlScope({})};
    std::unique_ptr<PhoneApi> phone;
    std::unique_ptr<RealtimeHub> hub;
    int opened = 0;
    static inline StandinProcess *s_standin = nullptr;
    static inline QString s_token;
};

TEST_F(Realtime, EventsReachEverySubscriberInOrderAndChannelFramesDoNot)
{
    QList<QJsonValue> first;
    QStringList order;
    int twice = 0;
    // The same listener is subscribed twice, as un2 and un3, and each subscription receives every
    // event.
    const auto listener = [&](const QJsonValue &) { ++twice; };
    auto un1 = hub->subscribe([&](const QJsonValue &v) {
        first << v;
        order << "first";
    });
    auto un2 = hub->subscribe(listener);
    auto un3 = hub->subscribe(listener);
    // This listener throws on every event. The order check below shows that the listeners before
    // it still run and later events still arrive.
    auto un4 = hub->subscribe([&](const QJsonValue &) {
        order << "last";
        throw std::runtime_error("boom");
    });
    ASSERT_TRUE(waitFor([&] { return opened == 1; }));

    const QJsonObject org{{"org", kSlug}};
    auto with = [&](const char *name, const QJsonValue &value) {
        QJsonObject control = org;
        control.insert(QString::fromLatin1(name), value);
        return control;
    };
    // Of the nine frames sent, only the object without a type and the sms.received event are
    // expected to reach subscribers.
    emitFrame(with("text", "not json"));
    emitFrame(with("text", "null"));
    emitFrame(with("text", "{\"type\":\"ready\"}"));
    emitFrame(with("event", event("error", {{"detail", "x"}})));
    emitFrame(with("binary", QString::fromLatin1(QByteArray("{\"type\":\"lead.new\"}").toBase64())));
    emitFrame(with("text", QString(2 * 1024 * 1024, u'[')));
    emitFrame(with("text", QString(QString(100'000, u'[') + QString(100'000, u']'))));
    emitFrame(with("event", QJsonObject{{"noType", 1}}));
    emitFrame(with("event", event("sms.received", {{"fromE164", "+15550001111"}})));

    ASSERT_TRUE(waitFor([&] { return first.size() == 2; }));
    EXPECT_EQ(first.at(0), QJsonObject({{"noType", 1}}));
    EXPECT_EQ(first.at(1).toObject()["fromE164"], "+15550001111");
    // Two events delivered to two subscriptions give 4.
    EXPECT_EQ(twice, 4) << "a listener subscribed twice hears every event twice";
    EXPECT_EQ(order, QStringList({"first", "last", "first", "last"})) << "a throwing listener stops nobody";

    un2();
    // Only un2 is removed and un3 remains, so the next event raises twice from 4 to 5.
    un2(); // already gone: nothing happens
    emitFrame(with("event", event("lead.new")));
    ASSERT_TRUE(waitFor([&] { return first.size() == 3; }));
    EXPECT_EQ(twice, 5);
    EXPECT_EQ(opened, 1) << "malformed frames never broke the socket";
    un1();
    un3();
    un4();
}

TEST_F(Realtime, EventsGoOnlyToMembersOfTheOrganisation)
{
    int heard = 0;
    auto unsubscribe = hub->subscribe([&](const QJsonValue &) { ++heard; });
    ASSERT_TRUE(waitFor([&] { return opened == 1; }));
    const auto other = s_standin->request("POST", "/__standin/realtime/emit",
                                          QJsonObject{{"org", "nope"}, {"event", event("lead.new")}});
    EXPECT_EQ(other.status, 404);
    emitFrame({{"org", kSlug}, {"event", event("lead.new")}});
    ASSERT_TRUE(waitFor([&] { return heard == 1; }));
    unsubscribe();
}

TEST_F(Realtime, LastUnsubscribeClosesForGoodAndTheNextSubscribeTakesANewTicket)
{
    const int ticketsBefore = stats()["ticketsIssued"].toInt();
    auto unsubscribe = hub->subscribe([](const QJsonValue &) {});
    ASSERT_TRUE(waitFor([&] { return opened == 1; }));
    unsubscribe();
    ASSERT_TRUE(waitFor([] { return stats()["connectionsOpen"].toInt() == 0; }));
    // After the last unsubscribe the hub keeps no channel.
    EXPECT_EQ(hub->channel(), nullptr);

    auto again = hub->subscribe([](const QJsonValue &) {});
    ASSERT_TRUE(waitFor([&] { return opened == 2; }));
    // Two tickets: one for the first open and one for the new subscribe. The close itself took
    // none.
    EXPECT_EQ(stats()["ticketsIssued"].toInt(), ticketsBefore + 2);
    EXPECT_EQ(stats()["connectionsOpen"].toInt(), 1);
    again();
}

TEST_F(Realtime, ADroppedSocketReopensWithANewTicketAndRefreshesTheOrganisationOnce)
{
    // Turns on all velmora.* categories, so the channel's logs are captured and can be searched
    // for the ticket.
    QLoggingCategory::setFilterRules(QStringLiteral("velmora.*=true"));
    g_logLines.clear();
    const QtMessageHandler previous = qInstallMessageHandler(captureLog);
    QueryCache cache;
    // Two keys of the organisation family and one recents key under "201", the extension given to
    // the sync below.
    const Watched today = watch(cache, {"crm", kSlug, "today"});
    const Watched list = watch(cache, {"crm", kSlug, "inbox", "list", "all"});
    const Watched recents = watch(cache, {"recents", "201"});
    LiveCacheSync sync(hub->subscriber(), cache, vl::base::Clock::system(), {kSlug, "201"});
    // Makes the sync react to this hub's reopens, in addition to events.
    sync.watchChannel(*hub);
    ASSERT_TRUE(waitFor([&] { return opened == 1; }));
    ASSERT_EQ(*today.fetches, 1);
    const QJsonObject before = stats();

    ASSERT_EQ(s_standin->request("POST", "/__standin/realtime/drop").body.toObject()["dropped"].toInt(), 1);
    ASSERT_TRUE(waitFor([&] { return opened == 2; }, 10'000));
    const QJsonObject after = stats();
    // The reopen took exactly one new ticket and made one new connection.
    EXPECT_EQ(after["ticketsIssued"].toInt(), before["ticketsIssued"].toInt() + 1);
    EXPECT_EQ(after["connectionsOpened"].toInt(), before["connectionsOpened"].toInt() + 1);

    ASSERT_TRUE(waitFor([&] { return *today.fetches == 2 && *list.fetches == 2; }));
    // A round trip through the socket: anything else the reopen caused has happened by now.
    int heard = 0;
    // An event sent now arrives after anything the reopen queued, so the counts checked below are
    // final.
    auto unsubscribe = hub->subscribe([&](const QJsonValue &) { ++heard; });
    emitFrame({{"org", kSlug}, {"event", event("unknown.type")}});
    ASSERT_TRUE(waitFor([&] { return heard == 1; }));
    EXPECT_EQ(*today.fetches, 2);
    EXPECT_EQ(*list.fetches, 2);
    EXPECT_EQ(*recents.fetches, 1) << "only the organisation family is refreshed";
    unsubscribe();

    qInstallMessageHandler(previous);
    EXPECT_FALSE(g_logLines.isEmpty());
    for (const QString &line : std::as_const(g_logLines))
        EXPECT_FALSE(line.contains("token=") || line.contains("/ws?")) << line.toStdString();
    EXPECT_FALSE(s_standin->stderrLog().contains("token=")) << "nor in the service's request log";
}

TEST_F(Realtime, FailedTicketsAreRetriedUntilOneWorks)
{
    ASSERT_EQ(s_standin->request("POST", "/__standin/realtime/fail-tickets", QJsonObject{{"times", 2}, {"status", 401}})
                  .status,
              204);
    QueryCache cache;
    const Watched today = watch(cache, {"crm", kSlug, "today"});
    LiveCacheSync sync(hub->subscriber(), cache, vl::base::Clock::system(), {kSlug, {}});
    sync.watchChannel(*hub);
    // Retries after about 1 s and 2 s.
    ASSERT_TRUE(waitFor([&] { return opened == 1; }, 10'000));
    // A successful open resets the count of failed attempts to zero.
    EXPECT_EQ(hub->channel()->failedAttempts(), 0);
    // The initial fetch makes 1, and the open after the failures refreshes once more, to 2.
    ASSERT_TRUE(waitFor([&] { return *today.fetches == 2; })) << "the open after failures refreshes once";
}

TEST_F(Realtime, ASocketThatAcceptsAndTalksNonsenseMeetsAGrowingDelayAndRecoversWhenHealed)
{
    ASSERT_EQ(s_standin->request("POST", "/__standin/realtime/misbehave", QJsonObject{{"on", true}}).status, 204);
    int heard = 0;
    auto unsubscribe = hub->subscribe([&](const QJsonValue &) { ++heard; });
    // Accepted, sent garbage and closed each time: the waits go 1 s, 2 s, then 4 s.
    ASSERT_TRUE(waitFor([&] { return hub->channel() && hub->channel()->pendingRetryDelayMs() >= 4'000; }, 20'000));
    EXPECT_EQ(heard, 0) << "garbage is no event";

    ASSERT_EQ(s_standin->request("POST", "/__standin/realtime/misbehave", QJsonObject{{"on", false}}).status, 204);
    // Up to 20 s, because the pending delay of 4 s or more must pass before the next attempt
    // succeeds.
    ASSERT_TRUE(waitFor([&] { return stats()["connectionsOpen"].toInt() == 1; }, 20'000));
    emitFrame({{"org", kSlug}, {"event", event("unknown.type")}});
    ASSERT_TRUE(waitFor([&] { return heard == 1; }));
    unsubscribe();
}

TEST_F(Realtime, TicketsAreOneUseAndNeedASignedInUser)
{
    EXPECT_EQ(s_standin->request("GET", "/auth/ws-ticket").status, 401);
    // A request without a token and one with a bad token are both refused.
    EXPECT_EQ(s_standin->request("GET", "/auth/ws-ticket", {}, "not-a-token").status, 401);
    const auto reply = s_standin->request("GET", "/auth/ws-ticket", {}, s_token.toUtf8());
    ASSERT_EQ(reply.status, 200);
    const QString ticket = reply.body.toObject()["token"].toString();
    ASSERT_FALSE(ticket.isEmpty());
    // Built from the http base URL and the ticket, so the scheme becomes ws.
    const QUrl url = RealtimeChannel::socketUrl(s_standin->baseUrl().toString(), ticket);
    EXPECT_EQ(url.scheme(), "ws");

    const int refusedBefore = stats()["ticketsRefused"].toInt();
    QWebSocket first;
    QStringList firstFrames;
    QObject::connect(&first, &QWebSocket::textMessageReceived, [&](const QString &t) { firstFrames << t; });
    first.open(url);
    ASSERT_TRUE(waitFor([&] { return !firstFrames.isEmpty(); }));
    // A valid ticket opens the socket, and the first frame it receives is ready.
    EXPECT_EQ(firstFrames.first(), "{\"type\":\"ready\"}");

    QWebSocket second;
    bool secondFailed = false;
    QObject::connect(&second, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error),
                     [&] { secondFailed = true; });
    // The same ticket used a second time is refused: the socket never connects, and ticketsRefused
    // rises by one.
    second.open(url);
    ASSERT_TRUE(waitFor([&] { return secondFailed; }));
    EXPECT_NE(second.state(), QAbstractSocket::ConnectedState);
    EXPECT_EQ(stats()["ticketsRefused"].toInt(), refusedBefore + 1);
    first.close();
}

TEST_F(Realtime, ABurstOfAThousandEventsCostsOneRefetchPerKeyAndNoMemory)
{
    QueryCache cache;
    const Watched today = watch(cache, {"crm", kSlug, "today"});
    const Watched list = watch(cache, {"crm", kSlug, "inbox", "list", "all"});
    LiveCacheSync sync(hub->subscriber(), cache, vl::base::Clock::system(), {kSlug, {}});
    int heard = 0;
    auto unsubscribe = hub->subscribe([&](const QJsonValue &) { ++heard; });
    ASSERT_TRUE(waitFor([&] { return opened == 1; }));

    qint64 afterFirstBurst = 0;
    for (int burst = 1; burst <= 3; ++burst) {
        emitFrame({{"org", kSlug}, {"event", event("voicemail.new")}, {"times", 1000}});
        // heard adds up across bursts, so after burst n it is n × 1000.
        ASSERT_TRUE(waitFor([&] { return heard == burst * 1000; }, 20'000));
        // One initial fetch plus one per burst: 1000 events cost a single refetch for each key.
        ASSERT_TRUE(waitFor([&] { return *today.fetches == burst + 1 && *list.fetches == burst + 1; }));
        // No refetch may still be queued after the burst, or a later one would break the count.
        ASSERT_FALSE(cache.refreshPending({"crm", kSlug, "today"}));
        EXPECT_EQ(*today.fetches, burst + 1) << "burst " << burst;
        if (burst == 1)
            afterFirstBurst = residentKb();
    }
    // The voicemail events also invalidate keys nobody cached, and the cache still holds only the
    // two watched entries.
    EXPECT_EQ(cache.size(), 2) << "invalidating keys nobody cached adds no entries";
    // The later bursts must grow resident memory by less than 8 MiB (8 × 1024 KiB).
    EXPECT_LT(residentKb() - afterFirstBurst, 8 * 1024) << "later bursts keep nothing";
    unsubscribe();
}

} // namespace
