// The two-step sheets, the grace banner and the update-required screen loaded offscreen over
// their real view models, found by object name, with screenshots in light and dark.
#include "clock.h"
#include "headless_host.h"
#include "keychain.h"
#include "platform_services.h"
#include "route_transport.h"
#include "session_service.h"
#include "store_file.h"
#include "theme_controller.h"
#include "two_step_service.h"
#include "two_step_set_up_sheet_model.h"
#include "two_step_verify_sheet_model.h"
#include "update_required_screen_model.h"

#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>
#include <QtQml/QQmlEngine>
#include <QtQuick/QQuickItem>
#include <QtQuick/QQuickView>
#include <gtest/gtest.h>
#include <qcorotask.h>

#include "qml_view_fixture.h"
#include "test_support.h"

using namespace vl::core;

namespace {

// The prompt and the banner as the window shows them: over the theme's background.
constexpr auto kFrame = R"(import QtQuick
import Velmora.Core
import Velmora.Session
import Velmora.Components
Rectangle {
    id: frame
    required property TwoStepService service
    color: Theme.background
    GraceBanner {
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.margins: 8
        model: frame.service.graceBanner
    }
    TwoStepPrompt { anchors.fill: parent; service: frame.service }
}
)";

// Builds a challenge of the given kind and co_awaits the service's prompt, then writes the answer
// through the pointer. Callers do not await the task; they poll answer, which must outlive the
// prompt.
QCoro::Task<> promptInto(TwoStepService *service, const char *kind, std::optional<bool> *answer)
{
    // Only the kind is varied by the tests; the other fields stay fixed.
    PlatformServices::StepUpChallenge challenge{QString::fromLatin1(kind), QStringLiteral("demo"), std::nullopt, {}};
    *answer = co_await service->prompt(challenge);
}

// Fixture for the two-step sheets: a signed-in SessionService over a RouteTransport. The
// TwoStepService is only built in signInAndLoad, after login has succeeded.
class TwoStepScreenTest : public vl::test::QmlViewFixture
{
protected:
    void SetUp() override
    {
        QmlViewFixture::SetUp();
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
    // The service goes before the session it was built over, and the store files are closed last.
    void TearDown() override
    {
        QmlViewFixture::TearDown();
        service.reset();
        session.reset();
        StoreFile::closeAll();
    }
    void route(const char *path, int status, const QByteArray &body)
    {
        net.routes.insert(QString::fromLatin1(path), {status, body});
    }
    // Login answers with no organisations and /auth/mfa answers with the given status.
    // QCoro::waitFor blocks until login finishes. kFrame is then written to Frame.qml in its own
    // temporary dir and loaded from there, with the service as its property, so the banner and the
    // prompt show over the theme's background as in the window.
    void signInAndLoad(const QByteArray &mfaStatus)
    {
        route("/auth/login", 200,
              R"({"token":"h.e30.s","expiresIn":86400,"user":{"id":"u1","email":"ada@velmora.test"},"orgs":[]})");
        route("/auth/mfa", 200, mfaStatus);
        ASSERT_TRUE(QCoro::waitFor(session->login(QStringLiteral("ada@velmora.test"), QStringLiteral("pw"))).ok);
        service = std::make_unique<TwoStepService>(TwoStepService::Deps{*session, *platform, clock});
        QFile frame(qml.filePath(QStringLiteral("Frame.qml")));
        ASSERT_TRUE(frame.open(QIODevice::WriteOnly));
        frame.write(kFrame);
        frame.close();
        load(QUrl::fromLocalFile(frame.fileName()).toString(),
             {{QStringLiteral("service"), QVariant::fromValue(service.get())}});
    }
    // A missing item counts as not shown, the same as a hidden one.
    bool shows(const char *name) const
    {
        QQuickItem *found = item(QString::fromLatin1(name));
        return found && found->isVisible();
    }
    void screenshot(const QString &name) { screenshots(name, {QStringLiteral("light"), QStringLiteral("dark")}); }

    QTemporaryDir dir;
    QTemporaryDir qml;
    // The clock starts from a fixed value, so any date comparison gives the same result on every
    // run.
    vl::base::ManualClock clock{1'780'000'000'000};
    MemoryKeychain keychain;
    vl::test::RouteTransport net;
    std::unique_ptr<HeadlessHost> host;
    std::unique_ptr<PlatformServices> platform;
    std::unique_ptr<SessionService> session;
    std::unique_ptr<TwoStepService> service;
};

} // namespace

