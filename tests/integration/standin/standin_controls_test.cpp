// The "/__standin/" controls that integration tests steer the stand-in with.
#include "standin_fixture.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtNetwork/QNetworkAccessManager>
#include <QtNetwork/QNetworkReply>
#include <QtNetwork/QTcpSocket>

using vl::test::StandinProcess;

namespace {

const QString kPolicy = QStringLiteral("/api/v1/public/desktop-policy");

class StandinControlsTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        // The pointer is stored before start() so that TearDownTestSuite deletes the process even
        // when starting it fails and the assertion below aborts the suite set-up.
        s_standin = new StandinProcess;
        ASSERT_TRUE(s_standin->start()) << s_standin->stderrLog().toStdString();
    }
    static void TearDownTestSuite()
    {
        delete s_standin;
        // Cleared so that SetUp's null check stops any test that runs after the suite was torn
        // down.
        s_standin = nullptr;
    }
    void SetUp() override
    {
        ASSERT_NE(s_standin, nullptr);
        // Every test relies on starting from zero counts and no queued instructions;
        // RequestCountsIgnoreTheQueryAndResetClearsEverything, for example, expects exactly 2 and
        // would see leftovers otherwise.
        ASSERT_EQ(s_standin->request("POST", QStringLiteral("/__standin/reset")).status, 204);
    }
    StandinProcess &standin() { return *s_standin; }

    // Returns only the status: the controls answer 204 when they accept an instruction and 400
    // when they refuse it, which is all most tests check.
    int control(const QString &path, const QJsonObject &body) { return standin().request("POST", path, body).status; }

    // Reads a whole answer, discarding the body as it comes so that large ones use no memory.
    // While paused it reads nothing, and with a small read buffer the client stops taking data.
    struct Download
    {
        // Owned here, so the reply and its readyRead connection live exactly as long as the
        // Download.
        std::unique_ptr<QNetworkReply> reply;
        // Total body bytes taken so far, which is also the absolute offset of the next piece's
        // first byte.
        qint64 received = 0;
        // Becomes false at the first sampled byte that breaks the pattern and stays false; later
        // pieces are then no longer checked.
        bool patternIntact = true;
        // Set by a test to stop reading; drain then leaves the bytes in the reply's buffer.
        bool paused = false;

        // Runs on every readyRead and can also be called directly to pick up bytes already
        // buffered when no new signal will come.
        void drain()
        {
            if (paused)
                return;
            const QByteArray piece = reply->readAll();
            // Samples every 4093rd byte and checks it equals 'a' plus its absolute offset modulo
            // 26, so the check stays right across piece boundaries; e.g. with received = 30 and i
            // = 0 the byte must be 'a' + 4, that is 'e'. Sampling keeps a 210 MiB download cheap
            // to check.
            for (qsizetype i = 0; i < piece.size() && patternIntact; i += 4093)
                patternIntact = piece[i] == char('a' + (received + i) % 26);
            received += piece.size();
        }
    };
    // readBuffer 0 leaves the reply's buffer unbounded; a positive size, with paused set, makes
    // the client stop pulling data from the socket once the buffer is full.
    std::unique_ptr<Download> download(QNetworkAccessManager &network, const QString &pathAndQuery,
                                       qint64 readBuffer = 0)
    {
        auto d = std::make_unique<Download>();
        // The URL is built by string concatenation, so pathAndQuery goes out exactly as written,
        // query included.
        d->reply.reset(network.get(QNetworkRequest(QUrl(standin().baseUrl().toString() + pathAndQuery))));
        d->reply->setReadBufferSize(readBuffer);
        // The reply is the connection's context object, so the connection ends with the reply, and
        // the raw Download pointer is never used after the Download that owns that reply is gone.
        QObject::connect(d->reply.get(), &QNetworkReply::readyRead, d->reply.get(), [raw = d.get()] { raw->drain(); });
        return d;
    }

    static StandinProcess *s_standin;
};

StandinProcess *StandinControlsTest::s_standin = nullptr;

