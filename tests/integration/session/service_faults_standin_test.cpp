// The app's start-up against a stand-in that misbehaves on purpose: for each kind of fault on
// sign-in, "/auth/me", "/layout" and "/extensions", the person reads one sentence (never a body,
// a status or a code), the app keeps answering, and once the fault is switched off it recovers by
// "Try again" or by itself, without signing out.
#include "bootstrap.h"
#include "clock.h"
#include "headless_host.h"
#include "install_id.h"
#include "keychain.h"
#include "organisation_step_model.h"
#include "platform_services.h"
#include "service_errors.h"
#include "session_service.h"
#include "sign_in_screen_model.h"
#include "store_file.h"

#include <QtCore/QJsonObject>
#include <QtCore/QTemporaryDir>
#include <gtest/gtest.h>

#include "standin_fixture.h"
#include "test_support.h"

using namespace vl::core;
using Stage = OrganisationStepModel::Stage;

namespace {

const QString kEmail = QStringLiteral("demo@velmora.test");
const QString kPassword = QStringLiteral("velmora-demo");

struct FaultCase
{
    const char *name;
    const char *kind;
    int status = 0;
    qint64 bytes = 0;
};

// Each kind of fault the stand-in can put on a route. An oversized field of 1 MB in every text
// of an answer is well over the app's cap on an answer.
const FaultCase kFaults[] = {
    {"garbage", "garbage"},
    {"wrong types", "wrong-types"},
    {"missing fields", "missing-fields"},
    {"oversized fields", "oversized-field", 0, 1024 * 1024},
    {"HTML error page", "html", 502},
    {"server error", "server-error", 500},
    {"gateway timeout", "server-error", 504},
};

bool isSentence(const QString &text)
{
    static const QStringList sentences{
        failureSentence(ServiceFailure::NoNetwork), failureSentence(ServiceFailure::ServiceFailed),
        failureSentence(ServiceFailure::Unreadable), failureSentence(ServiceFailure::NotAllowed)};
    return sentences.contains(text);
}

class ServiceFaultsStandinTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(standin.start()) << standin.stderrLog().toStdString();
        qputenv("VL_DEV_API_BASE", standin.baseUrl().toString().toUtf8());
        startApp();
    }
    void TearDown() override
    {
        stopApp();
        qunsetenv("VL_DEV_API_BASE");
    }
    void startApp()
    {
        InstallId::resetCache();
        host = std::make_unique<HeadlessHost>(dir.path());
        platform = std::make_unique<PlatformServices>(*host);
        bootstrap()->start({*host, *platform, keychain, vl::base::Clock::system()});
        ASSERT_TRUE(vl::test::waitFor([&] { return bootstrap()->sessionStatus() != QStringLiteral("initializing"); },
                                      15000));
    }
    void stopApp()
    {
        bootstrap()->reset();
        platform.reset();
        host.reset();
        StoreFile::closeAll();
    }
    static Bootstrap *bootstrap() { return Bootstrap::instance(); }
    static OrganisationStepModel *step() { return bootstrap()->organisation(); }
    static SignInScreenModel *signIn() { return bootstrap()->signIn(); }

    void fault(const QString &path, const FaultCase &c)
    {
        QJsonObject body{{"path", path}, {"kind", QString::fromLatin1(c.kind)}};
        if (c.status)
            body.insert("status", c.status);
        if (c.bytes)
            body.insert("bytes", double(c.bytes));
        ASSERT_EQ(standin.request("POST", "/__standin/faults", body).status, 204) << c.name;
    }
    void healed() { ASSERT_EQ(standin.request("DELETE", "/__standin/faults").status, 204); }

    void submit()
    {
        signIn()->setEmail(kEmail);
        signIn()->setPassword(kPassword);
        signIn()->submit();
    }
    static bool settles()
    {
        return vl::test::waitFor([] { return step()->stage() != Stage::Loading && !step()->checking(); }, 15000);
    }

    vl::test::StandinProcess standin;
    QTemporaryDir dir;
    MemoryKeychain keychain;
    std::unique_ptr<HeadlessHost> host;
    std::unique_ptr<PlatformServices> platform;
};

} // namespace

