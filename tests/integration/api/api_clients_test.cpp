// The API clients against the real stand-in service over loopback, through the host HTTP client.
#include "challenge_transport.h"
#include "crm_api_client.h"
#include "http_client.h"
#include "phone_api.h"
#include "query.h"
#include "query_cache.h"
#include "service_errors.h"
#include "single_flight.h"
#include "support_client.h"

#include "standin_fixture.h"
#include "standin_suite.h"
#include "task_support.h"
#include "test_support.h"

#include <QCoro/QCoroTask>
#include <gtest/gtest.h>

#include <QtCore/QJsonArray>
#include <QtCore/QJsonObject>

using namespace vl::core;
using vl::test::finish;
using vl::test::StandinProcess;
using vl::test::waitFor;

namespace {

// Paths given to call() are relative to this organisation: "/__echo" reaches kEchoPath, which is
// why counts and canned answers name kEchoPath.
const QString kSlug = QStringLiteral("demo");
const QString kEchoPath = QStringLiteral("/api/v1/orgs/demo/__echo");

// Passes every request through and counts the 403 answers it hands back, so a test knows when all
// of its requests have met their challenge.
class Counting final : public Transport
{
public:
    // Holds a reference, so the wrapped transport must outlive this object.
    explicit Counting(Transport &inner)
        : m_inner(inner)
    {
    }
    QCoro::Task<FetchResult> fetch(HttpRequest request) override
    {
        FetchResult result = co_await m_inner.fetch(std::move(request));
        // A failed fetch carries no response, so failed() is checked before status is read.
        if (!result.failed() && result.response->status == 403)
            ++forbidden;
        co_return result;
    }
    // Raised once per 403 answer; tests poll it through waitFor to know every request has been
    // challenged.
    int forbidden = 0;

private:
    Transport &m_inner;
};

class ApiClients : public vl::test::StandinSuite
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(s_standin);
        ASSERT_EQ(s_standin->request("POST", QStringLiteral("/__standin/reset")).status, 204);
    }

    QString base() const { return s_standin->baseUrl().toString(); }
    // The transport picks the layer under test (the plain HTTP client, a Counting wrapper or a
    // ChallengeTransport); the token is read from s_token on every request.
    CrmApiClient records(Transport &transport) const
    {
        return CrmApiClient(
            base(), kSlug, [] { return s_token; }, transport);
    }
    // A failed ASSERT here returns only from this helper, not from the calling test. "times" in
    // the control repeats the canned answer for that many matching requests.
    void answerNext(const QJsonObject &control)
    {
        const auto reply = s_standin->request("POST", QStringLiteral("/__standin/next-response"), control);
        ASSERT_EQ(reply.status, 204) << reply.raw.constData();
    }
    int count(const QByteArray &method, const QString &path) { return s_standin->requestCount(method, path); }

    HttpClient http{UrlScope({})};
};

} // namespace

TEST_F(ApiClients, QueryStringHeadersAndJsonBodyReachTheService)
{
    const CrmApiClient client = records(http);
    CrmCallOptions options;
    // Expected query "ids=x%2Cy&page=0": the empty string, null and empty array are dropped, the
    // array is joined with a comma and encoded, and zero is kept.
    options.query = {
        {"q", ""}, {"owner", QJsonValue::Null}, {"tags", QJsonArray{}}, {"ids", QJsonArray{"x", "y"}}, {"page", 0}};
    // A non-ASCII name checks that the JSON body survives UTF-8 encoding both ways.
    options.body = QJsonObject{{"name", QString::fromUtf8("Zoë")}};
    const CrmResult result = finish(client.call("POST", "/__echo", options));
    ASSERT_TRUE(result.ok()) << result.error->message.toStdString();
    const QJsonObject echo = result.value.toObject();
    EXPECT_EQ(echo["method"], "POST");
    EXPECT_EQ(echo["query"], "ids=x%2Cy&page=0");
    const QJsonObject headers = echo["headers"].toObject();
    EXPECT_EQ(headers["Accept"], "application/json");
    EXPECT_EQ(headers["Authorization"], QString("Bearer " + s_token));
    EXPECT_EQ(headers["Content-Type"], "application/json");
    EXPECT_EQ(echo["json"], QJsonValue(QJsonObject{{"name", QString::fromUtf8("Zoë")}}));
}

