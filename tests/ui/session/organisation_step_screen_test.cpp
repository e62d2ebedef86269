// The organisation step's screens and the placeholder of the shell, loaded alone offscreen over
// their real view model, with answers by path and time on a ManualClock.
#include "clock.h"
#include "headless_host.h"
#include "keychain.h"
#include "organisation_step_model.h"
#include "query_cache.h"
#include "route_transport.h"
#include "service_errors.h"
#include "session_service.h"
#include "store_file.h"
#include "theme_controller.h"

#include <QtCore/QTemporaryDir>
#include <QtQml/QQmlEngine>
#include <QtQuick/QQuickItem>
#include <QtQuick/QQuickView>
#include <gtest/gtest.h>

#include "qml_view_fixture.h"
#include "test_support.h"

using namespace vl::core;
using Stage = OrganisationStepModel::Stage;

namespace {

// Fixture for the organisation step: a SessionService, a QueryCache and an OrganisationStepModel
// over a RouteTransport that answers by request path. Time is a ManualClock, so nothing waits on
// real delays. Each test signs in, adds routes, loads one QML screen with the model bound to it,
// then drives the model.
class OrganisationStepScreenTest : public vl::test::QmlViewFixture
{
protected:
    // The session and every OrganisationScope the factory builds get this same base, so one route
    // table keyed by path answers both the auth calls and the per-organisation calls.
    static constexpr auto kBase = "http://127.0.0.1:1";

    // Order matters: the host needs the temporary dir, the session needs the host's store files,
    // and the model needs the session and the cache. So each is built after what it is given.
    void SetUp() override
    {
        QmlViewFixture::SetUp();
        host = std::make_unique<HeadlessHost>(dir.path());
        session = std::make_unique<SessionService>(SessionService::Deps{
            net,
            QString::fromLatin1(kBase),
            clock,
            host->storeFile(QStringLiteral("vl_softphone_session.json")),
            host->storeFile(QStringLiteral("vl_mfa_trust.json")),
            keychain,
            {}});
        cache = std::make_unique<QueryCache>(clock);
        // The factory builds one OrganisationScope for each entry the model opens. It passes a
        // token getter that asks the session at every call, so the scope does not keep a token
        // copied at build time. The last lambda only counts sign-out requests into signOuts.
        model = std::make_unique<OrganisationStepModel>(OrganisationStepModel::Deps{
            *session, host->localStore(), *cache,
            [this](const OrganisationEntry &org) {
                return std::make_shared<OrganisationScope>(OrganisationScope::Config{
                    QString::fromLatin1(kBase),
                    org.slug,
                    org.name,
                    [this] { return session->token(); },
                    &net,
                    {},
                    {},
                    {}});
            },
            [this] { ++signOuts; }});
    }
    // The fixture's own teardown runs first, then the model is dropped, and the store files are
    // closed last.
    void TearDown() override
    {
        QmlViewFixture::TearDown();
        model.reset();
        StoreFile::closeAll();
    }

    // Every screen in this file gets the model as its initial "model" property.
    void load(const char *url)
    {
        QmlViewFixture::load(QString::fromLatin1(url), {{QStringLiteral("model"), QVariant::fromValue(model.get())}});
    }
    // The login answer's body ends with the given orgs array, so signIn("[]") answers
    // {"token":…,"orgs":[]}. login's task is held in running while waitFor turns the event loop
    // until the session reports "authenticated".
    void signIn(const char *orgs)
    {
        net.routes.insert(
            QStringLiteral("/auth/login"),
            {200,
             QByteArray(R"({"token":"h.e30.s","expiresIn":86400,"user":{"id":"u1","email":"ada@velmora.test"},"orgs":)")
                 + orgs + "}"});
        [[maybe_unused]] auto running = session->login(QStringLiteral("ada@velmora.test"), QStringLiteral("pw"));
        ASSERT_TRUE(vl::test::waitFor([&] { return session->status() == QStringLiteral("authenticated"); }));
    }
    void route(const char *path, int status, const char *body)
    {
        net.routes.insert(QString::fromLatin1(path), {status, QByteArray(body)});
    }
    // Each poll moves the ManualClock on by 1000 ms, so clock-driven steps in the model can fire
    // while waiting. It only returns true once the stage matches and no check is running, so a
    // stage seen mid-recheck does not count as settled.
    bool reaches(Stage stage)
    {
        return vl::test::waitFor([&] {
            clock.advance(1000);
            return model->stage() == stage && !model->checking();
        });
    }
    // Expects an item with that object name to exist and reads its "text" property.
    QString textOf(const char *name) const { return item(QString::fromLatin1(name))->property("text").toString(); }
    // Each name is captured twice, once in light and once in dark.
    void screenshot(const QString &name) { screenshots(name, {QStringLiteral("light"), QStringLiteral("dark")}); }

