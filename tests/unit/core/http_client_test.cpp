/*
 * Tests the core HTTP layer: UrlScope, which decides the origins a request may reach, and the
 * insecure-endpoint check that differs between release and development builds. It also covers the
 * application scope read from VL_DEV_API_BASE, and HttpClient::fetch against a local raw HTTP
 * server. The fixture's client is scoped to the API origin, and the loopback-http rule inside
 * UrlScope lets requests to the local server through. run() blocks on the fetch coroutine with
 * QCoro::waitFor, so each test reads a finished FetchResult: failed() with error text, or a
 * response with status, headers and body.
 */
#include "http_client.h"
#include "raw_http_server.h"
#include "test_support.h"

#include <QCoro/QCoroTask>

#include <QtCore/QLoggingCategory>
#include <QtCore/QMutex>
#include <gtest/gtest.h>

using vl::core::AbortSignal;
using vl::core::FetchResult;
using vl::core::HttpClient;
using vl::core::HttpRequest;
using vl::core::kRequestCancelled;
using vl::core::UrlScope;
using vl::test::RawHttpServer;

namespace {

// The only explicit origin given to the scopes below. As https, its default port is 443, so an
// explicit :443 matches it.
const QUrl kApi(QStringLiteral("https://api.velmora.app"));

// Sets just the URL; every other request field keeps its default.
HttpRequest get(const QUrl &url)
{
    HttpRequest r;
    r.url = url;
    return r;
}

// Takes the request by value and moves it into fetch, then runs a nested event loop until the task
// finishes.
FetchResult run(HttpClient &client, HttpRequest request)
{
    return QCoro::waitFor(client.fetch(std::move(request)));
}

} // namespace