TEST_F(ServiceFaultsStandinTest, SignInFaultsShowASentenceAndTheNextTryWorks)
{
    for (const FaultCase &c : kFaults) {
        SCOPED_TRACE(c.name);
        fault(QStringLiteral("/auth/login"), c);
        submit();
        ASSERT_TRUE(vl::test::waitFor([] { return !signIn()->busy() && !signIn()->error().isEmpty(); }, 15000));
        EXPECT_TRUE(isSentence(signIn()->error())) << signIn()->error().toStdString();
        EXPECT_EQ(bootstrap()->screen(), Bootstrap::Screen::SignIn);
        EXPECT_FALSE(QCoro::waitFor(keychain.read(QString::fromLatin1(SessionService::kTokenSecret))).has_value());
        EXPECT_TRUE(signIn()->canSubmit()) << "the form answers again";
        healed();
    }
    submit();
    ASSERT_TRUE(vl::test::waitFor([] { return bootstrap()->screen() == Bootstrap::Screen::Organisation; }, 15000))
        << signIn()->error().toStdString();
    ASSERT_TRUE(settles());
    EXPECT_EQ(step()->stage(), Stage::Ready) << step()->message().toStdString();
}

TEST_F(ServiceFaultsStandinTest, LayoutAndExtensionFaultsRecoverByTryAgain)
{
    const QString routes[] = {QStringLiteral("/api/v1/orgs/demo/layout"),
                              QStringLiteral("/api/v1/orgs/demo/extensions")};
    submit();
    ASSERT_TRUE(vl::test::waitFor([] { return bootstrap()->screen() == Bootstrap::Screen::Organisation; }, 15000));
    ASSERT_TRUE(settles());
    ASSERT_EQ(step()->stage(), Stage::Ready);
    for (const QString &route : routes) {
        for (const FaultCase &c : kFaults) {
            SCOPED_TRACE(route.toStdString() + ": " + c.name);
            fault(route, c);
            // A restart with the fault on: the stored session is kept, the phone cannot load.
            stopApp();
            startApp();
            ASSERT_EQ(bootstrap()->sessionStatus(), QStringLiteral("authenticated"));
            ASSERT_TRUE(settles());
            // Missing ids on the layout leave no usable extension: that screen is a sentence too.
            ASSERT_TRUE(step()->stage() == Stage::LoadFailed || step()->stage() == Stage::NoExtension)
                << int(step()->stage());
            if (step()->stage() == Stage::LoadFailed) {
                EXPECT_TRUE(isSentence(step()->message())) << step()->message().toStdString();
            }
            EXPECT_TRUE(step()->canRetry());

            healed();
            step()->retry();
            ASSERT_TRUE(settles());
            EXPECT_EQ(step()->stage(), Stage::Ready) << step()->message().toStdString();
            EXPECT_EQ(bootstrap()->sessionStatus(), QStringLiteral("authenticated")) << "never signed out";
        }
    }
}

TEST_F(ServiceFaultsStandinTest, MeFaultsKeepTheStoredSessionAndASlowLayoutStillLands)
{
    submit();
    ASSERT_TRUE(vl::test::waitFor([] { return bootstrap()->screen() == Bootstrap::Screen::Organisation; }, 15000));
    ASSERT_TRUE(settles());
    for (const FaultCase &c : kFaults) {
        SCOPED_TRACE(c.name);
        fault(QStringLiteral("/auth/me"), c);
        stopApp();
        startApp();
        // The stored session stands: the app opens on the same organisation and phone.
        EXPECT_EQ(bootstrap()->sessionStatus(), QStringLiteral("authenticated"));
        ASSERT_TRUE(settles());
        EXPECT_EQ(step()->stage(), Stage::Ready) << step()->message().toStdString();
        EXPECT_EQ(step()->organisationSlug(), QStringLiteral("demo"));
        healed();
    }

    // A slow answer is only slow: the screen shows "Loading…" and then the phone.
    ASSERT_EQ(standin
                  .request("POST", "/__standin/faults",
                           QJsonObject{{"path", "/api/v1/orgs/demo/layout"}, {"kind", "slow"}, {"delayMs", 1500}})
                  .status,
              204);
    stopApp();
    startApp();
    ASSERT_TRUE(vl::test::waitFor([] { return step()->stage() == Stage::Loading; }, 15000));
    ASSERT_TRUE(settles());
    EXPECT_EQ(step()->stage(), Stage::Ready);
}
