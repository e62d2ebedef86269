// The page's two-step prompts and update policy against the real stand-in, through the
// bootstrap's own wiring: the service demands a fresh check on three requests at once, and a
// policy that no longer admits this version blocks the page.
#include "bootstrap.h"
#include "clock.h"
#include "headless_host.h"
#include "install_id.h"
#include "keychain.h"
#include "platform_services.h"
#include "store_file.h"
#include "two_step_service.h"
#include "two_step_verify_sheet_model.h"

#include <QtCore/QJsonArray>
#include <QtCore/QJsonObject>
#include <QtCore/QTemporaryDir>
#include <gtest/gtest.h>

#include "standin_fixture.h"
#include "test_support.h"

using namespace vl::core;

namespace {

// A user whose sign-in asks for a time-based code after the password "velmora-totp".
const QString kTotpUser = QStringLiteral("totp@velmora.test");

class TwoStepStandinTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(standin.start()) << standin.stderrLog().toStdString(); }
    void TearDown() override
    {
        // Reset before the platform and host go, since the bootstrap was started with references
        // to them.
        bootstrap()->reset();
        platform.reset();
        host.reset();
        StoreFile::closeAll();
        qunsetenv("VL_DEV_API_BASE");
    }
    void startPage()
    {
        qputenv("VL_DEV_API_BASE", standin.baseUrl().toString().toUtf8());
        InstallId::resetCache();
        host = std::make_unique<HeadlessHost>(dir.path());
        platform = std::make_unique<PlatformServices>(*host);
        bootstrap()->start({*host, *platform, keychain, vl::base::Clock::system()});
    }
    static Bootstrap *bootstrap() { return Bootstrap::instance(); }
    QString currentCode(const QString &email)
    {
        return standin.request("GET", QStringLiteral("/__standin/totp?email=") + email)
            .body[QStringLiteral("code")]
            .toString();
    }

    vl::test::StandinProcess standin;
    QTemporaryDir dir;
    MemoryKeychain keychain;
    std::unique_ptr<HeadlessHost> host;
    std::unique_ptr<PlatformServices> platform;
};

// One organisation request through the page's transport; its final status lands in *status.
QCoro::Task<> fetchInto(Transport *transport, QUrl url, QByteArray token, int *status)
{
    HttpRequest request;
    request.method = "GET";
    request.url = std::move(url);
    request.headers.append({QByteArray("Authorization"), "Bearer " + token});
    // The result's status is written only after this completes: -1 for a transport failure,
    // otherwise the HTTP status, so 0 means still in flight.
    const FetchResult result = co_await transport->fetch(std::move(request));
    *status = result.failed() ? -1 : result.response->status;
}

} // namespace