// callRaw takes the full path (kEchoPath), unlike call, which adds the organisation prefix.
TEST_F(ApiClients, CallRawAndMultipartForms)
{
    const CrmApiClient client = records(http);
    MultipartForm form;
    form.addField("note", "hello");
    // The expected body shows quotes inside the file name sent as %22 so they cannot end the
    // quoted filename.
    form.addFile("file", "a \"quoted\".txt", "text/plain", "file body");
    CrmCallOptions options;
    options.form = form;
    const CrmResult result = finish(client.callRaw("PUT", kEchoPath, options));
    ASSERT_TRUE(result.ok());
    const QJsonObject echo = result.value.toObject();
    EXPECT_TRUE(echo["headers"].toObject()["Content-Type"].toString().startsWith("multipart/form-data; boundary="));
    const QString body = echo["body"].toString();
    EXPECT_TRUE(body.contains("name=\"note\"\r\n\r\nhello\r\n"));
    EXPECT_TRUE(body.contains("filename=\"a %22quoted%22.txt\"\r\nContent-Type: text/plain\r\n\r\nfile body\r\n"));
}

TEST_F(ApiClients, ADisabledModuleGivesModuleDisabled)
{
    ASSERT_EQ(s_standin
                  ->request("POST", "/__standin/modules",
                            QJsonObject{{"slug", kSlug}, {"module", "voicemail"}, {"enabled", false}})
                  .status,
              204);
    const CrmResult result = finish(records(http).call("GET", "/__echo/voicemail"));
    // Turned back on before any assertion, so a failed ASSERT cannot leave the module disabled.
    s_standin->request("POST", "/__standin/modules",
                       QJsonObject{{"slug", kSlug}, {"module", "voicemail"}, {"enabled", true}});
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error->status, 404);
    EXPECT_TRUE(result.error->moduleDisabled());
    EXPECT_EQ(result.error->code, "module_disabled");
}

// A plain-text body has no error field: it becomes both message and detail, and code stays empty.
TEST_F(ApiClients, APlainTextServerErrorBecomesMessageAndDetail)
{
    answerNext({{"method", "GET"}, {"path", kEchoPath}, {"status", 500}, {"body", "upstream exploded"}});
    const CrmResult result = finish(records(http).call("GET", "/__echo"));
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error->status, 500);
    EXPECT_EQ(result.error->message, "upstream exploded");
    EXPECT_EQ(result.error->detail, "upstream exploded");
    EXPECT_EQ(result.error->code, std::nullopt);
}

TEST_F(ApiClients, NoContentAndAMissingTokenAreHandled)
{
    // A 204 answer has no body, so the value is undefined rather than null.
    answerNext({{"method", "DELETE"}, {"path", kEchoPath}, {"status", 204}});
    const CrmResult deleted = finish(records(http).call("DELETE", "/__echo"));
    ASSERT_TRUE(deleted.ok());
    EXPECT_TRUE(deleted.value.isUndefined());

    // The token provider returns an empty string, and the result must read as unauthorized.
    const CrmApiClient anonymous(
        base(), kSlug, [] { return QString(); }, http);
    const CrmResult refused = finish(anonymous.call("GET", "/__echo"));
    ASSERT_FALSE(refused.ok());
    EXPECT_TRUE(refused.error->unauthorized());
}

