// The end of a ring on virtual time: what the service said about the offer decides between a
// missed call, a call answered elsewhere and nothing.
#include "ring_end.h"

#include "recording_host.h"

#include <QtCore/QJsonObject>

#include <gtest/gtest.h>

using namespace vl::calling;
using vl::base::ManualClock;
using vl::test::RecordingHost;

namespace {

using Notes = QList<QPair<QString, QString>>;

// An inbound ring on the primary line whose parent call id and other party's leg id are the ids
// that the notices in these tests name, so matching by either id can be checked.
CallSnapshot ringingCall()
{
    CallSnapshot c;
    c.id = QStringLiteral("s1");
    c.peer = QStringLiteral("+1 (555) 123-4567");
    c.direction = CallDirection::Inbound;
    c.line = LineId::Primary;
    c.parentCallSid = QStringLiteral("parent-1");
    c.peerCallControlId = QStringLiteral("leg-1");
    return c;
}

// A realtime message as `onRealtime` takes it: an offer-cancelled type with the call id it names
// and the service's reason.
QJsonObject cancelled(const char *callSid, const char *reason)
{
    return {{"type", "call.offer_cancelled"}, {"callSid", callSid}, {"reason", reason}};
}

// `clock` and `host` are declared before `ringEnd` and so are built first, as its initializer
// needs them both.
class RingEndTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Every outcome the signal carries is recorded; with `ringEnd` as the context object, the
        // connection ends when `ringEnd` is destroyed.
        QObject::connect(&ringEnd, &RingEnd::outcome, &ringEnd, [this](const RingOutcome &o) { outcomes << o; });
    }

    ManualClock clock;
    RecordingHost host;
    RingEnd ringEnd{clock, host};
    QList<RingOutcome> outcomes;
};

} // namespace

TEST(RingEndText, PhoneDisplayFormAndDuration)
{
    // Ten digits, or eleven with a leading 1 and the punctuation and outer spaces dropped, take
    // the "(555) 123-4567" form, and seven take "123-4567". A plus sign before ten digits without
    // the leading 1, a foreign number, a name or an empty string come back as they went in.
    const QPair<const char *, const char *> numbers[] = {
        {"+1 (555) 123-4567", "(555) 123-4567"},
        {"5551234567", "(555) 123-4567"},
        {"15551234567", "(555) 123-4567"},
        {"+5551234567", "+5551234567"},
        {"1234567", "123-4567"},
        {"+44 20 7946 0958", "+44 20 7946 0958"},
        {" 555.123.4567 ", "(555) 123-4567"},
        {"Jane Doe", "Jane Doe"},
        {"ext 201", "ext 201"},
        {"", ""},
    };
    for (const auto &[in, out] : numbers)
        EXPECT_EQ(phoneDisplayForm(QString::fromUtf8(in)), QString::fromUtf8(out)) << in;
    EXPECT_EQ(durationText(0), QStringLiteral("0:00"));
    EXPECT_EQ(durationText(75), QStringLiteral("1:15"));
    // 3662 s is 1 h, 1 min and 2 s, so hours appear with minutes and seconds padded to two digits;
    // negative durations show as 0:00.
    EXPECT_EQ(durationText(3600 + 62), QStringLiteral("1:01:02"));
    EXPECT_EQ(durationText(-5), QStringLiteral("0:00"));
}

