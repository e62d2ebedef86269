// The call history routes: an extension's recents, a call's detail, recordings and summary, and
// caller lookups, over the seeded call records.
#include "standin_fixture.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <QtCore/QJsonArray>
#include <QtCore/QJsonObject>

using vl::test::StandinProcess;

namespace {

class StandinCallsTest : public ::testing::Test
{
protected:
    // If start fails, ASSERT_TRUE returns from this function early with the process's stderr log
    // in the message, so s_token stays empty.
    static void SetUpTestSuite()
    {
        s_standin = new StandinProcess;
        ASSERT_TRUE(s_standin->start()) << s_standin->stderrLog().toStdString();
        // The token is minted only after start succeeds, and get sends it by default.
        s_token = s_standin->mintToken().toUtf8();
    }
    static void TearDownTestSuite()
    {
        // The fixture owns the process it created with new, so it deletes it here and clears the
        // pointer.
        delete s_standin;
        s_standin = nullptr;
    }
    // This runs after every test because the summary test turns step-up on; without this reset,
    // later summary requests on the shared process would get 403. The check guards against a suite
    // whose setup never created the process.
    void TearDown() override
    {
        if (s_standin)
            s_standin->request("POST", QStringLiteral("/__standin/call-summaries"), QJsonObject{{"stepUp", false}});
    }

    // Paths are relative to the demo organisation. The default argument is read on each call, so
    // it uses whatever token SetUpTestSuite stored.
    static StandinProcess::Reply get(const QString &path, const QByteArray &token = s_token)
    {
        return s_standin->request("GET", QStringLiteral("/api/v1/orgs/demo") + path, {}, token);
    }
    // A missing or non-array "recents" field yields an empty array, so callers see zero rows
    // rather than an error.
    static QJsonArray recents(int limit)
    {
        return get(QStringLiteral("/extensions/1/recents?limit=%1").arg(limit))
            .body[QStringLiteral("recents")]
            .toArray();
    }
    // This returns the first of up to 100 recents whose phoneNumber equals the argument, or an
    // empty object if none does. A missing phoneNumber reads as an empty string, so passing
    // QString() finds a row with no number.
    static QJsonObject seeded(const QString &phoneNumber)
    {
        for (const QJsonValue &r : recents(100))
            if (r[QStringLiteral("phoneNumber")].toString() == phoneNumber)
                return r.toObject();
        return {};
    }

    static inline StandinProcess *s_standin = nullptr;
    static inline QByteArray s_token;
};

} // namespace

