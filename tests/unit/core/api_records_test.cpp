// The pure rules of the API clients: query strings and the error records built from answers.
#include "challenge_transport.h"
#include "crm_api_client.h"
#include "crm_api_error.h"
#include "json_read.h"
#include "phone_api.h"
#include "support_client.h"

#include <gtest/gtest.h>

#include <QtCore/QJsonArray>
#include <QtCore/QJsonObject>

using namespace vl::core;

// Empty strings, nulls, undefined values and empty arrays are dropped, but 0 and false are kept.
// Arrays are joined with commas, sent as %2C, and a null item becomes an empty slot between
// commas. Names and values are both percent-encoded. A 64-bit integer beyond double precision
// keeps all its digits.
TEST(QueryString, SkipsEmptyValuesJoinsListsAndEncodes)
{
    struct Case
    {
        const char *name;
        QueryParams params;
        QString expected;
    };
    // Held in a named value so the "nothing left" row can list an undefined entry next to an empty
    // string.
    const QJsonValue undefinedValue(QJsonValue::Undefined);
    const Case cases[] = {
        {"the documented mix",
         {{"q", ""}, {"owner", QJsonValue::Null}, {"tags", QJsonArray{}}, {"ids", QJsonArray{"x", "y"}}, {"page", 0}},
         "?ids=x%2Cy&page=0"},
        {"nothing left", {{"q", ""}, {"u", undefinedValue}}, ""},
        {"no parameters", {}, ""},
        {"numbers in their shortest form",
         {{"a", 1.5}, {"b", -3}, {"c", 1e21}, {"d", qint64(9007199254740993)}},
         "?a=1.5&b=-3&c=1e%2B21&d=9007199254740993"},
        {"booleans", {{"open", true}, {"done", false}}, "?open=true&done=false"},
        {"reserved characters stay data", {{"q", "a&b=c d/?#%"}}, "?q=a%26b%3Dc%20d%2F%3F%23%25"},
        {"names are encoded too", {{"f[x]", "1"}}, "?f%5Bx%5D=1"},
        {"unicode", {{"name", QString::fromUtf8("Zoë")}}, "?name=Zo%C3%AB"},
        {"a list of numbers and a null item", {{"n", QJsonArray{1, QJsonValue::Null, 3}}}, "?n=1%2C%2C3"},
        {"a list with one empty string is not empty", {{"n", QJsonArray{""}}}, "?n="},
    };
    for (const Case &c : cases)
        EXPECT_EQ(buildQueryString(c.params), c.expected) << c.name;
}

