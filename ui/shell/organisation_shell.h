#pragma once

#include "appearance_prefs.h"
#include "banner_stack.h"
#include "console_links.h"
#include "more_menu_model.h"
#include "navigation.h"
#include "shell_facts.h"
#include "shell_rules.h"
#include "tab_bar_model.h"

#include "query_cache.h"
#include "single_flight.h"
#include "softphone_provider.h"

#include <QCoro/QCoroTask>

#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QUrl>
#include <QtCore/QUrlQuery>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <memory>

namespace vl::core {
class Clock;
class GraceBannerModel;
class HostBridge;
class LocalStore;
class OrganisationScope;
class Query;
class QueryCache;
struct OrganisationEntry;
} // namespace vl::core

namespace vl::calling {
class NetworkInformation;
struct RingOutcome;
} // namespace vl::calling

namespace vl::realtime {
class CatchUp;
class LiveCacheSync;
class RealtimeHub;
} // namespace vl::realtime

namespace vl::shell {

class EmergencyDialSheetModel;

// The organisation shell of one mounted organisation: its facts (layout, permissions, app
// preferences, labels, tabs), navigation, banners, More menu and realtime channel. Built when the
// organisation and extension are known and dropped on a switch; nothing of it survives. With an
// extension it also runs the organisation's calling service, which is stopped (shutdown()) before
// the shell goes.
class OrganisationShell : public QObject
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
    Q_PROPERTY(QString presenceText READ presenceText NOTIFY phoneChanged)
    // The calling service's status: "offline", "connecting", "online" or "error".
    Q_PROPERTY(QString softphoneStatus READ softphoneStatus NOTIFY phoneChanged)
    Q_PROPERTY(bool networkOnline READ networkOnline WRITE setNetworkOnline NOTIFY phoneChanged)
    Q_PROPERTY(bool companion READ companion WRITE setCompanion NOTIFY phoneChanged)
    Q_PROPERTY(bool windowActive READ windowActive WRITE setWindowActive NOTIFY windowChanged)
    Q_PROPERTY(bool windowVisible READ windowVisible WRITE setWindowVisible NOTIFY windowChanged)
    Q_PROPERTY(QString toastText READ toastText NOTIFY toastChanged)
    Q_PROPERTY(QString noteText READ noteText CONSTANT)
    Q_PROPERTY(QVariantList organisations READ organisations CONSTANT)
    // The extension's appearance preference (null without an extension).
    Q_PROPERTY(vl::settings::AppearancePrefs *appearancePrefs READ appearancePrefs CONSTANT)
    // The organisation's web-console links, opened through the shell's opener.
    Q_PROPERTY(vl::shell::ConsoleLinks *consoleLinks READ consoleLinks CONSTANT)
    // The calling service of this organisation and extension (null without an extension, or with
    // calling switched off); the call screens bind to it.
    Q_PROPERTY(vl::calling::SoftphoneProvider *calling READ calling CONSTANT)
    // The confirmation a "tel:" link to an emergency number asks for before it dials.
    Q_PROPERTY(vl::shell::EmergencyDialSheetModel *emergencyDial READ emergencyDial CONSTANT)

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
        core::Clock &clock;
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
        // Whether to run the calling service for the extension (tests of the rules go without).
        bool calling = true;
        // What the computer tells about its network; the shell follows the system's when null.
        calling::NetworkInformation *network = nullptr;
        // The host's window and notifications for the calling service's alerts; none: no alerts.
        core::HostBridge *host = nullptr;
        QString userId = {};  // the signed-in user's id, when known
    };

    OrganisationShell(Deps deps, QObject *parent = nullptr);
    ~OrganisationShell() override;

    Navigation *navigation() const { return m_navigation; }
    BannerStack *banners() const { return m_banners; }
    MoreMenuModel *moreMenu() const { return m_more; }
    TabBarModel *tabBar() const { return m_tabBar; }
    settings::AppearancePrefs *appearancePrefs() const { return m_appearance; }
    ConsoleLinks *consoleLinks() const { return m_links; }
    calling::SoftphoneProvider *calling() const { return m_calling.get(); }
    EmergencyDialSheetModel *emergencyDial() const { return m_emergency; }

    QString orgSlug() const;
    QString orgName() const;
    QString signedInAs() const;
    QString extensionText() const;
    QString noteText() const { return QStringLiteral("Setup, flows and reports live on the web"); }
    // The user's organisations ({slug, name, current}) for the organisation picker.
    QVariantList organisations() const;

    bool crmShell() const { return m_crm; }
    bool layoutKnown() const { return m_layout.has_value(); }
    const std::optional<LayoutFacts> &layout() const { return m_layout; }
    const LayoutMeta &meta() const { return m_meta; }
    bool sessionContextKnown() const { return m_context.has_value(); }
    Q_INVOKABLE bool can(const QString &permission) const;
    bool phoneInbox() const { return !m_crm || !can(QStringLiteral("inbox.view")); }
    AppPrefs appPrefs() const { return m_prefs.value_or(AppPrefs{}); }

    QString softphoneStatus() const { return m_softphoneStatus; }
    // Followed from the calling service; set by hand only where there is none (tests of the rules).
    void setSoftphoneStatus(const QString &status);
    bool networkOnline() const { return m_networkOnline; }
    void setNetworkOnline(bool online);
    bool companion() const { return m_companion; }
    void setCompanion(bool companion);
    QString presenceText() const;
    bool windowActive() const { return m_windowActive; }
    void setWindowActive(bool active);
    bool windowVisible() const { return m_windowVisible; }
    void setWindowVisible(bool visible);

    // Badge numbers: the records counts (CRM shell) and the phone's own (phone shell).
    Q_INVOKABLE void setCounts(int inbox, int missed, int voicemail, int messages);
    Q_INVOKABLE void setPhoneCounts(int unansweredCalls, int unheardVoicemail);
    // Settings need attention (an update is pending): More shows its dot.
    Q_INVOKABLE void setSettingsAttention(bool attention);
    Q_INVOKABLE void setCallUp(bool up);

    // Which component shows a route or a tab root (empty: none registered).
    Q_INVOKABLE QUrl screenUrl(const QString &routeId) const;
    Q_INVOKABLE bool routeHasScreen(const QString &routeId) const;
    Q_INVOKABLE QString rootKey(const QString &tab) const;
    Q_INVOKABLE QUrl rootUrl(const QString &tab) const;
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

    // A toast from navigation or the shell (the text shown at the bottom of the window).
    QString toastText() const { return m_toast; }
    Q_INVOKABLE void dismissToast();
    void toast(const QString &text);

    void setPhoneLayer(PhoneLayerHooks hooks);
    // The session's two-step reminder: shown as the "two-factor" banner while it is due; its
    // "Set up" opens the set-up sheet and closing it hides it for the session.
    void setGraceBanner(core::GraceBannerModel *model);

    // Stops the calling service: offline, presence reported "not connected", its timers stopped.
    // Completes when done; every caller waits for the same stop. The shell is inert for calling
    // afterwards and can then be deleted.
    QCoro::Task<> shutdown();
    bool callingStopped() const { return m_stopped.settled(); }

    // The host's "tel-link-clicked": the trimmed payload goes to the calling service's dial;
    // an empty one, or one without a calling service, is dropped.
    Q_INVOKABLE void telLinkClicked(const QString &payload);
    // An application update is required: calling is restricted to emergency numbers (and rings to
    // call-backs shortly after one).
    void setUpdateRequired(bool required);

    // Only for tests: a fresh process as far as the start-up text request goes.
    static void resetTextRequestForTesting();

