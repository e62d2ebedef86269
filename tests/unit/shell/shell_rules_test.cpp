// The shell's rules without a window: route strings, tabs, navigation and back, banners and their
// sources, badges, the More menu, the load-error panel's texts and the start-up text request.
#include "banner_stack.h"
#include "more_menu_model.h"
#include "navigation.h"
#include "route.h"
#include "shell_contributions.h"
#include "shell_facts.h"
#include "shell_rules.h"
#include "tab_bar_model.h"

#include <QtCore/QJsonDocument>
#include <QtTest/QAbstractItemModelTester>
#include <gtest/gtest.h>

using namespace vl::shell;

namespace {

// Builds a QVariantMap whose values are all strings. Empty values are kept as empty strings, so a
// case such as {"to", ""} reaches the route, which then leaves that value out when writing its
// text. A repeated key keeps the last value, because QVariantMap::insert replaces.
QVariantMap p(std::initializer_list<std::pair<const char *, const char *>> items)
{
    QVariantMap map;
    for (const auto &[k, v] : items)
        map.insert(QString::fromUtf8(k), QString::fromUtf8(v));
    return map;
}

} // namespace

// The route table rewrites some values, for example "activity" is dropped and "deals" becomes
// "work". A contact's tab and a new contact's scan flag therefore get values that read back
// unchanged, while every other parameter gets each awkward value.
TEST(RouteString, EveryRouteIdSurvivesTheRoundTripWithAwkwardValues)
{
    // Every parameter of every route gets a value with the characters that break naive forms.
    const QStringList values = {QStringLiteral("plain"),
                                QStringLiteral("two words"),
                                QStringLiteral("a/b"),
                                QStringLiteral("what?now"),
                                QStringLiteral("x&y=z"),
                                QStringLiteral("Zoë · 東京 %41"),
                                QStringLiteral("+1 (555) 010-0199")};
    for (const QString &id : routes::allIds()) {
        for (const QString &value : values) {
            // A fresh route is built for each value, so parameters from one value never carry over
            // to the next.
            Route route{id, {}};
            for (const QString &name : routes::paramNames(id)) {
                if (id == QLatin1String("contact") && name == QLatin1String("tab"))
                    route.params.insert(name, QStringLiteral("files"));
                else if (id == QLatin1String("contact-new") && name == QLatin1String("scan"))
                    route.params.insert(name, QStringLiteral("1"));
                else
                    route.params.insert(name, value);
            }
            // Every parameter is filled in, so an empty string here can only mean the writer
            // rejected the route. toString returns "" for a missing required parameter or an
            // unknown id.
            const QString text = route.toString();
            ASSERT_FALSE(text.isEmpty()) << id.toStdString();
            const auto back = Route::parse(text);
            ASSERT_TRUE(back) << text.toStdString();
            EXPECT_EQ(back->id, id) << text.toStdString();
            EXPECT_EQ(back->params, route.params) << text.toStdString();
            // Writing the parsed route must give the same text again, so the written form is a
            // fixed point of parse and write.
            EXPECT_EQ(back->toString(), text);
        }
    }
}

TEST(RouteString, CanonicalForms)
{
    struct Case
    {
        const char *name;
        Route route;
        const char *text;
    };
    // The written order follows the route table, not the order of the map. In the second compose
    // case "message" is given before "to" but is written after it. Path parameters such as the
    // channel come first. "+" is written as %2B and a space as %20, so neither can read back as a
    // space. An empty query value is left out.
    const Case cases[] = {
        {"tab", Route::tab(QStringLiteral("inbox")), "tab/inbox"},
        {"only present query values", Route::of("compose", p({{"channel", "email"}, {"mode", "reply"}, {"to", ""}})),
         "compose/email?mode=reply"},
        {"query in table order", Route::of("compose", p({{"message", "m 1"}, {"to", "+15550100"}, {"channel", "sms"}})),
         "compose/sms?to=%2B15550100&message=m%201"},
        {"activity is not written", Route::of("contact", p({{"contactId", "c1"}, {"tab", "activity"}})), "contact/c1"},
        {"deals reads as work", Route::of("contact", p({{"contactId", "c1"}, {"tab", "deals"}})),
         "contact/c1?tab=work"},
        {"scan flag", Route::of("contact-new", p({{"name", "Ann"}, {"scan", "true"}})), "contact-new?name=Ann&scan=1"},
        {"work list", Route::of("work-list", p({{"typeKey", "job"}})), "work/job"},
        {"work item", Route::of("work", p({{"typeKey", "job"}, {"ticketId", "t 9"}})), "work/job/t%209"},
        {"contact param renamed", Route::of("work-new", p({{"typeKey", "job"}, {"contactId", "c1"}})),
         "work-new/job?contact=c1"},
        {"optional path missing", Route::of("phone-contact-form", p({{"number", "555"}})),
         "phone-contact-form?number=555"},
        {"phone text", Route::of("phone-text", p({{"phoneId", "P1"}, {"peer", "+1555"}})), "phone-text/P1/%2B1555"},
        {"no parameters", Route::of("settings"), "settings"},
        {"missing required", Route::of("conv"), ""},
        {"unknown id", Route::of("nowhere"), ""},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.route.toString(), QString::fromUtf8(c.text)) << c.name;
}

