// The call history's rules: who the other party is, filters and missed calls, the day groups in
// the user's zone, the row's line, the search, "Answered by" and the earlier calls.
#include "call_detail_model.h"
#include "recent_call_cache.h"
#include "recents_rules.h"

#include <gtest/gtest.h>

using namespace vl::recents;

namespace {

// Each test builds calls with the call helper and feeds them to one free rule function, mostly
// through a table of cases checked under SCOPED_TRACE so that a failure names its case. utc parses
// ISO text into a UTC QDateTime. call makes an inbound, answered call at a fixed start unless told
// otherwise. The party, row and search tests all resolve against kDirectory, so a change to it
// moves their expected titles, labels and call-back targets. The row and search tests take the
// party returned by resolveParty as input.
QDateTime utc(const char *iso)
{
    return QDateTime::fromString(QString::fromLatin1(iso), Qt::ISODate).toUTC();
}

RecentCall call(const char *number, Direction direction = Direction::Inbound, bool answered = true,
                const char *startedAt = "2026-12-14T15:07:00Z")
{
    RecentCall c;
    // The id is the number text followed by the start text, so calls with the same number and
    // start share an id; tests that need distinct ids set them afterwards.
    c.id = QString::fromLatin1(number) + QString::fromLatin1(startedAt);
    c.phoneNumber = QString::fromUtf8(number);
    c.direction = direction;
    c.answered = answered;
    c.startedAt = utc(startedAt);
    return c;
}

// Extension 102 carries a name, SIP target and presence. 103 has none of these, so it resolves by
// extension alone and is titled Ext 103.
const QList<Colleague> kDirectory{
    {QStringLiteral("102"), QStringLiteral("Alex Agent"), QStringLiteral("sip:demo-102@velmora.test"),
     QStringLiteral("available")},
    {QStringLiteral("103"), QString(), QString(), QString()},
};

} // namespace

