#pragma once

#include "banner_stack.h"
#include "console_links.h"
#include "more_menu_model.h"
#include "navigation.h"
#include "shell_context.h"
#include "shell_contributions.h"
#include "shell_facts.h"
#include "shell_rules.h"
#include "tab_bar_model.h"
#include "toast_model.h"

#include "query_cache.h"
#include "single_flight.h"

#include <QCoro/QCoroTask>

#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QUrl>
#include <QtCore/QUrlQuery>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <memory>
#include <vector>

namespace vl::base {
class Clock;
} // namespace vl::base

namespace vl::core {
class GraceBannerModel;
class HostBridge;
class UpdateController;
class LocalStore;
class NetworkInformation;
class OrganisationScope;
class Query;
class QueryCache;
struct OrganisationEntry;
} // namespace vl::core

namespace vl::realtime {
class CatchUp;
class LiveCacheSync;
class RealtimeHub;
} // namespace vl::realtime

namespace vl::shell {

// One component a feature lays over the shell view, with its model.
class ShellOverlay final : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QUrl source READ source CONSTANT)
    Q_PROPERTY(QObject *model READ model CONSTANT)
    // Over the tabs' content only, else over the whole shell.
    Q_PROPERTY(bool content READ content CONSTANT)

public:
    ShellOverlay(QUrl source, QObject *model, bool content, QObject *parent)
        : QObject(parent)
        , m_source(std::move(source))
        , m_model(model)
        , m_content(content)
    {
    }
    QUrl source() const { return m_source; }
    QObject *model() const { return m_model; }
    bool content() const { return m_content; }

private:
    QUrl m_source;
    QPointer<QObject> m_model;
    bool m_content = false;
};

// The organisation shell of one mounted organisation: its facts (layout, permissions, app
// preferences, labels, tabs), navigation, banners, More menu and realtime channel, and the
// services the registered features run for it. Built when the organisation and extension are
// known and dropped on a switch; nothing of it survives. Its services are stopped (shutdown())
// before the shell goes.
class OrganisationShell : public QObject, private BannerSource
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the shell host")
    Q_PROPERTY(vl::shell::Navigation *navigation READ navigation CONSTANT)
    Q_PROPERTY(vl::shell::BannerStack *banners READ banners CONSTANT)
    Q_PROPERTY(vl::shell::MoreMenuModel *moreMenu READ moreMenu CONSTANT)
    Q_PROPERTY(vl::shell::TabBarModel *tabBar READ tabBar CONSTANT)
    Q_PROPERTY(QString orgSlug READ orgSlug CONSTANT)
    Q_PROPERTY(QString orgName READ orgName CONSTANT)
    Q_PROPERTY(QString signedInAs READ signedInAs CONSTANT)
    Q_PROPERTY(QString extensionText READ extensionText CONSTANT)
    Q_PROPERTY(bool crmShell READ crmShell NOTIFY factsChanged)
    Q_PROPERTY(bool layoutKnown READ layoutKnown NOTIFY factsChanged)
    Q_PROPERTY(bool phoneInbox READ phoneInbox NOTIFY factsChanged)
    // The app bar's chip (empty text: none) and its tone ("success", "warning" or neutral).
    Q_PROPERTY(QString statusText READ statusText NOTIFY statusChanged)
    Q_PROPERTY(QString statusTone READ statusTone NOTIFY statusChanged)
    Q_PROPERTY(bool networkOnline READ networkOnline WRITE setNetworkOnline NOTIFY networkChanged)
    Q_PROPERTY(bool windowActive READ windowActive WRITE setWindowActive NOTIFY windowChanged)
    Q_PROPERTY(bool windowVisible READ windowVisible WRITE setWindowVisible NOTIFY windowChanged)
    Q_PROPERTY(vl::shell::ToastModel *toasts READ toasts CONSTANT)
    Q_PROPERTY(QString noteText READ noteText CONSTANT)
    Q_PROPERTY(QVariantList organisations READ organisations CONSTANT)
    // The organisation's web-console links, opened through the shell's opener.
    Q_PROPERTY(vl::shell::ConsoleLinks *consoleLinks READ consoleLinks CONSTANT)
    // What the features lay over the shell: objects with a "source" (the component) and a "model".
    Q_PROPERTY(QList<QObject *> overlays READ overlays CONSTANT)

