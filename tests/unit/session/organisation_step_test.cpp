// Choosing the organisation and the extension: the rules alone, then the step's view model over
// a real session service, cache and clients, with answers by path and time on a ManualClock.
#include "clock.h"
#include "headless_host.h"
#include "keychain.h"
#include "local_store.h"
#include "organisation_choice.h"
#include "organisation_step_model.h"
#include "query_cache.h"
#include "route_transport.h"
#include "service_answers.h"
#include "service_errors.h"
#include "session_service.h"
#include "store_file.h"

#include <QtCore/QJsonDocument>
#include <QtCore/QTemporaryDir>
#include <gtest/gtest.h>

#include "test_support.h"

using namespace vl::core;
using Stage = OrganisationStepModel::Stage;

namespace {

QJsonValue json(const char *text)
{
    return QJsonDocument::fromJson(QByteArray(text)).object();
}

const QList<OrganisationEntry> kOrgs{{QStringLiteral("o1"), QStringLiteral("alpha"), QStringLiteral("Alpha")},
                                     {QStringLiteral("o2"), QStringLiteral("beta"), QStringLiteral("Beta")}};

} // namespace

// Table check of preferredOrganisation. The user's defaultOrgId is matched against entry ids
// first; when it matches, it wins and is marked fromDefault. Otherwise the stored slug is used
// only if a listed entry still has it. Example: default "o9" matches no id, so stored "beta" picks
// o2 with fromDefault false. A numeric default, an empty stored slug, or a slug no longer listed
// gives no pick.
TEST(OrganisationChoiceRules, DefaultThenStoredSlug)
{
    // stored is the previously kept slug (nullopt when none kept), slug is the expected pick
    // (nullopt means no pick), and fromDefault tells whether that pick should come from the user's
    // default.
    struct Case
    {
        const char *name;
        const char *user;
        std::optional<QString> stored;
        std::optional<QString> slug;
        bool fromDefault;
    };
    const Case cases[] = {
        {"default names the second", R"({"defaultOrgId":"o2"})", std::nullopt, QStringLiteral("beta"), true},
        {"default wins over the stored slug", R"({"defaultOrgId":"o1"})", QStringLiteral("beta"),
         QStringLiteral("alpha"), true},
        {"unknown default, stored slug used", R"({"defaultOrgId":"o9"})", QStringLiteral("beta"),
         QStringLiteral("beta"), false},
        {"stored slug no longer listed", R"({})", QStringLiteral("gone"), std::nullopt, false},
        {"empty stored slug", R"({})", QString(), std::nullopt, false},
        {"default as a number is no id here", R"({"defaultOrgId":2})", std::nullopt, std::nullopt, false},
        {"nothing to go by", R"({})", std::nullopt, std::nullopt, false},
    };
    // The ASSERT on has_value ends the test at the first case whose presence differs, so *c.slug
    // is only read when an expected slug exists.
    for (const Case &c : cases) {
        // json() wraps an object, so toObject() here always yields an object; an empty user gives
        // an empty object.
        const auto pick = preferredOrganisation(kOrgs, json(c.user).toObject(), c.stored);
        ASSERT_EQ(pick.has_value(), c.slug.has_value()) << c.name;
        if (pick) {
            EXPECT_EQ(pick->slug, *c.slug) << c.name;
            EXPECT_EQ(pick->fromDefault, c.fromDefault) << c.name;
        }
    }
}

// organisationsFrom keeps only array items that are objects with a slug. Of the four items, the
// object without a slug and the bare string are skipped. A missing name becomes an empty string
// instead of dropping the entry.
TEST(OrganisationChoiceRules, OrganisationsWithoutSlugAreLeftOut)
{
    const QJsonArray orgs = QJsonDocument::fromJson(R"([{"id":"1","slug":"a","name":"A"},{"id":"2","name":"no slug"},
        "junk",{"id":"3","slug":"c"}])")
                                .array();
    const QList<OrganisationEntry> out = organisationsFrom(orgs);
    ASSERT_EQ(out.size(), 2);
    EXPECT_EQ(out[0], (OrganisationEntry{QStringLiteral("1"), QStringLiteral("a"), QStringLiteral("A")}));
    EXPECT_EQ(out[1].slug, QStringLiteral("c"));
    EXPECT_EQ(out[1].name, QString());
}

