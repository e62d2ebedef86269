/*
 * Takes a signed-in session to a usable phone: it picks an organisation, builds that
 * organisation's scope through the factory in Deps, then reads the layout and the extension list
 * to pick the user's extension and its caller ids. Session changes arrive through
 * onSessionChanged. It starts runChoice once, and runExtension after that. Both are coroutines
 * that recheck a QPointer and the shared m_epoch after every await, so bumping the epoch in stop,
 * a switch or a newer run makes older runs return without touching state. QML reads the stage, the
 * checking state and the current scope, refreshed through the four signals. start must come first,
 * and stop undoes it.
 */
#include "organisation_step_model.h"

#include "local_store.h"
#include "logging.h"
#include "service_answers.h"
#include "service_errors.h"
#include "session_service.h"
#include "text_clean.h"

#include <QtCore/QPointer>

namespace vl::core {

namespace {
// Paths under the organisation's services: the layout is read through the records client and the
// query cache, and the extension list and caller ids through the phone client.
const QString kLayoutPath = QStringLiteral("/layout");
const QString kExtensionsPath = QStringLiteral("/extensions");

// A linear search by slug that returns a copy of the first match, or nullopt when the list is
// empty or lacks that slug.
std::optional<OrganisationEntry> findOrg(const QList<OrganisationEntry> &orgs, const QString &slug)
{
    for (const OrganisationEntry &org : orgs) {
        if (org.slug == slug)
            return org;
    }
    return std::nullopt;
}
} // namespace

OrganisationStepModel::OrganisationStepModel(Deps deps, QObject *parent)
    : QObject(parent)
    , m_deps(std::move(deps))
{
}

OrganisationStepModel::~OrganisationStepModel() = default;

void OrganisationStepModel::start()
{
    // Calling start twice does no harm, because this guard keeps a second connection from being
    // made.
    if (m_running)
        return;
    m_running = true;
    connect(&m_deps.session, &SessionService::sessionChanged, this, &OrganisationStepModel::onSessionChanged);
    // Run at once, so a session that already has organisations is handled without waiting for a
    // change.
    onSessionChanged();
}

void OrganisationStepModel::stop()
{
    if (!m_running)
        return;
    m_running = false;
    ++m_epoch; // whatever still runs lands nowhere
    // Clearing m_chose makes the next start run the full choice again.
    m_chose = false;
    m_bypassLayout = false;
    // Drops every connection from the session to this object, including the one start made.
    disconnect(&m_deps.session, nullptr, this, nullptr);
    // The scope's cached entries are removed by its key prefix, so nothing cached for this
    // organisation outlives the session.
    if (m_scope) {
        m_deps.cache.removeByPrefix(OrganisationScope::keyPrefix(m_scope->slug()));
        m_scope.reset();
        Q_EMIT organisationChanged();
    }
    // Back to the starting state, so a later start begins at Loading with no status line.
    setChecking(false, {});
    setStage(Stage::Loading);
    Q_EMIT sessionChanged();
}

QList<OrganisationEntry> OrganisationStepModel::organisations() const
{
    return organisationsFrom(m_deps.session.orgs());
}

void OrganisationStepModel::onSessionChanged()
{
    if (!m_running)
        return;
    // Emitted on every session change because signedInAs reads the session's user.
    Q_EMIT sessionChanged();
    const QList<OrganisationEntry> orgs = organisations();
    // With no token or no organisations, the epoch bump cancels any running choice or load, and
    // the no-organisation screen is shown.
    if (m_deps.session.token().isEmpty() || orgs.isEmpty()) {
        ++m_epoch;
        // When this change answers a "Try again" that reloaded members, the status says the check
        // found nothing; otherwise a leftover checking state is only cleared.
        if (std::exchange(m_awaitingMembers, false))
            setChecking(false, QStringLiteral("Checked just now: still no organization."));
        else if (m_checking)
            setChecking(false, {});
        setStage(Stage::NoOrganisation);
        return;
    }
    m_awaitingMembers = false;
    if (!m_chose) {
        // The choice runs once, when the list is first non-empty.
        m_chose = true;
        // Nothing awaits the task; a later epoch bump is what stops it.
        [[maybe_unused]] auto running = runChoice(++m_epoch);
        return;
    }
    if (!m_scope || !findOrg(orgs, m_scope->slug())) {
        // The organisation left the list: the first one is used.
        activate(orgs.first());
        [[maybe_unused]] auto running = runExtension(++m_epoch, false);
    } else if (m_stage == Stage::NoOrganisation) {
        [[maybe_unused]] auto running = runExtension(++m_epoch, false);
    }
}

// The changed flag forces the signal even when the stage stays the same, for callers whose shown
// data (extension, error text) is new.
void OrganisationStepModel::setStage(Stage stage, bool changed)
{
    if (m_stage == stage && !changed)
        return;
    m_stage = stage;
    Q_EMIT stageChanged();
}

void OrganisationStepModel::setChecking(bool checking, const QString &status)
{
    // Emits only when the flag or the status text really differs; the status feeds checkStatus.
    if (m_checking == checking && m_checkStatus == status)
        return;
    m_checking = checking;
    m_checkStatus = status;
    Q_EMIT checkingChanged();
}

void OrganisationStepModel::activate(const OrganisationEntry &org)
{
    // The old organisation's clients and cached data go with it.
    if (m_scope && m_scope->slug() != org.slug)
        m_deps.cache.removeByPrefix(OrganisationScope::keyPrefix(m_scope->slug()));
    // Holders of the old scope's shared_ptr keep it alive; this model just stops pointing at it.
    m_scope = m_deps.makeScope(org);
    Q_EMIT organisationChanged();
    Q_EMIT sessionChanged();
}

QCoro::Task<QueryResult> OrganisationStepModel::readLayout(QString slug, bool bypassCache)
{
    // A records client of that organisation; the cache's fetch function keeps its own copy.
    const std::shared_ptr<OrganisationScope> probe =
        m_scope && m_scope->slug() == slug ? m_scope : m_deps.makeScope(OrganisationEntry{{}, slug, {}});
    // The key is built from the slug alone, so a probe and a later active scope for the same
    // organisation share one cache entry.
    const QueryKey key = OrganisationScope::layoutKey(slug);
    QueryCache &cache = m_deps.cache;
    // Invalidating first keeps the fetch from reusing the stored layout.
    if (bypassCache)
        cache.invalidate(key);
    QueryOptions options;
    // The freshness window passed to the cache: kLayoutFreshMs, 10 × 60 × 1000 = 600000 ms, ten
    // minutes.
    options.staleTimeMs = kLayoutFreshMs;
    co_return co_await cache.fetch(key, probe->records().queryFn(kLayoutPath), options);
}

QCoro::Task<> OrganisationStepModel::runChoice(quint64 epoch)
{
    // self turns null if the model is deleted while suspended; each resume checks it before
    // touching members.
    QPointer<OrganisationStepModel> self(this);
    setChecking(false, {});
    // The loading screen covers the whole choice, layout probes included.
    setStage(Stage::Loading);
    const QList<OrganisationEntry> orgs = organisations();
    std::optional<QString> stored = m_deps.localStore.getItem(QString::fromLatin1(kActiveOrgKey));
    // The stored slug is checked against the slug field's length limit and form before any match
    // is tried.
    if (stored && (stored->size() > fields::kSlug.maxLength || !base::json::hasForm(*stored, fields::kSlug.form))) {
        // A stored choice no organisation can have: forget it rather than match against it forever.
        qCWarning(lcCore) << "stored organisation choice dropped: not an organisation's address";
        m_deps.localStore.removeItem(QString::fromLatin1(kActiveOrgKey));
        stored.reset();
    }
    std::optional<OrganisationEntry> chosen;
    // preferredOrganisation gets the list, the session user and the stored slug; a pick marked
    // fromDefault is saved so later starts find it stored.
    if (const auto pick = preferredOrganisation(orgs, m_deps.session.user(), stored)) {
        if (pick->fromDefault)
            m_deps.localStore.setItem(QString::fromLatin1(kActiveOrgKey), pick->slug);
        chosen = findOrg(orgs, pick->slug);
    } else {
        // The first organisation where the user has a phone; one that cannot be read is skipped.
        for (const OrganisationEntry &org : orgs) {
            // Probes run one after another in list order. Example: with three organisations where
            // only the second has usable extensions, the loop stops after two reads.
            const QueryResult layout = co_await readLayout(org.slug, false);
            // A stop, a switch or a newer run while waiting ends this choice here.
            if (!self || epoch != m_epoch)
                co_return;
            const Checked<QList<LayoutExtension>> extensions =
                layout.ok() ? readLayoutExtensions(layout.value) : Checked<QList<LayoutExtension>>::refused({});
            if (extensions.ok() && !usableExtensions(*extensions.value).isEmpty()) {
                chosen = org;
                break;
            }
        }
        // No organisation had a usable extension, so the first one is used and saved.
        if (!chosen) {
            chosen = orgs.first();
            m_deps.localStore.setItem(QString::fromLatin1(kActiveOrgKey), chosen->slug);
        }
    }
    activate(*chosen);
    // Same epoch, so the extension load stays tied to this choice and is cancelled with it.
    co_await runExtension(epoch, false);
}

QCoro::Task<> OrganisationStepModel::runExtension(quint64 epoch, bool retrying)
{
    QPointer<OrganisationStepModel> self(this);
    const std::shared_ptr<OrganisationScope> scope = m_scope; // kept alive while its requests run
    if (!scope)
        co_return;
    // A retry keeps the current screen and only shows the checking state; a first load shows
    // Loading.
    if (retrying) {
        setChecking(true, {});
    } else {
        setChecking(false, {});
        setStage(Stage::Loading);
    }
    // "Try again" and the first read after a switch ask the service, not the cache.
    const bool bypass = retrying || std::exchange(m_bypassLayout, false);
    // The token at send time, compared later to tell a renewal from a plain refusal.
    const QString tokenSent = m_deps.session.token();
    // Both requests are created before either is awaited, so they can be in flight together.
    auto layoutRead = readLayout(scope->slug(), bypass);
    auto listRead = scope->phone().request(kExtensionsPath);
    const QueryResult layout = co_await std::move(layoutRead);
    const PhoneResult list = co_await std::move(listRead);
    if (!self || epoch != m_epoch)
        co_return;

    if (!layout.ok() || !list.ok()) {
        // The session renewed its token while these were on their way and the service already
        // refuses the old one: ask again with the new token rather than show a failure.
        const bool refused = (!layout.ok() && layout.error->status == 401) || (!list.ok() && list.error->status == 401);
        // The renewal may still be on its way back: give it a moment (at most 2 s) to land.
        for (int i = 0; refused && !tokenSent.isEmpty() && m_deps.session.token() == tokenSent && i < 20; ++i) {
            // Each wait is 100 ms on the cache's clock. The loop ends as soon as the token
            // differs, or otherwise after 20 waits.
            co_await m_deps.cache.clock().sleep(100);
            if (!self || epoch != m_epoch)
                co_return;
        }
        // A changed token means a renewal landed: the whole load restarts with the same epoch and
        // mode, and its layout read skips the cache. With no token, or one that never changed, the
        // refusal is reported as a failure.
        if (refused && !tokenSent.isEmpty() && m_deps.session.token() != tokenSent) {
            m_bypassLayout = true;
            co_await runExtension(epoch, retrying);
            co_return;
        }
        // When both fail, the layout's error is the one reported.
        const QueryError failed = !layout.ok() ? *layout.error : list.error->toQueryError();
        qCWarning(lcCore).noquote() << "phone of" << scope->slug() << "not loaded:" << failed.status
                                    << base::text::forLog(failed.message);
        failLoad(failureSentence(failureOf(failed)), retrying);
        co_return;
    }
    // Both answered, but their bodies may still lack the expected shape.
    const Checked<QList<LayoutExtension>> extensions = readLayoutExtensions(layout.value);
    const Checked<QList<ListedExtension>> listed = readExtensionList(list.value);
    if (!extensions.ok() || !listed.ok()) {
        // Logged with status 200 because the transport succeeded; when both are unreadable, the
        // layout's problem is the one named.
        logServiceFailure(!extensions.ok() ? kLayoutPath : kExtensionsPath, 200, {},
                          !extensions.ok() ? extensions.problem : listed.problem);
        if (!extensions.ok()) // the next read asks the service again
            m_deps.cache.invalidate(OrganisationScope::layoutKey(scope->slug()));
        failLoad(failureSentence(ServiceFailure::Unreadable), retrying);
        co_return;
    }
    std::optional<ExtensionRecord> chosen = chooseExtension(*extensions.value, *listed.value);
    // Layout and list give no extension for this user; on a retry the status line says so.
    if (!chosen) {
        setChecking(false, retrying ? QStringLiteral("Checked just now: still no extension.") : QString());
        setStage(Stage::NoExtension);
        co_return;
    }

    // Caller ids are asked for only once an extension is chosen, under the extension list path,
    // the id's segment and /caller-ids.
    const PhoneResult ids = co_await scope->phone().request(kExtensionsPath + u'/' + CrmApiClient::segment(chosen->id)
                                                            + QStringLiteral("/caller-ids"));
    if (!self || epoch != m_epoch)
        co_return;
    // Without caller ids the phone still works; its pickers say there is none.
    if (!ids.ok())
        qCWarning(lcCore).noquote() << "caller ids of the extension could not be read:" << ids.error->message;
    // The extension goes onto the scope before the stage changes, so readers of extension and
    // callerIds see it when stageChanged fires.
    scope->setExtension(std::move(*chosen), ids.ok() ? callerIdsFrom(ids.value) : QList<CallerId>());
    setChecking(false, {});
    setStage(Stage::Ready, true); // the extension is new even when the stage is not
}

void OrganisationStepModel::failLoad(const QString &sentence, bool retrying)
{
    // Stored before the stage changes because message returns m_error for LoadFailed.
    m_error = sentence;
    setChecking(false, retrying ? QStringLiteral("Still can’t reach Velmora.") : QString());
    setStage(Stage::LoadFailed, true); // the message may differ from the last failure's
}

void OrganisationStepModel::retry()
{
    // Ignored while a check is in flight, so repeated presses start only one.
    if (!m_running || m_checking)
        return;
    if (m_stage == Stage::NoOrganisation) {
        // The organisations come with the session: read them again.
        if (m_deps.session.reloadMembers()) {
            m_awaitingMembers = true;
            setChecking(true, {});
        }
        return;
    }
    // Only the no-extension and failure screens reload the extension, and only when there is a
    // scope to reload.
    if (!m_scope || (m_stage != Stage::NoExtension && m_stage != Stage::LoadFailed))
        return;
    [[maybe_unused]] auto running = runExtension(++m_epoch, true);
}

void OrganisationStepModel::switchOrganisation(const QString &slug)
{
    // The current organisation and unknown slugs are ignored.
    if (!m_running || (m_scope && m_scope->slug() == slug))
        return;
    const std::optional<OrganisationEntry> org = findOrg(organisations(), slug);
    if (!org)
        return;
    m_deps.localStore.setItem(QString::fromLatin1(kActiveOrgKey), slug);
    // m_chose keeps a later session change from running the automatic choice over this pick.
    m_chose = true;
    // The first layout read for the new organisation goes to the service.
    m_bypassLayout = true;
    activate(*org);
    [[maybe_unused]] auto running = runExtension(++m_epoch, false);
}

void OrganisationStepModel::signOut()
{
    // signOut in Deps is optional; without it the call does nothing.
    if (m_deps.signOut)
        m_deps.signOut();
}

QString OrganisationStepModel::title() const
{
    switch (m_stage) {
    case Stage::Loading: return QStringLiteral("Loading…");
    case Stage::NoOrganisation: return QStringLiteral("No organisation available.");
    case Stage::NoExtension: return QStringLiteral("No extension assigned");
    case Stage::LoadFailed: return QStringLiteral("Couldn’t load your phone");
    // Ready shows the organisation's name, or its slug when it has none.
    case Stage::Ready: return organisationName();
    }
    return {};
}

QString OrganisationStepModel::message() const
{
    if (m_stage == Stage::NoExtension) {
        QString name = m_scope ? m_scope->name() : QString();
        if (name.isEmpty())
            name = QStringLiteral("this organization");
        return QStringLiteral("You don’t have an extension in %1. Ask an admin to set one up, then try again.")
            .arg(name);
    }
    if (m_stage == Stage::LoadFailed)
        return m_error;
    // With no token, the no-organisation screen shows no message.
    if (m_stage == Stage::NoOrganisation && !m_deps.session.token().isEmpty())
        return QStringLiteral("Your account isn’t part of any organization yet. Ask an admin to add you, then try "
                              "again.");
    return {};
}

QString OrganisationStepModel::retryText() const
{
    return m_checking ? QStringLiteral("Checking…") : QStringLiteral("Try again");
}

QString OrganisationStepModel::signedInAs() const
{
    // Reads the "email" entry of the session's user map; a missing entry gives an empty address.
    return QStringLiteral("Signed in as %1").arg(m_deps.session.user().value(QLatin1StringView("email")).toString());
}

QVariantList OrganisationStepModel::otherOrganisations() const
{
    QVariantList out;
    // Empty while stopped, so no other organisations are offered before start or after stop.
    if (!m_running)
        return out;
    for (const OrganisationEntry &org : organisations()) {
        // The current organisation is left out, and a missing name falls back to the slug.
        if (m_scope && org.slug == m_scope->slug())
            continue;
        out.append(QVariantMap{{QStringLiteral("slug"), org.slug},
                               {QStringLiteral("name"), org.name.isEmpty() ? org.slug : org.name}});
    }
    return out;
}

QString OrganisationStepModel::organisationSlug() const
{
    return m_scope ? m_scope->slug() : QString();
}

QString OrganisationStepModel::organisationName() const
{
    if (!m_scope)
        return {};
    return m_scope->name().isEmpty() ? m_scope->slug() : m_scope->name();
}

QVariantMap OrganisationStepModel::extension() const
{
    // An empty map until the scope holds a chosen extension.
    if (!m_scope || !m_scope->extension())
        return {};
    const ExtensionRecord &e = *m_scope->extension();
    return {{QStringLiteral("id"), e.id},
            {QStringLiteral("extensionNumber"), e.extensionNumber},
            {QStringLiteral("displayName"), e.displayName}};
}

QVariantList OrganisationStepModel::callerIds() const
{
    QVariantList out;
    // No scope gives an empty list. The scope's list is also empty when caller ids could not be
    // read.
    if (!m_scope)
        return out;
    for (const CallerId &c : m_scope->callerIds()) {
        out.append(QVariantMap{{QStringLiteral("phoneId"), c.phoneId},
                               {QStringLiteral("number"), c.number},
                               {QStringLiteral("label"), c.label},
                               {QStringLiteral("isPrimary"), c.isPrimary}});
    }
    return out;
}

} // namespace vl::core