TEST(RouteString, ParsingRejectsWhatNoRouteWrites)
{
    // parse turns down empty text, unknown ids, "conv" without its required segment or with an
    // empty one, any extra segment, and a leading slash.
    for (const char *text : {"", "nowhere", "conv", "conv/", "conv/a/b", "work", "work/a/b/c", "tab", "/conv/a"})
        EXPECT_FALSE(Route::parse(QString::fromUtf8(text))) << text;
    // Unknown query names are ignored; an old "deals" tab reads as work.
    const auto r = Route::parse(QStringLiteral("contact/c1?tab=deals&evil=1"));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->params, p({{"contactId", "c1"}, {"tab", "work"}}));
    // hasScreen is a separate fact from being a known route: "settings" is a route that toString
    // writes, yet it reports no screen.
    EXPECT_FALSE(routes::hasScreen(QStringLiteral("settings")));
    EXPECT_TRUE(routes::hasScreen(QStringLiteral("about")));
}

// A feature's route joins the table: its string form reads back, and its id cannot be taken again
// by another shape.
TEST(RouteString, FeaturesDefineTheirRoutes)
{
    // Judging by the expected text below, thingId is a path segment and the query parameter "view"
    // is written under the key "v".
    const RouteShape shape{QStringLiteral("test-thing"),
                           QStringLiteral("test-thing"),
                           {QStringLiteral("thingId")},
                           {{QStringLiteral("view"), QStringLiteral("v")}}};
    // routes::define changes a table shared by the whole test run. This check therefore needs the
    // id to be unused by every test that ran before it.
    EXPECT_FALSE(routes::isKnown(shape.id));
    EXPECT_TRUE(routes::define(shape));
    // Defining an identical shape a second time is accepted, so a feature may register the same
    // shape more than once.
    EXPECT_TRUE(routes::define(shape)); // the same again
    EXPECT_TRUE(routes::allIds().contains(shape.id));
    const Route route = Route::of(shape.id, p({{"thingId", "a/b"}, {"view", "full"}}));
    // The "/" inside the value is written as %2F, so parse still sees a single path segment.
    EXPECT_EQ(route.toString(), "test-thing/a%2Fb?v=full");
    EXPECT_EQ(Route::parse(route.toString())->params, route.params);

    // Same id with a different path is refused. The two lines after the refusals show that a
    // refused definition leaves the existing routes as they were.
    RouteShape other = shape;
    other.path.clear();
    EXPECT_FALSE(routes::define(other));
    EXPECT_FALSE(routes::define({QStringLiteral("about"), QStringLiteral("about-us")}));
    EXPECT_EQ(Route::of(QStringLiteral("about")).toString(), "about");
    EXPECT_EQ(route.toString(), "test-thing/a%2Fb?v=full");
}

TEST(Tabs, BothShellsAndTheFirstTabRules)
{
    // The last field of WorkType is the enabled flag: "job" is enabled and "case" is not.
    const QList<WorkType> types = {{"job", "Job", "Jobs", "", true}, {"case", "Case", "Cases", "", false}};
    struct Case
    {
        const char *name;
        TabInputs in;
        QStringList tabs;
    };
    // Builds the inputs for a CRM-enabled layout from the four facts that decide the first tab,
    // always with the two work types above.
    auto crm = [&](QString pinned, bool today, bool workView, bool known) {
        TabInputs in;
        in.crmEnabled = true;
        in.pinnedWorkType = pinned;
        in.todayEnabled = today;
        in.workView = workView;
        in.layoutKnown = known;
        in.ticketTypes = types;
        return in;
    };
    // Every CRM case ends with these four tabs. Only the first slot changes: work, today or
    // nothing.
    const QStringList rest = {"inbox", "phone", "contacts", "more"};
    // Default inputs give the phone shell. A disabled pinned type falls back to Today when Today
    // is on, and otherwise to no first tab. Before the layout is known, the pinned type is trusted
    // even when disabled. Without workView neither work nor today appears, even with Today on.
    const Case cases[] = {
        {"phone shell", TabInputs{}, {"keypad", "recents", "inbox", "contacts", "more"}},
        {"pinned enabled type", crm("job", true, true, true), QStringList{"work"} + rest},
        {"pinned disabled type, today on", crm("case", true, true, true), QStringList{"today"} + rest},
        {"pinned disabled type, today off", crm("case", false, true, true), rest},
        {"pinned type before the layout", crm("case", false, true, false), QStringList{"work"} + rest},
        {"no pinned type", crm("", true, true, true), QStringList{"today"} + rest},
        {"no work.view", crm("job", true, false, true), rest},
    };
    for (const Case &c : cases)
        EXPECT_EQ(tabsFor(c.in), c.tabs) << c.name;

    // The label uses the plural name, then the singular one when the plural is empty, then "Work"
    // when there is no type. A label from ShellLabels, such as "Patients", takes the contacts
    // tab's place name.
    EXPECT_EQ(tabLabel("work", {}, &types[0]), "Jobs");
    const WorkType bare{"x", "Visit", "", "", true};
    EXPECT_EQ(tabLabel("work", {}, &bare), "Visit");
    EXPECT_EQ(tabLabel("work", {}, nullptr), "Work");
    ShellLabels labels;
    labels.contacts = QStringLiteral("Patients");
    EXPECT_EQ(tabLabel("contacts", labels, nullptr), "Patients");
}

TEST(Badges, TextAndSpokenForm)
{
    struct Case
    {
        int count;
        const char *text;
        const char *spoken;
    };
    // Counts of zero or less show nothing. Counts from 1 to 9 show as digits, and 10 or more are
    // capped at "9+". The spoken form adds " new" to the shown text.
    for (const Case &c : {Case{-3, "", ""}, Case{0, "", ""}, Case{1, "1", "1 new"}, Case{9, "9", "9 new"},
                          Case{10, "9+", "9+ new"}, Case{250, "9+", "9+ new"}}) {
        EXPECT_EQ(badgeText(c.count), QString::fromUtf8(c.text)) << c.count;
        EXPECT_EQ(badgeSpokenText(c.count), QString::fromUtf8(c.spoken)) << c.count;
    }
}