// Table check of chooseExtension over the parsed layout and extension list. An entry owned by the
// user wins, but only if it has an id; otherwise the first entry with both id and number is taken.
// When the list has the same id, its display name replaces the layout's. A numeric extensionNumber
// 101 is read as the text "101".
TEST(ExtensionRules, ChoosesOwnedThenFirstUsable)
{
    struct Case
    {
        const char *name;
        const char *layout;
        const char *list;
        std::optional<ExtensionRecord> expected;
    };
    // Builds an expected record; its fourth field stays empty and is not compared below.
    const auto rec = [](const char *id, const char *number, const char *name) {
        return ExtensionRecord{QString::fromLatin1(id), QString::fromLatin1(number), QString::fromLatin1(name), {}};
    };
    const Case cases[] = {
        {"owned one wins over the first",
         R"({"webrtcExtensions":[{"id":"e1","extensionNumber":"101"},{"id":"e2","extensionNumber":"102","ownedByUser":true}]})",
         R"({"extensions":[]})", rec("e2", "102", "")},
        {"none owned: the first usable",
         R"({"webrtcExtensions":[{"id":"","ownedByUser":true},{"extensionNumber":"100"},{"id":"e3","extensionNumber":"103","displayName":"Desk"}]})",
         R"({"extensions":[]})", rec("e3", "103", "Desk")},
        {"full record from the extension list",
         R"({"webrtcExtensions":[{"id":"e1","extensionNumber":"101","displayName":"Layout name"}]})",
         R"({"extensions":[{"id":"e0","extensionNumber":"100"},{"id":"e1","extensionNumber":"101","displayName":"Ada Park","active":true}]})",
         rec("e1", "101", "Ada Park")},
        {"numbers and missing texts", R"({"webrtcExtensions":[{"id":"e1","extensionNumber":101}]})",
         R"({"extensions":[]})", rec("e1", "101", "")},
        {"no usable extension", R"({"webrtcExtensions":[{"id":""},{"id":null},{}]})", R"({"extensions":[]})",
         std::nullopt},
        {"no list at all", R"({"crmEnabled":true})", R"({"extensions":[]})", std::nullopt},
    };
    for (const Case &c : cases) {
        // A layout without webrtcExtensions still reads successfully and simply offers no entries,
        // as the last case shows.
        const auto layout = readLayoutExtensions(json(c.layout));
        const auto list = readExtensionList(json(c.list));
        // Both readers must succeed in every case, including those with no usable entry. Unusable
        // entries are passed over at choice time, not rejected when read.
        ASSERT_TRUE(layout.ok() && list.ok()) << c.name;
        const auto chosen = chooseExtension(*layout.value, *list.value);
        ASSERT_EQ(chosen.has_value(), c.expected.has_value()) << c.name;
        if (chosen) {
            EXPECT_EQ(chosen->id, c.expected->id) << c.name;
            EXPECT_EQ(chosen->extensionNumber, c.expected->extensionNumber) << c.name;
            EXPECT_EQ(chosen->displayName, c.expected->displayName) << c.name;
        }
    }
}

// callerIdsFrom keeps each object entry and drops the non-object 7, so three of four remain. The
// number prefers the E.164 field when present, else "number". isPrimary is false when absent.
// fillPhoneIds then adds only entries with a phoneId, giving two. A callerIds object instead of an
// array yields an empty list.
TEST(ExtensionRules, CallerIdsFillThePhoneIdMap)
{
    const QList<CallerId> ids = callerIdsFrom(json(R"({"callerIds":[
        {"phoneId":"p1","telnyxNumberE164":"+15550001111","number":"5550001111","label":"Main","isPrimary":true},
        {"phoneId":"p2","number":"+15550002222","label":"Sales"},
        {"label":"no phone id","number":"+15550003333"},
        7]})"));
    ASSERT_EQ(ids.size(), 3);
    EXPECT_EQ(ids[0], (CallerId{QStringLiteral("p1"), QStringLiteral("+15550001111"), QStringLiteral("Main"), true}));
    EXPECT_EQ(ids[1].number, QStringLiteral("+15550002222"));
    EXPECT_FALSE(ids[1].isPrimary);
    PhoneIdMap map;
    fillPhoneIds(map, ids);
    EXPECT_EQ(map.size(), 2);
    EXPECT_EQ(map.value(QStringLiteral("p2")).label, QStringLiteral("Sales"));
    EXPECT_TRUE(callerIdsFrom(json(R"({"callerIds":{}})")).isEmpty());
}

