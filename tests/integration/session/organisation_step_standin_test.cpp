// The page's start-up against the real stand-in: sign in, and the organisation step lands on the
// user's organisation and extension through the bootstrap's per-organisation clients.
#include "bootstrap.h"
#include "clock.h"
#include "headless_host.h"
#include "install_id.h"
#include "keychain.h"
#include "local_store.h"
#include "organisation_step_model.h"
#include "platform_services.h"
#include "query_cache.h"
#include "store_file.h"

#include <QtCore/QTemporaryDir>
#include <gtest/gtest.h>

#include "standin_fixture.h"
#include "test_support.h"

using namespace vl::core;
using Stage = OrganisationStepModel::Stage;

namespace {

class OrganisationStepStandinTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(standin.start()) << standin.stderrLog().toStdString();
        qputenv("VL_DEV_API_BASE", standin.baseUrl().toString().toUtf8());
        InstallId::resetCache();
        host = std::make_unique<HeadlessHost>(dir.path());
        platform = std::make_unique<PlatformServices>(*host);
        // The bootstrap takes references to the host, platform and keychain, so these must outlive
        // it until reset() in TearDown.
        bootstrap()->start({*host, *platform, keychain, vl::base::Clock::system()});
        // With nothing stored in the keychain, start-up ends at "unauthenticated"; this wait uses
        // the helper's default timeout.
        ASSERT_TRUE(vl::test::waitFor([&] {
            return bootstrap()->sessionStatus() == QStringLiteral("unauthenticated");
        }));
    }
    void TearDown() override
    {
        // Reset first, because the bootstrap still refers to the platform and host destroyed on
        // the next two lines.
        bootstrap()->reset();
        platform.reset();
        host.reset();
        // Closes any store files still open, before the fixture's temporary directory is removed.
        StoreFile::closeAll();
        qunsetenv("VL_DEV_API_BASE");
    }
    static Bootstrap *bootstrap() { return Bootstrap::instance(); }
    static OrganisationStepModel *step() { return bootstrap()->organisation(); }

    // Password sign-in through the screen model; it succeeds once the bootstrap moves on to the
    // organisation screen, and a failure prints the sign-in error.
    void signIn(const QString &email, const QString &password)
    {
        bootstrap()->signIn()->setEmail(email);
        bootstrap()->signIn()->setPassword(password);
        bootstrap()->signIn()->submit();
        ASSERT_TRUE(vl::test::waitFor([&] { return bootstrap()->screen() == Bootstrap::Screen::Organisation; }, 15000))
            << bootstrap()->signIn()->error().toStdString();
    }
    // True once the step leaves Loading within 15 seconds; the caller then checks which stage it
    // settled on.
    static bool settles()
    {
        return vl::test::waitFor([] { return step()->stage() != Stage::Loading; }, 15000);
    }

    vl::test::StandinProcess standin;
    QTemporaryDir dir;
    MemoryKeychain keychain;
    std::unique_ptr<HeadlessHost> host;
    std::unique_ptr<PlatformServices> platform;
};

} // namespace

TEST_F(OrganisationStepStandinTest, DemoUserLandsOnTheirExtensionWithCallerIds)
{
    signIn(QStringLiteral("demo@velmora.test"), QStringLiteral("velmora-demo"));
    ASSERT_TRUE(settles());
    ASSERT_EQ(step()->stage(), Stage::Ready) << step()->message().toStdString();
    EXPECT_EQ(step()->organisationSlug(), QStringLiteral("demo"));
    EXPECT_EQ(step()->extension().value(QStringLiteral("extensionNumber")).toString(), QStringLiteral("101"));
    EXPECT_EQ(step()->extension().value(QStringLiteral("displayName")).toString(), QStringLiteral("Dana Demo"));

    // The scope holds the organisation's clients; it tests false once signed out, as checked after
    // signOut() below.
    const auto scope = step()->scope();
    ASSERT_TRUE(scope);
    ASSERT_EQ(scope->callerIds().size(), 2);
    EXPECT_EQ(scope->callerIds().first().number, QStringLiteral("+15555550100"));
    EXPECT_TRUE(scope->callerIds().first().isPrimary);
    EXPECT_EQ(scope->phoneIds()->size(), 2);
    // The phone client is identified by the install id kept in this host's local store.
    EXPECT_EQ(scope->phone().clientId(), InstallId::get(host->localStore()));
    // The organisation's layout is cached under its slug's key, which is why signing out must
    // empty the cache.
    EXPECT_TRUE(bootstrap()->cache()->contains(OrganisationScope::layoutKey(QStringLiteral("demo"))));

    // Signing out drops the organisation and everything cached for the user.
    bootstrap()->signOut();
    ASSERT_TRUE(vl::test::waitFor([&] { return bootstrap()->screen() == Bootstrap::Screen::SignIn; }));
    EXPECT_FALSE(step()->scope());
    EXPECT_EQ(bootstrap()->cache()->size(), 0);
}

TEST_F(OrganisationStepStandinTest, TwoOrganisationsProbeThenSwitch)
{
    // This user belongs to two organisations, "demo" and "acme", with no default chosen.
    signIn(QStringLiteral("agent@velmora.test"), QStringLiteral("velmora-agent"));
    ASSERT_TRUE(settles());
    ASSERT_EQ(step()->stage(), Stage::Ready) << step()->message().toStdString();
    // No default and nothing stored: the first organisation whose layout has an extension.
    EXPECT_EQ(step()->organisationSlug(), QStringLiteral("demo"));
    EXPECT_EQ(step()->extension().value(QStringLiteral("extensionNumber")).toString(), QStringLiteral("102"));
    ASSERT_EQ(step()->otherOrganisations().size(), 1);

    // Counted before the switch, so the later check shows exactly one new layout read for "acme".
    const int layoutReads = standin.requestCount("GET", QStringLiteral("/api/v1/orgs/acme/layout"));
    step()->switchOrganisation(QStringLiteral("acme"));
    ASSERT_TRUE(settles());
    ASSERT_EQ(step()->stage(), Stage::Ready) << step()->message().toStdString();
    EXPECT_EQ(step()->organisationSlug(), QStringLiteral("acme"));
    EXPECT_EQ(step()->extension().value(QStringLiteral("displayName")).toString(), QStringLiteral("Front desk"));
    EXPECT_EQ(step()->scope()->callerIds().first().number, QStringLiteral("+15555550200"));
    // The chosen organisation is remembered in the host's local store under "vl.activeOrgSlug".
    EXPECT_EQ(host->localStore().getItem(QStringLiteral("vl.activeOrgSlug")), QStringLiteral("acme"));
    EXPECT_EQ(standin.requestCount("GET", QStringLiteral("/api/v1/orgs/acme/layout")), layoutReads + 1);
    // Switching drops the previous organisation's cached layout.
    EXPECT_FALSE(bootstrap()->cache()->contains(OrganisationScope::layoutKey(QStringLiteral("demo"))));
}
