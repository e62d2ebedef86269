// Settings in the organisation shell: the extension's stored appearance decides the theme while the
// organisation is mounted, its More rows take their places and open their routes, the "settings"
// sheet opens Appearance, and the Appearance screen's view model works on the extension's prefs.
#include "appearance_prefs.h"
#include "appearance_screen_model.h"
#include "settings_feature.h"

#include "clock.h"
#include "local_store.h"
#include "organisation_scope.h"
#include "organisation_shell.h"
#include "query_cache.h"
#include "store_file.h"
#include "theme_controller.h"

#include <QtCore/QTemporaryDir>
#include <gtest/gtest.h>

#include "route_transport.h"
#include "test_support.h"

using namespace vl::settings;
using vl::base::ManualClock;
using vl::components::ThemeController;
using vl::shell::OrganisationShell;

namespace {

// Each test builds a fresh local store in its own temporary directory on a manual clock, registers
// the settings feature into its own registry, and mounts the shell itself through mount().
class SettingsFeatureTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        OrganisationShell::resetTextRequestForTesting();
        // The store is built here rather than as a member initializer because it needs the
        // directory's path and the clock, both of which are declared before it.
        store = std::make_unique<vl::core::LocalStore>(dir.path(), clock);
        // Registration has to come before mount(), which points the shell's deps.features at this
        // registry.
        registerSettingsFeature(features);
    }
    void TearDown() override
    {
        // The shell goes first. The wait then advances virtual time by 500 ms per poll until no
        // cache entry is fetching, so no read is still running when the store files close below.
        shell.reset();
        vl::test::waitFor([&] {
            clock.advance(500);
            for (const vl::core::QueryKey &k : cache.keysUnder({}))
                if (cache.snapshot(k).fetching)
                    return false;
            return true;
        });
        // ThemeController is a single process-wide instance, so a preference set by one test would
        // otherwise carry into the next.
        ThemeController::instance()->setPreference(QString());
        vl::core::StoreFile::closeAll();
    }
    std::unique_ptr<OrganisationShell> mount()
    {
        // Slug "a" matches the {"a", "Alpha Dental"} entry in the organisation list passed to the
        // shell below.
        auto scope = std::make_shared<vl::core::OrganisationScope>(vl::core::OrganisationScope::Config{
            QStringLiteral("http://127.0.0.1:1"),
            QStringLiteral("a"),
            QStringLiteral("Alpha Dental"),
            [] { return QStringLiteral("t"); },
            &net,
            QStringLiteral("install"),
            {},
            {}});
        // The extension id "ext-7" is what the stored key "vl.softphone.prefs.ext-7" and the
        // AppearancePrefs read at the end are keyed on.
        scope->setExtension({QStringLiteral("ext-7"), QStringLiteral("107"), QStringLiteral("Ada"), {}}, {});
        OrganisationShell::Deps deps{cache,
                                     *store,
                                     clock,
                                     scope,
                                     {{"a", "Alpha Dental"}},
                                     QStringLiteral("http://127.0.0.1:1"),
                                     QStringLiteral("https://app.velmora.test"),
                                     QStringLiteral("ada@velmora.test"),
                                     QStringLiteral("1.1.5"),
                                     {},
                                     {},
                                     {},
                                     {},
                                     false};
        // The features pointer is set after the aggregate initialisation; the registry is a
        // fixture member, so it outlives the shell.
        deps.features = &features;
        return std::make_unique<OrganisationShell>(std::move(deps));
    }

    // Declaration order matters: the cache takes the clock, and the store takes the directory.
    QTemporaryDir dir;
    ManualClock clock;
    vl::core::QueryCache cache{clock};
    vl::test::RouteTransport net{true};
    std::unique_ptr<vl::core::LocalStore> store;
    vl::shell::ShellRegistry features;
    std::unique_ptr<OrganisationShell> shell;
};

} // namespace

TEST_F(SettingsFeatureTest, AppearanceFollowsTheExtensionAndItsRowsOpenTheirRoutes)
{
    // The extension's stored "dark" and the global "light" disagree before mounting, so the check
    // below shows mounting applies the extension's value.
    store->setItem(QStringLiteral("vl.softphone.prefs.ext-7"), QStringLiteral(R"({"appearance":"dark"})"));
    ThemeController::instance()->setPreference(QStringLiteral("light"));
    shell = mount();
    SettingsFeature *settings = shell->service<SettingsFeature>();
    ASSERT_TRUE(settings);
    ASSERT_TRUE(settings->appearancePrefs());
    EXPECT_EQ(ThemeController::instance()->preference(), "dark");

    // The rows in "Your phone" and "This device", Appearance first of the device rows.
    QStringList ids;
    // Row ids are collected in display order, so comparing their indexes checks where each row
    // sits.
    for (const auto &row : shell->moreMenu()->rows())
        ids << row.rowId;
    EXPECT_LT(ids.indexOf("call-handling"), ids.indexOf("my-voicemail"));
    EXPECT_LT(ids.indexOf("my-voicemail"), ids.indexOf("emergency-address"));
    EXPECT_LT(ids.indexOf("emergency-address"), ids.indexOf("appearance"));
    EXPECT_LT(ids.indexOf("appearance"), ids.indexOf("notifications"));
    EXPECT_EQ(shell->moreMenu()->row(QStringLiteral("appearance"))->title, "Appearance, sound & audio");
    EXPECT_EQ(shell->moreMenu()->row(QStringLiteral("emergency-address"))->subtitle, "Your 911 address and its limits");
    shell->moreMenu()->activate(QStringLiteral("emergency-address"));
    EXPECT_EQ(shell->navigation()->topString(), "emergency-address");
    // An empty URL means the route opens but has no screen to show.
    EXPECT_EQ(shell->screenUrl(QStringLiteral("emergency-address")), QUrl()); // not in this version
    // Popping first leaves the stack empty, so the sheet's route is the top afterwards.
    shell->navigation()->popRoute();
    // The "settings" sheet resolves to the "appearance" route, as the top-string check shows.
    shell->navigation()->openSheet(QStringLiteral("settings"));
    EXPECT_EQ(shell->navigation()->topString(), "appearance");
    EXPECT_EQ(shell->screenUrl(QStringLiteral("appearance")),
              QUrl(QStringLiteral("qrc:/Velmora/Settings/qml/AppearanceScreen.qml")));

    // The screen's model works on the extension's preference.
    QObject frame;
    // The model is created against frame, a stack object that lives until the test ends.
    auto *model = qobject_cast<AppearanceScreenModel *>(shell->screenModel(&frame, QStringLiteral("appearance"), {}));
    ASSERT_TRUE(model);
    EXPECT_EQ(model->prefs(), settings->appearancePrefs());
    EXPECT_EQ(model->selected(), "dark");
    ASSERT_TRUE(model->choose(QStringLiteral("classic")));
    // A fresh AppearancePrefs read straight from the store shows that choose() wrote the value
    // through to storage under ext-7, not only into memory.
    EXPECT_EQ(AppearancePrefs(*store, QStringLiteral("ext-7")).appearance(), "classic");
}