TEST_F(StandinCallsTest, RecentsAreTheExtensionsCallsNewestFirstWithinTheLimit)
{
    struct Case
    {
        const char *name;
        QString query;
        int count;
    };
    // A missing or non-numeric limit gives 25, and zero is raised to one. Both 50 and 5000 give 45
    // because extension 1 has only 45 seeded calls, so the 100 cap is never reached here.
    const Case cases[] = {
        {"no limit: 25", QString(), 25},
        {"one page more", QStringLiteral("?limit=50"), 45},
        {"above 100: 100 at most", QStringLiteral("?limit=5000"), 45},
        {"not a number: 25", QStringLiteral("?limit=many"), 25},
        {"zero: at least one", QStringLiteral("?limit=0"), 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const auto reply = get(QStringLiteral("/extensions/1/recents") + c.query);
        ASSERT_EQ(reply.status, 200);
        const QJsonArray rows = reply.body[QStringLiteral("recents")].toArray();
        EXPECT_EQ(rows.size(), c.count);
        // startedAt is compared as a string, starting from "9999". The first row passes unless its
        // value sorts above that, and each later row must not sort above the one before.
        QString previous = QStringLiteral("9999");
        for (const QJsonValue &r : rows) {
            EXPECT_FALSE(r[QStringLiteral("id")].toString().isEmpty());
            EXPECT_LE(r[QStringLiteral("startedAt")].toString(), previous);
            previous = r[QStringLiteral("startedAt")].toString();
        }
    }

    // The calls of every kind, as the seed made them.
    const QJsonObject maya = seeded(QStringLiteral("+15550102000"));
    EXPECT_EQ(maya[QStringLiteral("direction")].toString(), QStringLiteral("inbound"));
    EXPECT_TRUE(maya[QStringLiteral("answered")].toBool());
    EXPECT_EQ(maya[QStringLiteral("durationSecs")].toInt(), 245);
    EXPECT_EQ(maya[QStringLiteral("viaLabel")].toString(), QStringLiteral("Main line"));
    const QJsonObject jose = seeded(QStringLiteral("+17275550142"));
    EXPECT_FALSE(jose[QStringLiteral("answered")].toBool());
    EXPECT_EQ(jose[QStringLiteral("viaLabel")].toString(), QStringLiteral("Sales"));
    // An internal call is keyed by the extension number "102", not by an E.164 number, and has no
    // via number.
    const QJsonObject alex = seeded(QStringLiteral("102"));
    EXPECT_TRUE(alex[QStringLiteral("internal")].toBool());
    EXPECT_EQ(alex[QStringLiteral("peerName")].toString(), QStringLiteral("Alex Agent"));
    EXPECT_TRUE(alex[QStringLiteral("viaNumber")].isNull());
    EXPECT_FALSE(seeded(QStringLiteral("sip:Anonymous@velmora.test")).isEmpty());
    // This is the row whose phone number is empty or missing, found through the empty-string match
    // in seeded.
    EXPECT_EQ(seeded(QString())[QStringLiteral("direction")].toString(), QStringLiteral("inbound"));
}

TEST_F(StandinCallsTest, RecentsOfAnotherExtensionAreRefused)
{
    // This token belongs to a second user, so extension 1 belongs to a colleague.
    const QByteArray agent = s_standin->mintToken(QStringLiteral("agent@velmora.test")).toUtf8();
    struct Case
    {
        const char *name;
        QString path;
        QByteArray token;
        int status;
        const char *error;
    };
    // Extension 4 gets 404, the same as a missing extension, not 403. A non-numeric call id also
    // gets 404 rather than a 400.
    const Case cases[] = {
        {"a colleague's extension", QStringLiteral("/extensions/1/recents"), agent, 403, "forbidden"},
        {"no such extension", QStringLiteral("/extensions/999/recents"), s_token, 404, "extension_not_found"},
        {"another organisation's extension", QStringLiteral("/extensions/4/recents"), s_token, 404,
         "extension_not_found"},
        {"no such call", QStringLiteral("/cdr/99999"), s_token, 404, "not_found"},
        {"a call id that is no number", QStringLiteral("/cdr/abc/recordings"), s_token, 404, "not_found"},
        {"a summary of an unknown call", QStringLiteral("/calls/v3:nothing/summary"), s_token, 404, "not_found"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const auto reply = get(c.path, c.token);
        EXPECT_EQ(reply.status, c.status);
        EXPECT_EQ(reply.body[QStringLiteral("error")].toString(), QLatin1String(c.error));
    }
}

TEST_F(StandinCallsTest, ACallsDetailRecordingsAndSummary)
{
    // The /cdr routes take the record id, while the summary route takes the callSid, so the test
    // reads both from the seeded row.
    const QJsonObject maya = seeded(QStringLiteral("+15550102000"));
    const QString id = maya[QStringLiteral("id")].toString();
    const QString sid = maya[QStringLiteral("callSid")].toString();

    const auto detail = get(QStringLiteral("/cdr/") + id);
    ASSERT_EQ(detail.status, 200);
    const QJsonValue d = detail.body[QStringLiteral("detail")];
    EXPECT_EQ(d[QStringLiteral("callSid")].toString(), sid);
    EXPECT_EQ(d[QStringLiteral("direction")].toString(), QStringLiteral("inbound"));
    EXPECT_EQ(d[QStringLiteral("fromE164")].toString(), QStringLiteral("+15550102000"));
    EXPECT_EQ(d[QStringLiteral("talkSecs")].toInt(), 245);
    EXPECT_EQ(d[QStringLiteral("phoneLabel")].toString(), QStringLiteral("Main line"));
    EXPECT_EQ(d[QStringLiteral("extensionNumber")].toString(), QStringLiteral("101"));
    EXPECT_EQ(d[QStringLiteral("assignedUserName")].toString(), QStringLiteral("Dana Demo"));
    EXPECT_FALSE(d[QStringLiteral("assignedUserId")].toString().isEmpty());
    // This count must agree with the single entry the recordings route returns below.
    EXPECT_EQ(d[QStringLiteral("recordingCount")].toInt(), 1);

    const QJsonArray recs =
        get(QStringLiteral("/cdr/%1/recordings").arg(id)).body[QStringLiteral("recordings")].toArray();
    ASSERT_EQ(recs.size(), 1);
    EXPECT_EQ(recs[0][QStringLiteral("kind")].toString(), QStringLiteral("recording"));
    EXPECT_EQ(recs[0][QStringLiteral("durationSecs")].toInt(), 245);

    // The summary route is reached by callSid; the answered call from earlier in this test has a
    // summary.
    const auto summary = get(QStringLiteral("/calls/%1/summary").arg(sid));
    ASSERT_EQ(summary.status, 200);
    // The text sits one level down, in summary.summary, not directly in the body.
    EXPECT_TRUE(summary.body[QStringLiteral("summary")][QStringLiteral("summary")].toString().contains(u"Tuesday"));

    // A missed call with a voicemail: its recording is the message, with its words.
    const QString vm = seeded(QStringLiteral("+14155550199"))[QStringLiteral("id")].toString();
    const QJsonValue vmDetail = get(QStringLiteral("/cdr/") + vm).body[QStringLiteral("detail")];
    EXPECT_TRUE(vmDetail[QStringLiteral("isVoicemail")].toBool());
    // A missed call has a null talkSecs, where the answered call above had 245.
    EXPECT_TRUE(vmDetail[QStringLiteral("talkSecs")].isNull());
    const QJsonArray vmRecs =
        get(QStringLiteral("/cdr/%1/recordings").arg(vm)).body[QStringLiteral("recordings")].toArray();
    ASSERT_EQ(vmRecs.size(), 1);
    EXPECT_EQ(vmRecs[0][QStringLiteral("kind")].toString(), QStringLiteral("voicemail"));
    EXPECT_TRUE(vmRecs[0][QStringLiteral("transcription")].toString().contains(u"Bayview"));

    // A call without a summary answers none; with the two-step mode on, the check is asked for.
    const QString priyaSid = seeded(QStringLiteral("+13125550188"))[QStringLiteral("callSid")].toString();
    // A call without a summary answers with a null summary field rather than an error status; its
    // status is not checked here.
    EXPECT_TRUE(get(QStringLiteral("/calls/%1/summary").arg(priyaSid)).body[QStringLiteral("summary")].isNull());
    // The control route answers 204. From here on, the same sid that succeeded above is refused
    // until TearDown turns step-up off.
    ASSERT_EQ(
        s_standin->request("POST", QStringLiteral("/__standin/call-summaries"), QJsonObject{{"stepUp", true}}).status,
        204);
    const auto refused = get(QStringLiteral("/calls/%1/summary").arg(sid));
    EXPECT_EQ(refused.status, 403);
    EXPECT_EQ(refused.body[QStringLiteral("error")].toString(), QStringLiteral("mfa_step_up_required"));
}

// "+15550102000" and "5550102000" share the last ten digits 5550102000, so both find the same
// contact.
TEST_F(StandinCallsTest, CallerLookupsMatchTheLastTenDigits)
{
    struct Case
    {
        const char *name;
        QString phone; // as it goes in the query, percent-encoded
        bool found;
        // The trailing underscore is needed because the case label already uses the name "name".
        const char *name_;
    };
    // %2B is an encoded plus, so the number arrives with its plus. +14155550199 appears in the
    // call history but has no contact. The three-digit extension and the empty query both answer
    // 200 with found false, and a missing displayName reads as "".
    const Case cases[] = {
        {"E.164 with an encoded plus", QStringLiteral("%2B15550102000"), true, "Maya Okafor"},
        {"national digits", QStringLiteral("5550102000"), true, "Maya Okafor"},
        {"nobody's number", QStringLiteral("%2B14155550199"), false, ""},
        {"an extension", QStringLiteral("102"), false, ""},
        {"nothing", QString(), false, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const auto reply = get(QStringLiteral("/crm/caller-lookup?phone=") + c.phone);
        ASSERT_EQ(reply.status, 200);
        EXPECT_EQ(reply.body[QStringLiteral("found")].toBool(), c.found);
        EXPECT_EQ(reply.body[QStringLiteral("displayName")].toString(), QString::fromUtf8(c.name_));
    }

    // Only one of the three numbers belongs to a contact; the others produce no entry in matches
    // at all, not entries marked as not found.
    const auto many =
        s_standin->request("POST", QStringLiteral("/api/v1/orgs/demo/contacts/lookup-numbers"),
                           QJsonObject{{"numbers", QJsonArray{"+17275550142", "+14155550199", "sip:anonymous@x"}}},
                           s_token);
    ASSERT_EQ(many.status, 200);
    const QJsonArray matches = many.body[QStringLiteral("matches")].toArray();
    ASSERT_EQ(matches.size(), 1);
    EXPECT_EQ(matches[0][QStringLiteral("companyName")].toString(), QStringLiteral("Álvarez Roofing"));
    // This builds 101 distinct numbers, each with i zero-padded to four digits; for example, i = 7
    // gives "+15550100007". A list that long is refused with 400.
    QJsonArray tooMany;
    for (int i = 0; i < 101; ++i)
        tooMany.append(QStringLiteral("+1555010%1").arg(i, 4, 10, QLatin1Char('0')));
    EXPECT_EQ(s_standin
                  ->request("POST", QStringLiteral("/api/v1/orgs/demo/contacts/lookup-numbers"),
                            QJsonObject{{"numbers", tooMany}}, s_token)
                  .status,
              400);
}
