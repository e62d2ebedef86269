/*
 * Tests the update_text helpers that turn one UpdateView snapshot into the update banner, the
 * blocking screen's primary button, the more row and the suffix on the About line. viewOf builds a
 * baseline view with 1.1.5 installed and 1.2.0 offered; each test adjusts a few fields and walks a
 * table of rows, checking every text for one view. An empty expected title or row subtitle stands
 * for no banner or no row, and only then must the optional result be empty; otherwise every text
 * is compared.
 */
#include "update_controller.h"

#include <gtest/gtest.h>

using vl::core::UpdatePhase;
using vl::core::UpdateView;
namespace text = vl::core::update_text;

namespace {
// Idle, Checking, UpToDate and Error get no phase version; Downloading, Ready and Installing carry
// 1.2.0. The tier defaults to optional and no call is active.
UpdateView viewOf(UpdatePhase phase, const QString &tier = QStringLiteral("optional"), bool call = false)
{
    UpdateView v;
    v.phase = phase;
    v.phaseVersion = phase == UpdatePhase::Idle || phase == UpdatePhase::Checking || phase == UpdatePhase::UpToDate
                          || phase == UpdatePhase::Error
                       ? QString()
                       : QStringLiteral("1.2.0");
    v.installedVersion = QStringLiteral("1.1.5");
    v.offeredVersion = QStringLiteral("1.2.0");
    v.tier = tier;
    v.callActive = call;
    return v;
}
} // namespace

TEST(UpdateTexts, BannerByStateInItsOrder)
{
    UpdateView downloading = viewOf(UpdatePhase::Downloading);
    // 333 of 1000 shows as 33%; with total left unset the percentage is omitted.
    downloading.received = 333;
    downloading.total = 1000;
    UpdateView unknownSize = viewOf(UpdatePhase::Downloading);
    unknownSize.received = 333;
    UpdateView recommended = viewOf(UpdatePhase::Idle, QStringLiteral("recommended"));
    // The recommended banner appears only while recommendationDue is set; the copy with it cleared
    // shows nothing.
    recommended.recommendationDue = true;
    UpdateView recommendedLater = recommended;
    recommendedLater.recommendationDue = false;
    UpdateView readyDismissed = viewOf(UpdatePhase::Ready);
    readyDismissed.readyDismissed = true;
    UpdateView installingUnknown = viewOf(UpdatePhase::Installing);
    installingUnknown.phaseVersion.clear();

    struct Row
    {
        const char *name;
        UpdateView view;
        const char *title; // empty: no banner
        const char *detail;
        const char *action;
    };
    // Installing wins even when required and in a call, and a required Downloading view during a
    // call shows the call text instead of progress; a required update without a call gets no
    // banner because the blocking screen takes over, and an optional one during a call stays
    // quiet.
    const Row rows[] = {
        {"installing", viewOf(UpdatePhase::Installing, QStringLiteral("required"), true), "Updating to 1.2.0…", "", ""},
        {"installing, version unknown", installingUnknown, "Updating to the new version…", "", ""},
        {"required during a call", viewOf(UpdatePhase::Downloading, QStringLiteral("required"), true),
         "Update required", "Finish your call; Velmora asks you to update when it ends", ""},
        {"a call, not required", viewOf(UpdatePhase::Ready, QStringLiteral("optional"), true), "", "", ""},
        {"required without a call: the blocking screen", viewOf(UpdatePhase::Ready, QStringLiteral("required")), "", "",
         ""},
        {"downloading", downloading, "Downloading update 1.2.0… 33%", "", ""},
        {"downloading, size unknown", unknownSize, "Downloading update 1.2.0…", "", ""},
        {"recommended", recommended, "Velmora 1.2.0 is recommended", "Takes about a minute", "Update"},
        {"recommended, dismissed", recommendedLater, "", "", ""},
        {"ready", viewOf(UpdatePhase::Ready), "Velmora 1.2.0 is ready", "Restart when it suits you", "Restart"},
        {"ready, dismissed", readyDismissed, "", "", ""},
        {"up to date", viewOf(UpdatePhase::UpToDate, QStringLiteral("none")), "", "", ""},
    };
    for (const Row &row : rows) {
        const auto banner = text::banner(row.view);
        if (QByteArrayView(row.title).isEmpty()) {
            EXPECT_FALSE(banner) << row.name;
            continue;
        }
        ASSERT_TRUE(banner) << row.name;
        EXPECT_EQ(banner->title, QString::fromUtf8(row.title)) << row.name;
        EXPECT_EQ(banner->detail, QString::fromUtf8(row.detail)) << row.name;
        EXPECT_EQ(banner->action, QString::fromUtf8(row.action)) << row.name;
    }
}

