// The sign-in screen loaded alone, offscreen, over its real view model and session service.
#include "clock.h"
#include "headless_host.h"
#include "keychain.h"
#include "platform_services.h"
#include "scripted_transport.h"
#include "session_service.h"
#include "sign_in_screen_model.h"
#include "store_file.h"
#include "theme_controller.h"

#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QTemporaryDir>
#include <QtCore/QUrlQuery>
#include <QtQml/QQmlEngine>
#include <QtQuick/QQuickItem>
#include <QtQuick/QQuickView>
#include <QtTest/QSignalSpy>
#include <gtest/gtest.h>

#include "qml_view_fixture.h"
#include "test_support.h"

using namespace vl::core;

namespace {
// Fixture for the sign-in screen: a SessionService over a ScriptedTransport whose script lists
// (path, status, body) answers and records what was asked. The SignInScreenModel gets that
// session, the host's local store, platform services, the clock, a base URL for browser sign-in
// and the host, whose openedUrls and authHandoff signal the browser test uses.
class SignInScreenTest : public vl::test::QmlViewFixture
{
protected:
    // The screen is loaded here, so every test starts with it showing the credentials step.
    void SetUp() override
    {
        QmlViewFixture::SetUp();
        host = std::make_unique<HeadlessHost>(dir.path());
        platform = std::make_unique<PlatformServices>(*host);
        session = std::make_unique<SessionService>(SessionService::Deps{
            transport,
            QStringLiteral("http://127.0.0.1:1"),
            clock,
            host->storeFile(QStringLiteral("vl_softphone_session.json")),
            host->storeFile(QStringLiteral("vl_mfa_trust.json")),
            keychain,
            {}});
        // The URL given here is where browser sign-in opens its /login page.
        model = std::make_unique<SignInScreenModel>(SignInScreenModel::Deps{
            *session, host->localStore(), *platform, clock, QUrl(QStringLiteral("https://app.example")), host.get()});
        load(QStringLiteral("qrc:/Velmora/Session/qml/SignInScreen.qml"),
             {{QStringLiteral("model"), QVariant::fromValue(model.get())}});
    }
    // The store files are closed after the view is gone.
    void TearDown() override
    {
        QmlViewFixture::TearDown();
        StoreFile::closeAll();
    }

    void screenshot(const QString &name) { screenshots(name, {QStringLiteral("light"), QStringLiteral("dark")}); }

    QTemporaryDir dir;
    vl::base::ManualClock clock;
    MemoryKeychain keychain;
    vl::test::ScriptedTransport transport;
    std::unique_ptr<HeadlessHost> host;
    std::unique_ptr<PlatformServices> platform;
    std::unique_ptr<SessionService> session;
    std::unique_ptr<SignInScreenModel> model;
};
} // namespace

// Submit is enabled only while both fields are non-empty. Text typed into a field is written
// through to the model.
TEST_F(SignInScreenTest, FieldsByNameAndSignInNeedsBoth)
{
    QQuickItem *email = item("vl-signin-email");
    QQuickItem *password = item("vl-signin-password");
    QQuickItem *submit = item("vl-signin-submit");
    ASSERT_TRUE(email && password && submit);
    EXPECT_TRUE(email->hasActiveFocus()); // focused at start
    EXPECT_FALSE(submit->isEnabled());
    email->setProperty("text", QStringLiteral("demo@velmora.test"));
    EXPECT_FALSE(submit->isEnabled());
    password->setProperty("text", QStringLiteral("velmora-demo"));
    EXPECT_TRUE(submit->isEnabled());
    EXPECT_EQ(model->email(), QStringLiteral("demo@velmora.test"));
    // Emptying either field disables submit again.
    email->setProperty("text", QString());
    EXPECT_FALSE(submit->isEnabled());
    // Refilled so the screenshot shows a completed form.
    email->setProperty("text", QStringLiteral("demo@velmora.test"));
    screenshot(QStringLiteral("signin"));
}

// A 401 with error "mfa_required" and an mfaToken moves the model to the "code" step. There the
// code field takes focus and the credential fields hide.
TEST_F(SignInScreenTest, CodeStepAppearsAndSubmitsOnTheSixthDigit)
{
    transport.script = {
        {QStringLiteral("/auth/login"), 401, R"({"error":"mfa_required","mfaToken":"m1","methods":["totp"]})"}};
    model->setEmail(QStringLiteral("totp@velmora.test"));
    model->setPassword(QStringLiteral("pw"));
    model->submit();
    ASSERT_TRUE(vl::test::waitFor([&] { return model->step() == QStringLiteral("code"); }));
    QQuickItem *code = item("vl-signin-code");
    ASSERT_TRUE(code);
    EXPECT_TRUE(code->isVisible());
    EXPECT_TRUE(vl::test::waitFor([&] { return code->hasActiveFocus(); }));
    EXPECT_FALSE(item("vl-signin-email")->isVisible());
    screenshot(QStringLiteral("signin-code"));

    // Letters and spaces are dropped; the sixth digit sends the code.
    transport.script = {{QStringLiteral("/auth/mfa/verify"), 400, R"({"error":"invalid_code"})"}};
    // "12 3a45" keeps only its digits, "12345". Five digits send nothing, so the verify answer is
    // still unused in the script.
    code->setProperty("text", QStringLiteral("12 3a45"));
    EXPECT_EQ(model->code(), QStringLiteral("12345"));
    EXPECT_EQ(transport.script.size(), 1u);
    // Six digits send at once. The "invalid_code" answer sets the error and clears the code for
    // the next try.
    code->setProperty("text", QStringLiteral("123 456")); // pasted with a space: six digits, sent
    ASSERT_TRUE(vl::test::waitFor([&] { return !model->error().isEmpty(); }));
    // The request body is parsed as JSON: its "code" field holds the six digits without the space.
    EXPECT_EQ(QJsonDocument::fromJson(*transport.requests.last().body).object().value(QLatin1String("code")).toString(),
              QStringLiteral("123456"));
    EXPECT_EQ(model->error(), QStringLiteral("That code didn't work. Try again."));
    EXPECT_EQ(model->code(), QString()); // cleared for the next try
    EXPECT_EQ(item("vl-signin-error")->property("text").toString(), model->error());
}