namespace {

// Fixture with a real SessionService and QueryCache on a ManualClock, requests answered by path
// through RouteTransport, and the OrganisationStepModel under test. The scope factory counts the
// scopes it builds, and the sign-out callback counts calls.
class OrganisationStepTest : public ::testing::Test
{
protected:
    // Only the request path is looked up in the route table, so this base just has to form valid
    // URLs.
    static constexpr auto kBase = "http://127.0.0.1:1";

    void SetUp() override
    {
        // HeadlessHost keeps its store files and local store under the fresh temporary directory,
        // so each test starts with no session and no stored slug.
        host = std::make_unique<HeadlessHost>(dir.path());
        session = std::make_unique<SessionService>(SessionService::Deps{
            net,
            QString::fromLatin1(kBase),
            clock,
            host->storeFile(QStringLiteral("vl_softphone_session.json")),
            host->storeFile(QStringLiteral("vl_mfa_trust.json")),
            keychain,
            {}});
        // The cache shares the manual clock, so freshness follows virtual time moved by settle().
        cache = std::make_unique<QueryCache>(clock);
        // The model calls this factory whenever it needs a scope for an organisation; scopesMade
        // lets a test prove a stored slug leads to a single scope. The token lambda reads
        // session->token() on each call, and "install-1" is the client id checked later through
        // scope->phone().
        model = std::make_unique<OrganisationStepModel>(OrganisationStepModel::Deps{
            *session, host->localStore(), *cache,
            [this](const OrganisationEntry &org) {
                ++scopesMade;
                return std::make_shared<OrganisationScope>(OrganisationScope::Config{
                    QString::fromLatin1(kBase),
                    org.slug,
                    org.name,
                    [this] { return session->token(); },
                    &net,
                    QStringLiteral("install-1"),
                    {},
                    {}});
            },
            [this] { ++signOuts; }});
    }
    // The model goes first so nothing holding the local store or scopes outlives the session.
    // closeAll then releases store files before the next test uses a new directory.
    void TearDown() override
    {
        model.reset();
        StoreFile::closeAll();
    }

    // Routes the login answer with a token, the given user JSON and organisation list, logs in and
    // waits for "authenticated". It then clears both request logs, so later counts see only the
    // step model's own requests.
    void signIn(const char *orgs, const char *user = R"({"id":"u1","email":"ada@velmora.test"})")
    {
        net.routes.insert(QStringLiteral("/auth/login"),
                          {200, QStringLiteral(R"({"token":"h.e30.s","expiresIn":86400,"user":%1,"orgs":%2})")
                                    .arg(QString::fromLatin1(user), QString::fromLatin1(orgs))
                                    .toUtf8()});
        // The task is held in a named variable only so it is not discarded; completion is observed
        // through status() below.
        [[maybe_unused]] auto running = session->login(QStringLiteral("ada@velmora.test"), QStringLiteral("pw"));
        ASSERT_TRUE(vl::test::waitFor([&] { return session->status() == QStringLiteral("authenticated"); }));
        net.asked.clear();
        net.sent.clear();
    }
    // Builds an organisation path, e.g. org("c", "/layout") gives "/api/v1/orgs/c/layout".
    static QString org(const QString &slug, const char *rest)
    {
        return QStringLiteral("/api/v1/orgs/") + slug + QLatin1String(rest);
    }
    void route(const QString &slug, const char *rest, int status, const char *body)
    {
        net.routes.insert(org(slug, rest), {status, QByteArray(body)});
    }
    // An organisation where the user has extension e-{slug} with one caller id.
    void phoneIn(const QString &slug)
    {
        // For slug "c" this gives extension e-c, shared by layout and list so the list's display
        // name applies, a caller-id route at /api/v1/orgs/c/extensions/e-c/caller-ids, and phone
        // id p-c.
        const QByteArray id = "e-" + slug.toUtf8();
        net.routes.insert(org(slug, "/layout"),
                          {200, R"({"webrtcExtensions":[{"id":")" + id + R"(","extensionNumber":"101"}]})"});
        net.routes.insert(org(slug, "/extensions"), {200, R"({"extensions":[{"id":")" + id
                                                              + R"(","extensionNumber":"101","displayName":"Ada"}]})"});
        net.routes.insert(org(slug, "/extensions/") + QString::fromUtf8(id) + QStringLiteral("/caller-ids"),
                          {200, R"({"callerIds":[{"phoneId":"p-)" + slug.toUtf8()
                                    + R"(","number":"+15550100","label":"Main"}]})"});
    }
    // Both reads succeed but offer no extension, which the model reports as NoExtension rather
    // than a load failure.
    void noPhoneIn(const QString &slug)
    {
        route(slug, "/layout", 200, R"({"webrtcExtensions":[]})");
        route(slug, "/extensions", 200, R"({"extensions":[]})");
    }
    // Runs the loop with virtual time moving on, so that a failed read's one retry happens.
    bool settle(const std::function<bool()> &pred)
    {
        // Each poll moves virtual time on by one second before testing, so retries timed on the
        // ManualClock become due while waitFor turns the event loop.
        return vl::test::waitFor([&] {
            clock.advance(1000);
            return pred();
        });
    }
    bool reaches(Stage stage)
    {
        // The model also counts as checking while a retry is in flight on an unchanged stage, so a
        // stage alone is not enough to call a run finished.
        return settle([&] { return model->stage() == stage && !model->checking(); });
    }
    int askedCount(const QString &path) const { return static_cast<int>(net.asked.count(path)); }
    // nullopt means the model has not stored a choice, or has removed it.
    std::optional<QString> storedSlug() { return host->localStore().getItem(QStringLiteral("vl.activeOrgSlug")); }

    QTemporaryDir dir;
    vl::base::ManualClock clock;
    MemoryKeychain keychain;
    vl::test::RouteTransport net;
    std::unique_ptr<HeadlessHost> host;
    std::unique_ptr<SessionService> session;
    std::unique_ptr<QueryCache> cache;
    std::unique_ptr<OrganisationStepModel> model;
    int scopesMade = 0;
    int signOuts = 0;
};