TEST_F(ApiClients, ACancelledRequestFailsWithRequestCancelled)
{
    // Aborted before the call: the request must fail as cancelled and never reach the service, so
    // the count stays 0.
    auto before = std::make_shared<AbortSignal>();
    before->abort();
    CrmCallOptions early;
    early.signal = before;
    const CrmResult notSent = finish(records(http).call("GET", "/__echo", early));
    ASSERT_FALSE(notSent.ok());
    EXPECT_EQ(notSent.error->message, "Request cancelled");
    EXPECT_TRUE(notSent.error->cancelled());
    EXPECT_EQ(count("GET", kEchoPath), 0);

    ASSERT_EQ(s_standin
                  ->request("POST", "/__standin/delay",
                            QJsonObject{{"method", "GET"}, {"path", kEchoPath}, {"ms", 5000}})
                  .status,
              204);
    auto during = std::make_shared<AbortSignal>();
    CrmCallOptions late;
    late.signal = during;
    auto out = std::make_shared<std::optional<CrmResult>>();
    records(http).call("GET", "/__echo", late).then([out](CrmResult r) { *out = std::move(r); });
    ASSERT_TRUE(waitFor([&] { return count("GET", kEchoPath) == 1; }));
    during->abort();
    ASSERT_TRUE(waitFor([&] { return out->has_value(); }, 2000)); // well before the delayed answer
    ASSERT_FALSE((*out)->ok());
    EXPECT_EQ((*out)->error->message, "Request cancelled");
}

TEST_F(ApiClients, ThreeRequestsMeetingAStepUpShareOnePromptAndAreEachSentAgainOnce)
{
    // "times": 3 gives each of the three POSTs its own step-up challenge on the first try.
    answerNext({{"method", "POST"},
                {"path", kEchoPath},
                {"status", 403},
                {"body", QJsonObject{{"error", "mfa_step_up_required"}, {"detail", "Confirm it first."}}},
                {"times", 3}});
    Counting counting(http);
    int prompts = 0;
    QList<MfaChallenge> seen;
    vl::base::SharedOutcome<bool> userAnswer;
    QString trustToken = "trust-1";
    // The hooks are the prompt, the grace-header report (empty here) and the trust-token source.
    // The prompt waits on userAnswer, so the first challenge keeps it open while the other two
    // arrive.
    ChallengeTransport challenged(counting, {
                                                [&](MfaChallenge c) -> QCoro::Task<bool> {
                                                    ++prompts;
                                                    seen << c;
                                                    co_return co_await userAnswer;
                                                },
                                                {},
                                                [&]() -> std::optional<QString> { return trustToken; },
                                            });
    const CrmApiClient client = records(challenged);

    std::vector<std::shared_ptr<std::optional<CrmResult>>> results;
    for (int i = 0; i < 3; ++i) {
        auto out = std::make_shared<std::optional<CrmResult>>();
        CrmCallOptions options;
        options.body = QJsonObject{{"n", i}};
        client.call("POST", "/__echo", options).then([out](CrmResult r) { *out = std::move(r); });
        results.push_back(out);
    }
    // All three 403s must be back before prompts is checked, so a count of 1 shows one prompt
    // shared by three challenged requests.
    ASSERT_TRUE(waitFor([&] { return counting.forbidden == 3; }));
    EXPECT_EQ(prompts, 1);
    ASSERT_EQ(seen.size(), 1);
    EXPECT_EQ(seen[0].kind, "mfa_step_up_required");
    EXPECT_EQ(seen[0].detail, "Confirm it first.");

    // Changed before the answer is settled, so the resent requests carrying "trust-2" show the
    // token is read at resend time.
    trustToken = "trust-2"; // the prompt stored a fresh trust token
    userAnswer.settle(true);
    ASSERT_TRUE(waitFor([&] {
        return std::all_of(results.begin(), results.end(), [](const auto &r) { return r->has_value(); });
    }));
    // Six POSTs: three challenged first tries plus one resend each.
    EXPECT_EQ(count("POST", kEchoPath), 6);
    QList<int> bodies;
    for (const auto &r : results) {
        ASSERT_TRUE((*r)->ok()) << (*r)->error->message.toStdString();
        const QJsonObject echo = (*r)->value.toObject();
        EXPECT_EQ(echo["headers"].toObject()["X-VL-MFA-Trust"], "trust-2");
        bodies << echo["json"].toObject()["n"].toInt();
    }
    std::sort(bodies.begin(), bodies.end());
    EXPECT_EQ(bodies, (QList<int>{0, 1, 2})); // each resent with its own body
}