// Two-step is already on, so the banner stays hidden until offerDate supplies a date. A
// "mfa_required" prompt shows the verify sheet with the trust box. Verify stays disabled until the
// code holds six digits.
TEST_F(TwoStepScreenTest, VerifySheetOverTheWindowWithTheGraceBanner)
{
    signInAndLoad(
        R"({"enabled":true,"orgPolicies":[{"policy":"required","satisfied":false,"graceUntil":"2026-07-04T12:00:00Z"}]})");
    EXPECT_FALSE(shows("vl-twostep-prompt"));
    EXPECT_FALSE(shows("vl-banner-two-factor")); // enabled: no reminder
    service->graceBanner()->offerDate(QStringLiteral("2026-07-04T12:00:00Z"));
    ASSERT_TRUE(vl::test::waitFor([&] { return shows("vl-banner-two-factor"); }));

    std::optional<bool> answer;
    promptInto(service.get(), "mfa_required", &answer);
    ASSERT_TRUE(vl::test::waitFor([&] { return shows("vl-twostep-verify"); }));
    QQuickItem *code = item(QStringLiteral("vl-twostep-code"));
    ASSERT_TRUE(code);
    EXPECT_TRUE(vl::test::waitFor([&] { return code->hasActiveFocus(); }));
    EXPECT_TRUE(shows("vl-twostep-trust")); // "mfa_required" offers it
    QQuickItem *verify = item(QStringLiteral("vl-twostep-verify-button"));
    EXPECT_FALSE(verify->isEnabled());
    code->setProperty("text", QStringLiteral("123456"));
    EXPECT_TRUE(verify->isEnabled());
    screenshot(QStringLiteral("twostep-verify"));

    // "Not now" answers false and takes the sheet away.
    ASSERT_TRUE(vl::test::press(item(QStringLiteral("vl-twostep-not-now"))));
    // "Not now" resolves the pending prompt with false.
    ASSERT_TRUE(vl::test::waitFor([&] { return answer.has_value(); }));
    EXPECT_FALSE(*answer);
    EXPECT_TRUE(vl::test::waitFor([&] { return !shows("vl-twostep-prompt"); }));

    // A step-up has no trust box.
    promptInto(service.get(), "mfa_step_up_required", &answer);
    // A second prompt opens after the first closed, this time as a step-up without the trust box.
    ASSERT_TRUE(vl::test::waitFor([&] { return shows("vl-twostep-verify"); }));
    EXPECT_FALSE(shows("vl-twostep-trust"));
    // The sheet's status read has landed: nothing is left in flight on the transport.
    EXPECT_TRUE(vl::test::waitFor([&] { return net.asked.count(QStringLiteral("/auth/mfa")) == 3; }));
}

