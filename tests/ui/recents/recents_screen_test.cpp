// The Recents tab as a person uses it, through the real root QML against the stand-in: calls
// answered and missed through the app appear in the history, "Missed" keeps the missed ones,
// "Show older" pages back, a row opens the call's detail and "Call" calls back through the
// service. Screenshots in light and dark.
#include "app_window_fixture.h"
#include "call_detail_model.h"
#include "recents_screen_model.h"

#include <QtCore/QJsonArray>

using vl::recents::CallDetailModel;
using vl::recents::RecentsScreenModel;

namespace {

class RecentsScreenTest : public vl::test::AppWindowFixture
{
protected:
    // Signs in to Acme (the phone shell, extension 201) and goes online from the banner.
    void signInOnline()
    {
        host->localStore().setItem(QStringLiteral("vl.activeOrgSlug"), QStringLiteral("acme"));
        signIn("agent@velmora.test", "velmora-agent");
        ASSERT_TRUE(waitItem(QStringLiteral("vl-banner-offline")));
        click(findIn(item("vl-banner-offline"), "vl-banner-action"));
        ASSERT_TRUE(vl::test::waitFor([&] { return online(); }, 15000)) << calling()->error().toStdString();
    }
    void openRecents()
    {
        click(item("vl-tab-recents"));
        ASSERT_TRUE(waitItem(QStringLiteral("vl-recents-row-0")));
    }
    RecentsScreenModel *recents() const
    {
        QQuickItem *screen = item("vl-recents");
        return screen ? qobject_cast<RecentsScreenModel *>(screen->property("model").value<QObject *>()) : nullptr;
    }
    QStringList titles() const
    {
        QStringList out;
        for (int i = 0;; ++i) {
            QQuickItem *row = item(QStringLiteral("vl-recents-row-%1").arg(i));
            if (!row)
                return out;
            out << row->property("title").toString();
        }
    }
    // The simulator rings extension 201 from a number; the call's id.
    QString ringFrom(const char *number, const char *callSid = nullptr)
    {
        QJsonObject headers;
        if (callSid)
            headers.insert("X-Call-Sid", callSid);
        return standin
            .request("POST", QStringLiteral("/__standin/calls/ring"),
                     QJsonObject{{"user", "acme-201"},
                                 {"callerName", "Caller"},
                                 {"callerNumber", number},
                                 {"headers", headers}})
            .body.toObject()
            .value("callId")
            .toString();
    }
    void typeText(const char *text)
    {
        for (const char *c = text; *c; ++c)
            QTest::keyClick(&view, *c);
    }
    QString lineKind() const { return vl::calling::lineKindName(calling()->primaryLine().kind); }
    // Waits for a row with that title, moving virtual time on so that the refreshes the call
    // events start (and the 15 s refetch) can run.
    bool rowAppears(const QString &title)
    {
        return vl::test::waitFor(
            [&] {
                clock.advance(100);
                return titles().contains(title);
            },
            20000);
    }
};

} // namespace