public:
    static constexpr qint64 kLayoutFreshMs = 10 * 60'000;
    static constexpr qint64 kSessionContextFreshMs = 60'000;
    static constexpr qint64 kAppPrefsFreshMs = 10 * 60'000;
    // Retries after a failure with status 0 or 500 and above; none below 500.
    static constexpr int kRetries = 2;
    static constexpr qint64 kRetryDelayMs = 1'000;

    struct Deps
    {
        core::QueryCache &cache;
        core::LocalStore &localStore;
        base::Clock &clock;
        std::shared_ptr<core::OrganisationScope> scope;
        QList<QPair<QString, QString>> orgs; // slug and name of each organisation of the user
        QString apiBase;
        QString webBaseUrl;
        QString userEmail;
        QString version;
        std::function<void(const QUrl &)> openExternal;
        // Asks the session to switch organisation (the shell is rebuilt for it).
        std::function<void(const QString &slug)> switchOrg;
        std::function<void()> logout;
        // The window's start-up query (a text request).
        QUrlQuery startQuery;
        // Whether to open the organisation's realtime channel (tests of the rules go without).
        bool realtime = true;
        // What the computer tells about its network; the shell follows the system's when null.
        core::NetworkInformation *network = nullptr;
        // The host's window and notifications, for the features' alerts; none: no alerts.
        core::HostBridge *host = nullptr;
        QString userId = {}; // the signed-in user's id, when known
        // The features that plug into the shell; none: the shell alone (tests of its rules).
        const ShellRegistry *features = nullptr;
    };

    OrganisationShell(Deps deps, QObject *parent = nullptr);
    ~OrganisationShell() override;

    Navigation *navigation() const { return m_navigation; }
    BannerStack *banners() const { return m_banners; }
    MoreMenuModel *moreMenu() const { return m_more; }
    TabBarModel *tabBar() const { return m_tabBar; }
    ConsoleLinks *consoleLinks() const { return m_links; }
    QList<QObject *> overlays() const { return m_overlays; }

    // The service a feature runs for this organisation, by its type; null when there is none.
    template<class T>
    T *service() const
    {
        return m_org->service<T>();
    }

    QString orgSlug() const;
    QString orgName() const;
    QString signedInAs() const;
    QString extensionText() const;
    QString noteText() const { return m_more->noteText(); }
    // The user's organisations ({slug, name, current}) for the organisation picker.
    QVariantList organisations() const;

    bool crmShell() const { return m_crm; }
    bool layoutKnown() const { return m_layout.has_value(); }
    const std::optional<LayoutFacts> &layout() const { return m_layout; }
    const LayoutMeta &meta() const { return m_meta; }
    bool sessionContextKnown() const { return m_context.has_value(); }
    Q_INVOKABLE bool can(const QString &permission) const;
    // The user's effective time zone from the session context when it names a known zone, else
    // the computer's.
    QTimeZone timeZone() const;
    bool phoneInbox() const { return !m_crm || !can(QStringLiteral("inbox.view")); }
    AppPrefs appPrefs() const { return m_prefs.value_or(AppPrefs{}); }

    QString statusText() const { return m_status.text; }
    QString statusTone() const { return m_status.tone; }
    // The chip was pressed: its source acts.
    Q_INVOKABLE void pressStatus();
    bool networkOnline() const { return m_networkOnline; }
    // Followed from the network information; set by hand only in tests.
    void setNetworkOnline(bool online);
    bool windowActive() const { return m_windowActive; }
    void setWindowActive(bool active);
    bool windowVisible() const { return m_windowVisible; }
    void setWindowVisible(bool visible);

    Q_INVOKABLE void setCallUp(bool up);

    // Which component shows a route or a tab root (empty: none registered).
    Q_INVOKABLE QUrl screenUrl(const QString &routeId) const;
    Q_INVOKABLE bool routeHasScreen(const QString &routeId) const;
    Q_INVOKABLE QString rootKey(const QString &tab) const;
    Q_INVOKABLE QUrl rootUrl(const QString &tab) const;
    // The view model of the screen a frame shows: of the tab root when rootTab is given, else of
    // the route. A model the frame owns is made once per route and goes with the frame (or when
    // the frame shows another route); null when the screen has none.
    Q_INVOKABLE QObject *screenModel(QObject *frame, const QString &routeId, const QVariantMap &params,
                                     const QString &rootTab = {});
    // The sections other features add to a route's screen, each a {source, model} made for the
    // frame (and going with it). Empty for a tab root and for a route no feature adds to.
    Q_INVOKABLE QList<QObject *> screenSections(QObject *frame, const QString &routeId, const QVariantMap &params);
    Q_INVOKABLE QString tabLabelOf(const QString &tab) const;

    // The shared load-error panel's texts for an error: {visible, title, message}.
    Q_INVOKABLE QVariantMap loadError(int status, const QString &code, const QString &message, bool offline,
                                      const QString &screenTitle = {}, const QString &screenMessage = {}) const;

    // The organisation switch: this organisation's cached entries go first, then the session
    // switches and the shell is rebuilt.
    Q_INVOKABLE void switchOrganisation(const QString &slug);
    Q_INVOKABLE void logout();
    // Opens a plain path of the web origin ("/downloads"); console pages go through consoleLinks.
    Q_INVOKABLE void openWeb(const QString &path);

    // App preferences, changed optimistically: the cache shows the change at once, a refused
    // change is rolled back and read again. Completes with whether the service took it.
    QCoro::Task<bool> updateAppPrefs(QJsonObject changes);
    Q_INVOKABLE void setPinnedWorkType(const QString &key);
    Q_INVOKABLE void setPushPreviews(bool on);

    // The window's toast: what features, navigation and the platform show at the bottom.
    ToastModel *toasts() const { return m_toasts; }
    void toast(const QString &text);

    void setPhoneLayer(PhoneLayerHooks hooks);
    // The session's two-step reminder: shown as the "two-factor" banner while it is due; its
    // "Set up" opens the set-up sheet and closing it hides it for the session.
    void setGraceBanner(core::GraceBannerModel *model);
    // The application's updates: the "update" banner and the More menu's update and About rows.
    void setUpdates(core::UpdateController *updates);

    // Stops every service of the organisation, in the order they were made, each awaited before
    // the next. Completes when done; every caller waits for the same stop. The services are
    // inert afterwards and the shell can then be deleted.
    QCoro::Task<> shutdown();
    bool servicesStopped() const { return m_stopped.settled(); }

    // Only for tests: a fresh process as far as the start-up text request goes.
    static void resetTextRequestForTesting();