TEST(UrlScopeTest, AllowsTheApiOriginAndLoopbackHttpOnly)
{
    const UrlScope scope({kApi});
    struct Case
    {
        const char *url;
        bool allowed;
    };
    // Origins match on scheme, case-insensitive host and effective port. Loopback passes only as
    // http, with any port, and only for "localhost" and 127.0.0.1. Suffix and user-info tricks,
    // other schemes, and relative or empty URLs are refused.
    const Case cases[] = {
        {"https://api.velmora.app/api/v1/orgs/demo/contacts?q=1", true},
        {"https://API.Velmora.App/auth/login", true},
        {"https://api.velmora.app:443/x", true},
        {"http://localhost:5173/x", true},
        {"http://127.0.0.1:9/", true},
        {"http://localhost/", true},
        {"http://api.velmora.app/x", false},           // plain http on the API host
        {"https://api.velmora.app:8443/x", false},     // another port is another origin
        {"https://localhost:8443/x", false},           // https on loopback is not in the scope
        {"https://api.velmora.app.evil.test/", false}, // suffix trick
        {"https://api.velmora.app@evil.test/", false}, // user-info trick: the host is evil.test
        {"http://localhost.evil.test:80/", false},
        {"http://127.0.0.2:80/", false},
        {"https://example.com/", false},
        {"ftp://localhost/file", false},
        {"file:///etc/passwd", false},
        {"/api/v1/relative", false},
        {"", false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(scope.allows(QUrl(QString::fromUtf8(c.url))), c.allowed) << c.url;
}

// Release builds reach the API and the phone server over TLS only; development builds may use
// plain ws:// and http:// on loopback, where the stand-in runs.
TEST(InsecureEndpointTest, ReleaseBuildsRefusePlainSchemesAndDevelopmentBuildsAllowThemOnLoopback)
{
    struct Row
    {
        const char *url;
        bool allowedInRelease;
        bool allowedInDevelopment;
    };
    // Release accepts only wss and https. Development adds ws and http when the host is exactly
    // loopback, with the scheme matched in any case; a loopback-looking prefix on another host
    // does not count.
    const Row rows[] = {
        {"wss://sip.velmora.app/ws", true, true}, {"https://api.velmora.app/api/v1", true, true},
        {"ws://127.0.0.1:5099", false, true},     {"http://localhost:8080/api/v1", false, true},
        {"WS://LOCALHOST:1", false, true},        {"ws://sip.velmora.app", false, false},
        {"http://api.velmora.app", false, false}, {"ws://127.0.0.1.evil.test", false, false},
        {"ftp://127.0.0.1", false, false},        {"not a url", false, false},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.url);
        const QUrl url(QString::fromLatin1(r.url));
        // An empty string means allowed; otherwise the string is the refusal text.
        const QString release = vl::core::insecureEndpointRefusal(url, false);
        const QString development = vl::core::insecureEndpointRefusal(url, true);
        EXPECT_EQ(release.isEmpty(), r.allowedInRelease) << release.toStdString();
        EXPECT_EQ(development.isEmpty(), r.allowedInDevelopment) << development.toStdString();
        // Every release refusal in the table begins with the same fixed sentence.
        if (!release.isEmpty()) {
            EXPECT_TRUE(release.startsWith(QLatin1String("Only secure connections are allowed")))
                << release.toStdString();
        }
    }
    // The development column is checked against a build that reports itself as development.
    EXPECT_TRUE(vl::core::isDevelopmentBuild()) << "the tests run in a development build";
}

TEST(UrlScopeTest, RefusalNamesSchemeAndHostButNeverThePathOrQuery)
{
    // The refusal lowercases the host and keeps only scheme and host, dropping path, query and
    // fragment. Test 307 shows the port is dropped as well.
    const QString text = UrlScope::refusal(QUrl(QStringLiteral("https://Evil.test/steal?token=abc#frag")));
    EXPECT_EQ(text, QStringLiteral("url not allowed: https://evil.test"));
}

TEST(UrlScopeTest, TheApplicationScopeFollowsTheBuild)
{
    qputenv("VL_DEV_API_BASE", "https://staging.velmora.test:8443//");
    const QUrl base = vl::core::apiBaseUrl();
    const UrlScope scope = UrlScope::application();
    const QUrl staging(QStringLiteral("https://staging.velmora.test:8443/api/v1/me"));
    // Which branch runs depends on whether this build honoured the variable. If it did, the
    // variable's origin joins the scope; if not, that origin stays outside.
    if (base.host() == QStringLiteral("staging.velmora.test")) {
        // A development build: the stand-in's origin joins the compiled-in one.
        EXPECT_EQ(base.toString(), QStringLiteral("https://staging.velmora.test:8443"));
        EXPECT_TRUE(scope.allows(staging));
    } else {
        EXPECT_FALSE(scope.allows(staging));
    }
    // The compiled-in API origin is allowed in both branches.
    EXPECT_TRUE(scope.allows(QUrl(QStringLiteral("https://api.velmora.app/auth/login"))));

    // A value that is not an http(s) URL is ignored.
    qputenv("VL_DEV_API_BASE", "ftp://files.test");
    // A non-http(s) value falls back to the compiled-in base. The variable is then unset so later
    // tests see the default.
    EXPECT_EQ(vl::core::apiBaseUrl(), QUrl(QStringLiteral("https://api.velmora.app")));
    qunsetenv("VL_DEV_API_BASE");
}

// Each test gets a fresh server and a client scoped to kApi; the server's loopback http URLs pass
// the scope's loopback rule.
class HttpClientTest : public ::testing::Test
{
protected:
    RawHttpServer server;
    HttpClient client{UrlScope({kApi})};
};

TEST_F(HttpClientTest, ReturnsStatusHeadersAndBodyForEveryStatus)
{
    // Registers a canned reply with status line, body and any extra header lines.
    server.answer("/ok", "200 OK", "hello", {"Content-Type: text/plain", "X-Thing: 1"});
    server.answer("/missing", "404 Not Found", R"({"error":"not_found"})", {"Content-Type: application/json"});
    server.answer("/broken", "500 Internal Server Error", "boom");
    server.answer("/empty", "204 No Content", "");
    server.answer("/same", "304 Not Modified", "");
    struct Case
    {
        const char *path;
        int status;
        QByteArray body;
    };
    const Case cases[] = {
        {"/ok", 200, "hello"},    {"/missing", 404, R"({"error":"not_found"})"},
        {"/broken", 500, "boom"}, {"/empty", 204, ""},
        {"/same", 304, ""},
    };
    // 404, 500, 204 and 304 are not failures; failed() is kept for errors that leave no usable
    // response.
    for (const Case &c : cases) {
        const FetchResult result = run(client, get(server.url(QString::fromUtf8(c.path))));
        ASSERT_FALSE(result.failed()) << c.path << " " << result.error.toStdString();
        EXPECT_EQ(result.response->status, c.status) << c.path;
        EXPECT_EQ(result.response->body, c.body) << c.path;
    }
    const FetchResult ok = run(client, get(server.url(QStringLiteral("/ok"))));
    // The header is sent as "X-Thing" and read as "x-thing", so lookup ignores case; the status
    // text is the reason phrase after the code.
    EXPECT_EQ(ok.response->header("x-thing").value_or(""), "1");
    EXPECT_EQ(ok.response->statusText, "OK");
}

TEST_F(HttpClientTest, SendsMethodHeadersAndBody)
{
    server.answer("/echo", "201 Created", "{}");
    HttpRequest request = get(server.url(QStringLiteral("/echo?x=1")));
    request.method = "PATCH";
    request.headers = {{"Authorization", "Bearer t0k"}, {"Content-Type", "application/json"}};
    request.body = QByteArray(R"({"a":1})");
    const FetchResult result = run(client, request);
    ASSERT_FALSE(result.failed()) << result.error.toStdString();
    ASSERT_EQ(server.requests().size(), 1);
    const auto &seen = server.requests().first();
    EXPECT_EQ(seen.method, "PATCH");
    // The target seen by the server includes the query string exactly as given.
    EXPECT_EQ(seen.target, "/echo?x=1");
    EXPECT_TRUE(seen.head.contains("Authorization: Bearer t0k"));
    EXPECT_EQ(seen.body, R"({"a":1})");
}

TEST_F(HttpClientTest, RefusedUrlSendsNothing)
{
    server.answer("/x", "200 OK", "no");
    // The loopback server is listening, but https on loopback is outside the scope.
    const QUrl https(QStringLiteral("https://127.0.0.1:%1/x").arg(server.port()));
    const FetchResult result = run(client, get(https));
    ASSERT_TRUE(result.failed());
    EXPECT_EQ(result.error, QStringLiteral("url not allowed: https://127.0.0.1"));
    // Gives any connection attempt a turn of the event loop, so the empty check cannot pass merely
    // because nothing ran yet.
    QCoreApplication::processEvents();
    EXPECT_TRUE(server.requests().isEmpty());
}

TEST_F(HttpClientTest, RedirectsAreFollowedOnlyInsideTheScope)
{
    // The Location is an absolute loopback URL, so the hop stays inside the scope.
    server.answer("/hop", "302 Found", "", {"Location: " + server.url(QStringLiteral("/final")).toEncoded()});
    server.answer("/final", "200 OK", "landed");
    server.answer("/away", "302 Found", "", {"Location: https://evil.test/collect?c=1"});

    const FetchResult hop = run(client, get(server.url(QStringLiteral("/hop"))));
    ASSERT_FALSE(hop.failed()) << hop.error.toStdString();
    EXPECT_EQ(hop.response->body, "landed");
    // The response URL is the one after redirects, not the one requested.
    EXPECT_EQ(hop.response->url.path(), QStringLiteral("/final"));

    const FetchResult away = run(client, get(server.url(QStringLiteral("/away"))));
    ASSERT_TRUE(away.failed());
    // The redirect target is checked against the scope too. The refusal names only its origin, not
    // the c=1 query.
    EXPECT_EQ(away.error, QStringLiteral("url not allowed: https://evil.test"));
}

TEST_F(HttpClientTest, CancelledBeforeWhileWaitingAndWhileReading)
{
    // Writes nothing, so the client waits for headers until aborted.
    server.on("/hold", [](QTcpSocket &, const RawHttpServer::Request &) {});
    server.on("/partial", [](QTcpSocket &socket, const RawHttpServer::Request &) {
        // Announces 100 bytes but sends 10, leaving the client in the middle of the body.
        socket.write("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nfirst part");
    });

    // Before: nothing is sent.
    HttpRequest before = get(server.url(QStringLiteral("/hold")));
    before.signal = std::make_shared<AbortSignal>();
    // Aborted before fetch: the result is kRequestCancelled, and the server count below shows no
    // request was sent.
    before.signal->abort();
    EXPECT_EQ(run(client, before).error, kRequestCancelled);
    EXPECT_EQ(server.count("/hold"), 0);

    for (const char *path : {"/hold", "/partial"}) {
        HttpRequest request = get(server.url(QString::fromUtf8(path)));
        request.signal = std::make_shared<AbortSignal>();
        // The task starts without waiting. Polling until the server has counted the request proves
        // the abort lands after sending.
        auto task = client.fetch(request);
        ASSERT_TRUE(vl::test::waitFor([&] { return server.count(path) == 1; })) << path;
        QCoreApplication::processEvents(); // let the partial body arrive
        request.signal->abort();
        const FetchResult result = QCoro::waitFor(task);
        EXPECT_TRUE(result.failed()) << path;
        EXPECT_EQ(result.error, kRequestCancelled) << path;
    }
}

TEST_F(HttpClientTest, BodyPastTheCapFailsWithOrWithoutAnnouncedLength)
{
    // Cap of 1000 bytes. A body of exactly 1000 passes, 1001 announced by Content-Length fails,
    // and 5000 with no length fails too, all with the same bodyTooLarge text.
    client.setMaxBodyBytes(1000);
    server.answer("/fits", "200 OK", QByteArray(1000, 'a'));
    server.answer("/announced", "200 OK", QByteArray(1001, 'a'));
    server.on("/unannounced", [](QTcpSocket &socket, const RawHttpServer::Request &) {
        // With no Content-Length and Connection: close, the body ends only when the socket closes.
        socket.write("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + QByteArray(5000, 'b'));
        socket.disconnectFromHost();
    });
    const FetchResult fits = run(client, get(server.url(QStringLiteral("/fits"))));
    ASSERT_FALSE(fits.failed());
    EXPECT_EQ(fits.response->body.size(), 1000);
    for (const char *path : {"/announced", "/unannounced"}) {
        const FetchResult result = run(client, get(server.url(QString::fromUtf8(path))));
        EXPECT_TRUE(result.failed()) << path;
        EXPECT_EQ(result.error, HttpClient::bodyTooLarge(1000)) << path;
    }
}

TEST_F(HttpClientTest, ConnectionFailuresAndCutBodiesAreTransportErrors)
{
    server.on("/cut", [](QTcpSocket &socket, const RawHttpServer::Request &) {
        // Nine of the 100 announced bytes, then close: this is reported as a failure, not as a
        // short body.
        socket.write("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nonly this");
        socket.disconnectFromHost();
    });
    const FetchResult cut = run(client, get(server.url(QStringLiteral("/cut"))));
    EXPECT_TRUE(cut.failed());
    EXPECT_FALSE(cut.error.isEmpty());

    // Binds an ephemeral port and closes it, giving a port with nothing listening, so the connect
    // is refused.
    QTcpServer closed;
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost, 0));
    const quint16 port = closed.serverPort();
    closed.close();
    const FetchResult refused = run(client, get(QUrl(QStringLiteral("http://127.0.0.1:%1/x?secret=1").arg(port))));
    EXPECT_TRUE(refused.failed());
    EXPECT_FALSE(refused.error.isEmpty());
    // The error text leaves out the URL's query.
    EXPECT_FALSE(refused.error.contains(QStringLiteral("secret")));
}