// The notice for the ring is the one naming its parent call, else its other party's leg, else the
// last one heard within 6000 ms of the ring's end.
TEST(RingEndMatch, NoticeByParentThenLegThenRecency)
{
    const CallSnapshot call = ringingCall();
    // The parent notice is 50 s before the end, the leg notice 40 s before, and the unrelated one
    // 900 ms after.
    const qint64 end = 100'000;
    const CancelNotice parent{QStringLiteral("parent-1"), QStringLiteral("withdrawn"), end - 50'000};
    const CancelNotice leg{QStringLiteral("leg-1"), QStringLiteral("answered_elsewhere"), end - 40'000};
    const CancelNotice other{QStringLiteral("other"), QStringLiteral("answered_elsewhere"), end + 900};
    struct Case
    {
        const char *name;
        QList<CancelNotice> notices;
        std::optional<QString> reason;
    };
    // The parent notice wins even though the leg notice is newer. The recency window includes its
    // edge: a notice 6000 ms before the end still matches, one 6001 ms before does not.
    const Case cases[] = {
        {"parent wins over a later leg notice", {parent, leg, other}, QStringLiteral("withdrawn")},
        {"leg when no parent notice", {leg, other}, QStringLiteral("answered_elsewhere")},
        {"last notice after the end", {other}, QStringLiteral("answered_elsewhere")},
        {"last notice exactly 6000 ms before",
         {{QStringLiteral("x"), QStringLiteral("withdrawn"), end - 6000}},
         QStringLiteral("withdrawn")},
        {"last notice 6001 ms before", {{QStringLiteral("x"), QStringLiteral("withdrawn"), end - 6001}}, std::nullopt},
        {"none", {}, std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const auto found = cancelNoticeFor(c.notices, call, end);
        ASSERT_EQ(found.has_value(), c.reason.has_value());
        if (found) {
            EXPECT_EQ(found->reason, *c.reason);
        }
    }
    // A call without ids falls straight to the recency rule.
    CallSnapshot bare = call;
    // Without ids, the parent and leg notices can only match by recency, and 50 s and 40 s before
    // the end are outside the 6000 ms window.
    bare.parentCallSid.clear();
    bare.peerCallControlId.clear();
    EXPECT_FALSE(cancelNoticeFor({parent, leg}, bare, end));
}

TEST_F(RingEndTest, AMissedRingNotifiesAfterTheServiceHadItsSay)
{
    CallSnapshot call = ringingCall();
    call.ringContext = RingContext{};
    // Waiting 75 000 ms becomes the "waited 1:15" detail.
    call.ringContext->waitingSinceMs = clock.now() - 75'000;
    ringEnd.ringEnded(call, CallEndReason::RemoteHangup);
    // The outcome is held for exactly `kSettleMs` after the ring ends: nothing comes 1 ms early,
    // and it comes on the settle time itself.
    clock.advance(RingEnd::kSettleMs - 1);
    EXPECT_TRUE(outcomes.isEmpty());
    clock.advance(1);
    ASSERT_EQ(outcomes.size(), 1);
    EXPECT_EQ(outcomes[0], (RingOutcome{QStringLiteral("missed"), QStringLiteral("(555) 123-4567"),
                                        QStringLiteral("waited 1:15"), clock.now(), 5000}));
    // The system notification's body joins the display form of the number and the wait with " · ".
    EXPECT_EQ(host.notifications,
              (Notes{{QStringLiteral("Missed call"), QStringLiteral("(555) 123-4567 · waited 1:15")}}));
}

TEST_F(RingEndTest, CallerAndDetailOfAMissedCall)
{
    struct Case
    {
        const char *name;
        QString remoteName;
        QString peer;
        std::optional<QString> via;
        const char *body;
    };
    // A caller name is shown in place of the number, and a via label is shown in place of the wait
    // even though `waitingSinceMs` is set. With neither a name nor a number the body is "Unknown
    // caller".
    const Case cases[] = {
        {"name and via label", QStringLiteral("Jane Doe"), QStringLiteral("5551234567"), QStringLiteral("Sales"),
         "Jane Doe · via Sales"},
        {"number alone", {}, QStringLiteral("5551234567"), std::nullopt, "(555) 123-4567"},
        {"nothing known", {}, {}, std::nullopt, "Unknown caller"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The fixture's host is reused by every case, so earlier notifications are cleared first.
        host.notifications.clear();
        CallSnapshot call = ringingCall();
        call.remoteCallerName = c.remoteName;
        call.peer = c.peer;
        if (c.via) {
            call.ringContext = RingContext{};
            call.ringContext->viaLabel = c.via;
            call.ringContext->waitingSinceMs = clock.now() - 5000; // the via label comes first
        }
        ringEnd.ringEnded(call, CallEndReason::RemoteHangup);
        clock.advance(RingEnd::kSettleMs);
        EXPECT_EQ(host.notifications, (Notes{{QStringLiteral("Missed call"), QString::fromUtf8(c.body)}}));
    }
}

TEST_F(RingEndTest, AnsweredElsewhereAndWithdrawnOffersRaiseNoNotification)
{
    struct Case
    {
        const char *name;
        QJsonObject notice;
        qint64 noticeAfterEndMs; // negative: heard before the ring ended
        std::optional<QString> kind;
    };
    // A notice 200 ms before the end matches by parent id, and a withdrawn one heard 1000 ms after
    // the end, still inside the settle time, suppresses everything. An unknown reason still counts
    // as missed, a notice for another call 7000 ms earlier is outside the window, and non-string
    // fields are ignored.
    const Case cases[] = {
        {"colleague answered (parent id)", cancelled("parent-1", "answered_elsewhere"), -200,
         QStringLiteral("answered-elsewhere")},
        {"withdrawn (leg id), heard late", cancelled("leg-1", "withdrawn"), 1000, std::nullopt},
        {"unknown reason counts as missed", cancelled("parent-1", "timeout"), -200, QStringLiteral("missed")},
        {"notice for another call, long before", cancelled("zzz", "answered_elsewhere"), -7000,
         QStringLiteral("missed")},
        {"malformed notice is ignored", QJsonObject{{"type", "call.offer_cancelled"}, {"callSid", 5}, {"reason", true}},
         -100, QStringLiteral("missed")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own clock, host and `RingEnd`, so notices kept from one case cannot
        // match the ring of the next.
        ManualClock clk;
        RecordingHost h;
        RingEnd r(clk, h);
        QList<RingOutcome> seen;
        QObject::connect(&r, &RingEnd::outcome, &r, [&](const RingOutcome &o) { seen << o; });
        // A negative offset delivers the notice first and then ages it by that many ms before the
        // ring ends; otherwise the notice arrives after the end but before the settle time runs
        // out.
        if (c.noticeAfterEndMs < 0) {
            r.onRealtime(c.notice);
            clk.advance(-c.noticeAfterEndMs);
            r.ringEnded(ringingCall(), CallEndReason::RemoteHangup);
        } else {
            r.ringEnded(ringingCall(), CallEndReason::RemoteHangup);
            clk.advance(c.noticeAfterEndMs);
            r.onRealtime(c.notice);
        }
        // In both orders, advancing a full settle time after the last step puts the clock past the
        // ring end plus `kSettleMs`.
        clk.advance(RingEnd::kSettleMs);
        ASSERT_EQ(seen.size(), c.kind ? 1 : 0);
        if (!c.kind)
            continue;
        EXPECT_EQ(seen[0].kind, *c.kind);
        // Only an answered-elsewhere outcome carries a 3000 ms lifetime and raises no system
        // notification; a missed outcome raises exactly one.
        if (*c.kind == QLatin1String("answered-elsewhere")) {
            EXPECT_EQ(seen[0].lifetimeMs, 3000);
            EXPECT_TRUE(h.notifications.isEmpty());
        } else {
            EXPECT_EQ(h.notifications.size(), 1);
        }
    }
}

// The lines' own events: a ring the user declined or hung up produces nothing; one the caller
// gave up on is a missed call. What counts is the state the end event says the line had.
TEST_F(RingEndTest, FollowsTheLinesEvents)
{
    const auto state = [](LineKind kind) {
        LineState s;
        s.kind = kind;
        return s;
    };
    const auto update = [](LineId line, const LineState &now, const LineState &before) {
        CallEvent e;
        e.type = CallEventType::Update;
        e.line = line;
        e.state = now;
        e.previous = before;
        return e;
    };
    // An end event carries the line's state before the end, the reason, and a call snapshot that
    // may be absent.
    const auto ended = [](LineId line, const LineState &before, CallEndReason reason,
                          std::optional<CallSnapshot> call) {
        CallEvent e;
        e.type = CallEventType::Ended;
        e.line = line;
        e.previous = before;
        e.reason = reason;
        e.call = call;
        return e;
    };
    const CallSnapshot call = ringingCall();
    const LineState idle;
    const LineState ringing = state(LineKind::RingingIn);
    const LineState talking = state(LineKind::OnCall);
    struct Case
    {
        const char *name;
        QList<CallEvent> events;
        int missed;
    };
    // Only an end whose previous state was ringing, with a call snapshot and a remote hangup or
    // failure, counts as missed. A decline or a local hangup does not, nor does a call that was
    // answered first, an end from dialing, or a ringing line with no snapshot.
    const Case cases[] = {
        {"caller gave up",
         {update(LineId::Primary, ringing, idle), update(LineId::Primary, idle, ringing),
          ended(LineId::Primary, ringing, CallEndReason::RemoteHangup, call)},
         1},
        {"declined",
         {update(LineId::Primary, ringing, idle), update(LineId::Primary, idle, ringing),
          ended(LineId::Primary, ringing, CallEndReason::Declined, call)},
         0},
        {"hung up while ringing", {ended(LineId::Primary, ringing, CallEndReason::LocalHangup, call)}, 0},
        {"answered, then hung up by the far end",
         {update(LineId::Secondary, ringing, idle), update(LineId::Secondary, talking, ringing),
          update(LineId::Secondary, idle, talking),
          ended(LineId::Secondary, talking, CallEndReason::RemoteHangup, call)},
         0},
        {"ring stranded by transport loss", {ended(LineId::Secondary, ringing, CallEndReason::Failed, call)}, 1},
        {"the service's call never came",
         {ended(LineId::Primary, state(LineKind::Dialing), CallEndReason::Failed, {})},
         0},
        {"a ringing line without its call", {ended(LineId::Primary, ringing, CallEndReason::Failed, {})}, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ManualClock clk;
        RecordingHost h;
        RingEnd r(clk, h);
        for (const CallEvent &e : c.events)
            r.onCallEvent(e);
        clk.advance(RingEnd::kSettleMs);
        // One missed call is one notification; the other cases must raise none.
        EXPECT_EQ(h.notifications.size(), c.missed);
    }
}

TEST_F(RingEndTest, RemembersOnlyRecentNotices)
{
    // Ten notices past `kMaxNotices` are sent, but only the newest `kMaxNotices` are kept.
    for (int i = 0; i < RingEnd::kMaxNotices + 10; ++i)
        ringEnd.onRealtime(cancelled("x", "withdrawn"));
    EXPECT_EQ(ringEnd.notices().size(), RingEnd::kMaxNotices);
    // Once the kept notices are older than `kNoticeKeepMs`, they are dropped when the next notice
    // arrives, leaving that one alone.
    clock.advance(RingEnd::kNoticeKeepMs + 1);
    ringEnd.onRealtime(cancelled("y", "withdrawn"));
    EXPECT_EQ(ringEnd.notices().size(), 1);
}