    QTemporaryDir dir;
    vl::base::ManualClock clock;
    MemoryKeychain keychain;
    vl::test::RouteTransport net;
    std::unique_ptr<HeadlessHost> host;
    std::unique_ptr<SessionService> session;
    std::unique_ptr<QueryCache> cache;
    std::unique_ptr<OrganisationStepModel> model;
    // Raised only by the sign-out callback given to the model. Tests compare it with the number of
    // presses.
    int signOuts = 0;
};

// Two organisations with slugs a and b. Their per-organisation routes are /api/v1/orgs/<slug>/….
const char *kTwoOrgs = R"([{"id":"1","slug":"a","name":"Alpha Dental"},{"id":"2","slug":"b","name":"Beta Realty"}])";

} // namespace

// The stored active slug "a" makes the step open a first. a's empty layout and extension lists
// give NoExtension. b's layout answers 500, so switching to b ends in LoadFailed.
TEST_F(OrganisationStepScreenTest, NoExtensionThenCheckingThenSwitch)
{
    signIn(kTwoOrgs);
    route("/api/v1/orgs/a/layout", 200, R"({"webrtcExtensions":[]})");
    route("/api/v1/orgs/a/extensions", 200, R"({"extensions":[]})");
    route("/api/v1/orgs/b/layout", 500, "");
    host->localStore().setItem(QStringLiteral("vl.activeOrgSlug"), QStringLiteral("a"));
    load("qrc:/Velmora/Session/qml/OrganisationStep.qml");
    // Read straight after start, before reaches lets any answer land, so the screen still shows
    // its loading title with retry hidden.
    model->start();
    EXPECT_EQ(textOf("vl-org-title"), QStringLiteral("Loading…"));
    EXPECT_FALSE(item(QStringLiteral("vl-org-retry"))->isVisible());
    screenshot(QStringLiteral("org-step-loading"));

    ASSERT_TRUE(reaches(Stage::NoExtension));
    EXPECT_EQ(textOf("vl-org-title"), QStringLiteral("No extension assigned"));
    EXPECT_EQ(
        textOf("vl-org-message"),
        QStringLiteral("You don’t have an extension in Alpha Dental. Ask an admin to set one up, then try again."));
    EXPECT_EQ(textOf("vl-org-signed-in-as"), QStringLiteral("Signed in as ada@velmora.test"));
    QQuickItem *retry = item(QStringLiteral("vl-org-retry"));
    ASSERT_TRUE(retry && retry->isVisible());
    QQuickItem *other = item(QStringLiteral("vl-org-switch-b"));
    ASSERT_TRUE(other && other->isVisible());
    EXPECT_EQ(other->property("text").toString(), QStringLiteral("Beta Realty"));
    // The open organisation gets no switch button; only the others are offered.
    EXPECT_FALSE(item(QStringLiteral("vl-org-switch-a")));

    // A press starts a recheck: while it runs the button reads "Checking…" and is disabled.
    ASSERT_TRUE(vl::test::press(retry));
    EXPECT_EQ(retry->property("text").toString(), QStringLiteral("Checking…"));
    EXPECT_FALSE(retry->isEnabled());
    // reaches also waits for checking to end, so the status line read next belongs to the finished
    // recheck.
    ASSERT_TRUE(reaches(Stage::NoExtension));
    EXPECT_EQ(textOf("vl-org-check-status"), QStringLiteral("Checked just now: still no extension."));
    screenshot(QStringLiteral("org-step-no-extension"));

    // Beta cannot be read: its failure screen, with the way back to Alpha.
    ASSERT_TRUE(vl::test::press(other));
    // The 500 on b's layout maps to ServiceFailure::ServiceFailed's sentence. a is no longer the
    // open one, so its switch button now exists as the way back.
    ASSERT_TRUE(reaches(Stage::LoadFailed));
    EXPECT_EQ(textOf("vl-org-title"), QStringLiteral("Couldn’t load your phone"));
    EXPECT_EQ(textOf("vl-org-message"), failureSentence(ServiceFailure::ServiceFailed));
    QQuickItem *back = item(QStringLiteral("vl-org-switch-a"));
    ASSERT_TRUE(back);
    EXPECT_TRUE(back->isVisible());
    screenshot(QStringLiteral("org-step-load-failed"));

    // In a narrow window the sentence wraps and "Try again" stays on screen, below it.
    view.resize(220, view.height());
    QQuickItem *message = item(QStringLiteral("vl-org-message"));
    // Resizing takes effect through later layout passes, so wait until the root is 220 wide and
    // the message has narrowed below it.
    ASSERT_TRUE(vl::test::waitFor([&] { return view.rootObject()->width() == 220 && message->width() < 220; }));
    EXPECT_GT(message->property("lineCount").toInt(), 1);
    // Both rects are mapped into scene coordinates so items with different parents can be
    // compared. Retry must start at or below the message's bottom and stay inside the window.
    const QRectF retryArea = retry->mapRectToScene(QRectF(0, 0, retry->width(), retry->height()));
    EXPECT_LE(message->mapRectToScene(QRectF(0, 0, message->width(), message->height())).right(), view.width());
    EXPECT_GE(retryArea.top(), message->mapRectToScene(QRectF(0, 0, 1, message->height())).bottom());
    EXPECT_LE(retryArea.bottom(), view.height());
    EXPECT_LE(retryArea.right(), view.width());
    // Back to the fixture's default size before the last step.
    view.resize(kWidth, kHeight);

    // Sign-out goes through the model's callback exactly once per press.
    ASSERT_TRUE(vl::test::press(item(QStringLiteral("vl-org-sign-out"))));
    EXPECT_EQ(signOuts, 1);
}