// Two-step is off under a required policy, so the banner shows from the status alone. Its set-up
// button opens the password step. enroll shows the key, turnOn shows the recovery codes, and done
// closes both the sheet and the banner.
TEST_F(TwoStepScreenTest, SetUpSheetThroughItsThreeSteps)
{
    signInAndLoad(
        R"({"enabled":false,"passkeys":0,"orgPolicies":[{"policy":"required","satisfied":false,"graceUntil":"2099-01-10T00:00:00Z"}]})");
    ASSERT_TRUE(vl::test::waitFor([&] { return shows("vl-banner-two-factor"); }));
    screenshot(QStringLiteral("twostep-grace-banner"));

    ASSERT_TRUE(vl::test::press(item(QStringLiteral("vl-banner-two-factor-set-up"))));
    ASSERT_TRUE(vl::test::waitFor([&] { return shows("vl-twostep-setup"); }));
    QQuickItem *password = item(QStringLiteral("vl-twostep-password"));
    ASSERT_TRUE(password);
    EXPECT_TRUE(vl::test::waitFor([&] { return password->hasActiveFocus(); }));
    screenshot(QStringLiteral("twostep-setup-password"));

    // Routed just before enroll, so the earlier steps do not depend on it.
    route("/auth/mfa/enroll", 200, R"({"secret":"JBSWY3DPEHPK3PXP","otpauthUri":"otpauth://totp/x"})");
    password->setProperty("text", QStringLiteral("velmora-policy"));
    // The sheet the service shows is this model type while set-up runs; the test drives it
    // directly.
    auto *model = qobject_cast<TwoStepSetUpSheetModel *>(service->sheet());
    ASSERT_TRUE(model);
    model->enroll();
    ASSERT_TRUE(vl::test::waitFor([&] { return shows("vl-twostep-key"); }));
    // The secret is shown in groups of four characters.
    EXPECT_EQ(item(QStringLiteral("vl-twostep-key"))->property("text").toString(),
              QStringLiteral("JBSW Y3DP EHPK 3PXP"));
    QQuickItem *code = item(QStringLiteral("vl-twostep-setup-code"));
    // Letters and spaces are dropped, leaving "123456".
    code->setProperty("text", QStringLiteral("12a3 45 6"));
    EXPECT_EQ(model->code(), QStringLiteral("123456"));
    screenshot(QStringLiteral("twostep-setup-key"));

    route("/auth/mfa/enroll/confirm", 200,
          R"({"recoveryCodes":["k7f2-9qpa","m3xd-8vte","q1rn-4hzc","w9bs-2jke","x5ty-7umf","z8lo-6wgr"]})");
    model->turnOn();
    ASSERT_TRUE(vl::test::waitFor([&] { return shows("vl-twostep-codes"); }));
    screenshot(QStringLiteral("twostep-setup-codes"));
    model->done();
    // After done the banner hides as well as the prompt.
    EXPECT_TRUE(vl::test::waitFor([&] { return !shows("vl-twostep-prompt") && !shows("vl-banner-two-factor"); }));
}

using UpdateRequiredScreenTest = vl::test::QmlViewFixture;

// Everything here lives in the test body, not the fixture. The version given is 1.1.5 and the
// policy asks for at least 1.2.0, so the screen says an update is needed. Its primary button opens
// the downloads page under the given site URL.
TEST_F(UpdateRequiredScreenTest, LoadsWithItsTexts)
{
    QTemporaryDir dir;
    HeadlessHost host(dir.path());
    PlatformServices platform(host);
    vl::test::RouteTransport net;
    UpdateRequiredScreenModel model(UpdateRequiredScreenModel::Deps{
        net, QStringLiteral("http://127.0.0.1:1"), host.localStore(), platform, QStringLiteral("1.1.5"),
        QUrl(QStringLiteral("https://velmora.app"))});
    model.applyPolicy(UpdatePolicy::fromJson(QJsonObject{{QStringLiteral("minVersion"), QStringLiteral("1.2.0")}}));
    load(QStringLiteral("qrc:/Velmora/Session/qml/UpdateRequiredScreen.qml"),
         {{QStringLiteral("model"), QVariant::fromValue(&model)}});
    EXPECT_EQ(item(QStringLiteral("vl-update-note"))->property("text").toString(),
              QStringLiteral("You can sign in again once Velmora is updated."));
    ASSERT_TRUE(vl::test::press(item(QStringLiteral("vl-update-primary"))));
    // QList::value(0) gives an empty QUrl when nothing was opened, so a missing open fails the
    // comparison instead of reading out of range.
    EXPECT_EQ(host.openedUrls.value(0), QUrl(QStringLiteral("https://velmora.app/downloads")));
    screenshots(QStringLiteral("update-required"), {QStringLiteral("light"), QStringLiteral("dark")});
    // The QML is unloaded here because the model is a local of this body: it is destroyed before
    // the fixture's TearDown runs.
    view.setSource({});
}