const char *kThreeOrgs =
    R"([{"id":"1","slug":"a","name":"Alpha"},{"id":"2","slug":"b","name":"Beta"},{"id":"3","slug":"c","name":"Gamma"}])";

} // namespace

// Org a's layout answers 500 and b offers no extension, so probing in list order settles on c. The
// pick is not written to the local store, and the scope built for c carries c's caller ids.
TEST_F(OrganisationStepTest, ProbesLayoutsInOrderSkippingFailures)
{
    signIn(kThreeOrgs);
    route(QStringLiteral("a"), "/layout", 500, R"({"error":"boom"})");
    noPhoneIn(QStringLiteral("b"));
    phoneIn(QStringLiteral("c"));
    model->start();
    // start() switches to Loading before any answer arrives.
    EXPECT_EQ(model->stage(), Stage::Loading);
    EXPECT_EQ(model->title(), QStringLiteral("Loading…"));
    ASSERT_TRUE(reaches(Stage::Ready));

    EXPECT_EQ(model->organisationSlug(), QStringLiteral("c"));
    EXPECT_EQ(model->extension().value(QStringLiteral("displayName")).toString(), QStringLiteral("Ada"));
    const QStringList layouts = net.asked.filter(QStringLiteral("/layout"));
    // At least three, not exactly three, because a's failed read may be retried once.
    ASSERT_GE(layouts.size(), 3);
    EXPECT_TRUE(layouts.first().contains(QStringLiteral("/orgs/a/")));
    EXPECT_EQ(askedCount(org(QStringLiteral("c"), "/layout")), 1); // the probe's answer served the choice
    EXPECT_FALSE(storedSlug().has_value());
    // The phone-id map of the organisation is filled from the caller ids.
    const auto scope = model->scope();
    ASSERT_TRUE(scope);
    // The phone-id map is keyed by phoneId, here p-c from phoneIn.
    EXPECT_EQ(scope->phoneIds()->value(QStringLiteral("p-c")).number, QStringLiteral("+15550100"));
    EXPECT_EQ(scope->phone().clientId(), QStringLiteral("install-1"));
    EXPECT_EQ(scope->phone().platform(), QStringLiteral("desktop"));
}

// The stored slug b is listed, so the model goes straight to b: a's layout is never requested and
// only one scope is built.
TEST_F(OrganisationStepTest, StoredSlugIsUsedWithoutProbing)
{
    host->localStore().setItem(QStringLiteral("vl.activeOrgSlug"), QStringLiteral("b"));
    signIn(kThreeOrgs);
    phoneIn(QStringLiteral("a"));
    phoneIn(QStringLiteral("b"));
    model->start();
    ASSERT_TRUE(reaches(Stage::Ready));
    EXPECT_EQ(model->organisationSlug(), QStringLiteral("b"));
    EXPECT_EQ(askedCount(org(QStringLiteral("a"), "/layout")), 0);
    EXPECT_EQ(scopesMade, 1);
}

