// Two-step verification inside the session: the grace banner's date rule, the verify and set-up
// sheets, and how the service lines up the demands. Answers come by path from a table; the same
// flows run against the stand-in in the integration tests.
#include "clock.h"
#include "grace_banner_model.h"
#include "headless_host.h"
#include "keychain.h"
#include "platform_services.h"
#include "session_service.h"
#include "store_file.h"
#include "two_step_service.h"
#include "two_step_set_up_sheet_model.h"
#include "two_step_verify_sheet_model.h"

#include <QCoro/QCoroTimer>

#include <QtCore/QJsonDocument>
#include <QtCore/QTemporaryDir>
#include <QtGui/QClipboard>
#include <QtGui/QGuiApplication>
#include <gtest/gtest.h>
#include <qcorotask.h>

#include "test_support.h"

using namespace vl::core;

namespace {

// Virtual start time in milliseconds for every ManualClock here; kDay is one day in milliseconds.
constexpr qint64 kNow = 1'780'000'000'000; // 2026-05-28
constexpr qint64 kDay = 24 * 3600 * 1000;

// Formats milliseconds as an ISO 8601 UTC date with milliseconds, the form used for graceUntil and
// offered dates.
QString iso(qint64 ms)
{
    return QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC).toString(Qt::ISODateWithMs);
}

// Answers by path, as often as asked, on a later turn of the event loop; keeps every request.
class Net : public Transport
{
public:
    struct Answer
    {
        int status = 200;
        QByteArray body;
    };
    QHash<QString, Answer> routes;
    QList<HttpRequest> requests;

    QCoro::Task<FetchResult> fetch(HttpRequest request) override
    {
        co_await QCoro::sleepFor(std::chrono::milliseconds(1));
        // The request is recorded before the route lookup, so unanswered paths still show up in
        // count() and lastBody().
        requests.append(request);
        const auto it = routes.constFind(request.url.path());
        if (it == routes.constEnd())
            co_return FetchResult::fail(QStringLiteral("offline"));
        HttpResponse r;
        r.status = it->status;
        r.body = it->body;
        co_return FetchResult::of(r);
    }
    // Finds the newest request to the path and parses its body; no such request, or no body, gives
    // an empty object.
    QJsonObject lastBody(const QString &path) const
    {
        for (auto it = requests.crbegin(); it != requests.crend(); ++it) {
            if (it->url.path() == path)
                return QJsonDocument::fromJson(it->body.value_or(QByteArray())).object();
        }
        return {};
    }
    int count(const QString &path) const
    {
        return int(std::count_if(requests.cbegin(), requests.cend(),
                                 [&](const HttpRequest &r) { return r.url.path() == path; }));
    }
};

// A coroutine that writes the prompt's answer through answer once it settles, so the pointed-to
// optional must outlive the prompt.
QCoro::Task<> promptInto(TwoStepService *service, const char *kind, std::optional<bool> *answer)
{
    // A named challenge: g++ 12 destroys a braced temporary inside a co_await expression twice.
    PlatformServices::StepUpChallenge challenge{QString::fromLatin1(kind), QStringLiteral("demo"), std::nullopt, {}};
    *answer = co_await service->prompt(challenge);
}

