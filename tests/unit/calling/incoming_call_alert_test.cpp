// The incoming-call alert on virtual time, against a host bridge that records what it was asked.
#include "incoming_call_alert.h"

#include "recording_host.h"

#include <QtCore/QJsonArray>
#include <QtCore/QJsonObject>
#include <QtTest/QSignalSpy>

#include <gtest/gtest.h>

using namespace vl::calling;
using vl::base::ManualClock;
using vl::core::HostBridge;
using vl::test::RecordingHost;

namespace {

using Notes = QList<QPair<QString, QString>>;

// Every expected notification has the title "Incoming call"; only the body varies.
QPair<QString, QString> incoming(const char *body)
{
    return {QStringLiteral("Incoming call"), QString::fromUtf8(body)};
}

class IncomingCallAlertTest : public ::testing::Test
{
protected:
    // The extension is loaded by default, since the last test shows nothing alerts without it.
    void SetUp() override { alert.setExtensionLoaded(true); }

    ManualClock clock;
    RecordingHost host;
    // alert is declared after clock and host, which its constructor takes, so both exist first.
    IncomingCallAlert alert{clock, host};
};

} // namespace

TEST_F(IncomingCallAlertTest, ARingRaisesTheWindowAndNamesTheCallerOncePerRing)
{
    alert.ringingChanged(true, QStringLiteral("Jane Doe"));
    EXPECT_EQ(host.raised, 1);
    EXPECT_EQ(host.notifications, Notes{incoming("Jane Doe")});

    // Ten seconds is well past the throttle, so the missing second raise comes from the line still
    // ringing, not from the throttle.
    clock.advance(10'000);
    alert.ringingChanged(true, QStringLiteral("Jane Doe"));
    EXPECT_EQ(host.raised, 1) << "a line that keeps ringing is not a new ring";

    alert.ringingChanged(false, {});
    // A false-to-true change is a new ring. A blank caller name becomes "Unknown".
    alert.ringingChanged(true, QStringLiteral("   "));
    EXPECT_EQ(host.notifications.last(), incoming("Unknown"));
    EXPECT_EQ(host.raised, 2);
}

// One alert per 3000 ms whatever triggers it; the time is counted from the alert that went out.
TEST_F(IncomingCallAlertTest, TriggersInsideTheThrottleWindowAreDropped)
{
    const QJsonObject pop{{"type", "screen.pop"}, {"from", "Pop"}, {"url", "https://crm.example/x"}};
    alert.onRealtime(pop);
    // No own user id is set, so the realtime ring would count for any user; both triggers are
    // dropped only by the throttle.
    clock.advance(IncomingCallAlert::kThrottleMs - 1);
    alert.ringingChanged(true, QStringLiteral("Jane"));
    alert.onRealtime(QJsonObject{{"type", "call.ringing"}, {"userId", "u1"}});
    EXPECT_EQ(host.notifications, Notes{incoming("Pop")}) << "2999 ms after an alert";

    // This lands at exactly 3000 ms after the first alert, so the earlier dropped triggers did not
    // restart the window. The pop after another 2999 ms is dropped again.
    clock.advance(1);
    alert.onRealtime(pop);
    clock.advance(IncomingCallAlert::kThrottleMs - 1);
    alert.onRealtime(pop);
    EXPECT_EQ(host.notifications, (Notes{incoming("Pop"), incoming("Pop")})) << "at 3000 ms the next one goes out";
    // Each alert that goes out also raises the window once.
    EXPECT_EQ(host.raised, 2);
}

// A string own id matches a numeric userId by its digits, as "42" shows. An unknown own id accepts
// any user but still needs one. A screen pop needs a string URL. A missing or empty "from" gives
// the body "Incoming call".
TEST_F(IncomingCallAlertTest, RealtimeRingsCountOnlyForThisUser)
{
    struct Case
    {
        const char *name;
        QString ownId;
        QJsonObject event;
        const char *body; // nullptr: no alert
    };
    const Case cases[] = {
        {"our own ring", "u1", {{"type", "call.ringing"}, {"userId", "u1"}, {"from", "+1 555 0100"}}, "+1 555 0100"},
        {"a colleague's ring", "u1", {{"type", "call.ringing"}, {"userId", "u2"}, {"from", "X"}}, nullptr},
        {"no user", "u1", {{"type", "call.ringing"}, {"from", "X"}}, nullptr},
        {"blank user", "u1", {{"type", "call.ringing"}, {"userId", "  "}}, nullptr},
        {"numeric id", "42", {{"type", "call.ringing"}, {"userId", 42}}, "Incoming call"},
        {"own id unknown: any user", "", {{"type", "call.ringing"}, {"userId", "u9"}, {"from", ""}}, "Incoming call"},
        {"own id unknown, no user", "", {{"type", "call.ringing"}, {"from", "X"}}, nullptr},
        {"screen pop", "u1", {{"type", "screen.pop"}, {"url", "https://crm.example/x"}}, "Incoming call"},
        // Malformed events are dropped: no phantom ring.
        {"from of the wrong type", "u1", {{"type", "call.ringing"}, {"userId", "u1"}, {"from", 12}}, nullptr},
        {"user id an object", "", {{"type", "call.ringing"}, {"userId", QJsonObject{{"id", "u1"}}}}, nullptr},
        {"user id with a line break", "", {{"type", "call.ringing"}, {"userId", "u1\nX"}}, nullptr},
        {"user id of 10 000 characters", "", {{"type", "call.ringing"}, {"userId", QString(10'000, u'u')}}, nullptr},
        {"caller name of the wrong type",
         "u1",
         {{"type", "call.ringing"}, {"userId", "u1"}, {"callerName", QJsonArray{1}}},
         nullptr},
        {"screen pop without a URL", "u1", {{"type", "screen.pop"}, {"from", "Pop"}}, nullptr},
        {"screen pop URL a number", "u1", {{"type", "screen.pop"}, {"url", 5}}, nullptr},
        {"other event", "u1", {{"type", "call.hangup"}, {"userId", "u1"}}, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh host and alert per row keep one row's throttle from silencing the next.
        RecordingHost h;
        IncomingCallAlert a(clock, h);
        a.setExtensionLoaded(true);
        a.setOwnUserId(c.ownId);
        a.onRealtime(c.event);
        if (c.body) {
            EXPECT_EQ(h.notifications, Notes{incoming(c.body)});
            EXPECT_EQ(h.raised, 1);
        } else {
            EXPECT_TRUE(h.notifications.isEmpty());
            EXPECT_EQ(h.raised, 0);
        }
    }
}

// The window is raised and the alerted signal emitted in every row. Permission is requested only
// while undecided. The notification shows when already granted or granted on that request, never
// after a refusal or a failed request.
TEST_F(IncomingCallAlertTest, WithoutNotificationPermissionOnlyTheWindowComesForward)
{
    struct Case
    {
        const char *name;
        HostBridge::NotificationPermission permission;
        HostBridge::PermissionAnswer answer;
        bool shown;
        int requests;
    };
    using P = HostBridge::NotificationPermission;
    const Case cases[] = {
        {"granted", P::Granted, {false, {}}, true, 0},
        {"denied: not asked again", P::Denied, {true, {}}, false, 0},
        {"undecided, granted on request", P::Undecided, {true, {}}, true, 1},
        {"undecided, refused on request", P::Undecided, {false, {}}, false, 1},
        {"undecided, request fails", P::Undecided, {false, QStringLiteral("no notification service")}, false, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        RecordingHost h;
        h.permission = c.permission;
        h.answer = c.answer;
        IncomingCallAlert a(clock, h);
        a.setExtensionLoaded(true);
        QSignalSpy alerted(&a, &IncomingCallAlert::alerted);
        a.ringingChanged(true, QStringLiteral("Jane"));
        EXPECT_EQ(h.raised, 1);
        EXPECT_EQ(alerted.count(), 1);
        EXPECT_EQ(h.requests, c.requests);
        EXPECT_EQ(h.notifications, c.shown ? Notes{incoming("Jane")} : Notes{});
    }
}

TEST_F(IncomingCallAlertTest, NothingWhileNoExtensionIsLoadedAndFailuresAreOnlyLogged)
{
    alert.setExtensionLoaded(false);
    alert.ringingChanged(true, QStringLiteral("Jane"));
    alert.onRealtime(QJsonObject{{"type", "screen.pop"}});
    EXPECT_EQ(host.raised, 0);
    EXPECT_TRUE(host.notifications.isEmpty());

    // Loaded while a line already rings: that ring still counts as starting.
    alert.setExtensionLoaded(true);
    // The recording host still counts the raise attempt even when the window fails.
    host.windowFails = true;
    alert.ringingChanged(true, QStringLiteral("Jane"));
    EXPECT_EQ(host.raised, 1);
    EXPECT_EQ(host.notifications, Notes{incoming("Jane")})
        << "a window that stays hidden does not stop the notification";
}