TEST_F(ApiClients, ADeclinedOrFailingPromptReturnsTheChallengeAsTheError)
{
    const QJsonObject challenge{
        {"method", "GET"}, {"path", kEchoPath}, {"status", 403}, {"body", QJsonObject{{"error", "mfa_required"}}}};
    answerNext(challenge);
    int prompts = 0;
    ChallengeTransport declining(http, {[&](MfaChallenge) -> QCoro::Task<bool> {
                                            ++prompts;
                                            co_return false;
                                        },
                                        {},
                                        {}});
    // A declined prompt hands back the 403 challenge itself as the error, and the request is not
    // resent (count 1).
    const CrmResult declined = finish(records(declining).call("GET", "/__echo"));
    ASSERT_FALSE(declined.ok());
    EXPECT_TRUE(declined.error->forbidden());
    EXPECT_EQ(declined.error->code, "mfa_required");
    EXPECT_EQ(prompts, 1);
    EXPECT_EQ(count("GET", kEchoPath), 1);

    answerNext(challenge);
    // A prompt that throws is treated like a decline; the unreachable co_return only makes the
    // lambda a coroutine.
    ChallengeTransport throwing(http, {[](MfaChallenge) -> QCoro::Task<bool> {
                                           throw std::runtime_error("sheet closed");
                                           co_return true;
                                       },
                                       {},
                                       {}});
    const CrmResult failed = finish(records(throwing).call("GET", "/__echo"));
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error->code, "mfa_required");
    // The count rises only by the first try, so the failed prompt caused no resend.
    EXPECT_EQ(count("GET", kEchoPath), 2);

    // A 403 that is not a challenge is handed back without a prompt.
    answerNext(
        {{"method", "GET"}, {"path", kEchoPath}, {"status", 403}, {"body", QJsonObject{{"error", "forbidden"}}}});
    // Still the declining transport, so an unchanged prompt count shows the plain 403 never
    // reached the prompt.
    const CrmResult plain = finish(records(declining).call("GET", "/__echo"));
    EXPECT_EQ(plain.error->code, "forbidden");
    EXPECT_EQ(prompts, 1);
}

TEST_F(ApiClients, TheGraceHeaderIsReportedAndTheTrustHeaderSent)
{
    answerNext({{"method", "GET"},
                {"path", kEchoPath},
                {"status", 200},
                {"body", QJsonObject{{"fine", true}}},
                {"headers", QJsonObject{{"X-VL-MFA-Grace-Until", "2020-01-01T00:00:00Z"}}}});
    QStringList grace;
    // Empty prompt hook; the second hook collects grace-header values, the third supplies the
    // trust token sent on each request.
    ChallengeTransport challenged(http, {{},
                                         [&](const QString &until) { grace << until; },
                                         [] { return std::optional<QString>("device-trust"); }});
    EXPECT_TRUE(finish(records(challenged).call("GET", "/__echo")).ok());
    EXPECT_EQ(grace, QStringList{"2020-01-01T00:00:00Z"}); // in the past: reported all the same

    const CrmResult echoed = finish(records(challenged).call("GET", "/__echo"));
    EXPECT_EQ(echoed.value.toObject()["headers"].toObject()["X-VL-MFA-Trust"], "device-trust");
    CrmCallOptions own;
    // A trust header set by the caller is kept, not replaced by the hook's value.
    own.headers = {{"X-VL-MFA-Trust", "callers-own"}};
    const CrmResult kept = finish(records(challenged).call("GET", "/__echo", own));
    EXPECT_EQ(kept.value.toObject()["headers"].toObject()["X-VL-MFA-Trust"], "callers-own");
}