// The session is built in SetUp, but the service is left for startService(), so a test can route
// /auth/mfa first or prompt before signing in.
class TwoStepTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        host = std::make_unique<HeadlessHost>(dir.path());
        platform = std::make_unique<PlatformServices>(*host);
        session = std::make_unique<SessionService>(SessionService::Deps{
            net,
            QStringLiteral("http://127.0.0.1:1"),
            clock,
            host->storeFile(QStringLiteral("vl_softphone_session.json")),
            host->storeFile(QStringLiteral("vl_mfa_trust.json")),
            keychain,
            {}});
    }
    void TearDown() override
    {
        // The service is built over the session and platform, so it is destroyed before them.
        service.reset();
        session.reset();
        StoreFile::closeAll();
    }
    void route(const char *path, int status, const QByteArray &body)
    {
        net.routes.insert(QString::fromLatin1(path), {status, body});
    }
    void signIn()
    {
        route("/auth/login", 200,
              R"({"token":"h.e30.s","expiresIn":86400,"user":{"id":"u1","email":"ada@velmora.test"},"orgs":[]})");
        // Blocks until login finishes and requires it to succeed.
        ASSERT_TRUE(QCoro::waitFor(session->login(QStringLiteral("ada@velmora.test"), QStringLiteral("pw"))).ok);
    }
    void startService()
    {
        service = std::make_unique<TwoStepService>(TwoStepService::Deps{*session, *platform, clock});
    }
    // qobject_cast gives null when no sheet is open or the open one is of the other kind, which
    // the waitFor loops below rely on.
    TwoStepVerifySheetModel *verifySheet() const { return qobject_cast<TwoStepVerifySheetModel *>(service->sheet()); }
    TwoStepSetUpSheetModel *setUpSheet() const { return qobject_cast<TwoStepSetUpSheetModel *>(service->sheet()); }
    // Starts a prompt that runs on; its answer lands in *answer.
    void prompt(const char *kind, std::optional<bool> *answer) { promptInto(service.get(), kind, answer); }

    QTemporaryDir dir;
    vl::base::ManualClock clock{kNow};
    MemoryKeychain keychain;
    Net net;
    std::unique_ptr<HeadlessHost> host;
    std::unique_ptr<PlatformServices> platform;
    std::unique_ptr<SessionService> session;
    std::unique_ptr<TwoStepService> service;
};

} // namespace

// The banner shows the earliest future graceUntil among policies that are not "off" and not
// satisfied. There is none when the user is enrolled or has any passkey, or no usable date exists.
// Example: dates 9 and 3 days ahead give the 3-day one. A number is read as milliseconds since the
// epoch.
TEST(GraceBanner, EarliestFutureDateOfPoliciesThatStillApply)
{
    struct Case
    {
        const char *name;
        QJsonObject status;
        QString date; // empty: no banner
    };
    const auto policy = [](const char *p, bool satisfied, QJsonValue grace) {
        return QJsonObject{{QStringLiteral("policy"), QString::fromLatin1(p)},
                           {QStringLiteral("satisfied"), satisfied},
                           {QStringLiteral("graceUntil"), grace}};
    };
    const auto status = [](QJsonArray policies, bool enrolled = false, int passkeys = 0) {
        return QJsonObject{{QStringLiteral("enabled"), false},
                           {QStringLiteral("enrolled"), enrolled},
                           {QStringLiteral("passkeys"), passkeys},
                           {QStringLiteral("orgPolicies"), policies}};
    };
    const QString in3 = iso(kNow + 3 * kDay);
    const QString in9 = iso(kNow + 9 * kDay);
    const Case cases[] = {
        {"earliest of two", status({policy("required", false, in9), policy("required", false, in3)}), in3},
        {"policy off is left out", status({policy("off", false, in3), policy("required", false, in9)}), in9},
        {"satisfied is left out", status({policy("required", true, in3), policy("optional", false, in9)}), in9},
        {"a past date is left out",
         status({policy("required", false, iso(kNow - kDay)), policy("required", false, in9)}), in9},
        {"no grace date", status({policy("required", false, QJsonValue::Null)}), {}},
        {"enrolled users get none", status({policy("required", false, in3)}, true), {}},
        {"a passkey counts as enrolled", status({policy("required", false, in3)}, false, 1), {}},
        {"milliseconds work too", status({policy("required", false, double(kNow + 3 * kDay))}), iso(kNow + 3 * kDay)},
    };
    vl::base::ManualClock clock{kNow};
    for (const Case &c : cases) {
        // A new banner for each case, so nothing from one case carries into the next.
        GraceBannerModel banner(clock, QLocale(QLocale::English, QLocale::UnitedStates));
        banner.applyStatus(c.status);
        EXPECT_EQ(banner.visible(), !c.date.isEmpty()) << c.name;
        if (!c.date.isEmpty()) {
            // The expected day is taken in local time and formatted as "MMM d", matching how the
            // title is built.
            const QDate day = QDateTime::fromString(c.date, Qt::ISODateWithMs).toLocalTime().date();
            EXPECT_EQ(banner.title(), QStringLiteral("Two-factor sign-in by ")
                                          + QLocale(QLocale::English).toString(day, QStringLiteral("MMM d")))
                << c.name;
        }
    }
}