TEST(RecentsParty, ColleaguesInternalCallsWithheldNumbersAndOutsiders)
{
    struct Case
    {
        const char *name;
        RecentCall call;
        Party::Kind kind;
        const char *title;
        const char *label;
        const char *callBack;
    };
    // Marks the call internal and sets the peer extension and name as the service would report
    // them.
    auto internal = [](const char *number, const char *peerExtension, const char *peerName) {
        RecentCall c = call(number);
        c.internal = true;
        c.peerExtension = QString::fromLatin1(peerExtension);
        c.peerName = QString::fromUtf8(peerName);
        return c;
    };
    auto withContact = [](const char *number, const char *contact) {
        RecentCall c = call(number);
        c.contactName = QString::fromUtf8(contact);
        return c;
    };
    // A colleague is found by the full SIP target, by the SIP user part on any host regardless of
    // case, by the peer extension, or by a bare number equal to an extension. An internal call
    // with no directory entry is titled by the service's peer name, or else by its extension. One
    // whose number yields no extension is titled Internal call and has nothing to call back.
    const Case cases[] = {
        {"colleague by SIP target", call("sip:demo-102@velmora.test"), Party::Kind::Colleague, "Alex Agent", "Ext 102",
         "102"},
        {"colleague by SIP user part", call("sip:DEMO-102@other.host"), Party::Kind::Colleague, "Alex Agent", "Ext 102",
         "102"},
        {"colleague by peer extension", internal("", "102", ""), Party::Kind::Colleague, "Alex Agent", "Ext 102",
         "102"},
        {"colleague by a short number", call("102"), Party::Kind::Colleague, "Alex Agent", "Ext 102", "102"},
        {"colleague without a name", internal("103", "", ""), Party::Kind::Colleague, "Ext 103", "Ext 103", "103"},
        {"internal, no directory entry", internal("105", "", ""), Party::Kind::Internal, "Ext 105", "Ext 105", "105"},
        {"internal, named by the service", internal("", "106", "Front desk"), Party::Kind::Internal, "Front desk",
         "Ext 106", "106"},
        {"internal without a usable number", internal("sip:queue@pbx", "", ""), Party::Kind::Internal, "Internal call",
         "", ""},
        {"withheld: empty", call(""), Party::Kind::Hidden, "Number withheld", "", ""},
        {"withheld: SIP anonymous", call("sip:Anonymous@velmora.test"), Party::Kind::Hidden, "Number withheld", "", ""},
        {"withheld: sips private", call("sips:PRIVATE@carrier.example"), Party::Kind::Hidden, "Number withheld", "",
         ""},
        {"withheld: restricted", call("Restricted"), Party::Kind::Hidden, "Number withheld", "", ""},
        {"withheld: unavailable", call("  unavailable "), Party::Kind::Hidden, "Number withheld", "", ""},
        {"withheld: null", call("NULL"), Party::Kind::Hidden, "Number withheld", "", ""},
        {"withheld: unknown", call("unknown"), Party::Kind::Hidden, "Number withheld", "", ""},
        {"outside number", call("+15550102000"), Party::Kind::Outside, "(555) 010-2000", "", "+15550102000"},
        {"outside contact", withContact("+15550102000", "Maya Okafor"), Party::Kind::Outside, "Maya Okafor", "",
         "+15550102000"},
        {"a contact name that is a number", withContact("+15550102000", "555-010-2000"), Party::Kind::Outside,
         "(555) 010-2000", "", "+15550102000"},
        {"a word that only starts like a hidden one", call("sip:anonymous2@x"), Party::Kind::Outside,
         "sip:anonymous2@x", "", "sip:anonymous2@x"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Withheld covers an empty number, an anonymous or private user part under sip or sips,
        // and the words restricted, unavailable, null and unknown in any case with spaces trimmed;
        // anonymous2 stays an ordinary outside number shown as written. An outside number is
        // titled in the (555) 010-2000 form, dropping the +1. A contact name made of digits gives
        // way to that form, and the call-back target is the raw number.
        const Party p = resolveParty(c.call, kDirectory);
        EXPECT_EQ(p.kind, c.kind);
        EXPECT_EQ(p.title, QString::fromUtf8(c.title));
        EXPECT_EQ(p.extensionLabel, QString::fromUtf8(c.label));
        EXPECT_EQ(p.callBackTarget, QString::fromUtf8(c.callBack));
    }
    EXPECT_EQ(resolveParty(call("102"), kDirectory).presence, QStringLiteral("available"));
}

TEST(RecentsFilters, MissedIsInboundAndUnanswered)
{
    struct Case
    {
        const char *name;
        Direction direction;
        bool answered;
        bool all, missed, in, out;
        const char *mark;
    };
    // Missed means inbound and unanswered, so an unanswered outbound call passes only All and Out
    // and is marked out.
    const Case cases[] = {
        {"answered inbound", Direction::Inbound, true, true, false, true, false, "in"},
        {"unanswered inbound", Direction::Inbound, false, true, true, true, false, "missed"},
        {"unanswered outbound is not missed", Direction::Outbound, false, true, false, false, true, "out"},
        {"answered outbound", Direction::Outbound, true, true, false, false, true, "out"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const RecentCall r = call("+15550102000", c.direction, c.answered);
        EXPECT_EQ(isMissed(r), c.missed);
        EXPECT_EQ(passes(r, Filter::All), c.all);
        EXPECT_EQ(passes(r, Filter::Missed), c.missed);
        EXPECT_EQ(passes(r, Filter::In), c.in);
        EXPECT_EQ(passes(r, Filter::Out), c.out);
        EXPECT_EQ(directionMark(r), QLatin1String(c.mark));
    }
}

TEST(RecentsDays, GroupsFollowTheUsersZoneAcrossMidnight)
{
    // Neither zone is the machine's (the tests run in UTC): a call near midnight lands on another
    // day in each.
    const QTimeZone auckland("Pacific/Auckland");      // UTC+13 in December
    const QTimeZone losAngeles("America/Los_Angeles"); // UTC-8
    ASSERT_TRUE(auckland.isValid());
    ASSERT_TRUE(losAngeles.isValid());
    struct Case
    {
        const char *name;
        QTimeZone zone;
        const char *at;
        const char *now;
        const char *label;
        const char *time;
    };
    // At +13, 10:30 UTC is 11:30 PM while now (11:30 UTC) is already past midnight, giving
    // Yesterday. At -8, the same instants are 2:30 AM and 3:30 AM on one day, giving Today. Within
    // six days the label is the weekday. A week back it is month and day, and a day in another
    // year carries the year.
    const Case cases[] = {
        {"before midnight in Auckland: yesterday", auckland, "2026-12-14T10:30:00Z", "2026-12-14T11:30:00Z",
         "Yesterday", "11:30 PM"},
        {"the same moments in Los Angeles: today", losAngeles, "2026-12-14T10:30:00Z", "2026-12-14T11:30:00Z", "Today",
         "2:30 AM"},
        {"after midnight in Los Angeles", losAngeles, "2026-12-15T08:05:00Z", "2026-12-15T09:00:00Z", "Today",
         "12:05 AM"},
        {"just before it", losAngeles, "2026-12-15T07:55:00Z", "2026-12-15T09:00:00Z", "Yesterday", "11:55 PM"},
        {"within six days: the weekday", losAngeles, "2026-12-10T20:00:00Z", "2026-12-15T20:00:00Z", "Thursday",
         "12:00 PM"},
        {"a week ago: month and day", losAngeles, "2026-12-08T20:00:00Z", "2026-12-15T20:00:00Z", "Dec 8", "12:00 PM"},
        {"another year: with the year", auckland, "2025-12-31T09:00:00Z", "2026-01-09T09:00:00Z", "Dec 31, 2025",
         "10:00 PM"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QDateTime at = utc(c.at);
        // dayIn turns an instant into its calendar day in the zone and dayLabel compares that with
        // now's day, so both calls must take the same zone.
        EXPECT_EQ(dayLabel(dayIn(at, c.zone), dayIn(utc(c.now), c.zone)), QString::fromLatin1(c.label));
        EXPECT_EQ(timeText(at, c.zone), QString::fromLatin1(c.time));
    }
}

TEST(RecentsRows, TheLineJoinsWhatIsKnown)
{
    // New York is five hours behind UTC here: 15:07 UTC is 10:07 AM and 20:07 UTC is 3:07 PM.
    const QTimeZone zone("America/New_York");
    RecentCall missedOnSales = call("+17275550142", Direction::Inbound, false, "2026-12-14T20:07:00Z");
    missedOnSales.viaLabel = QStringLiteral("Sales");
    missedOnSales.viaNumber = QStringLiteral("+15555550101");
    RecentCall answered = call("+15550102000", Direction::Inbound, true, "2026-12-14T15:07:00Z");
    answered.durationSecs = 245;
    answered.viaNumber = QStringLiteral("+15555550100");
    RecentCall long_ = call("+15550102000", Direction::Outbound, true, "2026-12-14T15:07:00Z");
    long_.durationSecs = 3725;
    long_.viaLabel = QStringLiteral("Main line");
    RecentCall colleague = call("102", Direction::Inbound, true, "2026-12-14T15:07:00Z");
    colleague.durationSecs = 30;
    RecentCall unanswered = call("+15550102000", Direction::Outbound, false, "2026-12-14T15:07:00Z");
    struct Case
    {
        const char *name;
        RecentCall call;
        const char *line;
    };
    // The line puts a colleague's extension label first and Missed before the time of a missed
    // call. It adds talk time only for answered calls and ends with the via label, or else the
    // formatted via number. Talk time is m:ss below an hour and h:mm:ss above it: 3725 s is 1 h 2
    // min 5 s, so 1:02:05, and 30 s is 0:30.
    const Case cases[] = {
        {"missed, on a named line", missedOnSales, "Missed · 3:07 PM · Sales"},
        {"answered: talk time, the line's number when it has no label", answered, "10:07 AM · 4:05 · (555) 555-0100"},
        {"an hour or more", long_, "10:07 AM · 1:02:05 · Main line"},
        {"a colleague: the extension first", colleague, "Ext 102 · 10:07 AM · 0:30"},
        {"unanswered outbound: not missed, no talk time", unanswered, "10:07 AM"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(rowLine(c.call, resolveParty(c.call, kDirectory), zone), QString::fromUtf8(c.line));
    }
}

TEST(RecentsSearch, TextAndDigitRuns)
{
    RecentCall maya = call("+15550102000");
    maya.contactName = QStringLiteral("Maya Okafor");
    maya.contactCompanyName = QStringLiteral("Harbor Dental");
    maya.viaLabel = QStringLiteral("Main line");
    const Party party = resolveParty(maya, kDirectory);
    const RecentCall alex = call("102");
    struct Case
    {
        const char *query;
        const RecentCall *call;
        bool match;
    };
    // An empty query matches. Text matches the contact name, company, via label or party title
    // regardless of case. Digits in the query are taken as one run: "555 0102" reads as 5550102,
    // which is found inside 15550102000, while 5550100 appears nowhere in it.
    const Case cases[] = {
        {"", &maya, true},          {"maya", &maya, true},      {"HARBOR", &maya, true},
        {"main line", &maya, true}, {"(555) 010", &maya, true}, // the formatted number
        {"555 0102", &maya, true},                              // digits as a run
        {"010-2000", &maya, true},  {"5550100", &maya, false},  // not a run of this number
        {"alex", &alex, true},      {"ext 102", &alex, true},   {"zebra", &maya, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.query);
        const Party p = c.call == &maya ? party : resolveParty(*c.call, kDirectory);
        EXPECT_EQ(matchesSearch(*c.call, p, QString::fromUtf8(c.query)), c.match);
    }
}

TEST(RecentsDetail, AnsweredByComparesUserIdsNotNames)
{
    CallDetail d;
    d.assignedUserName = QStringLiteral("Sam Lee");
    struct Case
    {
        const char *name;
        const char *assignee;
        const char *user;
        const char *shown;
    };
    // You appears only when the assigned user id equals the user's own id; a different id, or an
    // empty one on either side, shows the stored name.
    const Case cases[] = {
        {"the user", "7", "7", "You"},
        // Two people called Sam Lee: the other one answered.
        {"a namesake", "8", "7", "Sam Lee"},
        {"no assignee id", "", "7", "Sam Lee"},
        {"no user", "7", "", "Sam Lee"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        d.assignedUserId = QString::fromLatin1(c.assignee);
        EXPECT_EQ(answeredBy(d, QString::fromLatin1(c.user)), QString::fromUtf8(c.shown));
    }
}

TEST(RecentsDetail, TheSummaryAsksForATwoStepCheckOnlyWhenTheServiceSaysSo)
{
    struct Case
    {
        int status;
        const char *code;
        const char *message;
        bool check;
    };
    // The check is asked for on a 401 or 403 that carries an mfa code, or on a 403 whose message
    // mentions a two-factor check in any case. The same words on a 500 do not count, and neither
    // does a 403 with another message or an empty answer.
    const Case cases[] = {
        {403, "mfa_step_up_required", "", true},
        {401, "mfa_required", "", true},
        {403, "forbidden", "Your organization asks for a Two-Factor Check.", true},
        {500, "", "two-factor check", false},
        {403, "forbidden", "You don’t have access to this.", false},
        {0, "", "", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.code);
        EXPECT_EQ(needsTwoStepCheck(c.status, QString::fromLatin1(c.code), QString::fromUtf8(c.message)), c.check);
    }
}

TEST(RecentsDetail, CallerLookupEncodesThePlus)
{
    // A raw "+" in a query string reads as a blank on the other side.
    EXPECT_EQ(callerLookupPath(QStringLiteral("+15550102000")),
              QStringLiteral("/crm/caller-lookup?phone=%2B15550102000"));
    EXPECT_EQ(callerLookupPath(QStringLiteral("555 0102")), QStringLiteral("/crm/caller-lookup?phone=555%200102"));
}

TEST(RecentsDetail, EarlierCallsWithTheSameNumber)
{
    // Eight calls an hour apart, newest first, alternate between the number with and without
    // spaces; a ninth without the leading +1 goes in at index 3.
    QList<RecentCall> calls;
    for (int i = 0; i < 8; ++i) {
        RecentCall c =
            call(i % 2 ? "+1 555 010 2000" : "+15550102000", Direction::Inbound, true, "2026-12-14T15:07:00Z");
        c.id = QString::number(i);
        c.startedAt = c.startedAt.addSecs(-3600 * i);
        calls << c;
    }
    RecentCall other = call("5550102000", Direction::Inbound, true, "2026-12-14T01:00:00Z");
    other.id = QStringLiteral("x");
    calls.insert(3, other);

    const QList<RecentCall> earlier = earlierWith(calls.at(0), calls);
    // Seven earlier calls share the number once spaces are ignored, yet five come back, newest
    // first, so the list is capped at five.
    ASSERT_EQ(earlier.size(), 5);
    EXPECT_EQ(earlier.first().id, QStringLiteral("1"));
    for (const RecentCall &c : earlier)
        EXPECT_NE(c.id, QStringLiteral("x")) << "without the +1 it is another dialled number";
    EXPECT_TRUE(earlierWith(calls.last(), calls).isEmpty()) << "nothing before the oldest";

    QList<RecentCall> hidden{call(""), call("")};
    hidden[1].id = QStringLiteral("older");
    hidden[1].startedAt = hidden[1].startedAt.addSecs(-60);
    // Two withheld calls are not matched with each other, even though the second is older.
    EXPECT_TRUE(earlierWith(hidden.at(0), hidden).isEmpty());
}

TEST(RecentsDetail, TheCacheKeepsTheFiftyWrittenLast)
{
    RecentCallCache cache;
    // Sixty puts into a fifty-entry cache drop the ten written first, ids 0 to 9.
    for (int i = 0; i < 60; ++i) {
        RecentCall c = call("+15550102000");
        c.id = QString::number(i);
        cache.put({c, {}, {}});
    }
    EXPECT_EQ(cache.size(), RecentCallCache::kCapacity);
    EXPECT_FALSE(cache.find(QStringLiteral("9")));
    EXPECT_TRUE(cache.find(QStringLiteral("10")));

    // Writing an old entry again makes it the newest: the next drop takes the one after it.
    RecentCall ten = call("+15550102000");
    ten.id = QStringLiteral("10");
    // Rewriting id 10 makes it the newest, so putting id 60 drops 11, which is now the oldest
    // written.
    cache.put({ten, {}, {}});
    RecentCall more = call("+15550102000");
    more.id = QStringLiteral("60");
    cache.put({more, {}, {}});
    EXPECT_TRUE(cache.find(QStringLiteral("10")));
    EXPECT_FALSE(cache.find(QStringLiteral("11")));

    RecentCall noId = call("+15550102000");
    noId.id.clear();
    cache.put({noId, {}, {}});
    EXPECT_EQ(cache.size(), RecentCallCache::kCapacity);
}