// The button is disabled while checking, downloading or installing and enabled otherwise,
// including after an error, where it offers a retry; during a call the row says the download or
// install waits for the call, and with tier none and nothing offered there is no row.
TEST(UpdateTexts, BlockingButtonMoreRowAndAboutByPhase)
{
    UpdateView downloading = viewOf(UpdatePhase::Downloading, QStringLiteral("required"));
    downloading.received = 2000;
    downloading.total = 1000; // more than announced: never past 100
    UpdateView error = viewOf(UpdatePhase::Error, QStringLiteral("required"));

    struct Row
    {
        const char *name;
        UpdateView view;
        const char *button;
        bool enabled;
        const char *moreSubtitle; // empty: no row
        const char *about;
    };
    const Row rows[] = {
        {"idle", viewOf(UpdatePhase::Idle), "Update now", true, "Get 1.2.0", ""},
        {"idle during a call", viewOf(UpdatePhase::Idle, QStringLiteral("optional"), true), "Update now", true,
         "1.2.0 downloads after your call", ""},
        {"checking", viewOf(UpdatePhase::Checking), "Looking for the update…", false, "Get 1.2.0",
         " · checking for updates…"},
        {"downloading", downloading, "Downloading 1.2.0 · 100%", false, "Downloading 1.2.0 · 100%",
         " · downloading 1.2.0"},
        {"ready", viewOf(UpdatePhase::Ready), "Install 1.2.0 and restart", true, "Restart to install 1.2.0",
         " · 1.2.0 is ready"},
        {"ready during a call", viewOf(UpdatePhase::Ready, QStringLiteral("optional"), true),
         "Install 1.2.0 and restart", true, "1.2.0 installs after your call", " · 1.2.0 is ready"},
        {"installing", viewOf(UpdatePhase::Installing), "Installing…", false, "Get 1.2.0", " · installing 1.2.0…"},
        {"error", error, "Try again", true, "Get 1.2.0", " · couldn’t check for updates"},
        {"up to date, nothing offered", viewOf(UpdatePhase::UpToDate, QStringLiteral("none")), "Update now", true, "",
         " · you’re up to date"},
    };
    for (const Row &row : rows) {
        EXPECT_EQ(text::blockingPrimary(row.view), QString::fromUtf8(row.button)) << row.name;
        EXPECT_EQ(text::blockingPrimaryEnabled(row.view), row.enabled) << row.name;
        const auto more = text::moreRow(row.view);
        if (QByteArrayView(row.moreSubtitle).isEmpty()) {
            EXPECT_FALSE(more) << row.name;
        } else {
            ASSERT_TRUE(more) << row.name;
            EXPECT_EQ(more->subtitle, QString::fromUtf8(row.moreSubtitle)) << row.name;
        }
        EXPECT_EQ(text::aboutSuffix(row.view), QString::fromUtf8(row.about)) << row.name;
    }
    // The row's version falls back from the offered to the recommended to the minimum version.
    UpdateView policyOnly = viewOf(UpdatePhase::Idle, QStringLiteral("required"));
    // With offered cleared and no recommendation set, the 1.3.0 minimum is the version named.
    policyOnly.offeredVersion.clear();
    policyOnly.minimumVersion = QStringLiteral("1.3.0");
    EXPECT_EQ(text::moreRow(policyOnly)->subtitle, QStringLiteral("Get 1.3.0"));
    // During a call a Ready update still gets a row, but a disabled one.
    EXPECT_FALSE(text::moreRow(viewOf(UpdatePhase::Ready, QStringLiteral("optional"), true))->enabled);
}

// 120 characters pass unchanged; 121 are cut to 118, that is 117 of the original characters
// followed by one ellipsis character.
TEST(UpdateTexts, LongErrorsAreCutAt120)
{
    EXPECT_EQ(text::cutError(QString(120, u'e')), QString(120, u'e'));
    const QString cut = text::cutError(QString(121, u'e'));
    EXPECT_EQ(cut.size(), 118);
    EXPECT_TRUE(cut.endsWith(QStringLiteral("e…")));
}