// offerDate ignores a past date and shows unreadable text as it came. dismiss() hides the banner
// and keeps later offers hidden until reset(). setUpDone() hides it too.
TEST(GraceBanner, HeaderDatesDismissAndSetUp)
{
    vl::base::ManualClock clock{kNow};
    GraceBannerModel banner(clock, QLocale(QLocale::English, QLocale::UnitedStates));
    banner.offerDate(iso(kNow - kDay)); // already past
    EXPECT_FALSE(banner.visible());
    banner.offerDate(QStringLiteral("2026-07-04T12:00:00Z"));
    EXPECT_TRUE(banner.visible());
    EXPECT_EQ(banner.title(), QStringLiteral("Two-factor sign-in by Jul 4"));
    EXPECT_EQ(banner.detail(), QStringLiteral("Your organization requires it"));
    banner.offerDate(QStringLiteral("end of quarter")); // unreadable: shown as it came
    EXPECT_EQ(banner.title(), QStringLiteral("Two-factor sign-in by end of quarter"));

    banner.dismiss();
    EXPECT_FALSE(banner.visible());
    banner.offerDate(iso(kNow + 5 * kDay)); // closed for the rest of the session
    EXPECT_FALSE(banner.visible());
    banner.reset(); // a new session
    banner.offerDate(iso(kNow + 5 * kDay));
    EXPECT_TRUE(banner.visible());
    banner.setUpDone();
    EXPECT_FALSE(banner.visible());
}

// The code entry is offered until the status is loaded. After loading, it stays when two-step is
// enabled or the status cannot be read (here a 500). Otherwise the sheet explains that only
// passkeys are set up, or that nothing is. The subtitle depends on the kind, and the trust-device
// box is offered only for mfa_required.
TEST_F(TwoStepTest, VerifySheetTextsAndMethodsByStatus)
{
    signIn();
    struct Case
    {
        const char *name;
        const char *kind;
        int status;
        QByteArray body;
        bool showCode;
        QString noMethod;
    };
    const Case cases[] = {
        {"step-up, enabled", "mfa_step_up_required", 200, R"({"enabled":true,"passkeys":0})", true, {}},
        {"required, unknown status", "mfa_required", 500, "{}", true, {}},
        {"passkeys only", "mfa_step_up_required", 200, R"({"enabled":false,"passkeys":2})", false,
         TwoStepVerifySheetModel::kPasskeysOnly},
        {"nothing set up", "mfa_required", 200, R"({"enabled":false,"passkeys":0})", false,
         TwoStepVerifySheetModel::kNoMethod},
    };
    for (const Case &c : cases) {
        route("/auth/mfa", c.status, c.body);
        TwoStepVerifySheetModel sheet(*session, QString::fromLatin1(c.kind));
        EXPECT_TRUE(sheet.showCode()) << c.name << ": offered until the status is known";
        QCoro::waitFor(sheet.load());
        EXPECT_EQ(sheet.showCode(), c.showCode) << c.name;
        EXPECT_EQ(sheet.noMethodText(), c.noMethod) << c.name;
        EXPECT_EQ(sheet.title(), QStringLiteral("Confirm it’s you"));
        const bool stepUp = QLatin1String(c.kind) == QLatin1String("mfa_step_up_required");
        EXPECT_EQ(sheet.subtitle(), stepUp ? QStringLiteral("Your organization asks for a fresh check before this.")
                                           : QStringLiteral("Your organization requires two-factor sign-in."))
            << c.name;
        EXPECT_EQ(sheet.showTrust(), !stepUp) << c.name;
    }
}