// defaultOrgId "3" matches org c's id, so it overrides the stored a and is written back as the
// stored slug.
TEST_F(OrganisationStepTest, DefaultOrganisationIsUsedAndStored)
{
    host->localStore().setItem(QStringLiteral("vl.activeOrgSlug"), QStringLiteral("a"));
    signIn(kThreeOrgs, R"({"id":"u1","email":"ada@velmora.test","defaultOrgId":"3"})");
    phoneIn(QStringLiteral("c"));
    model->start();
    ASSERT_TRUE(reaches(Stage::Ready));
    EXPECT_EQ(model->organisationSlug(), QStringLiteral("c"));
    EXPECT_EQ(storedSlug(), QStringLiteral("c"));
}

// With no extension in any organisation, the first listed one is chosen and stored, and the texts
// name it. The other two are offered for switching. Later retries show the three outcomes of "Try
// again": still none, unreachable, and found.
TEST_F(OrganisationStepTest, NoExtensionAnywhereTakesTheFirstAndOffersTryAgain)
{
    signIn(kThreeOrgs);
    for (const char *slug : {"a", "b", "c"})
        noPhoneIn(QString::fromLatin1(slug));
    model->start();
    ASSERT_TRUE(reaches(Stage::NoExtension));
    EXPECT_EQ(model->organisationSlug(), QStringLiteral("a"));
    EXPECT_EQ(storedSlug(), QStringLiteral("a"));
    EXPECT_EQ(model->title(), QStringLiteral("No extension assigned"));
    EXPECT_EQ(model->message(),
              QStringLiteral("You don’t have an extension in Alpha. Ask an admin to set one up, then try again."));
    EXPECT_EQ(model->signedInAs(), QStringLiteral("Signed in as ada@velmora.test"));
    EXPECT_EQ(model->retryText(), QStringLiteral("Try again"));
    EXPECT_EQ(model->checkStatus(), QString());
    const QVariantList others = model->otherOrganisations();
    ASSERT_EQ(others.size(), 2);
    EXPECT_EQ(others[0].toMap().value(QStringLiteral("name")).toString(), QStringLiteral("Beta"));

    // "Try again" asks the service again, although the layout is still fresh in the cache.
    const int layoutReads = askedCount(org(QStringLiteral("a"), "/layout"));
    model->retry();
    // checking turns on as soon as retry() is called, before any answer.
    EXPECT_TRUE(model->checking());
    EXPECT_EQ(model->retryText(), QStringLiteral("Checking…"));
    EXPECT_EQ(model->stage(), Stage::NoExtension); // the screen stays while it checks
    ASSERT_TRUE(reaches(Stage::NoExtension));
    EXPECT_EQ(askedCount(org(QStringLiteral("a"), "/layout")), layoutReads + 1);
    EXPECT_EQ(model->checkStatus(), QStringLiteral("Checked just now: still no extension."));

    // A try that cannot reach the service.
    net.routes.remove(org(QStringLiteral("a"), "/extensions"));
    model->retry();
    ASSERT_TRUE(reaches(Stage::LoadFailed));
    EXPECT_EQ(model->title(), QStringLiteral("Couldn’t load your phone"));
    EXPECT_EQ(model->message(), failureSentence(ServiceFailure::NoNetwork));
    EXPECT_EQ(model->checkStatus(), QStringLiteral("Still can’t reach Velmora."));

    // An admin set one up: the next try lands on it.
    phoneIn(QStringLiteral("a"));
    model->retry();
    ASSERT_TRUE(reaches(Stage::Ready));
    EXPECT_EQ(model->extension().value(QStringLiteral("id")).toString(), QStringLiteral("e-a"));
}

