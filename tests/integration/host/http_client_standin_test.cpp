/*
 * Runs the core HttpClient against a StandinProcess server that is shared by the suite and reset
 * before each test. Requests built on the server's base URL are accepted even though the UrlScope
 * lists only one https origin. Other schemes, hosts and ports are refused without a request
 * reaching the server. The last test makes the server hold a reply and aborts the request through
 * an AbortSignal while the answer is pending.
 */
#include "http_client.h"
#include "standin_fixture.h"
#include "test_support.h"

#include <QCoro/QCoroTask>

#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <gtest/gtest.h>

using vl::core::AbortSignal;
using vl::core::FetchResult;
using vl::core::HttpClient;
using vl::core::HttpRequest;
using vl::core::UrlScope;
using vl::test::StandinProcess;

namespace {
const QString kPolicy = QStringLiteral("/api/v1/public/desktop-policy");

class HttpClientStandinTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        standin = new StandinProcess();
        ASSERT_TRUE(standin->start()) << standin->stderrLog().toStdString();
    }
    static void TearDownTestSuite()
    {
        delete standin;
        standin = nullptr;
    }
    void SetUp() override
    {
        ASSERT_NE(standin, nullptr);
        standin->request("POST", QStringLiteral("/__standin/reset"));
    }
    // Only the URL is set; every other request field keeps its default.
    HttpRequest get(const QString &path) const
    {
        HttpRequest r;
        r.url = QUrl(standin->baseUrl().toString() + path);
        return r;
    }

    static inline StandinProcess *standin = nullptr;
    HttpClient client{UrlScope({QUrl(QStringLiteral("https://api.velmora.app"))})};
};
} // namespace

TEST_F(HttpClientStandinTest, FetchesFromTheStandIn)
{
    const FetchResult result = QCoro::waitFor(client.fetch(get(kPolicy)));
    ASSERT_FALSE(result.failed()) << result.error.toStdString();
    EXPECT_EQ(result.response->status, 200);
    EXPECT_TRUE(QJsonDocument::fromJson(result.response->body).isObject());
    EXPECT_EQ(standin->requestCount("GET", kPolicy), 1);
}

TEST_F(HttpClientStandinTest, RefusedUrlsCauseNoRequest)
{
    const QString port = QString::number(standin->baseUrl().port());
    // Refused: https on the server's own address and port, another host name on the same port, and
    // a foreign https host.
    const QStringList urls{QStringLiteral("https://127.0.0.1:") + port + kPolicy,
                           QStringLiteral("http://127.0.0.1.nip.io:") + port + kPolicy,
                           QStringLiteral("https://example.com") + kPolicy};
    for (const QString &url : urls) {
        HttpRequest request;
        request.url = QUrl(url);
        const FetchResult result = QCoro::waitFor(client.fetch(request));
        EXPECT_TRUE(result.failed()) << url.toStdString();
        EXPECT_TRUE(result.error.startsWith(QStringLiteral("url not allowed: "))) << result.error.toStdString();
    }
    // Zero GETs shows each refusal happened before anything was sent.
    EXPECT_EQ(standin->requestCount("GET", kPolicy), 0);
}

TEST_F(HttpClientStandinTest, CancelledWhileTheServiceIsAnsweringFailsWithRequestCancelled)
{
    QJsonObject hold;
    hold.insert(QStringLiteral("method"), QStringLiteral("GET"));
    hold.insert(QStringLiteral("path"), kPolicy);
    // Holds the first matching GET for ten seconds, once only.
    hold.insert(QStringLiteral("ms"), 10'000);
    hold.insert(QStringLiteral("times"), 1);
    const auto delay = standin->request("POST", QStringLiteral("/__standin/delay"), hold);
    ASSERT_LT(delay.status, 300) << delay.raw.toStdString();
    HttpRequest request = get(kPolicy);
    request.signal = std::make_shared<AbortSignal>();
    auto task = client.fetch(request);
    // Waiting until the server counted the GET makes the abort land while the reply is held, not
    // before the request leaves.
    ASSERT_TRUE(vl::test::waitFor([&] { return standin->requestCount("GET", kPolicy) == 1; }));
    request.signal->abort();
    const FetchResult result = QCoro::waitFor(task);
    EXPECT_TRUE(result.failed());
    EXPECT_EQ(result.error, vl::core::kRequestCancelled);
}