// Entry handling: whitespace alone cannot be verified, and digits with spaces removed are sent as
// "code". Other text is trimmed and sent as "recoveryCode". trustDevice is sent only when the box
// is offered, and the returned mfaTrustToken is kept by the session. The session's bearer token
// goes with the request.
TEST_F(TwoStepTest, VerifySendsCodeOrRecoveryCodeAndKeepsTheTrustToken)
{
    signIn();
    route("/auth/mfa", 200, R"({"enabled":true})");

    // Step-up: a six-digit code with a space is a code; the trust box is not offered.
    route("/auth/mfa/verify-session", 200, R"({"sessionVerified":true})");
    {
        TwoStepVerifySheetModel sheet(*session, QStringLiteral("mfa_step_up_required"));
        sheet.setEntry(QStringLiteral("  "));
        EXPECT_FALSE(sheet.canVerify());
        sheet.setEntry(QStringLiteral("123 456"));
        sheet.setTrustDevice(true);
        sheet.verify();
        EXPECT_TRUE(QCoro::waitFor(sheet.outcome()));
        const QJsonObject sent = net.lastBody(QStringLiteral("/auth/mfa/verify-session"));
        EXPECT_EQ(sent.value(QLatin1String("code")).toString(), QStringLiteral("123456"));
        EXPECT_FALSE(sent.contains(QLatin1String("trustDevice")));
        EXPECT_EQ(net.requests.last().headers.contains({QByteArray("Authorization"), QByteArray("Bearer h.e30.s")}),
                  true);
    }
    // "mfa_required" with the box ticked: a recovery code, trimmed, and the returned trust token kept.
    route("/auth/mfa/verify-session", 200, R"({"sessionVerified":true,"mfaTrustToken":"trust-1"})");
    {
        TwoStepVerifySheetModel sheet(*session, QStringLiteral("mfa_required"));
        sheet.setEntry(QStringLiteral(" abcd-efgh "));
        sheet.setTrustDevice(true);
        sheet.verify();
        EXPECT_TRUE(QCoro::waitFor(sheet.outcome()));
        const QJsonObject sent = net.lastBody(QStringLiteral("/auth/mfa/verify-session"));
        EXPECT_EQ(sent.value(QLatin1String("recoveryCode")).toString(), QStringLiteral("abcd-efgh"));
        EXPECT_TRUE(sent.value(QLatin1String("trustDevice")).toBool());
        EXPECT_EQ(session->trustToken(), QStringLiteral("trust-1"));
    }
    // Failures keep the sheet open with the message, or the fallback sentence.
    struct Failure
    {
        int status;
        QByteArray body;
        QString message;
    };
    const Failure failures[] = {
        {400, R"({"error":"invalid_code"})", QStringLiteral("That code didn't work. Try again.")},
        {200, R"({"sessionVerified":false})", QStringLiteral("Something went wrong. Try again.")},
        {429, R"({"error":"mfa_locked"})", QStringLiteral("Too many wrong codes. Try again in a few minutes.")},
    };
    // A 400 with invalid_code and a 429 with mfa_locked have their own sentences. A 200 without
    // sessionVerified true gets the fallback. The outcome stays unsettled while the error is
    // shown, and dismiss() settles it false.
    for (const Failure &f : failures) {
        route("/auth/mfa/verify-session", f.status, f.body);
        TwoStepVerifySheetModel sheet(*session, QStringLiteral("mfa_required"));
        sheet.setEntry(QStringLiteral("000000"));
        sheet.verify();
        ASSERT_TRUE(vl::test::waitFor([&] { return !sheet.error().isEmpty(); }));
        EXPECT_EQ(sheet.error(), f.message);
        EXPECT_FALSE(sheet.outcome().settled());
        EXPECT_TRUE(sheet.canVerify());
        sheet.dismiss(); // "Not now"
        EXPECT_FALSE(QCoro::waitFor(sheet.outcome()));
    }
}