// A recovery code is entered after toggleCodeMode. Surrounding spaces still pass canVerify.
// "mfa_challenge_expired" sends the user back to the credentials step with the mode reset to totp
// and focus on the password.
TEST_F(SignInScreenTest, AnExpiredSecondStepGoesBackToThePassword)
{
    transport.script = {{QStringLiteral("/auth/login"), 401, R"({"error":"mfa_required","mfaToken":"m1"})"},
                        {QStringLiteral("/auth/mfa/verify"), 400, R"({"error":"mfa_challenge_expired"})"}};
    model->setEmail(QStringLiteral("a@b.c"));
    model->setPassword(QStringLiteral("pw"));
    model->submit();
    ASSERT_TRUE(vl::test::waitFor([&] { return model->step() == QStringLiteral("code"); }));
    model->toggleCodeMode();
    model->setCode(QStringLiteral(" abcd-efgh "));
    EXPECT_TRUE(model->canVerify());
    screenshot(QStringLiteral("signin-recovery"));
    model->verify();
    ASSERT_TRUE(vl::test::waitFor([&] { return model->step() == QStringLiteral("credentials"); }));
    EXPECT_EQ(model->error(), QStringLiteral("That took too long. Sign in again."));
    EXPECT_EQ(model->codeMode(), QStringLiteral("totp"));
    EXPECT_TRUE(vl::test::waitFor([&] { return item("vl-signin-password")->hasActiveFocus(); }));
}

// Browser sign-in opens /login with a state of 32 random bytes in base64url and keeps a hand-off
// pending. A link is refused when its state is wrong, or when the right state arrives after the
// clock moved 16 minutes. A new start issues a fresh state whose link is exchanged once.
TEST_F(SignInScreenTest, BrowserSignInAcceptsOnlyItsOwnFreshLink)
{
    model->startBrowserSignIn();
    ASSERT_EQ(host->openedUrls.size(), 1);
    const QUrl opened = host->openedUrls.first();
    EXPECT_EQ(opened.path(), QStringLiteral("/login"));
    const QString state = QUrlQuery(opened).queryItemValue(QStringLiteral("state"));
    EXPECT_EQ(QByteArray::fromBase64(state.toLatin1(), QByteArray::Base64UrlEncoding).size(), 32);
    EXPECT_TRUE(model->handoffPending());
    screenshot(QStringLiteral("signin-browser-pending"));

    transport.script = {
        {QStringLiteral("/auth/handoff/exchange"), 200, R"({"token":"h.e30.t","expiresIn":3600,"user":{"id":"u"}})"}};
    // A link is taken or refused as it arrives; a taken one ends the pending hand-off at once.
    QSignalSpy pendingChanged(model.get(), &SignInScreenModel::handoffPendingChanged);
    QSignalSpy busyChanged(model.get(), &SignInScreenModel::busyChanged);
    // A wrong state is ignored without a word.
    Q_EMIT host->authHandoff(QStringLiteral("velmora://auth/handoff?code=c&state=wrong"));
    EXPECT_TRUE(model->handoffPending());
    // Sixteen minutes later even the right one is too old.
    clock.advance(16 * 60 * 1000);
    Q_EMIT host->authHandoff(QStringLiteral("velmora://auth/handoff?code=c&state=") + state);
    EXPECT_TRUE(pendingChanged.isEmpty());
    EXPECT_TRUE(busyChanged.isEmpty());

    // Starting again opens another URL. The last one opened carries the new state.
    model->startBrowserSignIn();
    const QString fresh = QUrlQuery(host->openedUrls.last()).queryItemValue(QStringLiteral("state"));
    // This link has no "//" after the scheme and is still accepted.
    Q_EMIT host->authHandoff(QStringLiteral("velmora:auth/handoff?code=c&state=") + fresh);
    ASSERT_TRUE(vl::test::waitFor([&] { return session->status() == QStringLiteral("authenticated"); }));
    // Only the fresh link's code was sent: the refused links never reached the service.
    EXPECT_EQ(transport.asked.count(QStringLiteral("/auth/handoff/exchange")), 1);
    EXPECT_FALSE(model->handoffPending());
    // Once used, no hand-off entry is left in the local store.
    EXPECT_FALSE(host->localStore().getItem(QStringLiteral("vl.handoff")).has_value());
}