// Switching emits organisationChanged once, with the new slug already readable. It stores b and
// drops cache entries under the old slug. It also reads b's layout from the service even though a
// fresh layout for b sits in the cache.
TEST_F(OrganisationStepTest, SwitchingStoresTheSlugDropsTheOldDataAndReadsAfresh)
{
    signIn(kThreeOrgs);
    noPhoneIn(QStringLiteral("a"));
    phoneIn(QStringLiteral("b"));
    host->localStore().setItem(QStringLiteral("vl.activeOrgSlug"), QStringLiteral("a"));
    model->start();
    ASSERT_TRUE(reaches(Stage::NoExtension));
    // b's layout is already cached, e.g. from an earlier visit.
    cache->setData(OrganisationScope::layoutKey(QStringLiteral("b")), json(R"({"webrtcExtensions":[]})"));
    // An entry keyed under slug a that the switch is expected to remove.
    cache->setData({QStringLiteral("crm"), QStringLiteral("a"), QStringLiteral("inbox")}, QJsonValue(1));
    QList<QString> changes;
    QObject::connect(model.get(), &OrganisationStepModel::organisationChanged,
                     [&] { changes.append(model->organisationSlug()); });

    model->switchOrganisation(QStringLiteral("b"));
    EXPECT_EQ(changes, QList<QString>{QStringLiteral("b")});
    EXPECT_EQ(storedSlug(), QStringLiteral("b"));
    EXPECT_FALSE(cache->contains({QStringLiteral("crm"), QStringLiteral("a"), QStringLiteral("inbox")}));
    ASSERT_TRUE(reaches(Stage::Ready)); // the cached empty layout was not used
    EXPECT_EQ(model->organisationSlug(), QStringLiteral("b"));
    EXPECT_EQ(askedCount(org(QStringLiteral("b"), "/layout")), 1);
    EXPECT_EQ(model->otherOrganisations().size(), 2);
}

// An empty organisation list puts the model in NoOrganisation synchronously, without any request.
// "Try again" re-reads /auth/me, staying put while the list is empty and going on to the phone
// once an organisation appears. signOut calls the injected callback once.
TEST_F(OrganisationStepTest, NoOrganisationSaysSoAndTryAgainReadsTheSessionAgain)
{
    signIn("[]");
    model->start();
    EXPECT_EQ(model->stage(), Stage::NoOrganisation);
    EXPECT_EQ(model->title(), QStringLiteral("No organisation available."));
    EXPECT_FALSE(model->message().isEmpty());
    EXPECT_TRUE(model->canRetry());
    EXPECT_TRUE(net.asked.isEmpty());

    // Still none: the screen says it checked.
    net.routes.insert(QStringLiteral("/auth/me"), {200, R"({"user":{"id":"u1"},"orgs":[]})"});
    model->retry();
    EXPECT_TRUE(model->checking());
    ASSERT_TRUE(reaches(Stage::NoOrganisation));
    EXPECT_EQ(askedCount(QStringLiteral("/auth/me")), 1);
    EXPECT_FALSE(model->checkStatus().isEmpty());

    // An admin added the user: the next try goes on to the phone.
    net.routes.insert(QStringLiteral("/auth/me"), {200, R"({"user":{"id":"u1"},"orgs":[{"id":"1","slug":"a"}]})"});
    phoneIn(QStringLiteral("a"));
    model->retry();
    ASSERT_TRUE(reaches(Stage::Ready));
    EXPECT_EQ(model->organisationSlug(), QStringLiteral("a"));
    model->signOut();
    EXPECT_EQ(signOuts, 1);
}

// Each case breaks one route after a good first run. A 200 whose body will not parse or has wrong
// types maps to Unreadable. A 5xx, even with an HTML body, maps to ServiceFailed, and 403 to
// NotAllowed. Each time, retry recovers once the routes are good again.
TEST_F(OrganisationStepTest, UnreadableAnswersSayOneSentenceAndTryAgainRecovers)
{
    struct Case
    {
        const char *name;
        const char *rest;
        int status;
        const char *body;
        ServiceFailure shown;
    };
    const Case cases[] = {
        {"numeric extension id", "/layout", 200, R"({"webrtcExtensions":[{"id":101}]})", ServiceFailure::Unreadable},
        {"HTML page with 200", "/layout", 200, "<html><body>502 Bad Gateway</body></html>", ServiceFailure::Unreadable},
        {"extension list of the wrong type", "/extensions", 200, R"({"extensions":{"e":1}})",
         ServiceFailure::Unreadable},
        {"garbage list", "/extensions", 200, "\x00{{{", ServiceFailure::Unreadable},
        {"HTML error page", "/extensions", 502, "<html>502 Bad Gateway</html>", ServiceFailure::ServiceFailed},
        {"not allowed", "/layout", 403, R"({"error":"forbidden"})", ServiceFailure::NotAllowed},
    };
    signIn(R"([{"id":"1","slug":"solo","name":"Solo"}])");
    phoneIn(QStringLiteral("solo"));
    model->start();
    ASSERT_TRUE(reaches(Stage::Ready));
    for (const Case &c : cases) {
        // Restores every good route first, since route() below overrides only one path and an
        // earlier case's break would otherwise linger.
        phoneIn(QStringLiteral("solo"));
        route(QStringLiteral("solo"), c.rest, c.status, c.body);
        // Without this the layout cached by the previous run would be reused, and a broken layout
        // route would never be read.
        cache->invalidate(OrganisationScope::layoutKey(QStringLiteral("solo")));
        // stop() then start() gives a fresh run rather than a retry, so the failure is reached
        // from Loading.
        model->stop();
        model->start();
        ASSERT_TRUE(reaches(Stage::LoadFailed)) << c.name;
        EXPECT_EQ(model->message(), failureSentence(c.shown)) << c.name;
        // The service heals: "Try again" reads the layout and the list afresh.
        phoneIn(QStringLiteral("solo"));
        model->retry();
        ASSERT_TRUE(reaches(Stage::Ready)) << c.name;
        EXPECT_EQ(model->extension().value(QStringLiteral("id")).toString(), QStringLiteral("e-solo")) << c.name;
    }
}

