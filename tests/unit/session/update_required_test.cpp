// The update policy as the page reads it, the tier it gives the installed version, and the
// update-required screen's texts; the policy comes by path from a table.
#include "headless_host.h"
#include "platform_services.h"
#include "route_transport.h"
#include "update_required_screen_model.h"

#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QTemporaryDir>
#include <gtest/gtest.h>
#include <qcorotask.h>

using namespace vl::core;

namespace {
// Parses the text as a JSON document and returns its object; text that is not a JSON object gives
// an empty QJsonObject, not an error.
QJsonObject json(const char *text)
{
    return QJsonDocument::fromJson(QByteArray(text)).object();
}

// Each test builds a new temporary directory, host and platform; models made within one test share
// the host's local store, which is how a later model sees a policy an earlier one fetched.
class UpdateRequiredTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        host = std::make_unique<HeadlessHost>(dir.path());
        platform = std::make_unique<PlatformServices>(*host);
    }
    // Each call gives a new model over the shared transport, store and platform; installed
    // defaults to 1.1.5, and the last argument is the origin that the default download and
    // what's-new links sit under.
    std::unique_ptr<UpdateRequiredScreenModel> model(const QString &installed = QStringLiteral("1.1.5"))
    {
        return std::make_unique<UpdateRequiredScreenModel>(UpdateRequiredScreenModel::Deps{
            net, QStringLiteral("http://127.0.0.1:1/"), host->localStore(), *platform, installed,
            QUrl(QStringLiteral("https://velmora.app"))});
    }
    QTemporaryDir dir;
    vl::test::RouteTransport net;
    std::unique_ptr<HeadlessHost> host;
    std::unique_ptr<PlatformServices> platform;
};
} // namespace

// A leading v and surrounding spaces are ignored and each number is compared as a number, so
// 1.10.0 ranks above 1.9.0; a two-number version or a pre-release suffix makes the pair
// incomparable and gives no value.
TEST(UpdatePolicyRules, VersionsAndFields)
{
    EXPECT_EQ(compareVersions(QStringLiteral(" v1.2.0 "), QStringLiteral("1.1.9")), 1);
    EXPECT_EQ(compareVersions(QStringLiteral("1.10.0"), QStringLiteral("1.9.0")), 1);
    EXPECT_EQ(compareVersions(QStringLiteral("1.1.5"), QStringLiteral("v1.1.5")), 0);
    EXPECT_FALSE(compareVersions(QStringLiteral("1.2"), QStringLiteral("1.2.0")).has_value());
    EXPECT_FALSE(compareVersions(QStringLiteral("1.2.0-beta"), QStringLiteral("1.2.0")).has_value());

    // fromJson drops each bad field on its own instead of rejecting the policy: the two-number
    // minimum and the blank message vanish, the recommendation is trimmed but keeps its v, the
    // non-version string and the number leave the blocked list, and the plain-http notes link is
    // dropped while the https download link stays.
    const auto policy = UpdatePolicy::fromJson(json(R"({"minVersion":"1.2","recommendedVersion":" v1.3.0 ",
        "blockedVersions":["1.1.5","bad",3],"message":"  ","notesUrl":"http://x","downloadUrl":"https://d.example/get"})"));
    ASSERT_TRUE(policy);
    EXPECT_FALSE(policy->minVersion); // two numbers: dropped
    EXPECT_EQ(policy->recommendedVersion, QStringLiteral("v1.3.0"));
    EXPECT_EQ(policy->blockedVersions, QStringList{QStringLiteral("1.1.5")});
    EXPECT_FALSE(policy->message);
    EXPECT_FALSE(policy->notesUrl);
    EXPECT_EQ(policy->downloadUrl, QStringLiteral("https://d.example/get"));
    // Only a value that is not an object makes fromJson return no policy at all.
    EXPECT_FALSE(UpdatePolicy::fromJson(QJsonValue(QStringLiteral("required"))));
}

