// The update controller with the host's real updater against the stand-in's release feed: the
// feed's answers, the download with its progress, the signature check, and the call that holds a
// download back. Time runs on a ManualClock; the network is real.
#include "clock.h"
#include "http_client.h"
#include "platform_services.h"
#include "recording_host.h"
#include "release_feed_suite.h"
#include "test_support.h"
#include "update_controller.h"
#include "update_required_screen_model.h"
#include "updater.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QProcess>
#include <QtCore/QTemporaryDir>
#include <gtest/gtest.h>

using vl::core::UpdateController;
using vl::core::UpdatePhase;
using vl::test::StandinProcess;
using vl::test::waitFor;

namespace {

const QString kInstallerName = QStringLiteral("velmora-1.2.0.tar.gz");
const QString kInstallerPath = QStringLiteral("/releases/files/velmora-1.2.0.tar.gz");

class UpdaterStandinTest : public vl::test::ReleaseFeedSuite
{
protected:
    void SetUp() override
    {
        standin->request("POST", QStringLiteral("/__standin/reset"));
        // A 204 with no body is the feed's "no update" answer; the table test expects UpToDate for
        // it.
        serveManifest(204, {});
        // 256 KiB of 'v' and a marker text, so the downloaded bytes are known exactly.
        installer = QByteArray(256 * 1024, 'v') + "the new version";
        // offer() later signs these same bytes. A test that swaps the installer must upload the
        // new bytes before it calls offer.
        putInstaller(kInstallerName, installer);
    }

    // The feed offers version with the installer signed by signer; length=false leaves the
    // installer's Content-Length out.
    void offer(const QString &version, vl::test::ReleaseSigning &signer, bool length = true)
    {
        // Passes the current installer bytes along, so the signature always covers what
        // putInstaller last uploaded.
        ReleaseFeedSuite::offer(version, kInstallerName, installer, signer, length);
    }