Q_SIGNALS:
    void factsChanged();
    void phoneChanged();
    void windowChanged();
    void toastChanged();
    // Sheets of the phone layer ("status", "caller-id", "org") when no phone layer hooks are set.
    void sheetRequested(const QString &name);
    void updateRequested();

private:
    void recompute();
    void refreshBanners();
    void takePendingRoute();
    void applyTextRequest();
    void onBannerAction(const QString &id, const QString &action);
    void onBannerClose(const QString &id);
    void refreshGraceBanner();
    void onMoreRow(const QString &kind, const QString &target, const QVariantMap &params);
    void refetchIfStale(core::Query *query);
    core::QueryKey key(const char *name) const;
    void startCalling();
    void connectCallOperations();
    void showRingOutcome(const calling::RingOutcome &outcome);

    Deps m_deps;
    Navigation *m_navigation;
    BannerStack *m_banners;
    MoreMenuModel *m_more;
    TabBarModel *m_tabBar;
    settings::AppearancePrefs *m_appearance = nullptr;
    ConsoleLinks *m_links;
    QPointer<core::GraceBannerModel> m_grace;
    QMetaObject::Connection m_graceConnection;
    core::Query *m_layoutQuery = nullptr;
    core::Query *m_contextQuery = nullptr;
    core::Query *m_prefsQuery = nullptr;
    realtime::CatchUp *m_catchUp = nullptr;
    realtime::RealtimeHub *m_hub = nullptr;
    realtime::LiveCacheSync *m_sync = nullptr;
    calling::NetworkInformation *m_network = nullptr;
    std::unique_ptr<calling::SoftphoneProvider> m_calling;
    EmergencyDialSheetModel *m_emergency = nullptr;
    bool m_stopping = false;
    bool m_updateRequired = false;
    quint64 m_outcomeSerial[2] = {0, 0};  // "missed", "answered-elsewhere": a newer one outlives the old timer
    core::SharedOutcome<bool> m_stopped;

    LayoutMeta m_meta;
    std::optional<LayoutFacts> m_layout;
    std::optional<SessionContextFacts> m_context;
    std::optional<AppPrefs> m_prefs;
    bool m_crm = false;
    QString m_softphoneStatus = QStringLiteral("offline");
    bool m_networkOnline = true;
    bool m_companion = false;
    bool m_windowActive = true;
    bool m_windowVisible = true;
    int m_countInbox = 0;
    int m_countMissed = 0;
    int m_countVoicemail = 0;
    int m_countMessages = 0;
    int m_phoneUnanswered = 0;
    int m_phoneUnheard = 0;
    bool m_settingsAttention = false;
    QString m_toast;
    std::optional<TextRequest> m_textRequest;
};

} // namespace vl::shell