// A stored value containing path characters is not used. It is removed from the store, and the
// choice falls to probing as if nothing were stored.
TEST_F(OrganisationStepTest, AStoredChoiceThatIsNoSlugIsDropped)
{
    host->localStore().setItem(QStringLiteral("vl.activeOrgSlug"), QStringLiteral("../b?x=1"));
    signIn(kThreeOrgs);
    phoneIn(QStringLiteral("a"));
    model->start();
    ASSERT_TRUE(reaches(Stage::Ready));
    EXPECT_EQ(model->organisationSlug(), QStringLiteral("a"));
    EXPECT_FALSE(storedSlug().has_value()); // the layouts decided, as with no stored choice
}

// For an organisation without a name, the texts say "this organization". The 503 body's detail
// does not reach the message, and a first failure has no check status. With one organisation there
// is nothing else to offer.
TEST_F(OrganisationStepTest, UnnamedOrganisationAndAFailedLoad)
{
    signIn(R"([{"id":"1","slug":"solo"}])");
    route(QStringLiteral("solo"), "/layout", 200, R"({"webrtcExtensions":[{"id":"e1"}]})");
    route(QStringLiteral("solo"), "/extensions", 503, R"({"error":"maintenance","detail":"Back in five minutes."})");
    model->start();
    ASSERT_TRUE(reaches(Stage::LoadFailed));
    EXPECT_EQ(model->message(), failureSentence(ServiceFailure::ServiceFailed)); // its detail is only logged
    EXPECT_EQ(model->checkStatus(), QString());
    noPhoneIn(QStringLiteral("solo"));
    model->retry();
    ASSERT_TRUE(reaches(Stage::NoExtension));
    EXPECT_EQ(model->message(),
              QStringLiteral(
                  "You don’t have an extension in this organization. Ask an admin to set one up, then try again."));
    EXPECT_TRUE(model->otherOrganisations().isEmpty());
}

// stop() drops the scope at once while the layout and list requests are still unanswered. Their
// late answers must not create a scope, must not fill the cache, and must not trigger any further
// request, even after a minute of virtual time. The stage is left at Loading.
TEST_F(OrganisationStepTest, StopDropsTheOrganisationAndLateAnswersLandNowhere)
{
    signIn(kThreeOrgs);
    phoneIn(QStringLiteral("a"));
    host->localStore().setItem(QStringLiteral("vl.activeOrgSlug"), QStringLiteral("a"));
    model->start();
    ASSERT_TRUE(model->scope());
    model->stop(); // the answers are still on their way
    EXPECT_FALSE(model->scope());
    // The layout and the extension list are answered; past any retry's delay, nothing more has
    // gone out.
    ASSERT_TRUE(vl::test::waitFor([&] { return net.asked.size() >= 2; }));
    clock.advance(60'000);
    EXPECT_EQ(net.sent.size(), 2) << net.sent.join(QLatin1Char(' ')).toStdString();
    EXPECT_EQ(model->stage(), Stage::Loading);
    EXPECT_FALSE(model->scope());
    EXPECT_FALSE(cache->contains(OrganisationScope::layoutKey(QStringLiteral("a"))));
}
