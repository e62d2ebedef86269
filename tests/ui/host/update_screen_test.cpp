// The update-required screen of the real host against the stand-in's policy and release feed: the
// person presses "Update now", sees the download, and ends on "Install {version} and restart"; an
// installer with a forged signature ends on "Couldn’t get the update" with "Try again".
#include "host_application.h"
#include "keychain.h"
#include "main_window.h"
#include "qml_press.h"
#include "quick_find.h"
#include "release_feed_suite.h"
#include "test_support.h"
#include "theme_controller.h"

#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QTemporaryDir>
#include <QtQuick/QQuickItem>
#include <QtQuick/QQuickView>
#include <gtest/gtest.h>

using vl::host::HostApplication;
using vl::test::findShown;
using vl::test::waitFor;

namespace {

class UpdateScreenTest : public vl::test::ReleaseFeedSuite
{
protected:
    void SetUp() override
    {
        // Both XDG folders point into the temporary directory, so the host's scheme registration
        // and settings stay out of the user's home.
        qputenv("XDG_DATA_HOME", dir.filePath(QStringLiteral("xdg-data")).toUtf8());
        qputenv("XDG_CONFIG_HOME", dir.filePath(QStringLiteral("xdg-config")).toUtf8());
        qputenv("VL_DEV_API_BASE", standin->baseUrl().toString().toUtf8());
        qputenv("VL_DEV_UPDATE_ENDPOINT", manifestUrl().toUtf8());
        qputenv("VL_DEV_UPDATE_KEY", signing->publicKeySetting());
        standin->request("POST", QStringLiteral("/__standin/reset"));
        // This version (1.1.5) is below the minimum: the screen blocks from the start.
        ASSERT_EQ(standin
                      ->request("PUT", QStringLiteral("/__standin/desktop-policy"),
                                QJsonObject{{"minVersion", "1.2.0"}})
                      .status,
                  204);
        // 512 * 1024 = 524288 bytes of 'i': the content is never inspected, only how it was
        // signed.
        installer = QByteArray(512 * 1024, 'i');
        // Uploaded once; offerSignedBy changes only the key that signs these same bytes.
        putInstaller(QStringLiteral("velmora-1.2.0.tar.gz"), installer);
    }
    void TearDown() override
    {
        host.reset();
        for (const char *name : {"VL_DEV_API_BASE", "VL_DEV_UPDATE_ENDPOINT", "VL_DEV_UPDATE_KEY"})
            qunsetenv(name);
    }

    // Calling this again with another signer changes the offer in place, which the forged test
    // uses to make "Try again" succeed.
    void offerSignedBy(vl::test::ReleaseSigning &signer)
    {
        offer(QStringLiteral("1.2.0"), QStringLiteral("velmora-1.2.0.tar.gz"), installer, signer);
    }

    QQuickView *startHost()
    {
        // No tray, and exit codes are ignored: these tests never quit.
        host = std::make_unique<HostApplication>(HostApplication::Options{
            {dir.filePath(QStringLiteral("data")), dir.filePath(QStringLiteral("logs"))},
            false,
            {QStringLiteral("velmora")},
            std::make_shared<vl::core::MemoryKeychain>(),
            [](int) {}});
        host->start();
        QQuickView *view = host->mainWindow()->view();
        // EXPECT rather than ASSERT, since gtest's ASSERT only works in functions returning void.
        EXPECT_TRUE(waitFor([&] { return view->isExposed(); }));
        return view;
    }

    QString primaryText(QQuickView *view)
    {
        // An empty string while the button is hidden lets the waits below keep polling instead of
        // failing.
        QQuickItem *button = findShown(view->rootObject(), u"vl-update-primary");
        return button ? button->property("text").toString() : QString();
    }

    QTemporaryDir dir;
    QByteArray installer;
    std::unique_ptr<HostApplication> host;
};

} // namespace

TEST_F(UpdateScreenTest, UpdateNowDownloadsAndVerifiesThenOffersTheInstall)
{
    offerSignedBy(*signing);
    QQuickView *view = startHost();
    // Ten seconds leaves room for the policy check to put up the blocking screen.
    ASSERT_TRUE(waitFor([&] { return findShown(view->rootObject(), u"vl-update-required") != nullptr; }, 10'000));
    ASSERT_TRUE(waitFor([&] { return primaryText(view) == QStringLiteral("Update now"); }));

    ASSERT_TRUE(vl::test::press(findShown(view->rootObject(), u"vl-update-primary")));
    // The longer wait covers both the download and the signature check.
    ASSERT_TRUE(waitFor([&] { return primaryText(view) == QStringLiteral("Install 1.2.0 and restart"); }, 20'000))
        << primaryText(view).toStdString();
    EXPECT_EQ(findShown(view->rootObject(), u"vl-update-error"), nullptr);
    // One GET only: verification reads the single download, with no retry.
    EXPECT_EQ(standin->requestCount("GET", QStringLiteral("/releases/files/velmora-1.2.0.tar.gz")), 1);

    auto *theme = vl::components::ThemeController::instance();
    for (const char *name : {"light", "dark"}) {
        theme->setPreference(QString::fromLatin1(name));
        const QImage image = view->grabWindow();
        ASSERT_FALSE(image.isNull());
        EXPECT_TRUE(image.save(vl::test::outputFolder()
                               + QStringLiteral("/update-ready-%1.png").arg(QLatin1String(name))));
    }
    // Clearing the preference keeps the chosen theme from leaking into later tests.
    theme->setPreference(QString());
}

TEST_F(UpdateScreenTest, AForgedInstallerIsRefusedWithASentenceAndTryAgain)
{
    // A freshly made key that differs from VL_DEV_UPDATE_KEY, so the check must refuse its
    // signature.
    vl::test::ReleaseSigning stranger;
    ASSERT_TRUE(stranger.make());
    offerSignedBy(stranger);
    QQuickView *view = startHost();
    ASSERT_TRUE(waitFor([&] { return primaryText(view) == QStringLiteral("Update now"); }, 10'000));

    ASSERT_TRUE(vl::test::press(findShown(view->rootObject(), u"vl-update-primary")));
    ASSERT_TRUE(waitFor([&] { return findShown(view->rootObject(), u"vl-update-error") != nullptr; }, 20'000));
    QQuickItem *error = findShown(view->rootObject(), u"vl-update-error");
    EXPECT_EQ(error->property("title").toString(), QStringLiteral("Couldn’t get the update"));
    EXPECT_TRUE(
        error->property("message").toString().startsWith(QStringLiteral("The installer was signed with another key.")));
    // The same primary button now reads "Try again", so pressing it again below starts a new
    // download.
    EXPECT_EQ(primaryText(view), QStringLiteral("Try again"));
    const QImage image = view->grabWindow();
    EXPECT_TRUE(image.save(vl::test::outputFolder() + QStringLiteral("/update-failed.png")));

    // The feed is put right; "Try again" gets the genuine installer.
    offerSignedBy(*signing);
    ASSERT_TRUE(vl::test::press(findShown(view->rootObject(), u"vl-update-primary")));
    ASSERT_TRUE(waitFor([&] { return primaryText(view) == QStringLiteral("Install 1.2.0 and restart"); }, 20'000));
    EXPECT_EQ(findShown(view->rootObject(), u"vl-update-error"), nullptr);
}