// A blocked-list entry forces required even above the minimum, and an installed version like dev
// gives none even against a minimum of 9.0.0; blocking must match a required tier in every row.
TEST_F(UpdateRequiredTest, TierByPolicy)
{
    struct Case
    {
        const char *name;
        const char *installed;
        const char *policy;
        const char *tier;
    };
    const Case cases[] = {
        {"below the minimum", "1.1.5", R"({"minVersion":"1.2.0"})", "required"},
        {"blocked although above the minimum", "1.1.5", R"({"minVersion":"1.0.0","blockedVersions":["1.1.5"]})",
         "required"},
        {"below the recommendation", "1.1.5", R"({"minVersion":"1.0.0","recommendedVersion":"1.1.6"})", "recommended"},
        {"up to date", "1.1.5", R"({"minVersion":"1.0.0","recommendedVersion":"1.1.5"})", "none"},
        {"installed version unknown", "dev", R"({"minVersion":"9.0.0"})", "none"},
    };
    for (const Case &c : cases) {
        auto m = model(QString::fromLatin1(c.installed));
        m->applyPolicy(UpdatePolicy::fromJson(json(c.policy)));
        EXPECT_EQ(m->tier(), QLatin1String(c.tier)) << c.name;
        EXPECT_EQ(m->blocking(), QLatin1String(c.tier) == QLatin1String("required")) << c.name;
    }
    // A call that is up defers the block until it ends.
    auto m = model();
    m->applyPolicy(UpdatePolicy::fromJson(json(R"({"minVersion":"1.2.0"})")));
    m->setCallActive(true);
    EXPECT_FALSE(m->blocking());
    // The policy is not reapplied; ending the call alone restores the block.
    m->setCallActive(false);
    EXPECT_TRUE(m->blocking());
}

// The message names the installed version in brackets, the note depends on sign-in state, and
// without links in the policy both fall back to the web origin, the what's-new link anchored at
// the minimum (v1.2.0 for 1.2.0).
TEST_F(UpdateRequiredTest, ScreenTexts)
{
    auto m = model();
    m->applyPolicy(UpdatePolicy::fromJson(json(R"({"minVersion":"1.2.0"})")));
    EXPECT_EQ(m->title(), QStringLiteral("Update required"));
    EXPECT_EQ(m->message(),
              QStringLiteral(
                  "This version of Velmora (1.1.5) is no longer supported. Update to keep making and taking calls."));
    EXPECT_EQ(m->note(), QStringLiteral("You can sign in again once Velmora is updated."));
    m->setSignedIn(true);
    EXPECT_EQ(m->note(), QStringLiteral("Until it’s updated, calls to you ring your other Velmora apps and phones."));
    EXPECT_EQ(m->downloadUrl(), QUrl(QStringLiteral("https://velmora.app/downloads")));
    EXPECT_EQ(m->whatsNewUrl(), QUrl(QStringLiteral("https://velmora.app/downloads/whats-new#v1.2.0")));
    // With an installed version of ? and no policy applied, the message still comes out, only
    // without the bracketed version.
    EXPECT_EQ(
        model(QStringLiteral("?"))->message(),
        QStringLiteral("This version of Velmora is no longer supported. Update to keep making and taking calls."));

    // A second applyPolicy replaces the first: the custom message is trimmed and shown instead of
    // the stock one, and the policy's own links take over from the defaults.
    m->applyPolicy(UpdatePolicy::fromJson(json(R"({"minVersion":"1.2.0","message":" Please update today. ",
        "downloadUrl":"https://d.example/get","notesUrl":"https://d.example/notes"})")));
    EXPECT_EQ(m->message(), QStringLiteral("Please update today."));
    m->openDownload();
    m->openWhatsNew();
    EXPECT_EQ(host->openedUrls, (QList<QUrl>{QUrl(QStringLiteral("https://d.example/get")),
                                             QUrl(QStringLiteral("https://d.example/notes"))}));
}

// The first model starts from an empty store, so its tier is none until fetchPolicy returns the
// 1.2.0 minimum and it blocks.
TEST_F(UpdateRequiredTest, FetchedPolicyIsCachedAndAFailureKeepsIt)
{
    net.routes.insert(QStringLiteral("/api/v1/public/desktop-policy"), {200, R"({"minVersion":"1.2.0"})"});
    {
        auto m = model();
        EXPECT_EQ(m->tier(), QStringLiteral("none"));
        QCoro::waitFor(m->fetchPolicy());
        EXPECT_TRUE(m->blocking());
    }
    // The next start decides from the cached policy before the service answers, and keeps it
    // when the service fails or answers with something that is not a policy.
    for (const auto &answer :
         {vl::test::RouteTransport::Answer{503, "{}"}, vl::test::RouteTransport::Answer{200, "[1]"}}) {
        net.routes.insert(QStringLiteral("/api/v1/public/desktop-policy"), answer);
        auto m = model();
        EXPECT_TRUE(m->blocking());
        QCoro::waitFor(m->fetchPolicy());
        EXPECT_TRUE(m->blocking());
    }
    net.routes.clear(); // offline
    auto m = model();
    QCoro::waitFor(m->fetchPolicy());
    EXPECT_TRUE(m->blocking());
}