// One request over a plain socket, read until the server closes or the answer is complete: shows
// exactly what went over the wire, including answers that break off.
struct WireAnswer
{
    // Stays 0 when the connection failed or no complete head arrived.
    int status = 0;
    // The status line and headers, without the blank line that ends them.
    QByteArray head;
    // Body bytes only; chunk size lines and their line breaks are not counted.
    qint64 bodyBytes = 0;
    bool complete = false; // the announced length, or the last chunk, arrived
};

// Bypasses QNetworkAccessManager so that a test can count exactly how many body bytes arrived
// before the server stopped; it returns a default WireAnswer (status 0) if no connection is made
// within ten seconds.
WireAnswer fetchOverWire(const QUrl &base, const QString &pathAndQuery)
{
    QTcpSocket socket;
    socket.connectToHost(base.host(), static_cast<quint16>(base.port()));
    WireAnswer answer;
    if (!socket.waitForConnected(10000))
        return answer;
    // A minimal HTTP/1.1 request; HTTP/1.1 requires the Host header, and no Connection header is
    // sent, so the loop below ends on a complete answer or on silence rather than waiting for the
    // server to close.
    socket.write("GET " + pathAndQuery.toUtf8() + " HTTP/1.1\r\nHost: " + base.authority().toUtf8() + "\r\n\r\n");
    QByteArray data;
    // Re-parses everything received so far on each call, so calling it after every read gives the
    // same result as parsing once at the end.
    auto parse = [&] {
        const qsizetype end = data.indexOf("\r\n\r\n");
        if (end < 0)
            return;
        answer.head = data.left(end);
        // The three digits after "HTTP/1.1 " at the start of the status line.
        answer.status = data.mid(9, 3).toInt();
        const QByteArray body = data.mid(end + 4);
        const QByteArray lowerHead = answer.head.toLower();
        // Searched in a lower-cased copy of the head so header name case does not matter; the
        // length runs up to the next carriage return, or to the end of the head for the last
        // header.
        if (const qsizetype at = lowerHead.indexOf("content-length: "); at >= 0) {
            const qint64 length = lowerHead.mid(at + 16).split('\r').first().toLongLong();
            answer.bodyBytes = std::min<qint64>(body.size(), length);
            // E.g. an announced length of 300000 with only 1000 body bytes received gives
            // bodyBytes 1000 and complete false.
            answer.complete = body.size() >= length;
            return;
        }
        // Chunked: sum the chunks that are there.
        qsizetype pos = 0;
        answer.bodyBytes = 0;
        // Each chunk is a hex size line, CRLF, that many bytes and CRLF; e.g.
        // "3\r\nabc\r\n0\r\n\r\n" adds 3 bytes, moves pos to 1 + 2 + 3 + 2 = 8, then reads the
        // zero chunk.
        while (true) {
            const qsizetype lineEnd = body.indexOf("\r\n", pos);
            // A size line that has not fully arrived yet ends this pass; the next read parses
            // again from the start.
            if (lineEnd < 0)
                return;
            bool ok = false;
            const qint64 size = body.mid(pos, lineEnd - pos).toLongLong(&ok, 16);
            if (!ok)
                return;
            if (size == 0) {
                // Complete only when the terminating CRLF follows the zero-size line directly, so
                // an answer cut right after "0\r\n" still counts as broken off.
                answer.complete = body.indexOf("\r\n", lineEnd + 2) == lineEnd + 2;
                return;
            }
            // A chunk cut short contributes the bytes that did arrive, and summing stops there,
            // e.g. a cut at 70000 bytes inside a chunk.
            const qint64 available = std::min<qint64>(size, body.size() - (lineEnd + 2));
            answer.bodyBytes += available;
            if (available < size)
                return;
            pos = lineEnd + 2 + size + 2;
        }
    };
    while (!answer.complete) {
        // Stops after ten seconds without data, or once the server has closed and every buffered
        // byte has been read; bytes still buffered after a close are read on one more pass.
        if (!socket.waitForReadyRead(10000) && socket.bytesAvailable() == 0)
            break;
        data += socket.readAll();
        parse();
    }
    return answer;
}

} // namespace

