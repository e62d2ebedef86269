// The readers of the call history's answers: what a malformed field or entry becomes.
#include "recent_call.h"

#include "json_read.h"

#include <gtest/gtest.h>

using namespace vl::recents;

namespace {

// Feeds hand-written JSON answers to the call history readers and checks what each field and entry
// turns into. The json helper turns a parse failure into an undefined QJsonValue, so the readers
// see that case as well. Across these readers, a field of the wrong JSON type reads as absent or
// as a default while its entry stays. An entry missing what it needs is dropped.
QJsonValue json(const char *text)
{
    return vl::base::json::parse(QByteArray(text)).value_or(QJsonValue());
}

} // namespace

TEST(RecentsReaders, RecentsSkipFieldsAndEntriesThatCannotBeShown)
{
    // Four of the ten entries survive: the unknown direction, the missing start, the unparsable
    // start and the three non-objects are all dropped.
    const QList<RecentCall> calls = readRecents(json(R"({"recents": [
        {"id": "1", "callSid": "v3:a", "phoneNumber": "+15550102000", "direction": "inbound", "answered": true,
         "startedAt": "2026-12-14T15:07:00.000Z", "durationSecs": 245, "viaLabel": "Main line", "internal": false},
        {"id": 2, "direction": "outbound", "startedAt": "2026-12-14T15:00:00Z", "phoneNumber": 15550102000,
         "answered": "yes", "durationSecs": -4, "viaLabel": {"x": 1}, "internal": "true"},
        {"callSid": "v3:only-sid", "direction": "inbound", "startedAt": "2026-12-14T14:00:00+01:00",
         "durationSecs": 1e300},
        {"phoneNumber": "+15550102000", "direction": "inbound", "startedAt": "2026-12-14T13:00:00Z"},
        {"id": "x1", "direction": "sideways", "startedAt": "2026-12-14T15:00:00Z"},
        {"id": "x2", "direction": "inbound"},
        {"id": "x3", "direction": "inbound", "startedAt": "last Tuesday"},
        "not an object", null, 7
    ]})"));
    ASSERT_EQ(calls.size(), 4);

    EXPECT_EQ(calls[0].id, QStringLiteral("1"));
    EXPECT_TRUE(calls[0].answered);
    EXPECT_EQ(calls[0].durationSecs, 245);
    EXPECT_EQ(calls[0].viaLabel, QStringLiteral("Main line"));

    // Wrong types count as absent, field by field; the row stays.
    EXPECT_EQ(calls[1].id, QStringLiteral("2"));
    // A numeric id is kept as the string "2", while a numeric phone number reads as absent and the
    // negative duration as 0.
    EXPECT_EQ(calls[1].direction, Direction::Outbound);
    EXPECT_TRUE(calls[1].phoneNumber.isEmpty());
    EXPECT_FALSE(calls[1].answered);
    EXPECT_EQ(calls[1].durationSecs, 0);
    EXPECT_TRUE(calls[1].viaLabel.isEmpty());
    EXPECT_FALSE(calls[1].internal);

    // Identity falls back to the call SID, then to number and time.
    EXPECT_EQ(identity(calls[2]), QStringLiteral("v3:only-sid"));
    // The offset is applied: 14:00 at +01:00 is stored as 13:00 UTC.
    EXPECT_EQ(calls[2].startedAt, QDateTime::fromString(QStringLiteral("2026-12-14T13:00:00Z"), Qt::ISODate));
    // With neither id nor SID, identity is the phone number, then "@", then the start as UTC ISO
    // text with milliseconds.
    EXPECT_EQ(identity(calls[3]), QStringLiteral("+15550102000@2026-12-14T13:00:00.000Z"));

    // Anything but an object holding a recents array gives no calls, and that includes an empty
    // object.
    for (const char *bad : {"[]", "null", R"({"recents": {}})", R"({"recents": "x"})", "{}"})
        EXPECT_TRUE(readRecents(json(bad)).isEmpty()) << bad;
}