TEST(TabBar, ModelCarriesBadgesAndCurrent)
{
    TabBarModel model;
    // The Fatal tester checks each change to the model against Qt's model rules and stops the test
    // on the first breach. This covers the shrink from two rows to one further down.
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    // Each entry is id, label, count and a flag. "More" has count 0 but its flag set, so it shows
    // "Something new" with no number. Inbox's 12 is capped to "9+".
    model.setTabs({{"inbox", "Inbox", 12, false}, {"more", "More", 0, true}});
    model.setCurrent(QStringLiteral("more"));
    ASSERT_EQ(model.rowCount(), 2);
    EXPECT_EQ(model.data(model.index(0), TabBarModel::BadgeRole), "9+");
    EXPECT_EQ(model.data(model.index(0), TabBarModel::AccessibleNameRole), "Inbox, 9+ new");
    EXPECT_EQ(model.data(model.index(1), TabBarModel::AccessibleNameRole), "More, Something new");
    EXPECT_TRUE(model.data(model.index(1), TabBarModel::CurrentRole).toBool());
    model.setTabs({{"keypad", "Keypad", 0, false}});
    EXPECT_EQ(model.rowCount(), 1);
}

class NavigationTest : public ::testing::Test
{
protected:
    // The four callbacks tell the phone layer whether it takes the back press, and pass it a
    // keypad number, a sheet name and a toast. Each one records into the fixture, so tests can see
    // what Navigation asked the phone layer to do.
    void SetUp() override
    {
        nav.setPhoneLayer({[this] { return phoneConsumes; }, [this](const QString &n) { keypad = n; },
                           [this](const QString &n) { sheets << n; }, [this](const QString &t) { toasts << t; }});
    }
    // Calling this again with a new list acts as a layout change on the same Navigation.
    // TabListChanges depends on that.
    void crmShell(QStringList tabs = {"today", "inbox", "phone", "contacts", "more"})
    {
        nav.setCrmEnabled(true);
        nav.setTabs(tabs);
    }
    // Only the tab list changes here. A CRM flag set earlier stays as it was.
    void phoneShell() { nav.setTabs({"keypad", "recents", "inbox", "contacts", "more"}); }

    Navigation nav;
    bool phoneConsumes = false;
    QString keypad;
    QStringList sheets;
    QStringList toasts;
};

// "recents" is a phone segment, not a tab. toTab therefore selects the phone tab, sets that
// segment and drops the "about" that was pushed on the phone stack, leaving depth 0.
TEST_F(NavigationTest, ToTabFallbacks)
{
    crmShell();
    nav.push(Route::of("call", p({{"callId", "c"}})));
    nav.setPhoneSegment(QStringLiteral("keypad"));
    nav.toTab(QStringLiteral("phone"));
    nav.push(Route::of("about"));
    nav.toTab(QStringLiteral("recents"));
    EXPECT_EQ(nav.currentTab(), "phone");
    EXPECT_EQ(nav.phoneSegment(), "recents");
    EXPECT_EQ(nav.depth("phone"), 0);

    // A name that is no tab and no segment falls back to the first tab.
    nav.toTab(QStringLiteral("nowhere"));
    EXPECT_EQ(nav.currentTab(), "today");

    // Today that is not a tab, CRM on: More with a single today route.
    crmShell({"inbox", "phone", "contacts", "more"});
    nav.toTab(QStringLiteral("today"));
    EXPECT_EQ(nav.currentTab(), "more");
    ASSERT_EQ(nav.depth("more"), 1);
    EXPECT_EQ(nav.top().toString(), "tab/today");

    // In the phone shell "phone" selects the keypad tab, and "today" falls back to the first tab,
    // which is also the keypad.
    Navigation phone;
    phone.setTabs({"keypad", "recents", "inbox", "contacts", "more"});
    phone.toTab(QStringLiteral("phone"));
    EXPECT_EQ(phone.currentTab(), "keypad");
    phone.toTab(QStringLiteral("today"));
    EXPECT_EQ(phone.currentTab(), "keypad"); // the first tab
}

TEST_F(NavigationTest, PushPopReplaceAndSelectingTheCurrentTab)
{
    crmShell();
    // pop on a root stack does nothing and returns false.
    EXPECT_FALSE(nav.pop());
    nav.push(Route::of("contact", p({{"contactId", "1"}})));
    nav.push(Route::of("settings"));
    EXPECT_EQ(nav.depth("today"), 2);
    // replace swaps the top route in place, so the depth stays at 2.
    nav.replace(Route::of("about"));
    EXPECT_EQ(nav.top().id, "about");
    EXPECT_FALSE(nav.atRoot());
    // syncTab moves to another tab without touching stacks. Only selecting the tab that is already
    // current pops it to its root.
    nav.syncTab(QStringLiteral("inbox"));
    EXPECT_EQ(nav.currentTab(), "inbox");
    EXPECT_TRUE(nav.atRoot());
    nav.syncTab(QStringLiteral("today"));
    EXPECT_EQ(nav.depth("today"), 2); // the other tab kept its stack
    nav.syncTab(QStringLiteral("today"));
    EXPECT_EQ(nav.depth("today"), 0); // selecting the current tab pops to its root

    // A today route while Today is not a tab, CRM on: pushed over the current tab.
    crmShell({"work", "inbox", "phone", "contacts", "more"});
    nav.syncTab(QStringLiteral("inbox"));
    // Today is no tab in this list, so the tab/today route is pushed over Inbox. A tab route for
    // an existing tab, such as contacts, switches tabs instead.
    nav.push(Route::tab(QStringLiteral("today")));
    EXPECT_EQ(nav.currentTab(), "inbox");
    EXPECT_EQ(nav.top().toString(), "tab/today");
    nav.push(Route::tab(QStringLiteral("contacts")));
    EXPECT_EQ(nav.currentTab(), "contacts");
}