TEST(CrmApiError, RecordsFromAnswerBodies)
{
    struct Case
    {
        const char *name;
        int status;
        QByteArray body;
        std::optional<QString> code;
        std::optional<QString> detail;
        QString message;
    };
    // code is set only when "error" is a string. detail comes from "detail" if it is a string,
    // else from "message". message is a non-empty detail, else code, else "HTTP <status>".
    // Non-JSON bodies, truncated JSON included, become both detail and message. Array and
    // bare-string bodies give neither code nor detail. An empty detail string is kept, but message
    // then falls back to code.
    const Case cases[] = {
        {"module disabled", 404, R"({"error":"module_disabled"})", "module_disabled", std::nullopt, "module_disabled"},
        {"detail wins", 409, R"({"error":"slot_taken","detail":"That slot is taken."})", "slot_taken",
         "That slot is taken.", "That slot is taken."},
        {"message when no detail", 400, R"({"error":"bad","message":"Bad input."})", "bad", "Bad input.", "Bad input."},
        {"plain text", 500, "upstream exploded", std::nullopt, "upstream exploded", "upstream exploded"},
        {"empty body", 502, "", std::nullopt, std::nullopt, "HTTP 502"},
        {"truncated JSON is text", 500, R"({"error":"mod)", std::nullopt, R"({"error":"mod)", R"({"error":"mod)"},
        {"error as a number", 400, R"({"error":42})", std::nullopt, std::nullopt, "HTTP 400"},
        {"detail as an object falls back to message", 422,
         R"({"error":"invalid","detail":{"field":"x"},"message":"Check x."})", "invalid", "Check x.", "Check x."},
        {"detail as an object and no message", 422, R"({"error":"invalid","detail":{"field":"x"}})", "invalid",
         std::nullopt, "invalid"},
        {"an array body", 500, "[1,2]", std::nullopt, std::nullopt, "HTTP 500"},
        {"a JSON string body", 500, R"("oops")", std::nullopt, std::nullopt, "HTTP 500"},
        {"an empty detail does not make an empty message", 400, R"({"error":"bad","detail":""})", "bad", "", "bad"},
    };
    for (const Case &c : cases) {
        const CrmApiError e = CrmApiError::fromResponse(c.status, readCrmBody(c.body));
        EXPECT_EQ(e.status, c.status) << c.name;
        EXPECT_EQ(e.code, c.code) << c.name;
        EXPECT_EQ(e.detail, c.detail) << c.name;
        EXPECT_EQ(e.message, c.message) << c.name;
    }
}

TEST(CrmApiError, DerivedFlagsAndTheBodyOfAPlainTextAnswer)
{
    // moduleDisabled needs both status 404 and the module_disabled code. The same code on 403, or
    // 404 with another code, does not count.
    EXPECT_TRUE(CrmApiError::fromResponse(404, readCrmBody(R"({"error":"module_disabled"})")).moduleDisabled());
    EXPECT_FALSE(CrmApiError::fromResponse(403, readCrmBody(R"({"error":"module_disabled"})")).moduleDisabled());
    EXPECT_FALSE(CrmApiError::fromResponse(404, readCrmBody(R"({"error":"not_found"})")).moduleDisabled());
    EXPECT_TRUE(CrmApiError::fromResponse(401, {}).unauthorized());
    EXPECT_TRUE(CrmApiError::fromResponse(403, {}).forbidden());
    EXPECT_EQ(CrmApiError::name, QLatin1StringView("CrmApiError"));

    const CrmApiError text = CrmApiError::fromResponse(500, readCrmBody("Bad gateway"));
    // A plain-text body is stored as an object with a null error and the text as message.
    EXPECT_EQ(text.body, QJsonValue(QJsonObject{{"error", QJsonValue::Null}, {"message", "Bad gateway"}}));

    // A cancelled transport counts both as cancelled and as a transport failure.
    const CrmApiError cancelled = CrmApiError::transport(kRequestCancelled);
    EXPECT_TRUE(cancelled.cancelled());
    EXPECT_TRUE(cancelled.transportFailure());
    EXPECT_EQ(cancelled.message, "Request cancelled");
}

TEST(PhoneApiError, RecordsFromAnswerBodies)
{
    struct Case
    {
        const char *name;
        int status;
        QByteArray statusText;
        QByteArray body;
        QString message;
        QJsonValue parsed;
    };
    // message is a non-empty string detail, else a string error. Otherwise it is "api <status>
    // <path>: " followed by the raw body, or by the status text when the body is empty. body holds
    // the parsed JSON, or null when the text is not JSON.
    const Case cases[] = {
        {"detail", 409, "Conflict", R"({"error":"busy","detail":"Line busy."})", "Line busy.",
         QJsonObject{{"error", "busy"}, {"detail", "Line busy."}}},
        {"empty detail falls to error", 400, "Bad Request", R"({"error":"bad","detail":""})", "bad",
         QJsonObject{{"error", "bad"}, {"detail", ""}}},
        {"error only", 403, "Forbidden", R"({"error":"voicemail_box_forbidden"})", "voicemail_box_forbidden",
         QJsonObject{{"error", "voicemail_box_forbidden"}}},
        {"plain text", 500, "Internal Server Error", "it broke", "api 500 /calls/park: it broke", QJsonValue::Null},
        {"empty body uses the status text", 502, "Bad Gateway", "", "api 502 /calls/park: Bad Gateway",
         QJsonValue::Null},
        {"error as a number", 400, "Bad Request", R"({"error":7})", R"(api 400 /calls/park: {"error":7})",
         QJsonObject{{"error", 7}}},
        {"detail as an object", 422, "Unprocessable", R"({"detail":{"a":1}})",
         R"(api 422 /calls/park: {"detail":{"a":1}})", QJsonObject{{"detail", QJsonObject{{"a", 1}}}}},
    };
    for (const Case &c : cases) {
        const PhoneApiError e = PhoneApiError::fromResponse(c.status, c.statusText, "/calls/park", c.body);
        EXPECT_EQ(e.message, c.message) << c.name;
        EXPECT_EQ(e.status, c.status) << c.name;
        EXPECT_EQ(e.body, c.parsed) << c.name;
    }
}

TEST(SupportError, RecordsFromAnswerBodies)
{
    struct Case
    {
        const char *name;
        QByteArray body;
        QString message;
    };
    // message takes a string "message", then a string "error". Anything else, including a number
    // in "message", gives "Request failed (<status>)".
    const Case cases[] = {
        {"message first", R"({"error":"too_long","message":"Keep it under 5000 characters."})",
         "Keep it under 5000 characters."},
        {"then error", R"({"error":"rate_limited"})", "rate_limited"},
        {"plain text", "nope", "Request failed (429)"},
        {"empty", "", "Request failed (429)"},
        {"message as a number", R"({"message":5})", "Request failed (429)"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(SupportError::fromResponse(429, c.body).message, c.message) << c.name;
}

TEST(MfaChallenge, OnlyTheThreeKindsAreChallenges)
{
    // A null graceUntil is read as no grace date. org and detail are copied through as strings.
    const auto stepUp = MfaChallenge::fromBody(
        R"({"error":"mfa_step_up_required","org":"acme","graceUntil":null,"detail":"Confirm first."})");
    ASSERT_TRUE(stepUp);
    EXPECT_EQ(stepUp->kind, "mfa_step_up_required");
    EXPECT_EQ(stepUp->org, "acme");
    EXPECT_EQ(stepUp->graceUntil, std::nullopt);
    EXPECT_EQ(stepUp->detail, "Confirm first.");

    const auto enrol = MfaChallenge::fromBody(R"({"error":"mfa_enrollment_required","graceUntil":"2026-12-20"})");
    ASSERT_TRUE(enrol);
    EXPECT_EQ(enrol->graceUntil, "2026-12-20");
    EXPECT_TRUE(MfaChallenge::fromBody(R"({"error":"mfa_required"})"));

    // Rejected bodies: another error code, the code inside an array, an array body, bare text, an
    // empty body and truncated JSON.
    for (const QByteArray &body : {QByteArray(R"({"error":"forbidden"})"), QByteArray(R"({"error":["mfa_required"]})"),
                                   QByteArray(R"(["mfa_required"])"), QByteArray("mfa_required"), QByteArray(),
                                   QByteArray(R"({"error":"mfa_requ)")})
        EXPECT_FALSE(MfaChallenge::fromBody(body)) << body.constData();
}

TEST(JsonRead, ParsesExactlyOneValue)
{
    // parse accepts a single value with whitespace around it. It rejects trailing values, empty
    // input, incomplete input and input nested 100,000 levels deep.
    EXPECT_EQ(vl::base::json::parse("42"), QJsonValue(42));
    EXPECT_EQ(vl::base::json::parse(" \"a\" "), QJsonValue("a"));
    EXPECT_EQ(vl::base::json::parse("null"), QJsonValue(QJsonValue::Null));
    EXPECT_EQ(vl::base::json::parse("{}"), QJsonValue(QJsonObject{}));
    EXPECT_FALSE(vl::base::json::parse("1,2"));
    EXPECT_FALSE(vl::base::json::parse("[1],[2"));
    EXPECT_FALSE(vl::base::json::parse(""));
    EXPECT_FALSE(vl::base::json::parse("{\"a\":"));
    EXPECT_FALSE(vl::base::json::parse(QByteArray(100'000, '[')));
    // serialize escapes an inner quote and writes null as a bare literal.
    EXPECT_EQ(vl::base::json::serialize(QJsonValue("x\"y")), QByteArray(R"("x\"y")"));
    EXPECT_EQ(vl::base::json::serialize(QJsonValue(QJsonValue::Null)), QByteArray("null"));
}

TEST(SupportClient, ContextRecordNamesTheAppPlatformAndDevice)
{
    const QJsonObject context = SupportClient::context("1.1.5", "companion");
    EXPECT_EQ(context.value("app"), "desktop");
    EXPECT_EQ(context.value("appVersion"), "1.1.5");
    EXPECT_EQ(context.value("device"), "Desk phone companion");
    // This expectation holds only when the test runs on Linux.
    EXPECT_EQ(context.value("platform"), "Linux"); // where the tests run

    // An empty version leaves out appVersion. Any kind other than "companion" gets the softphone
    // device label.
    const QJsonObject noVersion = SupportClient::context({}, "webrtc");
    EXPECT_FALSE(noVersion.contains("appVersion"));
    EXPECT_EQ(noVersion.value("device"), "Softphone on this computer");
    EXPECT_EQ(SupportClient::context({}, "anything").value("device"), "Softphone on this computer");

    // The kernel type picks the platform: winnt gives Windows, darwin gives macOS, and linux gives
    // Linux unless the product is android. Everything else, android included, gives Desktop.
    EXPECT_EQ(SupportClient::platformName("winnt", "windows"), "Windows");
    EXPECT_EQ(SupportClient::platformName("darwin", "macos"), "macOS");
    EXPECT_EQ(SupportClient::platformName("linux", "debian"), "Linux");
    EXPECT_EQ(SupportClient::platformName("linux", "android"), "Desktop");
    EXPECT_EQ(SupportClient::platformName("freebsd", "freebsd"), "Desktop");
}