TEST_F(ApiClients, PhoneAdapterRequestsAndErrors)
{
    QStringList unauthorized;
    PhoneApi::Config config;
    // The trailing slash must not change the path: the requests below are still counted at
    // kEchoPath.
    config.baseUrl = base() + "/";
    config.slug = kSlug;
    config.getToken = [] { return s_token; };
    config.transport = &http;
    config.clientId = "install-1";
    config.onUnauthorized = [&](const QString &token) { unauthorized << token; };
    PhoneApi phone(config);

    const PhoneResult posted = finish(phone.request("/__echo", {{}, QJsonObject{{"to", "+15551234567"}}, true, {}}));
    ASSERT_TRUE(posted.ok()) << posted.error->message.toStdString();
    EXPECT_EQ(posted.value.toObject()["method"], "POST");
    EXPECT_EQ(posted.value.toObject()["headers"].toObject()["Content-Type"], "application/json");
    // Unlike the CRM client, the phone adapter sends no Accept header.
    EXPECT_EQ(posted.value.toObject()["headers"].toObject()["Accept"], QJsonValue::Null);
    EXPECT_EQ(finish(phone.request("/__echo")).value.toObject()["method"], "GET");

    answerNext({{"method", "GET"}, {"path", kEchoPath}, {"status", 500}, {"body", "bridge down"}});
    // Errors read "api <status> <path>: <body>"; with no body (the 503 below) the status's reason
    // phrase takes its place.
    EXPECT_EQ(finish(phone.request("/__echo")).error->message, "api 500 /__echo: bridge down");
    answerNext({{"method", "GET"}, {"path", kEchoPath}, {"status", 503}});
    EXPECT_EQ(finish(phone.request("/__echo")).error->message, "api 503 /__echo: Service Unavailable");

    answerNext(
        {{"method", "GET"}, {"path", kEchoPath}, {"status", 401}, {"body", QJsonObject{{"error", "unauthorized"}}}});
    const PhoneResult refused = finish(phone.request("/__echo"));
    EXPECT_EQ(refused.error->status, 401);
    EXPECT_EQ(refused.error->message, "unauthorized");
    // onUnauthorized is called with the token that was refused.
    EXPECT_EQ(unauthorized, QStringList{s_token});

    MultipartForm form;
    form.addFile("media", "photo.png", "image/png", QByteArray("\x89PNG", 4));
    const PhoneResult uploaded = finish(phone.requestMultipart("/__echo", form));
    ASSERT_TRUE(uploaded.ok());
    EXPECT_EQ(uploaded.value.toObject()["method"], "POST");
}

// With onMfaChallenge in the config the adapter handles the challenge itself: one prompt, then one
// resend, so two GETs.
TEST_F(ApiClients, PhoneAdapterPromptsItselfWhenGivenAChallengeHook)
{
    answerNext({{"method", "GET"},
                {"path", kEchoPath},
                {"status", 403},
                {"body", QJsonObject{{"error", "mfa_step_up_required"}}}});
    PhoneApi::Config config;
    config.baseUrl = base();
    config.slug = kSlug;
    config.getToken = [] { return s_token; };
    config.transport = &http;
    int prompts = 0;
    config.onMfaChallenge = [&](MfaChallenge) -> QCoro::Task<bool> {
        ++prompts;
        co_return true;
    };
    PhoneApi phone(config);
    EXPECT_TRUE(finish(phone.request("/__echo")).ok());
    EXPECT_EQ(prompts, 1);
    EXPECT_EQ(count("GET", kEchoPath), 2);
}

TEST_F(ApiClients, SupportClientTicketsAndErrors)
{
    SupportClient support(
        base(), [] { return s_token; }, http);
    answerNext({{"method", "GET"},
                {"path", "/api/v1/me/tickets"},
                {"status", 200},
                {"body", QJsonObject{{"tickets", QJsonArray{QJsonObject{{"id", "t1"}}}}}}});
    // listTickets returns the "tickets" array; an answer without that key gives an empty array.
    EXPECT_EQ(finish(support.listTickets()).value, QJsonValue(QJsonArray{QJsonObject{{"id", "t1"}}}));
    answerNext({{"method", "GET"}, {"path", "/api/v1/me/tickets"}, {"status", 200}, {"body", QJsonObject{}}});
    EXPECT_EQ(finish(support.listTickets()).value, QJsonValue(QJsonArray{}));

    answerNext({{"method", "POST"},
                {"path", "/api/v1/me/support-requests"},
                {"status", 429},
                {"body", QJsonObject{{"error", "rate_limited"}}}});
    const SupportResult limited = finish(support.createRequest(QJsonObject{{"subject", "Help"}}));
    ASSERT_FALSE(limited.ok());
    // A JSON error code becomes the message; a plain-text 500 body is ignored for the generic
    // "Request failed (500)".
    EXPECT_EQ(limited.error->message, "rate_limited");
    answerNext({{"method", "POST"}, {"path", "/api/v1/me/support-requests"}, {"status", 500}, {"body", "no"}});
    EXPECT_EQ(finish(support.createRequest({})).error->message, "Request failed (500)");
}