// A canned answer is matched by method and path only, so the query on these two GETs does not stop
// it from matching; after its two uses the route answers again.
TEST_F(StandinControlsTest, NextResponseAnswersTheNextMatchingRequestsThenTheRouteAgain)
{
    // times 2 means exactly two matching requests get the canned 500 and its plain body.
    ASSERT_EQ(control(QStringLiteral("/__standin/next-response"),
                      {{QStringLiteral("method"), QStringLiteral("GET")},
                       {QStringLiteral("path"), kPolicy},
                       {QStringLiteral("status"), 500},
                       {QStringLiteral("body"), QStringLiteral("upstream exploded")},
                       {QStringLiteral("times"), 2}}),
              204);
    for (int i = 0; i < 2; ++i) {
        const auto reply = standin().request("GET", kPolicy + QStringLiteral("?any=query"));
        EXPECT_EQ(reply.status, 500);
        EXPECT_EQ(reply.raw, QByteArray("upstream exploded"));
    }
    EXPECT_EQ(standin().request("GET", kPolicy).status, 200);
    EXPECT_EQ(standin().requestCount("GET", kPolicy), 3) << "canned answers still count as requests";
    EXPECT_EQ(standin().requestCount("POST", kPolicy), 0);
}

TEST_F(StandinControlsTest, CannedAnswersCarryJsonBodiesHeadersAndContentTypes)
{
    // A JSON object body must arrive back as the same object, with a JSON content type even though
    // none was given.
    const QJsonObject challenge{{QStringLiteral("error"), QStringLiteral("mfa_step_up_required")},
                                {QStringLiteral("org"), QStringLiteral("demo")}};
    ASSERT_EQ(control(QStringLiteral("/__standin/next-response"),
                      {{QStringLiteral("method"), QStringLiteral("POST")},
                       {QStringLiteral("path"), QStringLiteral("/api/v1/orgs/demo/__echo")},
                       {QStringLiteral("status"), 403},
                       {QStringLiteral("body"), challenge},
                       {QStringLiteral("headers"), QJsonObject{{QStringLiteral("X-VL-MFA-Grace-Until"),
                                                                QStringLiteral("2030-01-01T00:00:00Z")}}}}),
              204);
    // A string body is sent verbatim, here deliberately invalid JSON, under the given contentType;
    // both instructions are queued before any request so each must be picked by its own method and
    // path.
    ASSERT_EQ(control(QStringLiteral("/__standin/next-response"),
                      {{QStringLiteral("method"), QStringLiteral("GET")},
                       {QStringLiteral("path"), kPolicy},
                       {QStringLiteral("status"), 200},
                       {QStringLiteral("body"), QStringLiteral("{\"truncated\": ")},
                       {QStringLiteral("contentType"), QStringLiteral("application/json")}}),
              204);

    QNetworkAccessManager network;
    // A canned answer replaces the route entirely: no token needed.
    QNetworkRequest post(QUrl(standin().baseUrl().toString() + "/api/v1/orgs/demo/__echo"));
    post.setHeader(QNetworkRequest::ContentTypeHeader, QByteArray("application/json"));
    std::unique_ptr<QNetworkReply> mfa(network.post(post, QByteArray("{}")));
    std::unique_ptr<QNetworkReply> broken(network.get(QNetworkRequest(QUrl(standin().baseUrl().toString() + kPolicy))));
    // Both requests are in flight together; waitFor spins until each has finished or the wait
    // times out.
    ASSERT_TRUE(vl::test::waitFor([&] { return mfa->isFinished() && broken->isFinished(); }));

    EXPECT_EQ(mfa->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 403);
    EXPECT_EQ(mfa->rawHeader("X-VL-MFA-Grace-Until"), QByteArray("2030-01-01T00:00:00Z"));
    EXPECT_EQ(mfa->header(QNetworkRequest::ContentTypeHeader).toString(), QStringLiteral("application/json"));
    EXPECT_EQ(QJsonDocument::fromJson(mfa->readAll()).object(), challenge);

    EXPECT_EQ(broken->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 200);
    EXPECT_EQ(broken->header(QNetworkRequest::ContentTypeHeader).toString(), QStringLiteral("application/json"));
    EXPECT_EQ(broken->readAll(), QByteArray("{\"truncated\": "));
}

