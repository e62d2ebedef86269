// Sign-in through the browser against the real stand-in: the hand-off link the web sign-in sends
// back is exchanged only with the state this window made, and only within 15 minutes of it.
#include "bootstrap.h"
#include "clock.h"
#include "headless_host.h"
#include "install_id.h"
#include "keychain.h"
#include "platform_services.h"
#include "sign_in_screen_model.h"
#include "store_file.h"

#include <QtCore/QJsonObject>
#include <QtCore/QTemporaryDir>
#include <QtCore/QUrlQuery>
#include <QtTest/QSignalSpy>
#include <gtest/gtest.h>

#include "standin_fixture.h"
#include "test_support.h"

using namespace vl::core;

namespace {

class HandoffStandinTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(standin.start()) << standin.stderrLog().toStdString();
        qputenv("VL_DEV_API_BASE", standin.baseUrl().toString().toUtf8());
        InstallId::resetCache();
        host = std::make_unique<HeadlessHost>(dir.path());
        platform = std::make_unique<PlatformServices>(*host);
        bootstrap()->start({*host, *platform, keychain, clock});
        ASSERT_TRUE(vl::test::waitFor([] { return bootstrap()->sessionStatus() == QStringLiteral("unauthenticated"); },
                                      15000));
    }
    void TearDown() override
    {
        bootstrap()->reset();
        platform.reset();
        host.reset();
        StoreFile::closeAll();
        qunsetenv("VL_DEV_API_BASE");
    }
    static Bootstrap *bootstrap() { return Bootstrap::instance(); }
    // Presses "Sign in with a passkey": the state this window put in the /login link it opened.
    QString startBrowserSignIn()
    {
        bootstrap()->signIn()->startBrowserSignIn();
        return QUrlQuery(host->openedUrls.last()).queryItemValue(QStringLiteral("state"), QUrl::FullyDecoded);
    }
    // What the web sign-in hands back for a state, as the link the browser opens.
    QString handoffLink(const QString &state)
    {
        const auto reply = standin.request("POST", QStringLiteral("/__standin/handoff-code"),
                                           QJsonObject{{QStringLiteral("email"), QStringLiteral("demo@velmora.test")},
                                                       {QStringLiteral("state"), state}});
        EXPECT_EQ(reply.status, 200);
        return QStringLiteral("velmora://auth/handoff?code=%1&state=%2")
            .arg(reply.body[QStringLiteral("code")].toString(), QString::fromLatin1(QUrl::toPercentEncoding(state)));
    }
    // Whether the window took the link: a link is taken or refused as it arrives, and a taken one
    // ends the pending hand-off and starts the exchange at once. That no refused link reached the
    // service shows in the stand-in's count once the link that is taken has signed in.
    bool takes(const QString &link)
    {
        SignInScreenModel *signIn = bootstrap()->signIn();
        QSignalSpy pendingChanged(signIn, &SignInScreenModel::handoffPendingChanged);
        QSignalSpy busyChanged(signIn, &SignInScreenModel::busyChanged);
        Q_EMIT host->authHandoff(link);
        return !pendingChanged.isEmpty() || !busyChanged.isEmpty();
    }

    vl::test::StandinProcess standin;
    QTemporaryDir dir;
    vl::base::ManualClock clock{vl::base::Clock::system().now()};
    MemoryKeychain keychain;
    std::unique_ptr<HeadlessHost> host;
    std::unique_ptr<PlatformServices> platform;
};

} // namespace

TEST_F(HandoffStandinTest, OnlyItsOwnFreshLinkSignsIn)
{
    const QString state = startBrowserSignIn();
    ASSERT_FALSE(state.isEmpty());
    EXPECT_TRUE(bootstrap()->signIn()->handoffPending());

    // A link made for another state: ignored without a word.
    EXPECT_FALSE(takes(handoffLink(QStringLiteral("someone-elses-state"))));
    EXPECT_TRUE(bootstrap()->signIn()->error().isEmpty());
    // Its own state, 16 minutes after the button: too old.
    const QString late = handoffLink(state);
    clock.advance(16 * 60 * 1000);
    EXPECT_FALSE(takes(late));
    EXPECT_EQ(bootstrap()->sessionStatus(), QStringLiteral("unauthenticated"));

    // Pressed again: the fresh state's link signs in, and the pending state is gone.
    const QString fresh = startBrowserSignIn();
    EXPECT_TRUE(takes(handoffLink(fresh)));
    ASSERT_TRUE(vl::test::waitFor([] { return bootstrap()->sessionStatus() == QStringLiteral("authenticated"); },
                                  15000))
        << bootstrap()->signIn()->error().toStdString();
    EXPECT_EQ(standin.requestCount("POST", QStringLiteral("/auth/handoff/exchange")), 1);
    EXPECT_EQ(standin.requestCount("POST", QStringLiteral("/auth/login")), 0);
    EXPECT_FALSE(bootstrap()->signIn()->handoffPending());
    EXPECT_FALSE(host->localStore().getItem(QStringLiteral("vl.handoff")).has_value());
}