TEST_F(NavigationTest, BackSequence)
{
    crmShell();
    // At the home root the back is not used.
    EXPECT_FALSE(nav.handleBack());
    // From the root of a tab other than the first, back goes to the first tab. At the first tab's
    // root handleBack returns false, so the press is left unhandled.
    nav.syncTab(QStringLiteral("inbox"));
    nav.push(Route::of("conv", p({{"conversationId", "x"}})));
    EXPECT_TRUE(nav.handleBack());
    EXPECT_TRUE(nav.atRoot());
    EXPECT_EQ(nav.currentTab(), "inbox");
    // At the root of another tab: home.
    EXPECT_TRUE(nav.handleBack());
    EXPECT_EQ(nav.currentTab(), "today");

    // Interceptors run newest first and consume the back, before the stack.
    nav.push(Route::of("tasks"));
    QStringList ran;
    // addBackInterceptor returns an id for removing it later. While one is installed it takes the
    // whole press and the stack is untouched, which is why "tasks" is still there after two backs.
    const int first = nav.addBackInterceptor([&] { ran << "first"; });
    const int second = nav.addBackInterceptor([&] { ran << "second"; });
    EXPECT_TRUE(nav.handleBack());
    nav.removeBackInterceptor(second);
    EXPECT_TRUE(nav.handleBack());
    nav.removeBackInterceptor(first);
    EXPECT_EQ(ran, (QStringList{"second", "first"}));
    EXPECT_EQ(nav.depth("today"), 1);

    // A call up: not used, the stack stays; the phone layer still closes its sheet first.
    nav.setCallUp(true);
    // With a call up, back is refused and the stack kept. The phone layer's predicate is still
    // asked first, and when it returns true the press counts as handled.
    EXPECT_FALSE(nav.handleBack());
    EXPECT_EQ(nav.depth("today"), 1);
    phoneConsumes = true;
    EXPECT_TRUE(nav.handleBack());
    EXPECT_EQ(nav.depth("today"), 1);
}

TEST_F(NavigationTest, KeypadSheetsAndChrome)
{
    crmShell();
    nav.setPhoneSegment(QStringLiteral("recents"));
    nav.toTab(QStringLiteral("phone"));
    nav.push(Route::of("call", p({{"callId", "1"}})));
    nav.syncTab(QStringLiteral("inbox"));
    // A keypad route is never pushed. Its number goes to the phone layer. The shell moves to the
    // phone tab and the keypad segment, and the phone stack is cleared, which drops the earlier
    // "call".
    nav.push(Route::of("keypad", p({{"number", "+15550100"}})));
    EXPECT_EQ(keypad, "+15550100");
    EXPECT_EQ(nav.currentTab(), "phone");
    EXPECT_EQ(nav.phoneSegment(), "keypad");
    EXPECT_EQ(nav.depth("phone"), 0);

    nav.setHasExtension(false);
    // Without an extension, goToKeypad shows a toast instead of opening the keypad.
    nav.goToKeypad(QStringLiteral("1"));
    EXPECT_EQ(toasts, QStringList{"No extension assigned. Ask an admin to set one up to make calls."});

    nav.openSheet(QStringLiteral("caller-id"));
    // Only "caller-id" reaches the phone layer; the unknown name is dropped.
    nav.openSheet(QStringLiteral("unknown"));
    EXPECT_EQ(sheets, QStringList{"caller-id"});
    // A sheet name a feature maps to a route pushes it.
    nav.setSheetRoutes({{QStringLiteral("settings"), QStringLiteral("notifications")}});
    // A sheet name mapped by setSheetRoutes pushes the mapped route instead of opening a sheet.
    nav.openSheet(QStringLiteral("settings"));
    EXPECT_EQ(nav.top().id, "notifications");
    // Over "notifications" the tab bar shows and the app bar does not. Compose hides the tab bar.
    // After both pops, at the root, the app bar shows. A call up hides the tab bar and shows the
    // app bar.
    EXPECT_TRUE(nav.tabBarVisible());
    EXPECT_FALSE(nav.appBarVisible());
    nav.push(Route::of("compose", p({{"channel", "sms"}})));
    EXPECT_FALSE(nav.tabBarVisible());
    nav.pop();
    nav.pop();
    EXPECT_TRUE(nav.appBarVisible());
    nav.setCallUp(true);
    EXPECT_FALSE(nav.tabBarVisible());
    EXPECT_TRUE(nav.appBarVisible());
}