// Each of these must be refused with 400 invalid_request, and none may queue anything, which the
// final GET checks.
TEST_F(StandinControlsTest, ControlsRefuseMalformedInstructions)
{
    struct Case
    {
        const char *name;
        QString path;
        QJsonObject body;
    };
    // Shared by the cases that need a valid method so each case breaks exactly one rule.
    const QJsonValue get(QStringLiteral("GET"));
    // The rules under test: a method is required, the path must start with '/' and carry no query,
    // the status must be a plausible HTTP status (42 is not), times may not be 0, header values
    // may not contain line breaks, delay needs a non-negative ms, and modules needs enabled.
    const Case cases[] = {
        {"no method", QStringLiteral("/__standin/next-response"), {{QStringLiteral("path"), kPolicy}}},
        {"relative path",
         QStringLiteral("/__standin/next-response"),
         {{QStringLiteral("method"), get}, {QStringLiteral("path"), QStringLiteral("api/v1")}}},
        {"path with a query",
         QStringLiteral("/__standin/next-response"),
         {{QStringLiteral("method"), get}, {QStringLiteral("path"), QString(kPolicy + QStringLiteral("?a=1"))}}},
        {"status out of range",
         QStringLiteral("/__standin/next-response"),
         {{QStringLiteral("method"), get}, {QStringLiteral("path"), kPolicy}, {QStringLiteral("status"), 42}}},
        {"zero times",
         QStringLiteral("/__standin/next-response"),
         {{QStringLiteral("method"), get}, {QStringLiteral("path"), kPolicy}, {QStringLiteral("times"), 0}}},
        {"header with a line break",
         QStringLiteral("/__standin/next-response"),
         {{QStringLiteral("method"), get},
          {QStringLiteral("path"), kPolicy},
          {QStringLiteral("headers"), QJsonObject{{QStringLiteral("X-A"), QStringLiteral("1\r\nSet-Cookie: x=1")}}}}},
        {"delay without ms",
         QStringLiteral("/__standin/delay"),
         {{QStringLiteral("method"), get}, {QStringLiteral("path"), kPolicy}}},
        {"negative delay",
         QStringLiteral("/__standin/delay"),
         {{QStringLiteral("method"), get}, {QStringLiteral("path"), kPolicy}, {QStringLiteral("ms"), -5}}},
        {"module without enabled",
         QStringLiteral("/__standin/modules"),
         {{QStringLiteral("slug"), QStringLiteral("demo")}, {QStringLiteral("module"), QStringLiteral("crm")}}},
    };
    for (const Case &c : cases) {
        // Names the failing case in each assertion message, since all cases share the same
        // assertions.
        SCOPED_TRACE(c.name);
        const auto reply = standin().request("POST", c.path, c.body);
        EXPECT_EQ(reply.status, 400) << reply.raw.toStdString();
        EXPECT_EQ(reply.body[QStringLiteral("error")].toString(), QStringLiteral("invalid_request"));
    }
    // A body that is not JSON at all is answered with invalid_json instead; it is sent through
    // QNetworkAccessManager because the fixture's request() takes a QJsonObject, which cannot
    // carry broken JSON.
    QNetworkAccessManager network;
    QNetworkRequest request(QUrl(standin().baseUrl().toString() + "/__standin/next-response"));
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArray("application/json"));
    std::unique_ptr<QNetworkReply> notJson(network.post(request, QByteArray("{\"method\": \"GET\",")));
    ASSERT_TRUE(vl::test::waitFor([&] { return notJson->isFinished(); }));
    EXPECT_EQ(notJson->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 400);
    EXPECT_EQ(QJsonDocument::fromJson(notJson->readAll()).object()[QStringLiteral("error")].toString(),
              QStringLiteral("invalid_json"));
    // Nothing was queued by any of them.
    EXPECT_EQ(standin().request("GET", kPolicy).status, 200);
}