    // The page's update parts over the recording host; the policy as the stand-in serves it.
    void startController(const QString &installed = QStringLiteral("1.1.5"))
    {
        // The order is forced by the dependencies: the policy needs the platform, and the
        // controller needs both the policy and the updater. Members are destroyed in reverse
        // declaration order, so the controller goes before the parts it uses.
        platform = std::make_unique<vl::core::PlatformServices>(host);
        policy = std::make_unique<vl::core::UpdateRequiredScreenModel>(vl::core::UpdateRequiredScreenModel::Deps{
            http, standin->baseUrl().toString(), host.localStore(), *platform, installed,
            QUrl(QStringLiteral("https://velmora.app"))});
        // The updater trusts the public key of the suite's signer, so an installer signed by any
        // other key fails verification.
        updater = std::make_unique<vl::host::HostUpdater>(vl::host::HostUpdater::Config{
            manifestUrl(), signing->publicKeySetting(), installed, true});
        controller = std::make_unique<UpdateController>(UpdateController::Deps{clock, host, host.localStore(), *policy,
                                                                               *updater});
        // Every change is recorded, so a test can later see phases and percentages that passed too
        // quickly to poll. A percent of -1 is recorded when the installer has no length.
        QObject::connect(controller.get(), &UpdateController::changed, controller.get(), [this] {
            percents.append(controller->percent());
            phases.append(controller->view().phase);
        });
        // Only arms the schedule on the ManualClock. Nothing is fetched until a test advances the
        // clock or calls checkNow.
        controller->start();
    }
    bool settlesIn(UpdatePhase phase) const
    {
        // Waits in real time, up to 15 s, because the network is real even though the controller's
        // clock is manual.
        return waitFor([&] { return controller->view().phase == phase; }, 15'000);
    }
    QByteArray installer;
    // The controller's first check, hourly check, reopen window and toast interval only move when
    // a test calls advance.
    vl::base::ManualClock clock;
    vl::test::RecordingHost host;
    vl::core::HttpClient http{vl::core::UrlScope({})};
    std::unique_ptr<vl::core::PlatformServices> platform;
    std::unique_ptr<vl::core::UpdateRequiredScreenModel> policy;
    std::unique_ptr<vl::host::HostUpdater> updater;
    std::unique_ptr<UpdateController> controller;
    // The history filled by the changed signal, in the order in which it was emitted.
    QList<int> percents;
    QList<UpdatePhase> phases;
};

} // namespace

TEST_F(UpdaterStandinTest, FiveSecondsAfterStartItFindsDownloadsAndVerifiesTheNewVersion)
{
    offer(QStringLiteral("1.2.0"), *signing);
    startController();
    // One millisecond short of the first check, so the manifest must not have been requested yet.
    clock.advance(UpdateController::kFirstCheckMs - 1);
    EXPECT_EQ(standin->requestCount("GET", kManifestPath), 0);
    // This last millisecond reaches the deadline exactly, and the check runs through to download
    // and verification.
    clock.advance(1);
    ASSERT_TRUE(settlesIn(UpdatePhase::Ready))
        << int(controller->view().phase) << " " << controller->view().error.toStdString();

    // One manifest fetch and one installer fetch cover the whole path from check to Ready.
    EXPECT_EQ(standin->requestCount("GET", kManifestPath), 1);
    EXPECT_EQ(standin->requestCount("GET", kInstallerPath), 1);
    EXPECT_TRUE(phases.contains(UpdatePhase::Checking));
    EXPECT_TRUE(phases.contains(UpdatePhase::Downloading));
    // Reaching 100 depends on the Content-Length that offer sends by default.
    EXPECT_TRUE(percents.contains(100));
    EXPECT_EQ(controller->primaryText(), QStringLiteral("Install 1.2.0 and restart"));
    EXPECT_EQ(controller->view().offeredVersion, QStringLiteral("1.2.0"));
    // Ready, nothing due by policy: the banner offers the restart.
    const auto banner = vl::core::update_text::banner(controller->view());
    ASSERT_TRUE(banner);
    EXPECT_EQ(banner->title, QStringLiteral("Velmora 1.2.0 is ready"));
    EXPECT_EQ(banner->action, QStringLiteral("Restart"));
    // "Later" hides it for this version.
    controller->dismissBanner();
    // Dismissing leaves the banner empty for this version, while the phase stays Ready.
    EXPECT_FALSE(vl::core::update_text::banner(controller->view()));

    // The hourly check finds nothing newer and keeps the downloaded installer.
    clock.advance(UpdateController::kCheckEveryMs);
    // The hourly check fetches the manifest a second time. The unchanged installer count shows
    // that the verified download is kept, not fetched again.
    ASSERT_TRUE(waitFor([&] { return standin->requestCount("GET", kManifestPath) == 2; }));
    EXPECT_EQ(controller->view().phase, UpdatePhase::Ready);
    EXPECT_EQ(standin->requestCount("GET", kInstallerPath), 1);
}

TEST_F(UpdaterStandinTest, AnInstallerWithoutALengthStillDownloadsWithoutAPercentage)
{
    // With the length left out, progress has no total.
    offer(QStringLiteral("1.2.0"), *signing, false);
    startController();
    controller->checkNow();
    ASSERT_TRUE(settlesIn(UpdatePhase::Ready)) << controller->view().error.toStdString();
    EXPECT_TRUE(phases.contains(UpdatePhase::Downloading));
    // Without a total the controller reports -1 instead of a percentage, so 100 is never reached.
    EXPECT_FALSE(percents.contains(100));
    EXPECT_TRUE(percents.contains(-1));
}

TEST_F(UpdaterStandinTest, AnInstallerSignedByAnotherKeyIsRefusedAndTryAgainRecoversOnceTheFeedIsFixed)
{
    // A second key pair made by the test. The updater does not trust it, so anything it signs must
    // be refused.
    vl::test::ReleaseSigning stranger;
    ASSERT_TRUE(stranger.make());
    offer(QStringLiteral("1.2.0"), stranger);
    startController();
    controller->checkNow();
    ASSERT_TRUE(settlesIn(UpdatePhase::Error));
    EXPECT_EQ(controller->primaryText(), QStringLiteral("Try again"));
    EXPECT_EQ(controller->errorText(), QStringLiteral("The installer was signed with another key. Check your internet "
                                                      "connection and try again, or download the installer yourself."));
    EXPECT_EQ(controller->errorTitle(), QStringLiteral("Couldn’t get the update"));

    // The same version offered again, now signed with the trusted key. In the Error phase the
    // primary action is "Try again", which checks and downloads anew.
    offer(QStringLiteral("1.2.0"), *signing);
    controller->primaryAction();
    ASSERT_TRUE(settlesIn(UpdatePhase::Ready)) << controller->view().error.toStdString();
}

TEST_F(UpdaterStandinTest, WhatTheFeedAnswersDecidesThePhase)
{
    // One feed answer: its status and body, the phase a check must end in, and the start of the
    // expected error text, empty when no error is expected.
    struct Row
    {
        const char *name;
        int status;
        QByteArray body;
        UpdatePhase phase;
        const char *error;
    };
    // The rows run in order on a single controller. Errors are matched by prefix, because the HTML
    // row's message goes on with details from the parser.
    const Row rows[] = {
        {"no update", 204, "", UpdatePhase::UpToDate, ""},
        {"the installed version", 200, R"({"version":"1.1.5","url":"https://r.example/v","signature":"s"})",
         UpdatePhase::UpToDate, ""},
        {"a server error", 500, "{}", UpdatePhase::Error,
         "update endpoint did not respond with a successful status code"},
        {"no signature", 200, R"({"version":"1.2.0","url":"https://r.example/v"})", UpdatePhase::Error,
         "the `signature` field was not set on the updater response"},
        {"a bad date", 200, R"({"version":"1.2.0","pub_date":"soon","url":"https://r.example/v","signature":"s"})",
         UpdatePhase::Error, "invalid value for `pub_date`"},
        {"an HTML page", 200, "<html>502</html>", UpdatePhase::Error, "failed to deserialize update response: "},
    };
    startController();
    for (const Row &row : rows) {
        // Replaces the manifest answer before each check, so each row sees only its own feed
        // answer.
        serveManifest(row.status, row.body);
        controller->checkNow();
        ASSERT_TRUE(waitFor([&] { return controller->view().phase == row.phase; }, 10'000)) << row.name;
        if (*row.error)
            EXPECT_TRUE(controller->view().error.startsWith(QString::fromUtf8(row.error)))
                << row.name << ": " << controller->view().error.toStdString();
        else
            EXPECT_EQ(controller->view().error, QString()) << row.name;
    }
}

TEST_F(UpdaterStandinTest, AnUpdateFoundDuringACallDownloadsOnlyOnceTheCallEnds)
{
    offer(QStringLiteral("1.2.0"), *signing);
    startController();
    // The call is active before the check, so the check can find the update but must hold the
    // download.
    policy->setCallActive(true);
    controller->checkNow();
    // The check happened (Checking was seen) and the controller fell back to Idle, with the
    // version known and no installer fetched.
    ASSERT_TRUE(waitFor([&] {
        return phases.contains(UpdatePhase::Checking) && controller->view().phase == UpdatePhase::Idle;
    }));
    EXPECT_EQ(controller->view().offeredVersion, QStringLiteral("1.2.0"));
    EXPECT_EQ(standin->requestCount("GET", kInstallerPath), 0);
    const auto row = vl::core::update_text::moreRow(controller->view());
    ASSERT_TRUE(row);
    EXPECT_EQ(row->subtitle, QStringLiteral("1.2.0 downloads after your call"));

    // Ending the call is enough to start the held download, without another checkNow.
    policy->setCallActive(false);
    ASSERT_TRUE(settlesIn(UpdatePhase::Ready)) << controller->view().error.toStdString();
    EXPECT_EQ(standin->requestCount("GET", kInstallerPath), 1);

    // Ready during a call: the install waits too.
    policy->setCallActive(true);
    // Install is refused while a call is active. The phase is checked at once, with no wait, and
    // it stays Ready.
    controller->install();
    EXPECT_EQ(controller->view().phase, UpdatePhase::Ready);
}

// The installer is a package bundle: installed into the user's data folder, it becomes current and
// the app restarts through the package's launcher, which starts the new version.
TEST_F(UpdaterStandinTest, InstallingMakesTheVerifiedBundleCurrentAndRestartsThroughItsLauncher)
{
    QTemporaryDir home;
    // Points the install at a throwaway folder inside the temporary home. It is unset at the end
    // so that later tests use their own folder.
    qputenv("XDG_DATA_HOME", home.filePath(QStringLiteral("data")).toUtf8());
    // Builds a real bundle whose launcher prints the given text. The bytes become the installer
    // and are uploaded before offer, so the signature covers the bundle.
    ASSERT_TRUE(vl::test::packBundle(home.filePath(QStringLiteral("bundle.tar.gz")), "1.2.0",
                                     "echo \"Velmora 1.2.0\""));
    QFile bundle(home.filePath(QStringLiteral("bundle.tar.gz")));
    ASSERT_TRUE(bundle.open(QIODevice::ReadOnly));
    installer = bundle.readAll();
    putInstaller(kInstallerName, installer);

    offer(QStringLiteral("1.2.0"), *signing);
    startController();
    controller->checkNow();
    ASSERT_TRUE(settlesIn(UpdatePhase::Ready)) << controller->view().error.toStdString();
    controller->primaryAction(); // "Install 1.2.0 and restart"
    // restarts counts the restart requests the controller makes of the recording host. The
    // controller stays in Installing afterwards.
    ASSERT_TRUE(waitFor([&] { return host.restarts == 1; }, 20'000)) << controller->view().error.toStdString();
    EXPECT_EQ(controller->view().phase, UpdatePhase::Installing);

    const QString launcher = updater->relaunchProgram();
    // The bundle is unpacked under XDG_DATA_HOME, so its launcher lies at data/velmora/velmora
    // inside the temporary home.
    EXPECT_EQ(launcher, home.filePath(QStringLiteral("data/velmora/velmora")));
    QProcess started;
    // Runs the installed launcher itself. The expected output is the echo text given to
    // packBundle, which proves that the new bundle is current.
    started.start(launcher, {QStringLiteral("--version")});
    ASSERT_TRUE(started.waitForFinished());
    EXPECT_EQ(started.readAllStandardOutput().trimmed(), "Velmora 1.2.0") << started.readAllStandardError().constData();
    qunsetenv("XDG_DATA_HOME");
}

TEST_F(UpdaterStandinTest, ReopeningChecksAgainOnlyWhenTheLastCheckIsTwoMinutesOld)
{
    startController();
    // Exactly the first check's deadline. The default feed answers 204, so the check ends
    // UpToDate.
    clock.advance(UpdateController::kFirstCheckMs);
    ASSERT_TRUE(settlesIn(UpdatePhase::UpToDate));
    ASSERT_EQ(standin->requestCount("GET", kManifestPath), 1);

    // One minute later a reopen falls inside the recheck window: no new fetch, and the phase is
    // still UpToDate at once.
    clock.advance(60'000);
    Q_EMIT host.appReopened();
    EXPECT_EQ(controller->view().phase, UpdatePhase::UpToDate);
    // Advancing a further kReopenRecheckMs makes the last check old enough, so this reopen must
    // fetch the manifest again.
    clock.advance(UpdateController::kReopenRecheckMs);
    Q_EMIT host.appReopened();
    ASSERT_TRUE(waitFor([&] { return standin->requestCount("GET", kManifestPath) == 2; }));
}

TEST_F(UpdaterStandinTest, ARequiredUpdateToastsWhileHiddenAtMostOnceADay)
{
    // A minimum version of 1.2.0 above the installed 1.1.5 makes the update required. The empty
    // blockedVersions list blocks nothing.
    ASSERT_EQ(standin
                  ->request("PUT", QStringLiteral("/__standin/desktop-policy"),
                            QJsonObject{{"minVersion", "1.2.0"}, {"blockedVersions", QJsonArray{}}})
                  .status,
              204);
    startController();
    // The check also fetches the policy, and the required tier sends one toast.
    controller->checkNow(); // the policy with the check
    ASSERT_TRUE(waitFor([&] { return controller->view().tier == QStringLiteral("required"); }));
    ASSERT_EQ(host.notifications.size(), 1);
    EXPECT_EQ(host.notifications.at(0).first, QStringLiteral("Velmora needs an update"));

    // A second check on the same day ends UpToDate, since the feed still says no update, and sends
    // no second toast.
    controller->checkNow();
    ASSERT_TRUE(settlesIn(UpdatePhase::UpToDate));
    EXPECT_EQ(host.notifications.size(), 1);
    // Once kRequiredToastEveryMs has passed, the next check may toast again.
    clock.advance(UpdateController::kRequiredToastEveryMs);
    controller->checkNow();
    ASSERT_TRUE(waitFor([&] { return host.notifications.size() == 2; }));
}
