/*
 * Builds and runs one organisation's shell. It owns the navigation, banner stack, More menu, tab
 * bar, toasts and console links, reads layout, session context and app preferences through three
 * cached queries, and starts the feature services and overlays. Any query change, contribution
 * change or update change runs recompute. recompute merges the answers into the cached LayoutMeta
 * and derives the tab list, then feeds navigation, tab bar, More rows, status chip and banners, in
 * that order. The shell also serves QML frames with screen URLs and per-frame models, and sends
 * the start-up text request and pending routes to the right tab. Organisation switch and sign-out
 * first await shutdown, which stops the services one by one.
 */
#include "organisation_shell.h"

#include "console_links.h"
#include "pending_route.h"
#include "shell_logging.h"

#include "catch_up.h"
#include "live_cache_sync.h"
#include "realtime_hub.h"

#include "clock.h"
#include "grace_banner_model.h"
#include "local_store.h"
#include "network_information.h"
#include "organisation_scope.h"
#include "query.h"
#include "query_cache.h"
#include "update_controller.h"

#include <QtCore/QJsonObject>

namespace vl::shell {

namespace {

// The start-up text request is opened once per process, whichever shell mounts first.
bool s_textRequestUsed = false;

// The shell's three reads are retried twice after a failure without an answer or with a server
// error, never after an answer below 500 (a refusal will not change by asking again). A shell that
// is gone (an organisation switch) asks no more.
core::QueryFn withShellRetry(core::QueryFn fn, base::Clock &clock, QPointer<QObject> owner)
{
    // The error is read only after !ok() has been checked. Status 0 counts as no answer.
    return [fn = std::move(fn), &clock, owner]() -> QCoro::Task<core::QueryResult> {
        core::QueryResult result = co_await fn();
        for (int attempt = 0; owner && attempt < OrganisationShell::kRetries && !result.ok()
                              && (result.error->status == 0 || result.error->status >= 500);
             ++attempt) {
            // The wait doubles per attempt: kRetryDelayMs, then twice that.
            co_await clock.sleep(OrganisationShell::kRetryDelayMs << attempt);
            // The shell may have gone during the wait; then no further request is sent.
            if (!owner)
                break;
            result = co_await fn();
        }
        co_return result;
    };
}

const QString kMoreScreen = QStringLiteral("qrc:/Velmora/Shell/qml/MoreScreen.qml");
// The object name and property mark the model a frame holds as its child, so screenModel can find
// it and tell whether it still fits.
const char *const kScreenModelName = "vl-screen-model";
const char *const kScreenModelKey = "vlScreenKey";

core::QueryOptions freshFor(qint64 ms)
{
    // Each query gets its own freshness window.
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
    , m_toasts(new ToastModel(m_deps.clock, this))
    , m_links(new ConsoleLinks(
          QUrl(m_deps.webBaseUrl), m_deps.scope->slug(),
          [open = m_deps.openExternal](const QUrl &url) {
              // Without an opener a link does nothing, but it still reports an empty result.
              if (open)
                  open(url);
              return core::HostResult{};
          },
          this))
    , m_org(new ShellContext(*this))
{
    // Every part reads the slug and extension from the scope, so it must be set.
    Q_ASSERT(m_deps.scope);
    const QString slug = orgSlug();
    m_navigation->setHasExtension(m_deps.scope->extension().has_value());
    if (m_deps.features)
        m_navigation->setSheetRoutes(m_deps.features->sheetRoutes());
    // Installs the shell's default toast and sheet hooks until the phone layer supplies its own.
    setPhoneLayer({});
    connect(m_navigation, &Navigation::currentTabChanged, this,
            [this] { m_tabBar->setCurrent(m_navigation->currentTab()); });
    connect(m_navigation, &Navigation::chromeChanged, this,
            [this] { m_banners->setShowAll(m_navigation->atRoot() || m_navigation->callUp()); });

    // The layout cache first, so the right tabs show before the layout arrives.
    m_meta = LayoutMeta::load(m_deps.localStore, slug);
    // Claimed only when a request is actually read, so a later shell can still take one if this
    // one had none.
    if (!s_textRequestUsed) {
        m_textRequest = readTextRequest(m_deps.startQuery);
        if (m_textRequest)
            s_textRequestUsed = true;
    }
    // The query pointers are still null here; recompute skips them.
    recompute();

    const core::CrmApiClient &records = m_deps.scope->records();
    m_layoutQuery = new core::Query(m_deps.cache, core::OrganisationScope::layoutKey(slug),
                                    withShellRetry(records.queryFn(QStringLiteral("/layout")), m_deps.clock, this),
                                    freshFor(kLayoutFreshMs), this);
    m_contextQuery =
        new core::Query(m_deps.cache, key("session-context"),
                        withShellRetry(records.queryFn(QStringLiteral("/session-context")), m_deps.clock, this),
                        freshFor(kSessionContextFreshMs), this);
    m_prefsQuery = new core::Query(m_deps.cache, key("app-prefs"),
                                   withShellRetry(records.queryFn(QStringLiteral("/me/app-prefs")), m_deps.clock, this),
                                   freshFor(kAppPrefsFreshMs), this);
    // Any change to any of the three reads rebuilds everything derived.
    for (core::Query *q : {m_layoutQuery, m_contextQuery, m_prefsQuery})
        connect(q, &core::Query::changed, this, &OrganisationShell::recompute);

    // Always created, since window visibility and network changes call it even without realtime.
    m_catchUp = new realtime::CatchUp(m_deps.clock, this);
    if (m_deps.realtime) {
        m_hub = new realtime::RealtimeHub(m_deps.clock, realtime::RealtimeHub::ticketsFrom(m_deps.scope->phone()),
                                          m_deps.apiBase, this);
        const auto &ext = m_deps.scope->extension();
        // Live updates are scoped to the slug and the extension id, which is empty without an
        // extension.
        m_sync = new realtime::LiveCacheSync(m_hub->subscriber(), m_deps.cache, m_deps.clock,
                                             realtime::CacheScope{slug, ext ? ext->id : QString()}, this);
        m_sync->watchChannel(*m_hub);
        m_sync->watchCatchUp(*m_catchUp);
    }

    m_network = m_deps.network;
    // An injected network source is used as given; otherwise the shell owns a system one.
    if (!m_network)
        m_network = new core::SystemNetworkInformation(this);
    // The starting value is recorded without emitting.
    m_networkOnline = m_network->isOnline();
    connect(m_network, &core::NetworkInformation::onlineChanged, this, &OrganisationShell::setNetworkOnline);
    // Started after the queries and navigation exist, so the factories see a complete
    // ShellContext.
    startServices();

    connect(&PendingRoute::instance(), &PendingRoute::written, this, [this](const QString &s) {
        // Routes written for other organisations are left for their own shell.
        if (s == orgSlug())
            takePendingRoute();
    });
    // Set only now, so contributions made while services start do not recompute early. One
    // recompute then takes them all in, and a route already pending is opened.
    m_mounted = true;
    recompute();
    takePendingRoute();
}

OrganisationShell::~OrganisationShell()
{
    // The services go first, newest first: their last callbacks may still reach the shell's parts.
    // Their graceful stop (shutdown()) is the owner's to await; without it this is the abrupt one.
    m_mounted = false;
    // ShellContext's lists are emptied first, so a recompute during teardown reads no source from
    // a destroyed service.
    m_org->m_badges.clear();
    m_org->m_moreRows.clear();
    m_org->m_status = nullptr;
    m_org->m_services.clear();
    m_banners->forgetSources();
    while (!m_services.empty())
        m_services.pop_back();
}

void OrganisationShell::startServices()
{
    if (!m_deps.features)
        return;
    // A factory may return nothing. ShellContext keeps plain pointers, while m_services owns the
    // services.
    for (const ServiceFactory &make : m_deps.features->services()) {
        std::unique_ptr<OrganisationService> service = make(*m_org);
        if (!service)
            continue;
        m_org->m_services.push_back(service.get());
        m_services.push_back(std::move(service));
    }
    for (const OverlayEntry &overlay : m_deps.features->overlays()) {
        // Overlays without a model factory, or whose factory returns null, are skipped.
        if (QObject *model = overlay.model ? overlay.model(*m_org) : nullptr)
            m_overlays.append(new ShellOverlay(overlay.component, model, overlay.layer == OverlayEntry::Layer::Content,
                                               this));
    }
}

QCoro::Task<> OrganisationShell::shutdown()
{
    base::SharedOutcome<bool> stopped = m_stopped; // our own copy: the shell may go once it settles
    // Only the first call starts the stop; later calls await the same outcome.
    if (!m_stopping) {
        m_stopping = true;
        QList<QPointer<OrganisationService>> services;
        for (const auto &service : m_services)
            services.append(service.get());
        // Services are stopped one at a time, in the order they started, each awaited before the
        // next.
        [](QList<QPointer<OrganisationService>> services, base::SharedOutcome<bool> done) -> QCoro::Task<> {
            for (const QPointer<OrganisationService> &service : services) {
                // A service deleted meanwhile (the shell went abruptly) has nothing left to stop.
                if (service)
                    co_await service->stop();
            }
            done.settle(true);
        }(std::move(services), stopped);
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
    // A blank name falls back to a fixed one.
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
    // Example: extension 204 named "Front desk" gives "Ext 204 · Front desk".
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
    // False for every permission until the session context has arrived.
    return m_context && m_context->permissions.contains(permission);
}

QTimeZone OrganisationShell::timeZone() const
{
    if (m_context && !m_context->effectiveTimeZone.isEmpty()) {
        // An empty or unknown zone name falls back to the system zone.
        const QTimeZone zone(m_context->effectiveTimeZone.toUtf8());
        if (zone.isValid())
            return zone;
    }
    return QTimeZone::systemTimeZone();
}

void OrganisationShell::recompute()
{
    // Facts are replaced only when the data is an object; otherwise the last parsed facts stay.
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
    // Saved when something changed, or when an answer has arrived but nothing is stored yet, so
    // the first store happens even when the values match the defaults.
    if (!(meta == m_meta)
        || ((m_layout || m_context || m_prefs) && !m_deps.localStore.getItem(LayoutMeta::key(orgSlug())))) {
        m_meta = meta;
        LayoutMeta::save(m_deps.localStore, orgSlug(), m_meta);
    }

    // Tabs are built from the cached meta, so the same tabs show before and after the layout
    // arrives.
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
    // The work tab's type is passed only when a work tab exists.
    m_navigation->setWorkTabType(workTab ? m_meta.pinnedWorkType : QString());
    m_navigation->setTabs(tabList);

    const WorkType *pinned = m_layout ? m_layout->workType(m_meta.pinnedWorkType) : nullptr;
    QList<TabBarModel::Tab> bar;
    for (const QString &t : tabList) {
        TabBarModel::Tab tab;
        tab.id = t;
        tab.label = tabLabel(t, m_meta.labels, pinned);
        // Badges from every source are summed per tab; the dot shows if any source sets it.
        // Example: counts 2 and 3 for inbox give 5.
        for (const BadgeSource *source : m_org->m_badges) {
            const TabBadge badge = source->tabBadge(t);
            tab.badge += badge.count;
            tab.dot = tab.dot || badge.dot;
        }
        bar.append(tab);
    }
    m_tabBar->setTabs(bar);
    // Set again after the rebuild, since setTabs may not have changed the current tab.
    m_tabBar->setCurrent(m_navigation->currentTab());

    m_more->setRows(moreRows());

    const StatusChip status = m_org->m_status ? m_org->m_status->statusChip() : StatusChip{};
    // statusChanged is emitted only when the chip differs.
    if (!(status == m_status)) {
        m_status = status;
        Q_EMIT statusChanged();
    }

    // Set before applyTextRequest, which reads it.
    m_crm = crm;
    refreshBanners();
    applyTextRequest();
    Q_EMIT factsChanged();
    Q_EMIT m_org->factsChanged();
}

void OrganisationShell::contributionsChanged()
{
    // While the shell is being built the constructor's own recompute reads them.
    if (m_mounted)
        recompute();
}

QList<MoreRow> OrganisationShell::moreRows() const
{
    MoreMenuInputs more;
    // CRM rows need both the cached flag and the live layout.
    more.crm = m_meta.crmEnabled && m_layout && m_layout->crmEnabled;
    if (m_layout)
        more.layout = *m_layout;
    more.pinnedWorkType = m_meta.pinnedWorkType;
    if (m_context)
        more.permissions = m_context->permissions;
    more.organisationCount = int(m_deps.orgs.size());
    more.organisationName = orgName();
    more.version = m_deps.version;
    // The More tab's dot says settings need attention (an update is pending); About shows it too.
    for (const BadgeSource *source : m_org->m_badges)
        more.updatePending = more.updatePending || source->tabBadge(tabs::kMore).dot;
    if (m_updates) {
        const core::UpdateView view = m_updates->view();
        // The update row appears only when the updater has one to show.
        if (const auto row = core::update_text::moreRow(view)) {
            more.updateAvailable = true;
            more.updateTitle = row->title;
            more.updateSubtitle = row->subtitle;
        }
        more.updatePhase = core::update_text::aboutSuffix(view).mid(3); // without its " · "
        // Pending while any update tier is known and it is not already installing.
        more.updatePending =
            more.updatePending || (view.tier != u"none" && view.phase != core::UpdatePhase::Installing);
    }
    more.userEmail = m_deps.userEmail;

    // Rows keep their actions, so each checks that the shell still exists; the const_cast lets a
    // const builder hand out actions that change the shell.
    QPointer<OrganisationShell> self(const_cast<OrganisationShell *>(this));
    MoreActions actions;
    actions.push = [self](const Route &route) {
        if (self)
            self->m_navigation->push(route);
    };
    actions.resetTo = [self](const QString &tab) {
        if (self)
            self->m_navigation->resetTo(tab);
    };
    actions.openSheet = [self](const QString &sheet) {
        if (self)
            self->m_navigation->openSheet(sheet);
    };
    actions.openWeb = [self](const QString &path) {
        if (self)
            self->openWeb(path);
    };
    actions.signOut = [self] {
        if (self)
            self->logout();
    };
    actions.update = [self] {
        // The view is read again at click time: a disabled row does nothing, a ready update
        // installs, any other phase checks again.
        if (!self || !self->m_updates)
            return;
        const core::UpdateView view = self->m_updates->view();
        const auto row = core::update_text::moreRow(view);
        if (!row || !row->enabled)
            return;
        if (view.phase == core::UpdatePhase::Ready)
            self->m_updates->install();
        else
            self->m_updates->checkNow();
    };
    QList<MoreRow> rows = moreMenuRows(more, actions);
    // Contributed rows follow the shell's own; arrangeMoreRows keeps that order among equal
    // orders.
    for (const MoreRowSource *source : m_org->m_moreRows)
        rows.append(source->moreRows());
    return arrangeMoreRows(std::move(rows));
}

void OrganisationShell::refreshBanners()
{
    const auto account = m_context
                           ? accountBanner(m_context->suspended, m_context->suspendedReason, m_context->permissions)
                           : std::nullopt;
    // No context or no banner clears the "account" banner.
    if (account)
        m_banners->set(*account, this);
    else
        m_banners->clear(QStringLiteral("account"));
}

void OrganisationShell::applyTextRequest()
{
    if (!m_textRequest)
        return;
    // The phone shell takes the request at once.
    if (!m_crm) {
        // The phone shell: the inbox on its texts, with the peer's thread open when the number
        // it came to is known.
        const TextRequest request = *m_textRequest;
        m_textRequest.reset();
        m_navigation->setInboxSegment(QStringLiteral("texts"));
        m_navigation->resetTo(tabs::kInbox);
        if (!request.phoneId.isEmpty())
            m_navigation->push(Route::of(QStringLiteral("phone-text"), {{QStringLiteral("phoneId"), request.phoneId},
                                                                        {QStringLiteral("peer"), request.peer}}));
        return;
    }
    // The records shell waits for the permissions.
    if (!m_context)
        return;
    const TextRequest request = *m_textRequest;
    m_textRequest.reset();
    // The route goes through PendingRoute; its written signal makes this shell open it with
    // openInHomeTab. No route drops the request.
    if (const auto route = crmTextRoute(request, m_context->permissions))
        PendingRoute::instance().write(orgSlug(), *route);
}

void OrganisationShell::takePendingRoute()
{
    // take removes the route, so it opens once.
    if (const auto route = PendingRoute::instance().take(orgSlug()))
        m_navigation->openInHomeTab(*route);
}

void OrganisationShell::setPhoneLayer(PhoneLayerHooks hooks)
{
    // Missing hooks get the shell's defaults: a toast in the shell's list, and sheetRequested for
    // sheets.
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
    // The old model's signal no longer refreshes this shell.
    if (m_graceConnection)
        disconnect(m_graceConnection);
    m_grace = model;
    if (m_grace)
        m_graceConnection =
            connect(m_grace, &core::GraceBannerModel::changed, this, &OrganisationShell::refreshGraceBanner);
    refreshGraceBanner();
}

void OrganisationShell::setUpdates(core::UpdateController *updates)
{
    if (updates == m_updates)
        return;
    // Every connection from the old updater to this shell is dropped.
    if (m_updates)
        disconnect(m_updates, nullptr, this, nullptr);
    m_updates = updates;
    if (m_updates) {
        // An update change can alter both the banner and the More rows.
        connect(m_updates, &core::UpdateController::changed, this, [this] {
            refreshUpdateBanner();
            recompute();
        });
    }
    refreshUpdateBanner();
    recompute();
}

void OrganisationShell::refreshUpdateBanner()
{
    static const QString id = QStringLiteral("update");
    const auto banner = m_updates ? core::update_text::banner(m_updates->view()) : std::nullopt;
    if (!banner) {
        m_banners->clear(id);
        return;
    }
    Banner b;
    b.id = id;
    b.title = banner->title;
    b.message = banner->detail;
    b.actionText = banner->action;
    // Only a banner with action text gets an action; bannerAction maps it to the updater's primary
    // action.
    b.action = banner->action.isEmpty() ? QString() : QStringLiteral("update-primary");
    b.tone = banner->tone;
    b.closable = banner->closable;
    m_banners->set(b, this);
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
    m_banners->set(b, this);
}

// Returns false for banners whose owner clears them through its own change, and true for every
// other id.
bool OrganisationShell::bannerClosed(const QString &id)
{
    // "Later": the updater keeps the dismissal, and its change clears the banner.
    if (id == QLatin1String("update") && m_updates) {
        m_updates->dismissBanner();
        return false;
    }
    // The reminder hides itself for the session (its change clears the banner).
    if (id == QLatin1String("two-factor") && m_grace) {
        m_grace->dismiss();
        return false;
    }
    return true;
}

void OrganisationShell::setNetworkOnline(bool online)
{
    if (online == m_networkOnline)
        return;
    m_networkOnline = online;
    // Coming online starts a catch-up; going offline only signals.
    if (online)
        m_catchUp->online();
    Q_EMIT networkChanged();
    Q_EMIT m_org->networkOnlineChanged(online);
}

void OrganisationShell::pressStatus()
{
    // Ignored once shutdown has begun.
    if (m_org->m_status && !m_stopping)
        m_org->m_status->statusPressed();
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
    Q_EMIT m_org->windowVisibleChanged(visible);
    // Catch-up is told when the window shows or hides.
    if (visible)
        m_catchUp->shown();
    else
        m_catchUp->hidden();
}

void OrganisationShell::setCallUp(bool up)
{
    m_navigation->setCallUp(up);
}

QUrl OrganisationShell::screenUrl(const QString &routeId) const
{
    // A route without a screen, the "tab" route, or no features gives an empty URL.
    if (!routes::hasScreen(routeId) || routeId == QLatin1String("tab") || !m_deps.features)
        return {};
    const ScreenEntry *entry = m_deps.features->screen(routeId);
    return entry ? entry->component : QUrl();
}

bool OrganisationShell::routeHasScreen(const QString &routeId) const
{
    return routes::hasScreen(routeId);
}

QString OrganisationShell::rootKey(const QString &tab) const
{
    // The inbox root depends on phoneInbox, the contacts root on the CRM flag.
    if (tab == tabs::kInbox)
        return phoneInbox() ? QStringLiteral("phone-inbox") : tabs::kInbox;
    if (tab == tabs::kContacts)
        return m_crm ? tabs::kContacts : QStringLiteral("phone-contacts");
    return tab;
}

QUrl OrganisationShell::rootUrl(const QString &tab) const
{
    const QString key = rootKey(tab);
    if (key == tabs::kMore)
        return QUrl(kMoreScreen);
    const ScreenEntry *entry = m_deps.features ? m_deps.features->root(key) : nullptr;
    return entry ? entry->component : QUrl();
}

QObject *OrganisationShell::screenModel(QObject *frame, const QString &routeId, const QVariantMap &params,
                                        const QString &rootTab)
{
    if (!frame)
        return nullptr;
    // Example: a root frame for "inbox" in the phone shell is keyed "root:phone-inbox"; a pushed
    // frame is keyed by its route string, params included.
    const QString rootKeyOfTab = rootTab.isEmpty() ? QString() : rootKey(rootTab);
    const Route route = Route::of(routeId, params);
    // What the model is for: the same key on the same frame keeps its model.
    const QString key = rootKeyOfTab.isEmpty() ? route.toString() : QStringLiteral("root:") + rootKeyOfTab;
    QObject *held = frame->findChild<QObject *>(QLatin1String(kScreenModelName), Qt::FindDirectChildrenOnly);
    if (held && held->property(kScreenModelKey).toString() == key)
        return held;
    // The model no longer fits; it is detached now and deleted later from the event loop.
    if (held) {
        held->setParent(nullptr);
        held->deleteLater();
    }
    // The More model belongs to the shell and is never parented to or tagged on a frame.
    if (rootKeyOfTab == tabs::kMore)
        return m_more;
    const ScreenEntry *entry = nullptr;
    if (m_deps.features)
        entry = rootKeyOfTab.isEmpty() ? m_deps.features->screen(routeId) : m_deps.features->root(rootKeyOfTab);
    if (!entry || !entry->model)
        return nullptr;
    QObject *model = entry->model(ScreenRequest{*m_org, route});
    // Only a parentless model is adopted and tagged; a model owned elsewhere is returned untagged
    // and asked for again next time.
    if (model && !model->parent()) {
        model->setParent(frame);
        model->setObjectName(QLatin1String(kScreenModelName));
        model->setProperty(kScreenModelKey, key);
    }
    return model;
}

QList<QObject *> OrganisationShell::screenSections(QObject *frame, const QString &routeId, const QVariantMap &params)
{
    QList<QObject *> out;
    if (!frame || !m_deps.features || routeId.isEmpty())
        return out;
    const Route route = Route::of(routeId, params);
    for (const SectionEntry &section : m_deps.features->sections()) {
        // Sections match by route id; each call builds new models and overlays parented to the
        // frame.
        if (section.routeId != routeId || !section.model)
            continue;
        QObject *model = section.model(ScreenRequest{*m_org, route});
        if (!model)
            continue;
        if (!model->parent())
            model->setParent(frame);
        out.append(new ShellOverlay(section.component, model, false, frame));
    }
    return out;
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
    // This organisation's cache entries go at once, before the queued switch.
    m_deps.cache.removeByPrefix(core::OrganisationScope::keyPrefix(orgSlug()));
    // The switch rebuilds the shell and its view, so it runs after the caller (a button of this
    // shell's view) has returned, and after this organisation's services have stopped while its
    // session can still say so.
    QMetaObject::invokeMethod(
        this,
        [this, slug] {
            [](QPointer<OrganisationShell> self, std::function<void(const QString &)> switchOrg,
               QString slug) -> QCoro::Task<> {
                co_await self->shutdown();
                // The shell may have been deleted during the await; the switch callable was copied
                // in, so it outlives it.
                if (self && switchOrg)
                    switchOrg(slug);
            }(this, m_deps.switchOrg, slug);
        },
        Qt::QueuedConnection);
}

void OrganisationShell::logout()
{
    // The services stop first, while the token can still report them offline.
    [](QPointer<OrganisationShell> self, std::function<void()> logout) -> QCoro::Task<> {
        co_await self->shutdown();
        // The shell may have been deleted during the await; the logout callable was copied in, so
        // it outlives it.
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
    // The cached preferences take the changes at once; each key in changes overwrites the stored
    // one.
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
        // On failure the optimistic change is undone, and, if the shell remains, the preferences
        // are read again; success commits it.
        cache.rollback(token);
        if (self) [[maybe_unused]]
            auto again = cache.refetch(prefsKey);
        co_return false;
    }
    cache.commit(token);
    co_return true;
}

void OrganisationShell::setPinnedWorkType(const QString &key)
{
    // Not awaited; the save finishes on its own.
    [[maybe_unused]] auto running = updateAppPrefs({{QStringLiteral("pinnedWorkType"),
                                                     key.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(key)}});
}

void OrganisationShell::setPushPreviews(bool on)
{
    [[maybe_unused]] auto running = updateAppPrefs({{QStringLiteral("pushPreviews"), on}});
}

void OrganisationShell::toast(const QString &text)
{
    m_toasts->show(text);
}

void OrganisationShell::bannerAction(const QString &, const QString &action)
{
    if (action == QLatin1String("contact-support")) {
        m_links->open(QStringLiteral("public.support"));
    } else if (action == QLatin1String("pay-now")) {
        // The invoice opens only when it is a valid http or https URL; otherwise the billing page
        // opens.
        const QString invoice = m_layout ? m_layout->pastDueInvoiceUrl : QString();
        const QUrl url(invoice);
        const QString scheme = url.scheme().toLower();
        if (!invoice.isEmpty() && url.isValid()
            && (scheme == QLatin1String("https") || scheme == QLatin1String("http"))) {
            if (m_deps.openExternal)
                m_deps.openExternal(url);
        } else {
            m_links->open(QStringLiteral("setup.billing"));
        }
    } else if (action == QLatin1String("update-primary")) {
        if (m_updates)
            m_updates->primaryAction();
    } else if (action == QLatin1String("set-up-two-step")) {
        if (m_grace)
            m_grace->requestSetUp();
    } else if (action == QLatin1String("see-invoice")) {
        m_links->open(QStringLiteral("setup.billing"));
    }
}

void OrganisationShell::resetTextRequestForTesting()
{
    // Lets tests read a start-up text request again and start with no pending routes.
    s_textRequestUsed = false;
    PendingRoute::instance().clear();
}

} // namespace vl::shell