TEST_F(ApiClients, MalformedAnswersNeverBreakTheClients)
{
    const QString deep = QString(5000, u'[') + QString(5000, u']');
    // Truncated JSON, error fields of the wrong type, brackets nested 5000 deep, and a 3 MiB
    // plain-text success.
    const QJsonObject cases[] = {
        {{"status", 200}, {"body", "{\"items\": [1, 2"}, {"contentType", "application/json"}},
        {{"status", 400}, {"body", QJsonObject{{"error", 42}, {"detail", QJsonObject{{"x", 1}}}}}},
        {{"status", 500}, {"body", deep}, {"contentType", "application/json"}},
        {{"status", 200}, {"body", QString(3 * 1024 * 1024, u'x')}},
    };
    PhoneApi phone({base(), kSlug, [] { return s_token; }, "desktop", &http, "install-1", {}, {}, {}, {}, {}});
    SupportClient support(
        base(), [] { return s_token; }, http);
    for (QJsonObject c : cases) {
        c["method"] = "GET";
        c["path"] = kEchoPath;
        // Two, because the CRM client and the phone adapter each make one request to the same path
        // per case.
        c["times"] = 2;
        answerNext(c);
        const CrmResult crm = finish(records(http).call("GET", "/__echo"));
        const PhoneResult ph = finish(phone.request("/__echo"));
        if (c["status"].toInt() == 200) {
            // A success that is not JSON (or is over the cap) is an answer the client could not read.
            ASSERT_FALSE(crm.ok());
            EXPECT_EQ(crm.error->code, kUnreadableAnswerCode);
            EXPECT_FALSE(ph.ok());
        } else {
            EXPECT_FALSE(crm.ok());
            EXPECT_FALSE(crm.error->message.isEmpty());
            EXPECT_FALSE(ph.error->message.isEmpty());
        }
    }
    answerNext({{"method", "GET"}, {"path", "/api/v1/me/tickets"}, {"status", 200}, {"body", "[oops"}});
    EXPECT_FALSE(finish(support.listTickets()).ok());
}

TEST_F(ApiClients, CachedQueriesRefreshOnceForABurstOfEvents)
{
    QueryCache cache(vl::base::Clock::system());
    const QueryFn fn = records(http).queryFn("/__echo", {{"view", "all"}});
    const QueryKey key{"crm", kSlug, "echo"};
    // Constructing the query starts its first fetch, the first of the two GETs counted below.
    Query query(cache, key, fn);
    ASSERT_TRUE(waitFor([&] { return query.status() == "success"; }));
    EXPECT_EQ(query.data().toObject()["org"], kSlug);
    EXPECT_EQ(query.data().toObject()["query"], "view=all");

    // Twenty-five refresh requests in a burst coalesce into one fetch, so the count goes from 1 to
    // 2, not 26.
    for (int i = 0; i < 25; ++i)
        cache.scheduleRefresh(key);
    ASSERT_TRUE(waitFor([&] { return count("GET", kEchoPath) == 2 && !query.fetching(); }));
    EXPECT_FALSE(cache.refreshPending(key));
    EXPECT_EQ(count("GET", kEchoPath), 2);

    // Fresh data is served without a request; an organisation switch drops it.
    finish(cache.fetch(key, fn));
    EXPECT_EQ(count("GET", kEchoPath), 2);
    // Removing everything under the organisation's prefix drops the cached entry, and the live
    // query falls back to idle.
    cache.removeByPrefix({"crm", kSlug});
    EXPECT_EQ(query.status(), "idle");
}
