/*
 * Checks the rule that turns a theme preference and the system's dark setting into a resolved
 * theme, ThemeController's change signal on its shared instance, and Bootstrap's choice of root
 * screen from session status and whether an update blocks. The rules are static functions checked
 * by row tables; the controller is driven through its setters with a QSignalSpy counting
 * resolvedChanged.
 */
#include "bootstrap.h"
#include "theme_controller.h"

#include <QtTest/QSignalSpy>
#include <gtest/gtest.h>

using vl::components::ThemeController;
using vl::core::Bootstrap;

// "system", the empty preference and unknown values such as "sepia" follow the system. Matching is
// case-sensitive, so "Dark" is unknown and with a light system resolves to light.
TEST(Theme, ResolvesPreferenceAgainstTheSystem)
{
    struct Row
    {
        const char *preference;
        bool systemDark;
        const char *expected;
    };
    const Row rows[] = {
        {"light", true, "light"},   {"dark", false, "dark"}, {"classic", false, "classic"}, {"system", true, "dark"},
        {"system", false, "light"}, {"", true, "dark"},      {"Dark", false, "light"},      {"sepia", true, "dark"},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.preference);
        EXPECT_EQ(ThemeController::resolve(QString::fromLatin1(r.preference), r.systemDark), QLatin1String(r.expected));
    }
}

// The instance is shared across tests, so the preference and system setting are reset before the
// spy starts counting. Once "light" is fixed, system flips emit nothing; the second signal comes
// only from the switch from dark to light.
TEST(Theme, FollowsTheSystemOnlyWithoutAFixedPreference)
{
    auto *theme = ThemeController::instance();
    theme->setPreference(QString());
    theme->setSystemDark(false);
    QSignalSpy changed(theme, &ThemeController::resolvedChanged);
    theme->setSystemDark(true);
    EXPECT_EQ(theme->resolved(), QStringLiteral("dark"));
    EXPECT_EQ(changed.count(), 1);
    theme->setPreference(QStringLiteral("light"));
    theme->setSystemDark(false);
    theme->setSystemDark(true);
    EXPECT_EQ(theme->resolved(), QStringLiteral("light"));
    EXPECT_EQ(changed.count(), 2);
    EXPECT_FALSE(theme->dark());
    theme->setPreference(QStringLiteral("classic"));
    EXPECT_TRUE(theme->dark()); // classic is a dark variant
}

// A blocking update shows UpdateRequired only for the unauthenticated and authenticating rows.
// "initializing" stays Loading and "authenticated" stays Organisation either way; "error" leads to
// SignIn.
TEST(Bootstrap, RootSwitchFollowsSessionStatusAndUpdateBlock)
{
    using S = Bootstrap::Screen;
    struct Row
    {
        const char *status;
        bool updateBlocks;
        S expected;
    };
    const Row rows[] = {
        {"initializing", false, S::Loading},          {"initializing", true, S::Loading},
        {"unauthenticated", false, S::SignIn},        {"error", false, S::SignIn},
        {"authenticating", false, S::SignIn},         {"authenticated", false, S::Organisation},
        {"unauthenticated", true, S::UpdateRequired}, {"authenticating", true, S::UpdateRequired},
        {"authenticated", true, S::Organisation},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.status);
        EXPECT_EQ(Bootstrap::screenFor(QString::fromLatin1(r.status), r.updateBlocks), r.expected);
    }
}