Q_SIGNALS:
    void factsChanged();
    void statusChanged();
    void networkChanged();
    void windowChanged();
    // Sheets of the phone layer ("status", "caller-id", "org") when no phone layer hooks are set.
    void sheetRequested(const QString &name);

private:
    friend class ShellContext;

    void recompute();
    void contributionsChanged();
    void refreshBanners();
    void takePendingRoute();
    void applyTextRequest();
    void refreshGraceBanner();
    void refreshUpdateBanner();
    void refetchIfStale(core::Query *query);
    core::QueryKey key(const char *name) const;
    void startServices();
    QList<MoreRow> moreRows() const;
    // The shell's own banners: "account" and "two-factor".
    void bannerAction(const QString &bannerId, const QString &action) override;
    bool bannerClosed(const QString &bannerId) override;

    Deps m_deps;
    Navigation *m_navigation;
    BannerStack *m_banners;
    MoreMenuModel *m_more;
    TabBarModel *m_tabBar;
    ToastModel *m_toasts;
    ConsoleLinks *m_links;
    ShellContext *m_org;
    QPointer<core::GraceBannerModel> m_grace;
    QMetaObject::Connection m_graceConnection;
    QPointer<core::UpdateController> m_updates;
    core::Query *m_layoutQuery = nullptr;
    core::Query *m_contextQuery = nullptr;
    core::Query *m_prefsQuery = nullptr;
    realtime::CatchUp *m_catchUp = nullptr;
    realtime::RealtimeHub *m_hub = nullptr;
    realtime::LiveCacheSync *m_sync = nullptr;
    core::NetworkInformation *m_network = nullptr;
    std::vector<std::unique_ptr<OrganisationService>> m_services;
    QList<QObject *> m_overlays;
    bool m_mounted = false;
    bool m_stopping = false;
    base::SharedOutcome<bool> m_stopped;

    LayoutMeta m_meta;
    std::optional<LayoutFacts> m_layout;
    std::optional<SessionContextFacts> m_context;
    std::optional<AppPrefs> m_prefs;
    bool m_crm = false;
    StatusChip m_status;
    bool m_networkOnline = true;
    bool m_windowActive = true;
    bool m_windowVisible = true;
    std::optional<TextRequest> m_textRequest;
};

} // namespace vl::shell