// groupKey splits a key into groups of four characters. A wrong password keeps the sheet on step 1
// with an error. A good one moves to step 2, clears the password, shows the grouped key and copies
// the ungrouped one. Turning on moves to step 3 with recovery codes, one per line when copied, and
// clears the key.
TEST_F(TwoStepTest, SetUpSheetWalksKeyCodeAndRecoveryCodes)
{
    signIn();
    EXPECT_EQ(TwoStepSetUpSheetModel::groupKey(QStringLiteral("JBSWY3DPEHPK3PXPAB")),
              QStringLiteral("JBSW Y3DP EHPK 3PXP AB"));

    TwoStepSetUpSheetModel sheet(*session, *platform, true);
    EXPECT_EQ(sheet.title(), QStringLiteral("Set up two-factor"));
    EXPECT_EQ(sheet.subtitle(),
              QStringLiteral("Your organization requires two-factor sign-in. Set it up to keep working."));
    EXPECT_EQ(TwoStepSetUpSheetModel(*session, *platform, false).subtitle(),
              QStringLiteral("Protect your account with a second step at sign-in."));
    EXPECT_FALSE(sheet.canEnroll());

    route("/auth/mfa/enroll", 400, R"({"error":"invalid_password"})");
    sheet.setPassword(QStringLiteral("wrong"));
    sheet.enroll();
    ASSERT_TRUE(vl::test::waitFor([&] { return !sheet.error().isEmpty(); }));
    EXPECT_EQ(sheet.error(), QStringLiteral("That password isn't right."));
    EXPECT_EQ(sheet.step(), 1);

    route("/auth/mfa/enroll", 200, R"({"secret":"JBSWY3DPEHPK3PXP","otpauthUri":"otpauth://totp/x"})");
    sheet.setPassword(QStringLiteral("right"));
    sheet.enroll();
    ASSERT_TRUE(vl::test::waitFor([&] { return sheet.step() == 2; }));
    EXPECT_EQ(net.lastBody(QStringLiteral("/auth/mfa/enroll")).value(QLatin1String("password")).toString(),
              QStringLiteral("right"));
    EXPECT_EQ(sheet.password(), QString());
    EXPECT_EQ(sheet.keyText(), QStringLiteral("JBSW Y3DP EHPK 3PXP"));
    EXPECT_EQ(
        sheet.subtitle(),
        QStringLiteral("Add Velmora to your authenticator app with this key, then enter the 6-digit code it shows."));
    sheet.copyKey();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("JBSWY3DPEHPK3PXP"));

    // Non-digits are dropped, giving five digits, too few to turn on; seven digits are cut to the
    // first six.
    sheet.setCode(QStringLiteral("12 34a5"));
    EXPECT_EQ(sheet.code(), QStringLiteral("12345"));
    EXPECT_FALSE(sheet.canTurnOn());
    sheet.setCode(QStringLiteral("1234567"));
    EXPECT_EQ(sheet.code(), QStringLiteral("123456"));
    route("/auth/mfa/enroll/confirm", 200, R"({"recoveryCodes":["aaaa-1111","bbbb-2222","cccc-3333"]})");
    sheet.turnOn();
    ASSERT_TRUE(vl::test::waitFor([&] { return sheet.step() == 3; }));
    EXPECT_EQ(net.lastBody(QStringLiteral("/auth/mfa/enroll/confirm")).value(QLatin1String("code")).toString(),
              QStringLiteral("123456"));
    EXPECT_EQ(sheet.title(), QStringLiteral("Save your recovery codes"));
    EXPECT_EQ(sheet.recoveryCodes().size(), 3);
    EXPECT_EQ(sheet.keyText(), QString()); // the key is not kept once it is on
    sheet.copyCodes();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("aaaa-1111\nbbbb-2222\ncccc-3333"));
    // Closing on the last step counts as done: two-step is on.
    sheet.dismiss();
    EXPECT_TRUE(QCoro::waitFor(sheet.outcome()));
}

// Closing before step 3 settles the outcome false.
TEST_F(TwoStepTest, NotNowBeforeTheCodesIsNotDone)
{
    signIn();
    TwoStepSetUpSheetModel sheet(*session, *platform, true);
    sheet.dismiss();
    EXPECT_FALSE(QCoro::waitFor(sheet.outcome()));
}

// Only one sheet is open at a time. The two step-up prompts share one verify sheet and one
// request, and the waiting mfa_required prompt is answered by the same check. The enrollment
// prompt then gets its own set-up sheet; dismissing it answers false and leaves no sheet.
TEST_F(TwoStepTest, OneSheetAtATimeWithDemandsOfAKindJoined)
{
    signIn();
    route("/auth/mfa", 200, R"({"enabled":true,"orgPolicies":[]})");
    startService();
    QStringList opened;
    QObject::connect(service.get(), &TwoStepService::sheetOpened, [&](const QString &kind) { opened.append(kind); });

    std::optional<bool> a, b, c, d;
    // Each prompt returns at its first suspension, so all four are queued before any sheet is
    // answered.
    prompt("mfa_step_up_required", &a);
    prompt("mfa_step_up_required", &b);
    prompt("mfa_enrollment_required", &c);
    prompt("mfa_required", &d);
    EXPECT_EQ(opened, QStringList{QStringLiteral("verify")});
    ASSERT_TRUE(verifySheet());
    EXPECT_EQ(verifySheet()->kind(), QStringLiteral("mfa_step_up_required"));

    route("/auth/mfa/verify-session", 200, R"({"sessionVerified":true})");
    verifySheet()->setEntry(QStringLiteral("123456"));
    verifySheet()->verify();
    ASSERT_TRUE(vl::test::waitFor([&] { return a.has_value(); }));
    // Both step-up demands got the one answer; the waiting "mfa_required" is met by the same check.
    EXPECT_TRUE(*a);
    EXPECT_TRUE(b.value_or(false));
    EXPECT_TRUE(d.value_or(false));
    EXPECT_EQ(net.count(QStringLiteral("/auth/mfa/verify-session")), 1);
    // The set-up demand comes next.
    ASSERT_TRUE(vl::test::waitFor([&] { return setUpSheet() != nullptr; }));
    EXPECT_EQ(opened, (QStringList{QStringLiteral("verify"), QStringLiteral("setup")}));
    setUpSheet()->dismiss();
    ASSERT_TRUE(vl::test::waitFor([&] { return c.has_value(); }));
    EXPECT_FALSE(*c);
    EXPECT_EQ(service->sheet(), nullptr);
}