// An empty orgs list on login gives the no-organisation screen as soon as start runs. Its sign-out
// button is labelled "Log out" and retry is offered.
TEST_F(OrganisationStepScreenTest, NoOrganisationSaysSoWithTryAgainAndLogOut)
{
    signIn("[]");
    load("qrc:/Velmora/Session/qml/OrganisationStep.qml");
    model->start();
    EXPECT_EQ(textOf("vl-org-title"), QStringLiteral("No organisation available."));
    EXPECT_FALSE(textOf("vl-org-message").isEmpty());
    QQuickItem *out = item(QStringLiteral("vl-org-sign-out"));
    ASSERT_TRUE(out && out->isVisible());
    EXPECT_EQ(out->property("text").toString(), QStringLiteral("Log out"));
    QQuickItem *retry = item(QStringLiteral("vl-org-retry"));
    ASSERT_TRUE(retry && retry->isVisible());
    screenshot(QStringLiteral("org-step-no-organisation"));

    // The service now lists an organisation: "Try again" reads it and moves on.
    route("/auth/me", 200, R"({"user":{"id":"u1"},"orgs":[{"id":"1","slug":"a","name":"Alpha"}]})");
    route("/api/v1/orgs/a/layout", 200, R"({"webrtcExtensions":[]})");
    route("/api/v1/orgs/a/extensions", 200, R"({"extensions":[]})");
    // Here retry rereads the session's organisations through /auth/me. The single entry a is then
    // opened, and its empty lists lead to NoExtension.
    ASSERT_TRUE(vl::test::press(retry));
    ASSERT_TRUE(reaches(Stage::NoExtension));
    EXPECT_EQ(model->organisationSlug(), QStringLiteral("a"));
}

// Organisation a has one extension, id 7, owned by the user, with one primary caller id. The model
// goes all the way to Ready before the placeholder is loaded.
TEST_F(OrganisationStepScreenTest, PlaceholderShowsTheChosenExtension)
{
    signIn(kTwoOrgs);
    route("/api/v1/orgs/a/layout", 200,
          R"({"webrtcExtensions":[{"id":"7","extensionNumber":"101","ownedByUser":true}]})");
    route("/api/v1/orgs/a/extensions", 200,
          R"({"extensions":[{"id":"7","extensionNumber":"101","displayName":"Ada Park"}]})");
    route("/api/v1/orgs/a/extensions/7/caller-ids", 200,
          R"({"callerIds":[{"phoneId":"p1","number":"+15550100","isPrimary":true}]})");
    model->start();
    ASSERT_TRUE(reaches(Stage::Ready));
    // Loaded only after Ready, so the placeholder reads the already chosen organisation and
    // extension from the model.
    load("qrc:/Velmora/App/qml/OrganisationPlaceholder.qml");
    EXPECT_EQ(textOf("vl-org-name"), QStringLiteral("Alpha Dental"));
    // The extension line joins extensionNumber and displayName from the extensions list with a
    // middle dot.
    EXPECT_EQ(textOf("vl-org-extension"), QStringLiteral("Ext 101 · Ada Park"));
    QQuickItem *other = item(QStringLiteral("vl-org-switch-b"));
    ASSERT_TRUE(other);
    EXPECT_TRUE(other->isVisible());
    screenshot(QStringLiteral("org-ready"));
}