// "Call back" goes to the phone layer's handler with the call it answers; without one (or
// without an extension) it ends on the keypad as a typed number would.
TEST_F(NavigationTest, CallBackThroughThePhoneLayerElseTheKeypad)
{
    phoneShell();
    nav.toTab(QStringLiteral("recents"));
    // Without a handler the number is trimmed and handed to the keypad, and the shell switches to
    // the keypad tab.
    nav.callBack(QStringLiteral(" +15550102000 "), QStringLiteral("v3:sid"));
    EXPECT_EQ(keypad, "+15550102000");
    EXPECT_EQ(nav.currentTab(), "keypad");

    QStringList placed;
    // With a handler installed, it gets the trimmed number and the second argument joined here by
    // "|". The keypad is left alone and the current tab does not change.
    nav.setCallBackHandler([&](const QString &number, const QString &sid) { placed << number + u'|' + sid; });
    keypad.clear();
    nav.toTab(QStringLiteral("recents"));
    nav.callBack(QStringLiteral("102"), QStringLiteral("v3:sid"));
    // A number that is only blanks is ignored, so just one call reaches the handler.
    nav.callBack(QStringLiteral("   "));
    EXPECT_EQ(placed, QStringList{"102|v3:sid"});
    EXPECT_TRUE(keypad.isEmpty());
    EXPECT_EQ(nav.currentTab(), "recents") << "the handler decides where the call goes";

    nav.setHasExtension(false);
    // Without an extension the handler is skipped and the same toast as goToKeypad is shown.
    nav.callBack(QStringLiteral("102"));
    EXPECT_EQ(placed.size(), 1);
    EXPECT_EQ(toasts, QStringList{"No extension assigned. Ask an admin to set one up to make calls."});
}

TEST_F(NavigationTest, TabListChanges)
{
    // Before the user navigated a new home tab moves the shell there; after, only a vanished
    // current tab does.
    phoneShell();
    // Until the user has picked a tab, each new tab list moves the shell to its first tab.
    EXPECT_EQ(nav.currentTab(), "keypad");
    crmShell({"inbox", "phone", "contacts", "more"});
    EXPECT_EQ(nav.currentTab(), "inbox");
    crmShell({"today", "inbox", "phone", "contacts", "more"});
    EXPECT_EQ(nav.currentTab(), "today");
    // Once the user has picked Contacts, later lists keep it, even the phone shell. Only when
    // Contacts disappears does the shell go to the new first tab, "work".
    nav.syncTab(QStringLiteral("contacts"));
    crmShell({"work", "inbox", "phone", "contacts", "more"});
    EXPECT_EQ(nav.currentTab(), "contacts");
    phoneShell();
    EXPECT_EQ(nav.currentTab(), "contacts");
    crmShell({"work", "inbox", "phone", "more"});
    EXPECT_EQ(nav.currentTab(), "work");
}

TEST_F(NavigationTest, PendingRoutesOpenInTheirHomeTab)
{
    crmShell({"work", "inbox", "phone", "contacts", "more"});
    nav.setWorkTabType(QStringLiteral("job"));
    struct Case
    {
        Route route;
        const char *tab;
        int depth;
    };
    // Each case leaves its home tab at the given depth. The home tab's stack is reset before the
    // route is pushed, so the "tasks" pushed each time never counts. A work list of the pinned
    // type is the Work tab's own root, so it gives depth 0. Another type's list, and "about", open
    // in More.
    const Case cases[] = {
        {Route::of("conv", p({{"conversationId", "c"}})), "inbox", 1},
        {Route::of("contact-new"), "contacts", 1},
        {Route::of("work", p({{"typeKey", "job"}, {"ticketId", "1"}})), "work", 1},
        {Route::of("work-list", p({{"typeKey", "job"}})), "work", 0},
        {Route::of("work-list", p({{"typeKey", "case"}})), "more", 1},
        {Route::of("about"), "more", 1},
        {Route::tab(QStringLiteral("phone")), "phone", 0},
    };
    for (const Case &c : cases) {
        // Pushing onto the current tab first shows that openInHomeTab clears the target's stack.
        // By the third case the Work tab already holds a "tasks" from the first one.
        nav.push(Route::of("tasks")); // something on the current stack first
        nav.openInHomeTab(c.route);
        EXPECT_EQ(nav.currentTab(), QString::fromUtf8(c.tab)) << c.route.toString().toStdString();
        EXPECT_EQ(nav.depth(nav.currentTab()), c.depth) << c.route.toString().toStdString();
    }
    // A tab that does not exist: the first tab.
    phoneShell();
    nav.openInHomeTab(Route::of("contact", p({{"contactId", "1"}})));
    EXPECT_EQ(nav.currentTab(), "contacts");
    // The phone shell has no Work tab, so the work item opens in More.
    nav.openInHomeTab(Route::of("work", p({{"typeKey", "job"}, {"ticketId", "1"}})));
    EXPECT_EQ(nav.currentTab(), "more");
}

TEST(Banners, FixedOrderUnknownIdsAndScope)
{
    BannerStack stack;
    QAbstractItemModelTester tester(&stack, QAbstractItemModelTester::FailureReportingMode::Fatal);
    auto banner = [](const char *id) {
        Banner b;
        b.id = QString::fromUtf8(id);
        b.title = b.id;
        return b;
    };
    // The stack orders banners by a fixed rank, whatever order they were set in. The id "custom"
    // lands between "two-factor" and "other-line".
    for (const char *id : {"other-line", "two-factor", "custom", "offline", "screen-pops", "account", "wrap-up"})
        stack.set(banner(id));
    QStringList ids;
    for (const Banner &b : stack.shown())
        ids << b.id;
    EXPECT_EQ(ids, (QStringList{"screen-pops", "wrap-up", "offline", "account", "two-factor", "custom", "other-line"}));

    // Over a pushed screen only the "everywhere" ones.
    stack.setShowAll(false);
    ids.clear();
    // With showAll off, only "screen-pops", "wrap-up" and "other-line" remain in the model rows.
    for (int row = 0; row < stack.rowCount(); ++row)
        ids << stack.data(stack.index(row), BannerStack::IdRole).toString();
    EXPECT_EQ(ids, (QStringList{"screen-pops", "wrap-up", "other-line"}));

    Banner replaced = banner("offline");
    replaced.title = QStringLiteral("Connecting…");
    stack.setShowAll(true);
    // set with an id already present replaces that banner and does not add one. After clearing
    // "custom", the seven banners become six.
    stack.set(replaced);
    stack.clear(QStringLiteral("custom"));
    EXPECT_EQ(stack.shown().size(), 6);
    EXPECT_EQ(stack.find(QStringLiteral("offline"))->title, "Connecting…");
}