// A delayed answer must not block other requests, and once its time is up the request gets the
// route's normal answer.
TEST_F(StandinControlsTest, DelayHoldsAnswersBackWithoutHoldingTheServer)
{
    // Queues a delay of ms milliseconds for the next times GETs of the policy route.
    auto delayNext = [this](qint64 ms, int times) {
        return control(QStringLiteral("/__standin/delay"), {{QStringLiteral("method"), QStringLiteral("GET")},
                                                            {QStringLiteral("path"), kPolicy},
                                                            {QStringLiteral("ms"), ms},
                                                            {QStringLiteral("times"), times}});
    };
    QNetworkAccessManager network;
    const QNetworkRequest policy(QUrl(standin().baseUrl().toString() + kPolicy));

    // Held for a minute: everything else is still answered meanwhile.
    ASSERT_EQ(delayNext(60000, 1), 204);
    std::unique_ptr<QNetworkReply> held(network.get(policy));
    ASSERT_TRUE(vl::test::waitFor([&] { return standin().requestCount("GET", kPolicy) == 1; }));
    EXPECT_EQ(standin().request("GET", QStringLiteral("/api/v1/nothing-here")).status, 404);
    EXPECT_EQ(standin().request("GET", kPolicy).status, 200) << "only the next request was to be delayed";
    // The one-minute delay is never waited out: the reply is checked as still open and then
    // aborted.
    EXPECT_FALSE(held->isFinished());
    held->abort();

    // A short delay ends in the route's own answer.
    ASSERT_EQ(delayNext(200, 2), 204);
    // Both requests take one of the two delays of 200 ms each, so both must end with the route's
    // 200.
    std::unique_ptr<QNetworkReply> first(network.get(policy));
    std::unique_ptr<QNetworkReply> second(network.get(policy));
    ASSERT_TRUE(vl::test::waitFor([&] { return first->isFinished() && second->isFinished(); }, 30000));
    EXPECT_EQ(first->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 200);
    EXPECT_EQ(second->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 200);
    // minVersion in the body shows the answer came from the route itself, not from a canned
    // answer.
    EXPECT_TRUE(QJsonDocument::fromJson(second->readAll()).object().contains(QStringLiteral("minVersion")));
}

TEST_F(StandinControlsTest, RequestCountsIgnoreTheQueryAndResetClearsEverything)
{
    // Counts are per method and path with the query dropped, so these two GETs count as 2 for the
    // bare path.
    standin().request("GET", kPolicy + QStringLiteral("?a=1"));
    standin().request("GET", kPolicy + QStringLiteral("?b=2"));
    standin().request("POST", QStringLiteral("/api/v1/orgs/demo/__echo"));
    EXPECT_EQ(standin().requestCount("GET", kPolicy), 2);
    EXPECT_EQ(standin().requestCount("POST", QStringLiteral("/api/v1/orgs/demo/__echo")), 1);
    EXPECT_EQ(standin().requestCount("GET", QStringLiteral("/api/v1/orgs/demo/__echo")), 0);
    // The requests control with a path query must report the same count, 2, as requestCount does.
    EXPECT_EQ(standin()
                  .request("GET", QStringLiteral("/__standin/requests?path=") + kPolicy)
                  .body[QStringLiteral("count")]
                  .toInt(),
              2);

    // times -1 keeps the canned 503 in place beyond a single use, as the two 503s in a row show;
    // the reset below removes it and clears the counts.
    ASSERT_EQ(control(QStringLiteral("/__standin/next-response"), {{QStringLiteral("method"), QStringLiteral("GET")},
                                                                   {QStringLiteral("path"), kPolicy},
                                                                   {QStringLiteral("status"), 503},
                                                                   {QStringLiteral("times"), -1}}),
              204);
    EXPECT_EQ(standin().request("GET", kPolicy).status, 503);
    EXPECT_EQ(standin().request("GET", kPolicy).status, 503);
    ASSERT_EQ(standin().request("POST", QStringLiteral("/__standin/reset")).status, 204);
    EXPECT_EQ(standin().requestCount("GET", kPolicy), 0);
    // After the reset the route answers 200 again and the count restarts from zero.
    EXPECT_EQ(standin().request("GET", kPolicy).status, 200);
}

