#include "organisation_shell.h"

#include "appearance_prefs.h"
#include "catch_up.h"
#include "clock.h"
#include "console_links.h"
#include "emergency_dial_sheet_model.h"
#include "grace_banner_model.h"
#include "live_cache_sync.h"
#include "shell_logging.h"
#include "local_store.h"
#include "network_information.h"
#include "organisation_scope.h"
#include "pending_route.h"
#include "query.h"
#include "query_cache.h"
#include "realtime_hub.h"
#include "screen_registry.h"
#include "theme_controller.h"

#include <QtCore/QJsonObject>

namespace vl::shell {

namespace {

// The start-up text request is opened once per process, whichever shell mounts first.
bool s_textRequestUsed = false;

// The shell's three reads are retried twice after a failure without an answer or with a server
// error, never after an answer below 500 (a refusal will not change by asking again). A shell that
// is gone (an organisation switch) asks no more.
core::QueryFn withShellRetry(core::QueryFn fn, core::Clock &clock, QPointer<QObject> owner)
{
    return [fn = std::move(fn), &clock, owner]() -> QCoro::Task<core::QueryResult> {
        core::QueryResult result = co_await fn();
        for (int attempt = 0; owner && attempt < OrganisationShell::kRetries && !result.ok()
             && (result.error->status == 0 || result.error->status >= 500);
             ++attempt) {
            co_await clock.sleep(OrganisationShell::kRetryDelayMs << attempt);
            if (!owner)
                break;
            result = co_await fn();
        }
        co_return result;
    };
}

core::QueryOptions freshFor(qint64 ms)
{
    core::QueryOptions options;
    options.staleTimeMs = ms;
    options.retry = 0; // the retry rule is the fetch function's own
    return options;
}

} // namespace

OrganisationShell::OrganisationShell(Deps deps, QObject *parent)
    : QObject(parent)
    , m_deps(std::move(deps))
    , m_navigation(new Navigation(this))
    , m_banners(new BannerStack(this))
    , m_more(new MoreMenuModel(this))
    , m_tabBar(new TabBarModel(this))
    , m_links(new ConsoleLinks(QUrl(m_deps.webBaseUrl), m_deps.scope->slug(),
                               [open = m_deps.openExternal](const QUrl &url) {
                                   if (open)
                                       open(url);
                                   return core::HostResult{};
                               },
                               this))
    , m_emergency(new EmergencyDialSheetModel(this))
{
    Q_ASSERT(m_deps.scope);
    const QString slug = orgSlug();
    m_navigation->setHasExtension(m_deps.scope->extension().has_value());
    // With the extension known its stored appearance decides the theme, for as long as this
    // organisation is mounted.
    if (const auto &ext = m_deps.scope->extension(); ext && !ext->id.isEmpty()) {
        m_appearance = new settings::AppearancePrefs(m_deps.localStore, ext->id, this);
        m_appearance->applyTo(*core::ThemeController::instance());
    }
    setPhoneLayer({});
    connect(m_navigation, &Navigation::currentTabChanged, this, [this] { m_tabBar->setCurrent(m_navigation->currentTab()); });
    connect(m_navigation, &Navigation::chromeChanged, this, [this] {
        m_banners->setShowAll(m_navigation->atRoot() || m_navigation->callUp());
        refreshBanners();
    });
    connect(m_banners, &BannerStack::actionRequested, this, &OrganisationShell::onBannerAction);
    connect(m_banners, &BannerStack::closeRequested, this, &OrganisationShell::onBannerClose);
    connect(m_more, &MoreMenuModel::activated, this, &OrganisationShell::onMoreRow);

    // The layout cache first, so the right tabs show before the layout arrives.
    m_meta = LayoutMeta::load(m_deps.localStore, slug);
    if (!s_textRequestUsed) {
        m_textRequest = readTextRequest(m_deps.startQuery);
        if (m_textRequest)
            s_textRequestUsed = true;
    }
    recompute();

    const core::CrmApiClient &records = m_deps.scope->records();
    m_layoutQuery = new core::Query(m_deps.cache, core::OrganisationScope::layoutKey(slug),
                                    withShellRetry(records.queryFn(QStringLiteral("/layout")), m_deps.clock, this),
                                    freshFor(kLayoutFreshMs), this);
    m_contextQuery = new core::Query(m_deps.cache, key("session-context"),
                                     withShellRetry(records.queryFn(QStringLiteral("/session-context")), m_deps.clock, this),
                                     freshFor(kSessionContextFreshMs), this);
    m_prefsQuery = new core::Query(m_deps.cache, key("app-prefs"),
                                   withShellRetry(records.queryFn(QStringLiteral("/me/app-prefs")), m_deps.clock, this),
                                   freshFor(kAppPrefsFreshMs), this);
    for (core::Query *q : {m_layoutQuery, m_contextQuery, m_prefsQuery})
        connect(q, &core::Query::changed, this, &OrganisationShell::recompute);

    m_catchUp = new realtime::CatchUp(m_deps.clock, this);
    if (m_deps.realtime) {
        m_hub = new realtime::RealtimeHub(m_deps.clock, realtime::RealtimeHub::ticketsFrom(m_deps.scope->phone()), m_deps.apiBase, this);
        const auto &ext = m_deps.scope->extension();
        m_sync = new realtime::LiveCacheSync(m_hub->subscriber(), m_deps.cache, m_deps.clock,
                                   realtime::CacheScope{slug, ext ? ext->id : QString()}, this);
        m_sync->watchChannel(*m_hub);
        m_sync->watchCatchUp(*m_catchUp);
    }

    m_network = m_deps.network;
    if (!m_network)
        m_network = new calling::SystemNetworkInformation(this);
    m_networkOnline = m_network->isOnline();
    connect(m_network, &calling::NetworkInformation::onlineChanged, this, &OrganisationShell::setNetworkOnline);
    startCalling();

    connect(&PendingRoute::instance(), &PendingRoute::written, this, [this](const QString &s) {
        if (s == orgSlug())
            takePendingRoute();
    });
    recompute();
    takePendingRoute();
}

OrganisationShell::~OrganisationShell()
{
    // The calling service goes first: its last callbacks may still reach the shell's parts. Its
    // graceful stop (shutdown()) is the owner's to await; without it this is the abrupt one.
    m_calling.reset();
}

void OrganisationShell::startCalling()
{
    const auto &ext = m_deps.scope->extension();
    if (!m_deps.calling || !ext || ext->id.isEmpty())
        return;
    // The softphone starts offline: it goes online when the user asks, and by itself only
    // through its own error retry and heal check once it has been online.
    calling::SoftphoneProvider::Options options;
    options.clock = &m_deps.clock;
    options.store = &m_deps.localStore;
    options.api = &m_deps.scope->phone(); // the scope lives as long as the shell
    options.network = m_network;
    options.extension = {ext->id, ext->extensionNumber, ext->displayName};
    options.deviceMode = calling::DeviceMode::Softphone;
    options.host = m_deps.host;
    options.userId = m_deps.userId;
    m_calling = std::make_unique<calling::SoftphoneProvider>(std::move(options));
    if (m_updateRequired)
        m_calling->setCallingRestriction(calling::SoftphoneProvider::kUpdateRequired);
    connect(m_calling.get(), &calling::SoftphoneProvider::ringOutcome, this, &OrganisationShell::showRingOutcome);
    if (m_hub) {
        // Rings, screen pops, leg ids and why an offer stopped reach the calls from the channel.
        m_hub->subscribe([this](const QJsonValue &envelope) {
            if (m_calling && !m_stopping)
                m_calling->handleRealtime(envelope);
        });
    }
    m_calling->windowVisibilityChanged(m_windowVisible);
    connect(m_calling.get(), &calling::SoftphoneProvider::statusChanged, this,
            [this] { setSoftphoneStatus(m_calling->statusText()); });
    // The banner hides while a call is up; the service tells when that changes.
    connect(m_calling.get(), &calling::SoftphoneProvider::bannerChanged, this, &OrganisationShell::refreshBanners);
    m_softphoneStatus = m_calling->statusText();
    connectCallOperations();
}

void OrganisationShell::connectCallOperations()
{
    connect(m_calling.get(), &calling::SoftphoneProvider::emergencyConfirmationRequested, m_emergency,
            &EmergencyDialSheetModel::request);
    connect(m_emergency, &EmergencyDialSheetModel::answered, this, [this](const QString &number, bool confirmed) {
        if (m_calling && !m_stopping)
            m_calling->confirmEmergencyDial(number, confirmed);
    });
}

void OrganisationShell::telLinkClicked(const QString &payload)
{
    const QString number = payload.trimmed();
    if (number.isEmpty())
        return;
    if (!m_calling || m_stopping) {
        qCInfo(lcShell) << "phone link dropped: no calling service";
        return;
    }
    m_calling->dialTelLink(number);
}

void OrganisationShell::setUpdateRequired(bool required)
{
    if (required == m_updateRequired)
        return;
    m_updateRequired = required;
    if (m_calling && !m_stopping)
        m_calling->setCallingRestriction(required ? calling::SoftphoneProvider::kUpdateRequired : QString());
}

void OrganisationShell::showRingOutcome(const calling::RingOutcome &outcome)
{
    const bool missed = outcome.kind == QLatin1String("missed");
    if (!missed && outcome.kind != QLatin1String("answered-elsewhere"))
        return;
    Banner b;
    b.id = outcome.kind;
    if (missed) {
        b.title = QStringLiteral("Missed call from %1").arg(outcome.caller);
        b.message = outcome.detail;
    } else {
        b.title = QStringLiteral("Answered on another device");
    }
    b.closable = true;
    m_banners->set(b);
    const quint64 serial = ++m_outcomeSerial[missed ? 0 : 1];
    m_deps.clock.after(outcome.lifetimeMs, this, [this, id = b.id, missed, serial] {
        if (m_outcomeSerial[missed ? 0 : 1] == serial)
            m_banners->clear(id);
    });
}

QCoro::Task<> OrganisationShell::shutdown()
{
    core::SharedOutcome<bool> stopped = m_stopped; // our own copy: the shell may go once it settles
    if (!m_stopping) {
        // An open emergency question is answered "no" while the service can still hear it.
        m_emergency->answer(false);
        m_stopping = true;
        if (!m_calling) {
            stopped.settle(true);
        } else {
            [](calling::SoftphoneProvider *provider, core::SharedOutcome<bool> done) -> QCoro::Task<> {
                co_await provider->teardown();
                done.settle(true);
            }(m_calling.get(), stopped);
        }
    }
    co_await stopped;
}

core::QueryKey OrganisationShell::key(const char *name) const
{
    return {QStringLiteral("crm"), orgSlug(), QStringLiteral("catalog"), QLatin1String(name)};
}

QString OrganisationShell::orgSlug() const
{
    return m_deps.scope->slug();
}

QString OrganisationShell::orgName() const
{
    const QString name = m_deps.scope->name().trimmed();
    return name.isEmpty() ? QStringLiteral("Velmora") : name;
}

QString OrganisationShell::signedInAs() const
{
    return m_deps.userEmail.isEmpty() ? QString() : QStringLiteral("Signed in as ") + m_deps.userEmail;
}

QString OrganisationShell::extensionText() const
{
    const auto &ext = m_deps.scope->extension();
    if (!ext)
        return {};
    QString text = QStringLiteral("Ext ") + ext->extensionNumber;
    if (!ext->displayName.isEmpty())
        text += QStringLiteral(" · ") + ext->displayName;
    return text;
}

QVariantList OrganisationShell::organisations() const
{
    QVariantList out;
    for (const auto &[slug, name] : m_deps.orgs)
        out.append(QVariantMap{{QStringLiteral("slug"), slug},
                               {QStringLiteral("name"), name.isEmpty() ? slug : name},
                               {QStringLiteral("current"), slug == orgSlug()}});
    return out;
}

bool OrganisationShell::can(const QString &permission) const
{
    return m_context && m_context->permissions.contains(permission);
}

void OrganisationShell::recompute()
{
    if (m_layoutQuery && m_layoutQuery->data().isObject())
        m_layout = LayoutFacts::fromJson(m_layoutQuery->data().toObject());
    if (m_contextQuery && m_contextQuery->data().isObject())
        m_context = SessionContextFacts::fromJson(m_contextQuery->data().toObject());
    if (m_prefsQuery && m_prefsQuery->data().isObject())
        m_prefs = AppPrefs::fromJson(m_prefsQuery->data().toObject());

    // The layout cache follows what arrived.
    LayoutMeta meta = m_meta;
    if (m_layout) {
        meta.crmEnabled = m_layout->crmEnabled;
        meta.todayEnabled = m_layout->todayEnabled();
        meta.sensitiveData = m_layout->sensitiveData;
        meta.labels = m_layout->labels;
    }
    if (m_prefs)
        meta.pinnedWorkType = m_prefs->pinnedWorkType;
    if (m_context) {
        meta.workView = can(QStringLiteral("work.view"));
        meta.inboxView = can(QStringLiteral("inbox.view"));
    }
    if (!(meta == m_meta) || ((m_layout || m_context || m_prefs) && !m_deps.localStore.getItem(LayoutMeta::key(orgSlug())))) {
        m_meta = meta;
        LayoutMeta::save(m_deps.localStore, orgSlug(), m_meta);
    }

    const bool crm = m_meta.crmEnabled;
    TabInputs in;
    in.crmEnabled = crm;
    in.todayEnabled = m_meta.todayEnabled;
    in.layoutKnown = m_layout.has_value();
    in.pinnedWorkType = m_meta.pinnedWorkType;
    if (m_layout)
        in.ticketTypes = m_layout->ticketTypes;
    in.workView = m_meta.workView.value_or(false);
    in.inboxView = m_meta.inboxView.value_or(false);
    const QStringList tabList = tabsFor(in);
    const bool workTab = tabList.contains(tabs::kWork);

    m_navigation->setCrmEnabled(crm);
    m_navigation->setWorkTabType(workTab ? m_meta.pinnedWorkType : QString());
    m_navigation->setTabs(tabList);

    const WorkType *pinned = m_layout ? m_layout->workType(m_meta.pinnedWorkType) : nullptr;
    QList<TabBarModel::Tab> bar;
    for (const QString &t : tabList) {
        TabBarModel::Tab tab;
        tab.id = t;
        tab.label = tabLabel(t, m_meta.labels, pinned);
        if (crm) {
            if (t == tabs::kInbox)
                tab.badge = m_countInbox;
            else if (t == tabs::kPhone || t == tabs::kRecents)
                tab.badge = m_countMissed;
        } else {
            if (t == tabs::kRecents)
                tab.badge = m_phoneUnanswered;
            else if (t == tabs::kInbox)
                tab.badge = m_phoneUnheard;
        }
        if (t == tabs::kMore)
            tab.dot = m_settingsAttention;
        bar.append(tab);
    }
    m_tabBar->setTabs(bar);
    m_tabBar->setCurrent(m_navigation->currentTab());

    MoreMenuInputs more;
    more.crm = crm && m_layout && m_layout->crmEnabled;
    if (m_layout)
        more.layout = *m_layout;
    more.pinnedWorkType = m_meta.pinnedWorkType;
    if (m_context)
        more.permissions = m_context->permissions;
    more.softphoneStatus = m_softphoneStatus;
    more.presenceLabel = presenceText();
    more.companion = m_companion;
    more.organisationCount = int(m_deps.orgs.size());
    more.organisationName = orgName();
    more.version = m_deps.version;
    more.updatePending = m_settingsAttention;
    more.userEmail = m_deps.userEmail;
    if (!m_deps.scope->callerIds().isEmpty())
        more.callerId = m_deps.scope->callerIds().first().number;
    m_more->setInputs(more);

    if (crm != m_crm) {
        m_crm = crm;
    }
    refreshBanners();
    applyTextRequest();
    Q_EMIT factsChanged();
}

void OrganisationShell::refreshBanners()
{
    const bool callUp = m_navigation->callUp() || (m_calling && m_calling->engine().hasCallUp());
    if (const auto b = connectionBanner(m_networkOnline, m_softphoneStatus, m_companion, callUp))
        m_banners->set(*b);
    else
        m_banners->clear(QStringLiteral("offline"));
    const auto account = m_context ? accountBanner(m_context->suspended, m_context->suspendedReason, m_context->permissions)
                                   : std::nullopt;
    if (account)
        m_banners->set(*account);
    else
        m_banners->clear(QStringLiteral("account"));
}

void OrganisationShell::applyTextRequest()
{
    if (!m_textRequest)
        return;
    if (!m_crm) {
        // The phone shell: the inbox on its texts, with the peer's thread open when the number
        // it came to is known.
        const TextRequest request = *m_textRequest;
        m_textRequest.reset();
        m_navigation->setInboxSegment(QStringLiteral("texts"));
        m_navigation->resetTo(tabs::kInbox);
        if (!request.phoneId.isEmpty())
            m_navigation->push(Route::of(QStringLiteral("phone-text"),
                                         {{QStringLiteral("phoneId"), request.phoneId}, {QStringLiteral("peer"), request.peer}}));
        return;
    }
    // The records shell waits for the permissions.
    if (!m_context)
        return;
    const TextRequest request = *m_textRequest;
    m_textRequest.reset();
    if (const auto route = crmTextRoute(request, m_context->permissions))
        PendingRoute::instance().write(orgSlug(), *route);
}

void OrganisationShell::takePendingRoute()
{
    if (const auto route = PendingRoute::instance().take(orgSlug()))
        m_navigation->openInHomeTab(*route);
}

void OrganisationShell::setPhoneLayer(PhoneLayerHooks hooks)
{
    if (!hooks.toast)
        hooks.toast = [this](const QString &text) { toast(text); };
    if (!hooks.openSheet)
        hooks.openSheet = [this](const QString &name) { Q_EMIT sheetRequested(name); };
    m_navigation->setPhoneLayer(std::move(hooks));
}

void OrganisationShell::setGraceBanner(core::GraceBannerModel *model)
{
    if (model == m_grace)
        return;
    if (m_graceConnection)
        disconnect(m_graceConnection);
    m_grace = model;
    if (m_grace)
        m_graceConnection = connect(m_grace, &core::GraceBannerModel::changed, this, &OrganisationShell::refreshGraceBanner);
    refreshGraceBanner();
}

void OrganisationShell::refreshGraceBanner()
{
    static const QString id = QStringLiteral("two-factor");
    if (!m_grace || !m_grace->visible()) {
        m_banners->clear(id);
        return;
    }
    Banner b;
    b.id = id;
    b.title = m_grace->title();
    b.message = m_grace->detail();
    b.actionText = m_grace->actionText();
    b.action = QStringLiteral("set-up-two-step");
    b.tone = QStringLiteral("warning");
    b.closable = true;
    m_banners->set(b);
}

void OrganisationShell::onBannerClose(const QString &id)
{
    if (id == QLatin1String("two-factor") && m_grace)
        m_grace->dismiss();
    if (id == QLatin1String("missed") || id == QLatin1String("answered-elsewhere"))
        m_banners->clear(id);
}

void OrganisationShell::setSoftphoneStatus(const QString &status)
{
    if (status == m_softphoneStatus)
        return;
    m_softphoneStatus = status;
    Q_EMIT phoneChanged();
    recompute();
}

void OrganisationShell::setNetworkOnline(bool online)
{
    if (online == m_networkOnline)
        return;
    m_networkOnline = online;
    if (online)
        m_catchUp->online();
    Q_EMIT phoneChanged();
    refreshBanners();
}

void OrganisationShell::setCompanion(bool companion)
{
    if (companion == m_companion)
        return;
    m_companion = companion;
    Q_EMIT phoneChanged();
    recompute();
}

QString OrganisationShell::presenceText() const
{
    if (m_companion)
        return QStringLiteral("Desk phone");
    if (m_softphoneStatus == QLatin1String("online"))
        return QStringLiteral("Available");
    if (m_softphoneStatus == QLatin1String("connecting"))
        return QStringLiteral("Connecting…");
    return QStringLiteral("Offline");
}

void OrganisationShell::refetchIfStale(core::Query *query)
{
    // Staleness by age is the cache's to tell; the query's copy only changes with the entry.
    if (query && m_deps.cache.snapshot(query->key()).stale && !query->fetching())
        query->refetch();
}

void OrganisationShell::setWindowActive(bool active)
{
    if (active == m_windowActive)
        return;
    m_windowActive = active;
    Q_EMIT windowChanged();
    // The layout and the session context are read again on focus once they are stale.
    if (active) {
        refetchIfStale(m_layoutQuery);
        refetchIfStale(m_contextQuery);
    }
}

void OrganisationShell::setWindowVisible(bool visible)
{
    if (visible == m_windowVisible)
        return;
    m_windowVisible = visible;
    Q_EMIT windowChanged();
    if (m_calling && !m_stopping)
        m_calling->windowVisibilityChanged(visible);
    if (visible)
        m_catchUp->shown();
    else
        m_catchUp->hidden();
}

void OrganisationShell::setCounts(int inbox, int missed, int voicemail, int messages)
{
    m_countInbox = inbox;
    m_countMissed = missed;
    m_countVoicemail = voicemail;
    m_countMessages = messages;
    recompute();
}

void OrganisationShell::setPhoneCounts(int unansweredCalls, int unheardVoicemail)
{
    m_phoneUnanswered = unansweredCalls;
    m_phoneUnheard = unheardVoicemail;
    recompute();
}

void OrganisationShell::setSettingsAttention(bool attention)
{
    if (attention == m_settingsAttention)
        return;
    m_settingsAttention = attention;
    recompute();
}

void OrganisationShell::setCallUp(bool up)
{
    m_navigation->setCallUp(up);
}

QUrl OrganisationShell::screenUrl(const QString &routeId) const
{
    if (!routes::hasScreen(routeId))
        return {};
    if (routeId == QLatin1String("tab"))
        return {};
    return ScreenRegistry::instance().screen(routeId);
}

bool OrganisationShell::routeHasScreen(const QString &routeId) const
{
    return routes::hasScreen(routeId);
}

QString OrganisationShell::rootKey(const QString &tab) const
{
    if (tab == tabs::kInbox)
        return phoneInbox() ? QStringLiteral("phone-inbox") : tabs::kInbox;
    if (tab == tabs::kContacts)
        return m_crm ? tabs::kContacts : QStringLiteral("phone-contacts");
    return tab;
}

QUrl OrganisationShell::rootUrl(const QString &tab) const
{
    return ScreenRegistry::instance().root(rootKey(tab));
}

QString OrganisationShell::tabLabelOf(const QString &tab) const
{
    const WorkType *pinned = m_layout ? m_layout->workType(m_meta.pinnedWorkType) : nullptr;
    return tabLabel(tab, m_meta.labels, pinned);
}

QVariantMap OrganisationShell::loadError(int status, const QString &code, const QString &message, bool offline,
                                         const QString &screenTitle, const QString &screenMessage) const
{
    LoadErrorInput in;
    in.status = status;
    in.code = code;
    in.message = message;
    in.offline = offline;
    in.screenTitle = screenTitle;
    in.screenMessage = screenMessage;
    const LoadErrorTexts texts = loadErrorTexts(in);
    return {{QStringLiteral("visible"), texts.visible},
            {QStringLiteral("title"), texts.title},
            {QStringLiteral("message"), texts.message}};
}

void OrganisationShell::switchOrganisation(const QString &slug)
{
    if (slug == orgSlug())
        return;
    m_deps.cache.removeByPrefix(core::OrganisationScope::keyPrefix(orgSlug()));
    // The switch rebuilds the shell and its view, so it runs after the caller (a button of this
    // shell's view) has returned, and after this organisation's calling service has stopped while
    // its session can still say so.
    QMetaObject::invokeMethod(
        this,
        [this, slug] {
            [](QPointer<OrganisationShell> self, std::function<void(const QString &)> switchOrg, QString slug) -> QCoro::Task<> {
                co_await self->shutdown();
                if (self && switchOrg)
                    switchOrg(slug);
            }(this, m_deps.switchOrg, slug);
        },
        Qt::QueuedConnection);
}

void OrganisationShell::logout()
{
    // The calling service stops first, while the token can still report it offline.
    [](QPointer<OrganisationShell> self, std::function<void()> logout) -> QCoro::Task<> {
        co_await self->shutdown();
        if (self && logout)
            logout();
    }(this, m_deps.logout);
}

void OrganisationShell::openWeb(const QString &path)
{
    m_links->openWebPath(path);
}

QCoro::Task<bool> OrganisationShell::updateAppPrefs(QJsonObject changes)
{
    QPointer<OrganisationShell> self(this);
    core::QueryCache &cache = m_deps.cache;
    const core::QueryKey prefsKey = key("app-prefs");
    const core::QueryCache::PatchToken token = cache.patch(prefsKey, [changes](const QJsonValue &data) {
        QJsonObject merged = data.toObject();
        for (auto it = changes.begin(); it != changes.end(); ++it)
            merged.insert(it.key(), it.value());
        return QJsonValue(merged);
    });
    const core::CrmApiClient records = m_deps.scope->records();
    core::CrmCallOptions options;
    options.body = changes;
    const core::CrmResult result = co_await records.call("PATCH", QStringLiteral("/me/app-prefs"), options);
    if (!result.ok()) {
        qCWarning(lcShell) << "app preferences not saved:" << result.error->status << result.error->message;
        cache.rollback(token);
        if (self)
            [[maybe_unused]] auto again = cache.refetch(prefsKey);
        co_return false;
    }
    cache.commit(token);
    co_return true;
}

void OrganisationShell::setPinnedWorkType(const QString &key)
{
    [[maybe_unused]] auto running =
        updateAppPrefs({{QStringLiteral("pinnedWorkType"), key.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(key)}});
}

void OrganisationShell::setPushPreviews(bool on)
{
    [[maybe_unused]] auto running = updateAppPrefs({{QStringLiteral("pushPreviews"), on}});
}

void OrganisationShell::toast(const QString &text)
{
    m_toast = text;
    Q_EMIT toastChanged();
}

void OrganisationShell::dismissToast()
{
    if (m_toast.isEmpty())
        return;
    m_toast.clear();
    Q_EMIT toastChanged();
}

void OrganisationShell::onBannerAction(const QString &, const QString &action)
{
    if (action == QLatin1String("go-online")) {
        if (m_calling && !m_stopping)
            m_calling->requestGoOnline();
    } else if (action == QLatin1String("contact-support")) {
        m_links->open(QStringLiteral("public.support"));
    } else if (action == QLatin1String("pay-now")) {
        const QString invoice = m_layout ? m_layout->pastDueInvoiceUrl : QString();
        const QUrl url(invoice);
        const QString scheme = url.scheme().toLower();
        if (!invoice.isEmpty() && url.isValid() && (scheme == QLatin1String("https") || scheme == QLatin1String("http"))) {
            if (m_deps.openExternal)
                m_deps.openExternal(url);
        } else {
            m_links->open(QStringLiteral("setup.billing"));
        }
    } else if (action == QLatin1String("set-up-two-step")) {
        if (m_grace)
            m_grace->requestSetUp();
    } else if (action == QLatin1String("see-invoice")) {
        m_links->open(QStringLiteral("setup.billing"));
    }
}

void OrganisationShell::onMoreRow(const QString &kind, const QString &target, const QVariantMap &params)
{
    if (kind == QLatin1String("route"))
        m_navigation->push(Route::of(target, params));
    else if (kind == QLatin1String("reset"))
        m_navigation->resetTo(target);
    else if (kind == QLatin1String("sheet"))
        m_navigation->openSheet(target);
    else if (kind == QLatin1String("browser"))
        openWeb(target);
    else if (kind == QLatin1String("sign-out"))
        logout();
    else if (kind == QLatin1String("update"))
        Q_EMIT updateRequested();
}

void OrganisationShell::resetTextRequestForTesting()
{
    s_textRequestUsed = false;
    PendingRoute::instance().clear();
}

} // namespace vl::shell