TEST_F(TwoStepStandinTest, ThreeConcurrentStepUpDemandsRaiseOneSheet)
{
    startPage();
    ASSERT_TRUE(vl::test::waitFor([] { return bootstrap()->sessionStatus() == QStringLiteral("unauthenticated"); },
                                  15000));
    SignInScreenModel *signIn = bootstrap()->signIn();
    signIn->setEmail(kTotpUser);
    signIn->setPassword(QStringLiteral("velmora-totp"));
    signIn->submit();
    // The password is accepted, and the screen moves to the code step.
    ASSERT_TRUE(vl::test::waitFor([&] { return signIn->step() == QStringLiteral("code"); }, 15000))
        << signIn->error().toStdString();
    // Setting the code is enough to finish sign-in here; no second submit() is made.
    signIn->setCode(currentCode(kTotpUser));
    ASSERT_TRUE(vl::test::waitFor([] { return bootstrap()->sessionStatus() == QStringLiteral("authenticated"); },
                                  15000))
        << signIn->error().toStdString();

    // The organisation step has read its organisation before the service changes its mind.
    ASSERT_TRUE(vl::test::waitFor(
        [] { return bootstrap()->organisation()->stage() == OrganisationStepModel::Stage::Ready; }, 15000));
    TwoStepService *twoStep = bootstrap()->twoStep();
    int opened = 0;
    // Counts sheets raised, to show that three demands open only one.
    QObject::connect(twoStep, &TwoStepService::sheetOpened, [&] { ++opened; });
    const QString slug = bootstrap()->session()->orgs().first().toObject().value(QLatin1String("slug")).toString();
    const QUrl url(standin.baseUrl().toString() + QStringLiteral("/api/v1/orgs/%1/extensions").arg(slug));
    // The token from the live session, used for the direct requests below.
    const QByteArray token = bootstrap()->session()->token().toUtf8();

    // The service now wants a fresh check before organisation requests.
    ASSERT_EQ(standin
                  .request("POST", QStringLiteral("/__standin/step-up"),
                           QJsonObject{{QStringLiteral("email"), kTotpUser}, {QStringLiteral("required"), true}})
                  .status,
              204);
    // Baseline for the request counts checked below.
    const int before = standin.requestCount("GET", url.path());
    int statuses[3] = {0, 0, 0};
    // Three requests are started without being awaited; statuses stays in scope until the wait at
    // the end has seen all three finish.
    for (int &status : statuses)
        fetchInto(bootstrap()->apiTransport(), url, token, &status);
    ASSERT_TRUE(vl::test::waitFor([&] { return twoStep->sheet() != nullptr; }, 15000));
    // All three have met the demand before anyone answers it.
    ASSERT_TRUE(vl::test::waitFor([&] { return standin.requestCount("GET", url.path()) >= before + 3; }, 15000));
    EXPECT_EQ(opened, 1);

    auto *sheet = qobject_cast<TwoStepVerifySheetModel *>(twoStep->sheet());
    ASSERT_TRUE(sheet);
    EXPECT_EQ(sheet->subtitle(), QStringLiteral("Your organization asks for a fresh check before this."));
    // No option to trust this device is offered on a step-up check.
    EXPECT_FALSE(sheet->showTrust());
    // A recovery code this time, as typed with its dash.
    const QJsonArray codes = standin
                                 .request("POST", QStringLiteral("/__standin/recovery-codes"),
                                          QJsonObject{{QStringLiteral("email"), kTotpUser}})
                                 .body[QStringLiteral("recoveryCodes")]
                                 .toArray();
    ASSERT_FALSE(codes.isEmpty());
    // The recovery code is padded with a space on each side, so the sheet is expected to accept
    // the entry despite them.
    sheet->setEntry(QLatin1Char(' ') + codes.first().toString() + QLatin1Char(' '));
    sheet->verify();

    ASSERT_TRUE(vl::test::waitFor([&] { return statuses[0] && statuses[1] && statuses[2]; }, 15000));
    for (const int status : statuses)
        EXPECT_EQ(status, 200);
    EXPECT_EQ(opened, 1);
    EXPECT_EQ(standin.requestCount("POST", QStringLiteral("/auth/mfa/verify-session")), 1);
    // 3 refused sends plus 3 resends after the single verify-session call: before + 6.
    EXPECT_EQ(standin.requestCount("GET", url.path()), before + 6); // each sent again once, after the check
    // The sheet is closed once the check has passed.
    EXPECT_TRUE(vl::test::waitFor([&] { return twoStep->sheet() == nullptr; }));
}

TEST_F(TwoStepStandinTest, APolicyThatDropsThisVersionBlocksThePage)
{
    // A minimum version of 1.2.0, which the test expects this build to fall below; the message is
    // shown to the person as it is sent.
    ASSERT_EQ(standin
                  .send("PUT", QStringLiteral("/__standin/desktop-policy"),
                        R"({"minVersion":"1.2.0","message":"Velmora 1.2 fixes call quality. Please update."})",
                        {{QByteArray("Content-Type"), QByteArray("application/json")}})
                  .status,
              204);
    startPage();
    ASSERT_TRUE(vl::test::waitFor([] { return bootstrap()->screen() == Bootstrap::Screen::UpdateRequired; }, 15000));
    UpdateRequiredScreenModel *update = bootstrap()->updateRequired();
    EXPECT_EQ(update->message(), QStringLiteral("Velmora 1.2 fixes call quality. Please update."));
    // The note is fixed text from the page, not from the policy.
    EXPECT_EQ(update->note(), QStringLiteral("You can sign in again once Velmora is updated."));

    // The service lifts it: the next start decides from the cached policy, then the fresh one.
    ASSERT_EQ(standin.request("DELETE", QStringLiteral("/__standin/desktop-policy")).status, 204);
    // Restarted with the same host, so the policy cached in its store is still there.
    bootstrap()->reset();
    bootstrap()->start({*host, *platform, keychain, vl::base::Clock::system()});
    EXPECT_TRUE(bootstrap()->updateBlocks());
    ASSERT_TRUE(vl::test::waitFor([] { return bootstrap()->screen() == Bootstrap::Screen::SignIn; }, 15000));
}