TEST_F(RecentsScreenTest, CallsAnsweredAndMissedThroughTheAppAppearAndCallBack)
{
    signInOnline();
    openRecents();
    RecentsScreenModel *model = recents();
    ASSERT_TRUE(model);
    // The seeded history: Rosa Delgado (a contact, found by number) answered, Tom missed.
    ASSERT_TRUE(vl::test::waitFor([&] { return titles().contains("Rosa Delgado"); }));
    EXPECT_EQ(titles().first(), "Rosa Delgado");
    EXPECT_EQ(model->allCount(), 25);

    // The summary of the next call is written long after it ends (not within this test).
    ASSERT_EQ(standin.request("POST", QStringLiteral("/__standin/call-summaries"), QJsonObject{{"delayMs", 3'600'000}})
                  .status,
              204);
    // Answered on the incoming-call screen, then the caller hangs up.
    const QString answered = ringFrom("+15125550132", "sid-answered-1");
    ASSERT_FALSE(answered.isEmpty());
    ASSERT_TRUE(waitItem(QStringLiteral("vl-incoming-answer")));
    pressAccessibly(item("vl-incoming-answer"));
    ASSERT_TRUE(vl::test::waitFor([&] { return lineKind() == QLatin1String("on-call"); }, 15000));
    ASSERT_EQ(
        standin.request("POST", QStringLiteral("/__standin/calls/hangup"), QJsonObject{{"callId", answered}}).status,
        204);
    ASSERT_TRUE(vl::test::waitFor([&] { return lineKind() == QLatin1String("idle"); }, 10000));
    // Missed: the caller gives up while it rings.
    const QString missed = ringFrom("+14155550123");
    ASSERT_FALSE(missed.isEmpty());
    ASSERT_TRUE(vl::test::waitFor([&] { return lineKind() == QLatin1String("ringing-in"); }, 10000));
    ASSERT_EQ(
        standin.request("POST", QStringLiteral("/__standin/calls/hangup"), QJsonObject{{"callId", missed}}).status,
        204);
    ASSERT_TRUE(vl::test::waitFor([&] { return lineKind() == QLatin1String("idle"); }, 10000));

    if (!item("vl-recents"))
        click(item("vl-tab-recents"));
    ASSERT_TRUE(waitItem(QStringLiteral("vl-recents")));
    ASSERT_TRUE(rowAppears(QStringLiteral("(415) 555-0123"))) << titles().join(", ").toStdString();
    // The answered caller is named once the contacts lookup answers.
    ASSERT_TRUE(vl::test::waitFor([&] {
        return titles().mid(0, 2) == QStringList{"(415) 555-0123", "Tom Becker"};
    })) << titles().join(", ").toStdString();
    QQuickItem *missedRow = item("vl-recents-row-0");
    EXPECT_TRUE(missedRow->property("subtitle").toString().startsWith("Missed · "));
    EXPECT_TRUE(accessibleName(missedRow).startsWith("(415) 555-0123, Missed · "));
    EXPECT_TRUE(accessibleName(missedRow).endsWith(". Open call"));
    screenshot(QStringLiteral("recents"));

    // "Missed" keeps inbound calls nobody answered.
    click(findIn(item("vl-recents-filter"), "vl-segment-1"));
    ASSERT_TRUE(vl::test::waitFor([&] { return model->filter() == QLatin1String("missed"); }));
    settle();
    for (int i = 0; QQuickItem *row = item(QStringLiteral("vl-recents-row-%1").arg(i)); ++i)
        EXPECT_TRUE(row->property("subtitle").toString().contains("Missed")) << i;
    EXPECT_TRUE(titles().contains("(415) 555-0123"));
    EXPECT_FALSE(titles().contains("Rosa Delgado"));
    screenshot(QStringLiteral("recents-missed"));
    click(findIn(item("vl-recents-filter"), "vl-segment-0"));

    // The answered call's detail: the caller found by number, answered by this user.
    ASSERT_TRUE(vl::test::waitFor([&] { return titles().value(1) == QLatin1String("Tom Becker"); }));
    click(item("vl-recents-row-1"));
    ASSERT_TRUE(waitItem(QStringLiteral("vl-call-detail-call")));
    QQuickItem *detail = item("vl-call-detail");
    auto *detailModel = qobject_cast<CallDetailModel *>(detail->property("model").value<QObject *>());
    ASSERT_TRUE(detailModel);
    ASSERT_TRUE(vl::test::waitFor([&] { return textIn(detail, "vl-call-detail-title") == "Tom Becker"; }));
    EXPECT_EQ(textIn(detail, "vl-call-detail-subtitle"), "(512) 555-0132");
    QStringList facts;
    for (const QVariant &f : detailModel->facts())
        facts << f.toMap().value("label").toString() + "=" + f.toMap().value("value").toString();
    EXPECT_TRUE(facts.value(0).startsWith("Incoming=Today · ")) << facts.join("; ").toStdString();
    EXPECT_TRUE(facts.contains("Answered by=You")) << facts.join("; ").toStdString();
    EXPECT_TRUE(facts.contains("Line=Acme main · (555) 555-0200")) << facts.join("; ").toStdString();
    QQuickItem *callButton = item("vl-call-detail-call");
    EXPECT_EQ(callButton->property("text").toString(), "Call Tom");
    EXPECT_EQ(accessibleName(callButton), "Call Tom Becker");
    screenshot(QStringLiteral("call-detail"));

    // The summary is not written yet: asked for again every 8 s, and no more than 8 times.
    const QString summaryPath = QStringLiteral("/api/v1/orgs/acme/calls/sid-answered-1/summary");
    ASSERT_TRUE(vl::test::waitFor([&] { return standin.requestCount("GET", summaryPath) == 1; }));
    // Time moves on in quarter steps: the next poll is armed only once the last answer is read.
    for (int asked = 2; asked <= CallDetailModel::kSummaryTries; ++asked) {
        ASSERT_TRUE(vl::test::waitFor([&] {
            if (standin.requestCount("GET", summaryPath) >= asked)
                return true;
            clock.advance(CallDetailModel::kSummaryPollMs / 4);
            return false;
        })) << asked;
        ASSERT_EQ(standin.requestCount("GET", summaryPath), asked);
    }
    clock.advance(3 * CallDetailModel::kSummaryPollMs);
    settle();
    EXPECT_EQ(standin.requestCount("GET", summaryPath), CallDetailModel::kSummaryTries);
    EXPECT_TRUE(detailModel->summary().isEmpty());

    // Leaving the screen ends its poll: a detail opened again asks once, then nothing after Escape.
    QTest::keyClick(&view, Qt::Key_Escape);
    ASSERT_TRUE(vl::test::waitFor([&] { return item("vl-call-detail") == nullptr && item("vl-recents-row-1"); }));
    click(item("vl-recents-row-1"));
    ASSERT_TRUE(vl::test::waitFor([&] {
        return standin.requestCount("GET", summaryPath) == CallDetailModel::kSummaryTries + 1;
    }));
    QTest::keyClick(&view, Qt::Key_Escape);
    ASSERT_TRUE(vl::test::waitFor([&] { return item("vl-call-detail") == nullptr; }));
    clock.advance(3 * CallDetailModel::kSummaryPollMs);
    settle();
    EXPECT_EQ(standin.requestCount("GET", summaryPath), CallDetailModel::kSummaryTries + 1);

    // Call back: the service is asked to call the number (the phone is online and idle).
    click(item("vl-recents-row-1"));
    ASSERT_TRUE(waitItem(QStringLiteral("vl-call-detail-call")));
    callButton = item("vl-call-detail-call");
    ASSERT_TRUE(vl::test::waitFor([&] { return callButton->property("text").toString() == "Call Tom"; }));
    click(callButton);
    ASSERT_TRUE(vl::test::waitFor(
        [&] {
            for (const QJsonValue &c :
                 standin.request("GET", QStringLiteral("/__standin/calls")).body.toObject().value("calls").toArray())
                if (c.toObject().value("target").toString().contains(QLatin1String("5125550132")))
                    return true;
            return false;
        },
        15000));
}