// A banner's buttons reach the source that set it; without a source the close button removes it
// and the action button does nothing.
TEST(Banners, ButtonsReachTheirSource)
{
    // The test source records every call. closeGoes is what bannerClosed returns: true lets the
    // stack remove the banner, and false keeps it.
    struct Source : BannerSource
    {
        QStringList actions;
        QStringList closes;
        bool closeGoes = false;
        void bannerAction(const QString &id, const QString &action) override
        {
            actions << id + QLatin1Char(':') + action;
        }
        bool bannerClosed(const QString &id) override
        {
            closes << id;
            return closeGoes;
        }
    };
    Source first;
    Source second;
    BannerStack stack;
    auto banner = [](const char *id, bool closable) {
        Banner b;
        b.id = QString::fromUtf8(id);
        b.actionText = QStringLiteral("Do");
        b.action = QStringLiteral("do-") + b.id;
        b.closable = closable;
        return b;
    };
    // "custom" has no source, so activating it, or the unknown "nothing", reaches neither
    // recorder.
    stack.set(banner("offline", false), &first);
    stack.set(banner("missed", true), &second);
    stack.set(banner("custom", true));
    stack.activate(QStringLiteral("offline"));
    stack.activate(QStringLiteral("missed"));
    stack.activate(QStringLiteral("custom"));
    stack.activate(QStringLiteral("nothing"));
    EXPECT_EQ(first.actions, QStringList{"offline:do-offline"});
    EXPECT_EQ(second.actions, QStringList{"missed:do-missed"});

    // A banner that is not closable never asks its source, and it stays.
    stack.close(QStringLiteral("offline")); // not closable: nobody asked
    EXPECT_TRUE(first.closes.isEmpty());
    // The source answered false, so the banner stays. On the second close it answers true and the
    // banner goes. A banner with no source is removed at once.
    stack.close(QStringLiteral("missed"));
    EXPECT_EQ(second.closes, QStringList{"missed"});
    EXPECT_TRUE(stack.find(QStringLiteral("missed"))); // its source keeps it
    second.closeGoes = true;
    stack.close(QStringLiteral("missed"));
    EXPECT_FALSE(stack.find(QStringLiteral("missed")));
    stack.close(QStringLiteral("custom"));
    EXPECT_FALSE(stack.find(QStringLiteral("custom")));

    // Set again by another source, a banner's buttons follow the new one; once the sources are
    // gone they reach nobody.
    stack.set(banner("offline", false), &second);
    // The new source replaces the old one, so the action reaches "second". After forgetSources
    // nothing is called: "first" has 1 action and "second" has 2, for 3 in all.
    stack.activate(QStringLiteral("offline"));
    EXPECT_EQ(second.actions.last(), "offline:do-offline");
    stack.forgetSources();
    stack.activate(QStringLiteral("offline"));
    EXPECT_EQ(first.actions.size() + second.actions.size(), 3);
}

TEST(Banners, AccountBanner)
{
    // With the first argument false there is never a banner, whatever the state. With it true and
    // an empty state the banner reads as suspended.
    EXPECT_FALSE(accountBanner(false, "dunning", {}));
    const Banner suspended = *accountBanner(true, "", {});
    EXPECT_EQ(suspended.title, "This account is suspended");
    EXPECT_EQ(suspended.actionText, "Contact support");
    // In dunning the button depends on permissions: "billing.manage" gives "Pay now",
    // "billing.view" alone gives "See the invoice", and with neither there is no button and the
    // title and message change.
    const Banner pay = *accountBanner(true, "dunning", {"billing.manage", "billing.view"});
    EXPECT_EQ(pay.message, "Unpaid invoice · incoming calls and 911 still work");
    EXPECT_EQ(pay.actionText, "Pay now");
    EXPECT_EQ(accountBanner(true, "dunning", {"billing.view"})->actionText, "See the invoice");
    const Banner ask = *accountBanner(true, "dunning", {});
    EXPECT_EQ(ask.title, "Calls are paused");
    EXPECT_EQ(ask.message, "Ask an owner to update payment · 911 still works");
    EXPECT_TRUE(ask.actionText.isEmpty());
}