namespace {
// The handler may be called from threads other than the test's, so appends are serialised.
QMutex g_logMutex;
QStringList g_logLines;
void capture(QtMsgType, const QMessageLogContext &, const QString &message)
{
    QMutexLocker lock(&g_logMutex);
    g_logLines.append(message);
}
} // namespace

TEST_F(HttpClientTest, NeverLogsQueriesOrAuthorization)
{
    server.answer("/api", "404 Not Found", "{}");
    // Turns on debug output for the client's category, so the assertion at 415 has lines to
    // inspect and cannot pass on an empty log.
    QLoggingCategory::setFilterRules(QStringLiteral("velmora.core.debug=true"));
    const QtMessageHandler previous = qInstallMessageHandler(capture);
    HttpRequest request = get(server.url(QStringLiteral("/api?code=SECRETCODE")));
    request.headers = {{"Authorization", "Bearer SECRETTOKEN"}};
    run(client, request);
    // A refused URL is also logged; its query must stay out of the log as well.
    run(client, get(QUrl(QStringLiteral("https://evil.test/x?code=SECRETCODE"))));
    qInstallMessageHandler(previous);
    QLoggingCategory::setFilterRules(QString());
    ASSERT_FALSE(g_logLines.isEmpty());
    for (const QString &line : std::as_const(g_logLines)) {
        EXPECT_FALSE(line.contains(QStringLiteral("SECRET"))) << line.toStdString();
    }
}