TEST_F(RecentsScreenTest, ShowOlderPagesBackAndAWithheldCallerHasNoCallBack)
{
    signInOnline();
    openRecents();
    RecentsScreenModel *model = recents();
    ASSERT_TRUE(model);
    ASSERT_TRUE(vl::test::waitFor([&] { return model->allCount() == 25 && model->canShowOlder(); }));

    // A caller who hid the number: the row has no call back.
    const QString hidden = standin
                               .request("POST", QStringLiteral("/__standin/calls/ring"),
                                        QJsonObject{{"user", "acme-201"}, {"callerNumber", "sip:anonymous@carrier"}})
                               .body.toObject()
                               .value("callId")
                               .toString();
    ASSERT_FALSE(hidden.isEmpty());
    ASSERT_TRUE(vl::test::waitFor([&] { return lineKind() == QLatin1String("ringing-in"); }, 10000));
    standin.request("POST", QStringLiteral("/__standin/calls/hangup"), QJsonObject{{"callId", hidden}});
    ASSERT_TRUE(vl::test::waitFor([&] { return lineKind() == QLatin1String("idle"); }, 10000));
    ASSERT_TRUE(rowAppears(QStringLiteral("Number withheld")));
    EXPECT_FALSE(item("vl-recents-callback-0"));
    EXPECT_TRUE(item("vl-recents-callback-1"));

    // "Show older", pressed from the keyboard's reach: its accessibility action, at the list's end.
    QQuickItem *list = item("vl-recents-list");
    ASSERT_TRUE(list);
    QMetaObject::invokeMethod(list, "positionViewAtEnd");
    ASSERT_TRUE(waitItem(QStringLiteral("vl-recents-show-older")));
    pressAccessibly(item("vl-recents-show-older"));
    // 34 calls in all: fewer than the 50 asked for, so nothing older is offered.
    ASSERT_TRUE(vl::test::waitFor([&] { return model->allCount() == 34; }, 10000)) << model->allCount();
    EXPECT_EQ(model->limit(), 50);
    EXPECT_FALSE(model->canShowOlder());
    settle();
    EXPECT_FALSE(item("vl-recents-show-older"));

    // A search typed in the field: digits find a run of a number's digits; nothing matching says so.
    click(item("vl-recents-search-field"));
    typeText("512 555 0131");
    ASSERT_TRUE(vl::test::waitFor([&] { return model->search() == QLatin1String("512 555 0131"); }));
    settle();
    EXPECT_FALSE(titles().isEmpty());
    for (const QString &title : titles())
        EXPECT_EQ(title, "Rosa Delgado");
    typeText("9");
    ASSERT_TRUE(waitItem(QStringLiteral("vl-recents-empty")));
    EXPECT_EQ(model->emptyTitle(), "No calls match.");
    EXPECT_EQ(model->emptyDetail(), QString()) << "everything is loaded: nothing older can match";
    screenshot(QStringLiteral("recents-no-match"));
}