TEST(LoadErrorPanel, EveryText)
{
    struct Case
    {
        const char *name;
        LoadErrorInput in;
        bool visible;
        const char *title;
        const char *message;
    };
    // The arguments are status, code, message, offline flag, the screen's own title and the
    // screen's own message, in that order.
    auto in = [](int status, QString code = {}, QString message = {}, bool offline = false, QString st = {},
                 QString sm = {}) {
        LoadErrorInput i;
        i.status = status;
        i.code = code;
        i.message = message;
        i.offline = offline;
        i.screenTitle = st;
        i.screenMessage = sm;
        return i;
    };
    LoadErrorInput forbidden = in(400);
    forbidden.forbidden = true;
    // A "module_disabled" code hides the panel. Offline uses the panel's own texts, unless the
    // screen gives a message. A status of 403 or the forbidden flag gives the access text. 5xx
    // gives the server text. Status 0 with the message "offline" gives the network text. A server
    // message is shown as given. An unknown status with no message gets the generic text.
    const Case cases[] = {
        {"module disabled", in(404, "module_disabled"), false, "", ""},
        {"offline, nothing from the screen", in(0, {}, {}, true), true, "Not saved on this phone yet",
         "You're offline. This will load when you're back online."},
        {"offline with the screen's message", in(0, {}, {}, true, {}, "Mine"), true, "You're offline", "Mine"},
        {"403", in(403), true, "Couldn't load this", "You don't have access to this."},
        {"forbidden error", forbidden, true, "Couldn't load this", "You don't have access to this."},
        {"404", in(404, "not_found"), true, "Couldn't load this", "This isn't here anymore."},
        {"500", in(500), true, "Couldn't load this", "Something went wrong on our side. Try again in a moment."},
        {"503", in(503), true, "Couldn't load this", "Something went wrong on our side. Try again in a moment."},
        {"network", in(0, {}, "offline"), true, "Couldn't load this", "Couldn't reach Velmora. Check your connection."},
        {"own message", in(409, "slot_taken", "That slot is taken."), true, "Couldn't load this",
         "That slot is taken."},
        {"nothing at all", in(418), true, "Couldn't load this", "Something went wrong."},
    };
    for (const Case &c : cases) {
        const LoadErrorTexts t = loadErrorTexts(c.in);
        EXPECT_EQ(t.visible, c.visible) << c.name;
        if (c.visible) {
            EXPECT_EQ(t.title, QString::fromUtf8(c.title)) << c.name;
            EXPECT_EQ(t.message, QString::fromUtf8(c.message)) << c.name;
        }
    }
}

TEST(TextRequest, ValidatedPeerAndPhoneId)
{
    auto read = [](const char *query) { return readTextRequest(QUrlQuery(QString::fromUtf8(query))); };
    // A request needs a peer. Letters, markup, and a number as short as "12" are all refused.
    EXPECT_FALSE(read(""));
    EXPECT_FALSE(read("peer=abc"));
    EXPECT_FALSE(read("peer=%2B1%3Cscript%3E"));
    EXPECT_FALSE(read("peer=12"));
    // Spaces, brackets and dashes are stripped and a leading "+" is kept. The "sms" key works as
    // well as "peer".
    EXPECT_EQ(read("peer=%2B1%20(555)%20010-0199")->peer, "+15550100199");
    EXPECT_EQ(read("sms=55123")->peer, "55123");
    EXPECT_EQ(read("peer=5550100&phoneId=PN_7")->phoneId, "PN_7");
    // A phoneId with path characters is dropped to empty, but the peer still makes the request
    // valid.
    EXPECT_EQ(read("peer=5550100&phoneId=../../x")->phoneId, "");

    const TextRequest withId{"+15550100", "PN7"};
    const TextRequest noId{"+15550100", ""};
    // With a phone id and "messages.view", the route is a conversation whose id is "sms:", the
    // lower-cased phone id, ":" and the peer. In the path, ":" and "+" are percent-encoded.
    EXPECT_EQ(crmTextRoute(withId, {"messages.view"})->toString(), "conv/sms%3Apn7%3A%2B15550100");
    EXPECT_EQ(crmTextRoute(withId, {"messages.view"})->param("conversationId"), "sms:pn7:+15550100");
    // Without a phone id, "messages.send" is needed as well, and the result is a compose route. A
    // phone id paired with "send" alone gives no route.
    EXPECT_EQ(crmTextRoute(noId, {"messages.view", "messages.send"})->toString(), "compose/sms?to=%2B15550100");
    EXPECT_FALSE(crmTextRoute(noId, {"messages.view"}));
    EXPECT_FALSE(crmTextRoute(withId, {"messages.send"}));
}

TEST(MoreMenu, SectionsAndConditions)
{
    QStringList done;
    MoreActions actions;
    // Each action only records what it was asked to do, so the last check can compare the whole
    // sequence.
    actions.push = [&](const Route &route) { done << QStringLiteral("push ") + route.toString(); };
    actions.resetTo = [&](const QString &tab) { done << QStringLiteral("reset ") + tab; };
    actions.openSheet = [&](const QString &sheet) { done << QStringLiteral("sheet ") + sheet; };
    actions.openWeb = [&](const QString &path) { done << QStringLiteral("web ") + path; };
    actions.signOut = [&] { done << QStringLiteral("sign-out"); };
    actions.update = [&] { done << QStringLiteral("update"); };

    MoreMenuModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    MoreMenuInputs phone;
    phone.userEmail = QStringLiteral("ada@velmora.test");
    phone.version = QStringLiteral("1.1.5");
    model.setRows(arrangeMoreRows(moreMenuRows(phone, actions)));
    QStringList sections;
    // Collects each section name once, in the order the sorted rows first show it.
    for (const MoreRow &r : model.rows()) {
        if (sections.isEmpty() || sections.last() != moreSectionName(r.section))
            sections << moreSectionName(r.section);
    }
    EXPECT_EQ(sections, (QStringList{"This device", "Account", "sign-out"}));
    // The phone inputs give no "org" row, and "log-out" shows the user's email as its subtitle.
    EXPECT_FALSE(model.row(QStringLiteral("org")));
    EXPECT_EQ(model.row(QStringLiteral("log-out"))->subtitle, "ada@velmora.test");

    MoreMenuInputs crm = phone;
    crm.crm = true;
    crm.layout.crmEnabled = true;
    crm.layout.today = true;
    crm.layout.calendar = true;
    crm.layout.companies = true;
    // "case" is disabled and does not appear among the work rows. "job" is pinned, so its row is
    // marked as pinned to the tab bar.
    crm.layout.ticketTypes = {
        {"job", "Job", "Jobs", "", true}, {"case", "Case", "Cases", "", false}, {"visit", "Visit", "Visits", "", true}};
    crm.pinnedWorkType = QStringLiteral("job");
    crm.permissions = {"work.view", "calendar.view"};
    crm.updateAvailable = true;
    crm.organisationCount = 2;
    crm.organisationName = QStringLiteral("Alpha Dental");
    model.setRows(arrangeMoreRows(moreMenuRows(crm, actions)));
    QStringList ids;
    for (const MoreRow &r : model.rows())
        ids << r.rowId;
    // "update" comes first because updateAvailable is set. The work rows follow, then the CRM
    // screens.
    EXPECT_EQ(ids.mid(0, 9), (QStringList{"update", "work:job", "work:visit", "today", "calendar", "leads", "lists",
                                          "tasks", "companies"}));
    EXPECT_EQ(model.row(QStringLiteral("work:job"))->subtitle, "Pinned to the tab bar");
    EXPECT_EQ(model.row(QStringLiteral("org"))->subtitle, "Alpha Dental");
    // Row 1 is the first Work row, just after "update", so it starts a section. Row 2 does not.
    EXPECT_TRUE(model.data(model.index(1), MoreMenuModel::FirstInSectionRole).toBool());
    EXPECT_FALSE(model.data(model.index(2), MoreMenuModel::FirstInSectionRole).toBool());
    EXPECT_EQ(model.data(model.index(1), MoreMenuModel::SectionRole).toString(), "Work");

    // Each row does what it opens.
    for (const char *row :
         {"update", "work:job", "work:visit", "today", "calendar", "org", "help", "apps", "about", "log-out"})
        model.activate(QString::fromLatin1(row));
    // The unknown row id does nothing. In the expected list, the pinned type resets to the Work
    // tab rather than pushing. Today is not a tab in this layout, so it pushes tab/today. "apps"
    // opens the web path "/downloads".
    model.activate(QStringLiteral("no-such-row"));
    EXPECT_EQ(done, (QStringList{"update", "reset work", "push work/visit", "push tab/today", "push calendar",
                                 "sheet org", "sheet help", "web /downloads", "push about", "sign-out"}));
}