TEST(RecentsReaders, DetailRecordingsSummaryAndLookups)
{
    // A detail is refused when it has no id, when it is not an object, or when it is missing.
    EXPECT_FALSE(readCallDetail(json(R"({"detail": {"direction": "inbound"}})"))) << "no id";
    EXPECT_FALSE(readCallDetail(json(R"({"detail": "12"})")));
    EXPECT_FALSE(readCallDetail(json("{}")));
    // Numeric ids become strings and the unknown direction reads "inbound"; the wrongly typed
    // talkSecs, answeredAt and isVoicemail read as unset.
    const auto d = readCallDetail(json(R"({"detail": {"id": 12, "direction": "sideways", "talkSecs": "long",
        "assignedUserId": 7, "recordingCount": 2, "answeredAt": 5, "isVoicemail": 1}})"));
    ASSERT_TRUE(d);
    EXPECT_EQ(d->id, QStringLiteral("12"));
    EXPECT_EQ(d->direction, QStringLiteral("inbound"));
    EXPECT_FALSE(d->talkSecs);
    EXPECT_EQ(d->assignedUserId, QStringLiteral("7"));
    EXPECT_EQ(d->recordingCount, 2);
    EXPECT_FALSE(d->answeredAt.isValid());
    EXPECT_FALSE(d->isVoicemail);

    // Of the four entries, the one with no id is dropped. A missing or non-string kind becomes
    // "recording", and a non-numeric duration becomes 0.
    const QList<CallRecording> recs = readRecordings(json(R"({"recordings": [
        {"id": "9", "kind": "voicemail", "durationSecs": 18, "transcription": "Call me back"},
        {"id": 10}, {"kind": "recording"}, {"id": "11", "kind": 4, "durationSecs": "x"}]})"));
    ASSERT_EQ(recs.size(), 3);
    EXPECT_TRUE(recs[0].isVoicemail());
    EXPECT_EQ(recs[1].kind, QStringLiteral("recording")) << "the default kind";
    EXPECT_EQ(recs[2].kind, QStringLiteral("recording"));
    EXPECT_EQ(recs[2].durationSecs, 0);

    // A null summary, one that is not an object, and one whose text is only spaces all give
    // nothing.
    EXPECT_FALSE(readSummary(json(R"({"summary": null})")));
    EXPECT_FALSE(readSummary(json(R"({"summary": {"summary": "   "}})")));
    EXPECT_FALSE(readSummary(json(R"({"summary": "text"})")));
    EXPECT_EQ(readSummary(json(R"({"summary": {"summary": "Moved the cleaning."}})"))->summary,
              QStringLiteral("Moved the cleaning."));

    // found must be a JSON boolean, so the string "true" reads as not found.
    EXPECT_FALSE(readCallerLookup(json(R"({"found": "true", "displayName": "Maya"})")).found);
    const CallerLookup found = readCallerLookup(json(R"({"found": true, "displayName": "Maya", "contactId": 3})"));
    EXPECT_TRUE(found.found);
    EXPECT_EQ(found.contactId, QStringLiteral("3"));
}

TEST(RecentsReaders, SignedUrlsAreHttpOnly)
{
    struct Case
    {
        const char *answer;
        bool ok;
    };
    // Accepted: http or https with a host, with or without expiresAt. Refused: other schemes,
    // https with an empty host, a relative path, a non-string url and a missing one.
    const Case cases[] = {
        {R"j({"url": "https://files.velmora.test/r/9?sig=abc", "expiresAt": "2026-12-14T15:07:00Z"})j", true},
        {R"j({"url": "http://127.0.0.1:8080/r/9"})j", true},
        {R"j({"url": "javascript:alert(1)"})j", false},
        {R"j({"url": "file:///etc/passwd"})j", false},
        {R"j({"url": "https:///no-host"})j", false},
        {R"j({"url": "/relative/path"})j", false},
        {R"j({"url": 42})j", false},
        {R"j({})j", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.answer);
        EXPECT_EQ(readSignedUrl(json(c.answer)).has_value(), c.ok);
    }
}