// Module switches are kept per organisation slug: turning crm off for demo makes its echo route
// answer 404 module_disabled, and turning it on restores 200.
TEST_F(StandinControlsTest, ModulesCanBeSwitchedPerOrganisation)
{
    // The echo route needs a valid token here, unlike canned answers, so one is minted first.
    const QByteArray token = standin().mintToken().toUtf8();
    const QString echo = QStringLiteral("/api/v1/orgs/demo/__echo/crm");
    EXPECT_EQ(standin().request("GET", echo, {}, token).status, 200);
    ASSERT_EQ(control(QStringLiteral("/__standin/modules"), {{QStringLiteral("slug"), QStringLiteral("demo")},
                                                             {QStringLiteral("module"), QStringLiteral("crm")},
                                                             {QStringLiteral("enabled"), false}}),
              204);
    const auto off = standin().request("GET", echo, {}, token);
    EXPECT_EQ(off.status, 404);
    EXPECT_EQ(off.body[QStringLiteral("error")].toString(), QStringLiteral("module_disabled"));
    ASSERT_EQ(control(QStringLiteral("/__standin/modules"), {{QStringLiteral("slug"), QStringLiteral("demo")},
                                                             {QStringLiteral("module"), QStringLiteral("crm")},
                                                             {QStringLiteral("enabled"), true}}),
              204);
    EXPECT_EQ(standin().request("GET", echo, {}, token).status, 200);
}

// The token control only issues tokens for seeded users; the upper-case email still finds the
// seeded demo user, and any other email gets 404 user_not_found.
TEST_F(StandinControlsTest, TokenControlKnowsOnlySeededUsers)
{
    const auto minted = standin().request("POST", QStringLiteral("/__standin/token"),
                                          QJsonObject{{QStringLiteral("email"), QStringLiteral("DEMO@velmora.test")}});
    ASSERT_EQ(minted.status, 200);
    // The token must have three dot-separated parts, and the middle one must decode as base64url
    // into a JSON payload.
    const QStringList parts = minted.body[QStringLiteral("accessToken")].toString().split(QLatin1Char('.'));
    ASSERT_EQ(parts.size(), 3) << "not a three-part token";
    const QJsonObject payload =
        QJsonDocument::fromJson(QByteArray::fromBase64(parts[1].toLatin1(), QByteArray::Base64UrlEncoding)).object();
    EXPECT_EQ(payload[QStringLiteral("iss")].toString(), QStringLiteral("velmora-session"));
    // 1.6e12 separates units: a time in milliseconds since the epoch is above it, while the same
    // time in seconds would be only around 1.7e9.
    EXPECT_GT(minted.body[QStringLiteral("expiresAt")].toDouble(), 1.6e12) << "expiresAt is in milliseconds";

    const auto unknown =
        standin().request("POST", QStringLiteral("/__standin/token"),
                          QJsonObject{{QStringLiteral("email"), QStringLiteral("nobody@velmora.test")}});
    EXPECT_EQ(unknown.status, 404);
    EXPECT_EQ(unknown.body[QStringLiteral("error")].toString(), QStringLiteral("user_not_found"));
}