// Contributed rows go into their sections by order, between the shell's own.
TEST(MoreMenu, ContributedRowsTakeTheirPlace)
{
    // A bare contributed row with only an id, a section and an order. Everything else stays at its
    // default.
    auto row = [](const char *id, MoreSection section, int order) {
        MoreRow r;
        r.rowId = QString::fromLatin1(id);
        r.section = section;
        r.order = order;
        return r;
    };
    QList<MoreRow> rows = moreMenuRows(MoreMenuInputs{}, MoreActions{});
    rows.append(row("device-first", MoreSection::Device, 10));
    rows.append(row("device-middle", MoreSection::Device, 30));
    rows.append(row("phone-b", MoreSection::Phone, 20));
    rows.append(row("phone-a", MoreSection::Phone, 10));
    // Two rows with order 10 keep the order they were added in, so "phone-a" stays ahead of
    // "phone-a-too".
    rows.append(row("phone-a-too", MoreSection::Phone, 10));
    rows.append(row("top", MoreSection::Top, 0));
    QStringList ids;
    for (const MoreRow &r : arrangeMoreRows(rows))
        ids << r.rowId;
    // Top comes before Phone, and Phone before the device rows. "notifications" sorts after
    // device-first's 10 and no later than device-middle's 30, and "tray-shortcuts" after 30.
    EXPECT_EQ(ids, (QStringList{"top", "phone-a", "phone-a-too", "phone-b", "device-first", "notifications",
                                "device-middle", "tray-shortcuts", "approvals", "help", "apps", "about", "log-out"}));
}

TEST(LayoutFacts, LenientReadingAndTheCacheEntry)
{
    const LayoutFacts f = LayoutFacts::fromJson(QJsonDocument::fromJson(R"({"crmEnabled":true,
        "crmModules":{"today":true,"labels":{"contacts":"Patients","companies":7}},
        "ticketTypes":[{"key":"job","pluralLabel":"Jobs"},{"label":"no key"},5],
        "memberCount":"many",
        "webrtcExtensions":[{"id":7,"extensionNumber":"101"},{}]})")
                                                    .object());
    EXPECT_TRUE(f.todayEnabled());
    EXPECT_EQ(f.labels.contacts, "Patients");
    // A label that is not a string, here 7, is ignored and the default "Companies" stays.
    EXPECT_EQ(f.labels.companies, "Companies");
    // Ticket types without a key, and entries that are not objects, are skipped. A type with no
    // enabled field reads as enabled.
    ASSERT_EQ(f.ticketTypes.size(), 1);
    EXPECT_TRUE(f.ticketTypes[0].enabled);
    // The test expects a non-numeric memberCount such as "many" to read as 2.
    EXPECT_EQ(f.memberCount, 2);
    EXPECT_TRUE(f.sensitiveData);
    // The empty extension object is dropped, and the numeric id 7 is kept as the string "7".
    ASSERT_EQ(f.webrtcExtensions.size(), 1);
    EXPECT_EQ(f.webrtcExtensions[0].id, "7");

    LayoutMeta meta;
    meta.crmEnabled = true;
    meta.pinnedWorkType = QStringLiteral("job");
    meta.workView = true;
    // LayoutMeta survives toJson and fromJson unchanged. An empty object gives the default meta.
    EXPECT_EQ(LayoutMeta::fromJson(meta.toJson()), meta);
    EXPECT_EQ(LayoutMeta::fromJson(QJsonObject{}), LayoutMeta{});
    // The cache key is a fixed prefix followed by the given name.
    EXPECT_EQ(LayoutMeta::key(QStringLiteral("acme")), "vl.shell.meta.acme");
}