// A required policy with a future grace date makes the banner visible once the status is loaded.
// requestSetUp() opens a required set-up sheet synchronously. The banner stays through step 3 and
// goes only with done(), which also closes the sheet.
TEST_F(TwoStepTest, BannerFromStatusAndSetUpRemovesIt)
{
    signIn();
    route(
        "/auth/mfa", 200,
        QByteArray(
            R"({"enabled":false,"enrolled":false,"passkeys":0,"orgPolicies":[{"policy":"required","satisfied":false,"graceUntil":")")
            + iso(kNow + 3 * kDay).toLatin1() + R"("}]})");
    startService();
    GraceBannerModel *banner = service->graceBanner();
    ASSERT_TRUE(vl::test::waitFor([&] { return banner->visible(); }));

    banner->requestSetUp();
    ASSERT_TRUE(setUpSheet());
    EXPECT_TRUE(setUpSheet()->required());
    route("/auth/mfa/enroll", 200, R"({"secret":"JBSWY3DPEHPK3PXP"})");
    route("/auth/mfa/enroll/confirm", 200, R"({"recoveryCodes":["a"]})");
    setUpSheet()->setPassword(QStringLiteral("pw"));
    setUpSheet()->enroll();
    // setUpSheet() is checked for null on each poll, since the open sheet can change while the
    // loop turns.
    ASSERT_TRUE(vl::test::waitFor([&] { return setUpSheet() && setUpSheet()->step() == 2; }));
    setUpSheet()->setCode(QStringLiteral("654321"));
    setUpSheet()->turnOn();
    ASSERT_TRUE(vl::test::waitFor([&] { return setUpSheet() && setUpSheet()->step() == 3; }));
    EXPECT_TRUE(banner->visible()); // until "Done"
    setUpSheet()->done();
    EXPECT_FALSE(banner->visible());
    EXPECT_EQ(service->sheet(), nullptr);
}

// Prompts made without a session settle false and open no sheet. Signing out settles the open
// prompt and the queued one false, closes the sheet and hides the banner.
TEST_F(TwoStepTest, PromptsLiveOnlyWhileSignedIn)
{
    route("/auth/mfa", 200, R"({"enabled":true})");
    startService();
    std::optional<bool> before;
    prompt("mfa_required", &before);
    ASSERT_TRUE(vl::test::waitFor([&] { return before.has_value(); }));
    EXPECT_FALSE(*before); // no session, no sheet
    EXPECT_EQ(service->sheet(), nullptr);

    signIn();
    service->graceBanner()->offerDate(iso(kNow + kDay));
    std::optional<bool> open, waiting;
    prompt("mfa_required", &open);
    prompt("mfa_enrollment_required", &waiting);
    ASSERT_TRUE(verifySheet());
    route("/auth/logout", 204, {});
    QCoro::waitFor(session->logout());
    ASSERT_TRUE(vl::test::waitFor([&] { return open.has_value() && waiting.has_value(); }));
    EXPECT_FALSE(*open);
    EXPECT_FALSE(*waiting);
    EXPECT_EQ(service->sheet(), nullptr);
    EXPECT_FALSE(service->graceBanner()->visible());
}