// size sets the body length, length=1 announces it in Content-Length, length=0 sends it chunked,
// and status replaces 200; every body follows the pattern that Download checks, and a size that is
// not a number is refused with 400.
TEST_F(StandinControlsTest, BlobComesWithOrWithoutALength)
{
    struct Case
    {
        const char *name;
        QString query;
        qint64 expectedBytes;
        bool announced;
        int status;
    };
    const Case cases[] = {
        {"announced length", QStringLiteral("size=300000&length=1"), 300000, true, 200},
        {"no length (chunked)", QStringLiteral("size=300000&length=0"), 300000, false, 200},
        {"empty", QStringLiteral("size=0"), 0, true, 200},
        {"error status with a body", QStringLiteral("size=5&status=404"), 5, true, 404},
    };
    QNetworkAccessManager network;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        auto d = download(network, QStringLiteral("/__standin/blob?") + c.query);
        // Up to 30 seconds for each download, since each case fetches 300000 bytes at most.
        ASSERT_TRUE(vl::test::waitFor([&] { return d->reply->isFinished(); }, 30000));
        EXPECT_EQ(d->reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), c.status);
        // A chunked answer carries no Content-Length, so its absence is what shows that no length
        // was announced.
        EXPECT_EQ(d->reply->hasRawHeader("Content-Length"), c.announced);
        if (c.announced) {
            EXPECT_EQ(d->reply->rawHeader("Content-Length").toLongLong(), c.expectedBytes);
        }
        EXPECT_EQ(d->received, c.expectedBytes);
        EXPECT_TRUE(d->patternIntact);
    }
    const auto badSize = standin().request("GET", QStringLiteral("/__standin/blob?size=lots"));
    EXPECT_EQ(badSize.status, 400);
}

// cut makes the server stop after that many body bytes; the raw socket shows the byte count and
// that the answer never completed, including the case where nothing of the body arrives.
TEST_F(StandinControlsTest, BlobCanBreakOffBeforeTheAnnouncedEnd)
{
    struct Case
    {
        const char *name;
        QString query;
        qint64 sentBytes;
    };
    // 220200960 is 210 × 1024 × 1024 bytes announced while cut=0 sends none of them; the 70000 cut
    // falls inside a chunk and exercises the partial-chunk path of fetchOverWire.
    const Case cases[] = {
        {"announced length, cut short", QStringLiteral("size=300000&cut=1000"), 1000},
        {"announced far more than will come", QStringLiteral("size=220200960&cut=0"), 0},
        {"chunked, cut inside a chunk", QStringLiteral("size=300000&length=0&cut=70000"), 70000},
        {"chunked, cut before the body", QStringLiteral("size=300000&length=0&cut=0"), 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const WireAnswer answer = fetchOverWire(standin().baseUrl(), QStringLiteral("/__standin/blob?") + c.query);
        // The status stays 200 in every case because the head goes out before the body is cut.
        EXPECT_EQ(answer.status, 200);
        EXPECT_EQ(answer.bodyBytes, c.sentBytes);
        EXPECT_FALSE(answer.complete) << "the answer looked complete: " << answer.head.toStdString();
    }
}

// 210 MiB is streamed chunked through a 1 MiB read buffer, so it cannot finish before the client
// reads; while the reader is paused, other requests must still be answered.
TEST_F(StandinControlsTest, LargeBlobStreamsWhileOtherRequestsAreServed)
{
    constexpr qint64 size = qint64(210) * 1024 * 1024;
    QNetworkAccessManager network;
    auto big = download(network, QStringLiteral("/__standin/blob?size=%1&length=0").arg(size), 1024 * 1024);
    // Some data must have arrived before pausing, otherwise the pause would prove nothing about a
    // running stream.
    ASSERT_TRUE(vl::test::waitFor([&] { return big->received > 0; }, 30000));

    // A reader that stops taking data leaves the stream waiting, not the server.
    big->paused = true;
    EXPECT_EQ(standin().request("GET", kPolicy).status, 200);
    EXPECT_EQ(standin().request("GET", QStringLiteral("/api/v1/nothing-here")).status, 404);
    EXPECT_FALSE(big->reply->isFinished());

    big->paused = false;
    // The full buffer stopped the socket reads, so no new readyRead may come; draining by hand
    // restarts the flow.
    big->drain();
    ASSERT_TRUE(vl::test::waitFor([&] { return big->reply->isFinished(); }, 120000));
    // Takes whatever arrived between the last readyRead and the end of the reply.
    big->drain();
    EXPECT_EQ(big->reply->error(), QNetworkReply::NoError);
    EXPECT_EQ(big->received, size);
    EXPECT_TRUE(big->patternIntact);
}
