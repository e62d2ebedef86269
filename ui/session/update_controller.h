#pragma once

#include "update_facility.h"

#include <QCoro/QCoroTask>

#include <QtCore/QObject>
#include <QtCore/QString>
#include <QtQml/qqmlregistration.h>

#include <memory>
#include <optional>

namespace vl::base {
class Clock;
} // namespace vl::base

namespace vl::core {

class HostBridge;
class LocalStore;
class UpdateRequiredScreenModel;

// Where the updater is with the release it found.
enum class UpdatePhase { Idle, Checking, UpToDate, Downloading, Ready, Installing, Error };

// What the update texts are chosen from: one snapshot of the controller.
struct UpdateView
{
    UpdatePhase phase = UpdatePhase::Idle;
    QString phaseVersion; // the version being downloaded, ready or installed
    qint64 received = 0;
    std::optional<qint64> total;
    QString error;
    QString installedVersion;
    QString offeredVersion;     // what the release feed offers, when it does
    QString recommendedVersion; // the policy's
    QString minimumVersion;     // the policy's
    QString tier;               // "none", "optional", "recommended", "required"
    bool callActive = false;
    bool recommendationDue = false; // recommended and not dismissed in the last 3 days
    bool readyDismissed = false;    // "Later" on the ready banner of this version
};

// The "update" banner: nothing, or its texts and buttons.
struct UpdateBannerView
{
    QString tone; // "info" or "warning"
    QString title;
    QString detail;
    QString action; // "Update", "Restart" or empty
    bool closable = false;
    bool whatsNew = false;
    std::optional<int> percent; // a progress bar while downloading
};

// The texts of every place the updater shows, chosen from one snapshot.
namespace update_text {
// received ÷ total × 100, rounded, at most 100; nothing when the total is unknown.
std::optional<int> percent(const UpdateView &view);
// "Downloading {version} · {percent}%" or "Downloading {version}…".
QString downloading(const UpdateView &view);
std::optional<UpdateBannerView> banner(const UpdateView &view);
// The blocking screen's button, and whether it may be pressed.
QString blockingPrimary(const UpdateView &view);
bool blockingPrimaryEnabled(const UpdateView &view);
// The More row: title and subtitle, and whether choosing it does anything; nothing when no row.
struct MoreRowText
{
    QString title;
    QString subtitle;
    bool enabled = true;
};
std::optional<MoreRowText> moreRow(const UpdateView &view);
// What the About row adds after its version: " · you’re up to date", …; empty in idle.
QString aboutSuffix(const UpdateView &view);
// Errors longer than 120 characters end at 117 with "…".
QString cutError(const QString &error);
} // namespace update_text

// The application's updates: checks the release feed 5 s after start and every hour (and on
// reopening when the last check is 2 minutes old), downloads what it offers unless a call is up,
// and installs it when the person asks and no call is up. Each step is logged with "[updater] ".
// The policy, tier and gate come from UpdateRequiredScreenModel; this adds the feed's offer.
class UpdateController : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Owned by the bootstrap")
    Q_PROPERTY(QString primaryText READ primaryText NOTIFY changed)
    Q_PROPERTY(bool primaryEnabled READ primaryEnabled NOTIFY changed)
    Q_PROPERTY(int percent READ percent NOTIFY changed)
    Q_PROPERTY(bool downloading READ downloading NOTIFY changed)
    Q_PROPERTY(QString errorText READ errorText NOTIFY changed)
    Q_PROPERTY(QString errorTitle READ errorTitle CONSTANT)

public:
    static constexpr qint64 kFirstCheckMs = 5'000;
    static constexpr qint64 kCheckEveryMs = 60 * 60 * 1000;
    static constexpr qint64 kReopenRecheckMs = 2 * 60 * 1000;
    static constexpr qint64 kDismissForMs = 259'200'000;
    static constexpr qint64 kRequiredToastEveryMs = 24 * 60 * 60 * 1000;
    static constexpr auto kDismissedKey = "vl.updateNoticeDismissed";
    static constexpr auto kToastKey = "vl.updateToast";
    static inline const QString kErrorTitle = QStringLiteral("Couldn’t get the update");

    struct Deps
    {
        base::Clock &clock;
        HostBridge &bridge;
        LocalStore &store;
        UpdateRequiredScreenModel &policy;
        UpdateFacility &facility;
    };

    UpdateController(Deps deps, QObject *parent = nullptr);
    ~UpdateController() override;

    // Logs the start, fetches the policy, and starts the timers. Once.
    void start();

    // Everything the update texts are chosen from, now.
    UpdateView view() const;

    QString primaryText() const { return update_text::blockingPrimary(view()); }
    bool primaryEnabled() const { return update_text::blockingPrimaryEnabled(view()); }
    int percent() const { return update_text::percent(view()).value_or(-1); }
    bool downloading() const { return m_phase == UpdatePhase::Downloading; }
    // "{error}. Check your internet connection and try again, or download the installer yourself."
    QString errorText() const;
    QString errorTitle() const { return kErrorTitle; }

    // Fetches the policy and checks the feed, at once (up-to-date and error start over).
    Q_INVOKABLE void checkNow();
    // The banner's "Update"/"Restart" and the blocking screen's button: install when ready, else
    // check now.
    Q_INVOKABLE void primaryAction();
    // Installs the ready update; never while a call is up.
    Q_INVOKABLE void install();
    // "Later" on the banner: the recommendation for 3 days, or this ready version.
    Q_INVOKABLE void dismissBanner();

Q_SIGNALS:
    void changed();

private:
    QCoro::Task<> check();
    QCoro::Task<> recheckWhileReady();
    QCoro::Task<> download();
    QCoro::Task<> runInstall();
    void found(std::shared_ptr<UpdateHandle> update);
    void setPhase(UpdatePhase phase, QString version = {}, QString error = {});
    void scheduleHourly();
    void callActivityChanged();
    void maybeToast();
    void log(const QString &level, const QString &text);
    bool callActive() const;
    bool recommendationDue() const;
    QString tier() const;

    Deps m_deps;
    bool m_started = false;
    UpdatePhase m_phase = UpdatePhase::Idle;
    QString m_phaseVersion;
    QString m_error;
    qint64 m_received = 0;
    std::optional<qint64> m_total;
    std::shared_ptr<UpdateHandle> m_update;
    std::optional<qint64> m_lastCheckAt;
    struct Dismissal
    {
        QString version;
        qint64 at = 0;
    };
    std::optional<Dismissal> m_dismissal;
    QString m_readyDismissed;
    bool m_lastCallActive = false;
    bool m_toasting = false;
};

} // namespace vl::core
