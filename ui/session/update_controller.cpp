/*
 * Runs update checks as one phase machine and builds the texts the screen shows from it.
 * UpdateController moves m_phase through Checking, then UpToDate, Error or Downloading, then Ready
 * and Installing, and restarts through the host bridge when an install succeeds. Work starts from
 * a delayed first check, an hourly timer, an app reopen or primaryAction. view() joins the phase
 * with the policy model's tier, call state and versions into an UpdateView, and the update_text
 * functions map that snapshot to banner, button, row and About texts. Downloads wait while a call
 * is active, and the toast and dismissal records are kept in the local store as compact JSON.
 */
#include "update_controller.h"

#include "clock.h"
#include "host_bridge.h"
#include "local_store.h"
#include "logging.h"
#include "update_required_screen_model.h"

#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QPointer>

#include <cmath>

namespace vl::core {

namespace update_text {

// Example: 512 of 2048 bytes gives 25, and 1 of 3 gives 33. A received count past the total is
// capped at 100, and a missing total, or one of zero or less, gives no percent.
std::optional<int> percent(const UpdateView &view)
{
    if (!view.total || *view.total <= 0)
        return std::nullopt;
    const double share = double(view.received) / double(*view.total) * 100.0;
    return std::min(100, int(std::lround(share)));
}

QString downloading(const UpdateView &view)
{
    if (const auto p = percent(view))
        return QStringLiteral("Downloading %1 · %2%").arg(view.phaseVersion).arg(*p);
    return QStringLiteral("Downloading %1…").arg(view.phaseVersion);
}

// The order decides the banner. An install comes first, then a required update during a call.
// Nothing shows during a call or for a required tier. After that come download progress, a due
// recommendation, and a ready update not yet dismissed.
std::optional<UpdateBannerView> banner(const UpdateView &view)
{
    UpdateBannerView b;
    b.tone = QStringLiteral("info");
    if (view.phase == UpdatePhase::Installing) {
        b.title = QStringLiteral("Updating to %1…")
                      .arg(view.phaseVersion.isEmpty() ? QStringLiteral("the new version") : view.phaseVersion);
        return b;
    }
    if (view.tier == u"required" && view.callActive) {
        b.tone = QStringLiteral("warning");
        b.title = QStringLiteral("Update required");
        b.detail = QStringLiteral("Finish your call; Velmora asks you to update when it ends");
        return b;
    }
    if (view.callActive || view.tier == u"required")
        return std::nullopt;
    if (view.phase == UpdatePhase::Downloading) {
        b.title = QStringLiteral("Downloading update %1…").arg(view.phaseVersion);
        if (const auto p = percent(view))
            b.title += QStringLiteral(" %1%").arg(*p);
        // 0 when the total is unknown.
        b.percent = percent(view).value_or(0);
        return b;
    }
    if (view.recommendationDue) {
        // The offered version comes first; the policy's recommended version stands in when no
        // update has been found yet.
        const QString version = view.offeredVersion.isEmpty() ? view.recommendedVersion : view.offeredVersion;
        b.title = QStringLiteral("Velmora %1 is recommended").arg(version);
        b.detail = QStringLiteral("Takes about a minute");
        b.whatsNew = true;
        b.action = QStringLiteral("Update");
        b.closable = true;
        return b;
    }
    if (view.phase == UpdatePhase::Ready && !view.readyDismissed) {
        b.title = QStringLiteral("Velmora %1 is ready").arg(view.phaseVersion);
        b.detail = QStringLiteral("Restart when it suits you");
        b.action = QStringLiteral("Restart");
        b.closable = true;
        return b;
    }
    return std::nullopt;
}

QString blockingPrimary(const UpdateView &view)
{
    switch (view.phase) {
    case UpdatePhase::Ready: return QStringLiteral("Install %1 and restart").arg(view.phaseVersion);
    case UpdatePhase::Downloading: return downloading(view);
    case UpdatePhase::Checking: return QStringLiteral("Looking for the update…");
    case UpdatePhase::Installing: return QStringLiteral("Installing…");
    case UpdatePhase::Error: return QStringLiteral("Try again");
    case UpdatePhase::Idle:
    case UpdatePhase::UpToDate: break;
    }
    return QStringLiteral("Update now");
}

bool blockingPrimaryEnabled(const UpdateView &view)
{
    // Disabled while a check, download or install is running, so the button cannot start a second
    // one.
    return view.phase != UpdatePhase::Checking && view.phase != UpdatePhase::Downloading
        && view.phase != UpdatePhase::Installing;
}

std::optional<MoreRowText> moreRow(const UpdateView &view)
{
    if (view.tier.isEmpty() || view.tier == u"none")
        return std::nullopt;
    if (view.phase == UpdatePhase::Ready) {
        // During a call, the ready row is shown but its third field is false, so it is not
        // actionable.
        if (view.callActive)
            return MoreRowText{QStringLiteral("Update ready"),
                               QStringLiteral("%1 installs after your call").arg(view.phaseVersion), false};
        return MoreRowText{QStringLiteral("Update ready"),
                           QStringLiteral("Restart to install %1").arg(view.phaseVersion), true};
    }
    if (view.phase == UpdatePhase::Downloading)
        return MoreRowText{QStringLiteral("Update available"), downloading(view), true};
    // The version falls back from the offered version, to the recommended one, to the policy
    // minimum.
    const QString version = !view.offeredVersion.isEmpty()     ? view.offeredVersion
                          : !view.recommendedVersion.isEmpty() ? view.recommendedVersion
                                                               : view.minimumVersion;
    if (view.callActive)
        return MoreRowText{QStringLiteral("Update available"),
                           QStringLiteral("%1 downloads after your call").arg(version), true};
    return MoreRowText{QStringLiteral("Update available"), QStringLiteral("Get %1").arg(version), true};
}

QString aboutSuffix(const UpdateView &view)
{
    // Used only by the downloading, ready and installing texts.
    const QString version = view.phaseVersion.isEmpty() ? QStringLiteral("an update") : view.phaseVersion;
    switch (view.phase) {
    case UpdatePhase::UpToDate: return QStringLiteral(" · you’re up to date");
    case UpdatePhase::Checking: return QStringLiteral(" · checking for updates…");
    case UpdatePhase::Downloading: return QStringLiteral(" · downloading %1").arg(version);
    case UpdatePhase::Ready: return QStringLiteral(" · %1 is ready").arg(version);
    case UpdatePhase::Installing: return QStringLiteral(" · installing %1…").arg(version);
    case UpdatePhase::Error: return QStringLiteral(" · couldn’t check for updates");
    case UpdatePhase::Idle: break;
    }
    return {};
}

QString cutError(const QString &error)
{
    // Example: a 200-character error becomes its first 117 characters plus an ellipsis, 118 in
    // all; an error of 120 or fewer characters passes unchanged.
    if (error.size() <= 120)
        return error;
    return error.left(117) + QStringLiteral("…");
}

} // namespace update_text

namespace {

// A missing key, or text that is not a JSON object, gives nothing, so a damaged record reads as
// absent.
std::optional<QJsonObject> storedObject(const LocalStore &store, const char *key)
{
    const auto text = store.getItem(QString::fromLatin1(key));
    if (!text)
        return std::nullopt;
    const QJsonDocument doc = QJsonDocument::fromJson(text->toUtf8());
    if (!doc.isObject())
        return std::nullopt;
    return doc.object();
}

} // namespace

UpdateController::UpdateController(Deps deps, QObject *parent)
    : QObject(parent)
    , m_deps(deps)
{
    // Recorded so that the first policy change compares against the call state at construction.
    m_lastCallActive = callActive();
    // "Later" on a recommendation, as stored: read once, kept in step by dismissBanner().
    if (const auto stored = storedObject(m_deps.store, kDismissedKey))
        m_dismissal = Dismissal{stored->value(QLatin1String("version")).toString(),
                                qint64(stored->value(QLatin1String("at")).toDouble())};
    connect(&m_deps.policy, &UpdateRequiredScreenModel::changed, this, [this] {
        // A call starting or ending runs callActivityChanged before changed, so a deferred
        // download has already begun when listeners read the view again.
        if (callActive() != m_lastCallActive) {
            m_lastCallActive = callActive();
            callActivityChanged();
        }
        Q_EMIT changed();
        maybeToast();
    });
}

UpdateController::~UpdateController() = default;

void UpdateController::start()
{
    // Only the first call sets up the timers and the reopen connection.
    if (m_started)
        return;
    m_started = true;
    log(QStringLiteral("info"), QStringLiteral("started %1; cached policy tier: %2")
                                    .arg(m_deps.policy.installedVersion(), m_deps.policy.tier()));
    // The policy itself is fetched by its model as the page starts.
    m_deps.clock.after(kFirstCheckMs, this, [this] {
        [[maybe_unused]] auto checking = check();
        scheduleHourly();
    });
    connect(&m_deps.bridge, &HostBridge::appReopened, this, [this] {
        // Skipped when a check started within kReopenRecheckMs; with no check yet, the re-check
        // always runs.
        if (m_lastCheckAt && m_deps.clock.now() - *m_lastCheckAt < kReopenRecheckMs)
            return;
        log(QStringLiteral("info"), QStringLiteral("reopened: re-checking"));
        checkNow();
    });
}

void UpdateController::scheduleHourly()
{
    // A one-shot timer that re-arms itself from its own callback; checkNow also fetches the policy
    // again.
    m_deps.clock.after(kCheckEveryMs, this, [this] {
        checkNow();
        scheduleHourly();
    });
}

bool UpdateController::callActive() const
{
    return m_deps.policy.callActive();
}

QString UpdateController::tier() const
{
    const QString installed = m_deps.policy.installedVersion();
    const QString offered = m_update ? m_update->version : QString();
    // An installed version that parseVersion rejects ignores the policy tier: the tier is optional
    // with an offered update and none without one.
    if (!parseVersion(installed))
        return offered.isEmpty() ? QStringLiteral("none") : QStringLiteral("optional");
    const QString fromPolicy = m_deps.policy.tier();
    if (fromPolicy != u"none")
        return fromPolicy;
    // Example: policy none, installed 1.2.0, offered 1.3.0: compareVersions gives 1, so optional.
    // An equal or older offer, or one that does not compare, gives none.
    if (!offered.isEmpty() && compareVersions(offered, installed) == 1)
        return QStringLiteral("optional");
    return QStringLiteral("none");
}

bool UpdateController::recommendationDue() const
{
    const auto &policy = m_deps.policy.policy();
    if (tier() != u"recommended" || callActive() || !policy || !policy->recommendedVersion)
        return false;
    // A dismissal of a different recommended version does not count; the same version is due again
    // kDismissForMs after it was dismissed.
    if (!m_dismissal || m_dismissal->version != *policy->recommendedVersion)
        return true;
    return m_deps.clock.now() - m_dismissal->at >= kDismissForMs;
}

UpdateView UpdateController::view() const
{
    UpdateView v;
    v.phase = m_phase;
    v.phaseVersion = m_phaseVersion;
    v.received = m_received;
    v.total = m_total;
    v.error = m_error;
    v.installedVersion = m_deps.policy.installedVersion();
    v.offeredVersion = m_update ? m_update->version : QString();
    if (const auto &policy = m_deps.policy.policy()) {
        v.recommendedVersion = policy->recommendedVersion.value_or(QString());
        v.minimumVersion = policy->minVersion.value_or(QString());
    }
    v.tier = tier();
    v.callActive = callActive();
    v.recommendationDue = recommendationDue();
    // Only a dismissal of this exact version hides the ready banner, so a newer ready version
    // shows again.
    v.readyDismissed = m_phase == UpdatePhase::Ready && m_readyDismissed == m_phaseVersion;
    return v;
}

QString UpdateController::errorText() const
{
    if (m_phase != UpdatePhase::Error)
        return {};
    // The log keeps the error as it came; the sentence on screen starts with a capital.
    QString error = m_error;
    if (!error.isEmpty())
        error[0] = error[0].toUpper();
    return QStringLiteral("%1. Check your internet connection and try again, or download the installer yourself.")
        .arg(error);
}

void UpdateController::setPhase(UpdatePhase phase, QString version, QString error)
{
    m_phase = phase;
    m_phaseVersion = std::move(version);
    m_error = update_text::cutError(error);
    // Progress belongs to one download: any other phase resets it, so the next download counts
    // from zero.
    if (phase != UpdatePhase::Downloading) {
        m_received = 0;
        m_total.reset();
    }
    Q_EMIT changed();
    maybeToast();
}

void UpdateController::checkNow()
{
    if (m_phase == UpdatePhase::UpToDate || m_phase == UpdatePhase::Error)
        setPhase(UpdatePhase::Idle);
    [[maybe_unused]] auto policy = m_deps.policy.fetchPolicy();
    [[maybe_unused]] auto checking = check();
}

QCoro::Task<> UpdateController::check()
{
    // One piece of work at a time: a check, download or install in progress makes this a no-op.
    if (m_phase == UpdatePhase::Checking || m_phase == UpdatePhase::Downloading || m_phase == UpdatePhase::Installing)
        co_return;
    if (m_phase == UpdatePhase::Ready) {
        // A ready download is kept: the check runs without leaving Ready, and only a newer version
        // replaces it.
        co_await recheckWhileReady();
        co_return;
    }
    setPhase(UpdatePhase::Checking);
    // Stamped when the check starts; the reopen re-check compares against this time.
    m_lastCheckAt = m_deps.clock.now();
    QPointer<UpdateController> self(this);
    const UpdateCheck result = co_await m_deps.facility.check();
    if (!self)
        co_return;
    if (result.failed()) {
        log(QStringLiteral("error"), QStringLiteral("check failed: %1").arg(result.error));
        setPhase(UpdatePhase::Error, {}, result.error);
        co_return;
    }
    if (!result.update) {
        const QString installed = m_deps.policy.installedVersion();
        log(QStringLiteral("info"),
            QStringLiteral("check: %1 is the latest").arg(installed.isEmpty() ? QStringLiteral("?") : installed));
        m_update.reset();
        setPhase(UpdatePhase::UpToDate);
        co_return;
    }
    log(QStringLiteral("info"), QStringLiteral("check: %1 is available (installed %2)")
                                    .arg(result.update->version, result.update->currentVersion));
    found(result.update);
}

void UpdateController::found(std::shared_ptr<UpdateHandle> update)
{
    update->notes = update->notes.trimmed();
    m_update = std::move(update);
    // The handle is kept, and callActivityChanged starts the download once the call ends.
    if (callActive()) {
        setPhase(UpdatePhase::Idle); // the download waits for the call to end
        return;
    }
    [[maybe_unused]] auto downloading = download();
}

QCoro::Task<> UpdateController::recheckWhileReady()
{
    const QString ready = m_phaseVersion;
    QPointer<UpdateController> self(this);
    const UpdateCheck result = co_await m_deps.facility.check();
    if (!self)
        co_return;
    if (result.failed()) {
        log(QStringLiteral("warn"),
            QStringLiteral("check while %1 is ready failed: %2; keeping it").arg(ready, result.error));
        co_return;
    }
    // Example: with 2.1 ready, a check offering 2.1 compares 0 and keeps it. One offering 2.2
    // compares 1 and goes through found, which starts downloading 2.2. A change of phase or
    // version during the await also leaves things as they are.
    if (m_phase != UpdatePhase::Ready || m_phaseVersion != ready || !result.update
        || compareVersions(result.update->version, ready).value_or(0) != 1)
        co_return; // the new handle goes with result
    log(QStringLiteral("info"),
        QStringLiteral("check: %1 replaces the downloaded %2").arg(result.update->version, ready));
    found(result.update);
}

QCoro::Task<> UpdateController::download()
{
    if (!m_update || callActive())
        co_return;
    // Captured so that, if recheckWhileReady replaces the handle with a newer version during the
    // download, this download's result is ignored.
    const std::shared_ptr<UpdateHandle> update = m_update;
    const QString version = update->version;
    setPhase(UpdatePhase::Downloading, version);
    QPointer<UpdateController> self(this);
    UpdateFacility::DownloadEvents events;
    events.started = [self](std::optional<qint64> total) {
        if (!self)
            return;
        self->m_total = total;
        Q_EMIT self->changed();
    };
    events.progress = [self](qint64 chunk) {
        if (!self)
            return;
        // Every text shows whole percents (none without a total): a chunk that moves none of them
        // changes nothing on screen, so the banner, rows and bindings are not read again for it.
        const std::optional<int> before = update_text::percent(self->view());
        self->m_received += chunk;
        // Example: with a total of 1000 and 0 received, the view is at 0%. A 4-byte chunk makes
        // 0.4%, still 0, so no signal; 2 more bytes make 0.6%, which rounds to 1, and changed
        // fires.
        if (update_text::percent(self->view()) != before)
            Q_EMIT self->changed();
    };
    const QString error = co_await m_deps.facility.download(update, std::move(events));
    if (!self || m_update != update)
        co_return;
    if (!error.isEmpty()) {
        log(QStringLiteral("error"), QStringLiteral("download of %1 failed: %2").arg(version, error));
        setPhase(UpdatePhase::Error, {}, error);
        co_return;
    }
    log(QStringLiteral("info"), QStringLiteral("downloaded %1 (%2 bytes)").arg(version).arg(m_received));
    setPhase(UpdatePhase::Ready, version);
}

void UpdateController::install()
{
    if (m_phase != UpdatePhase::Ready || callActive() || !m_update)
        return;
    [[maybe_unused]] auto installing = runInstall();
}

QCoro::Task<> UpdateController::runInstall()
{
    // install() has already checked that m_update is set before this runs.
    const std::shared_ptr<UpdateHandle> update = m_update;
    const QString version = update->version;
    setPhase(UpdatePhase::Installing, version);
    log(QStringLiteral("info"), QStringLiteral("installing %1").arg(version));
    QPointer<UpdateController> self(this);
    const QString error = co_await m_deps.facility.install(update);
    if (!self)
        co_return;
    if (!error.isEmpty()) {
        log(QStringLiteral("error"), QStringLiteral("install of %1 failed: %2").arg(version, error));
        setPhase(UpdatePhase::Error, {}, error);
        co_return;
    }
    // Only a successful install restarts the app, through the host bridge.
    m_deps.bridge.restart();
}

void UpdateController::primaryAction()
{
    // Ready installs; every other phase, including Error with its Try again button, starts a fresh
    // check.
    if (m_phase == UpdatePhase::Ready)
        install();
    else
        checkNow();
}

void UpdateController::dismissBanner()
{
    const UpdateView v = view();
    // A due recommendation takes precedence and is stored with its time; a dismissal of the ready
    // banner is kept only in memory.
    if (v.recommendationDue) {
        m_dismissal = Dismissal{v.recommendedVersion, m_deps.clock.now()};
        const QJsonObject dismissal{{QStringLiteral("version"), m_dismissal->version},
                                    {QStringLiteral("at"), double(m_dismissal->at)}};
        m_deps.store.setItem(QString::fromLatin1(kDismissedKey),
                             QString::fromUtf8(QJsonDocument(dismissal).toJson(QJsonDocument::Compact)));
    } else if (m_phase == UpdatePhase::Ready) {
        m_readyDismissed = m_phaseVersion;
    }
    Q_EMIT changed();
}

void UpdateController::callActivityChanged()
{
    // Starts a download that found() deferred, once no call is active.
    if (!callActive() && m_update && m_phase == UpdatePhase::Idle) [[maybe_unused]]
        auto downloading = download();
}

void UpdateController::maybeToast()
{
    // Only while the window is hidden, one at a time.
    if (m_toasting || m_deps.bridge.isWindowVisible())
        return;
    const QString t = tier();
    QString key;
    QString title;
    QString body;
    const auto &policy = m_deps.policy.policy();
    const auto last = storedObject(m_deps.store, kToastKey);
    const QString lastKey = last ? last->value(QLatin1String("key")).toString() : QString();
    const qint64 lastAt = last ? qint64(last->value(QLatin1String("at")).toDouble()) : 0;
    // A recommended toast fires once per version: a matching stored key always returns here.
    if (t == u"recommended" && policy && policy->recommendedVersion) {
        key = QStringLiteral("recommended:") + *policy->recommendedVersion;
        if (key == lastKey)
            return;
        title = QStringLiteral("Velmora update available");
        body = QStringLiteral("Version %1 is ready. Open Velmora from the tray to update when it suits you.")
                   .arg(*policy->recommendedVersion);
    } else if (t == u"required") {
        // Falls back to the installed version when the policy names no minimum.
        const QString version = policy && policy->minVersion ? *policy->minVersion : m_deps.policy.installedVersion();
        key = QStringLiteral("required:") + version;
        // A required toast repeats for the same version once kRequiredToastEveryMs has passed
        // since the last one.
        if (key == lastKey && m_deps.clock.now() - lastAt < kRequiredToastEveryMs)
            return;
        title = QStringLiteral("Velmora needs an update");
        body = QStringLiteral("This version is no longer supported. Open Velmora from the tray to update.");
    } else {
        return;
    }
    m_toasting = true;
    // The record is written before notify, and m_toasting blocks a nested maybeToast while notify
    // runs.
    const QJsonObject record{{QStringLiteral("key"), key}, {QStringLiteral("at"), double(m_deps.clock.now())}};
    m_deps.store.setItem(QString::fromLatin1(kToastKey),
                         QString::fromUtf8(QJsonDocument(record).toJson(QJsonDocument::Compact)));
    log(QStringLiteral("info"), QStringLiteral("toast: %1").arg(key));
    m_deps.bridge.notify(title, body);
    m_toasting = false;
}

void UpdateController::log(const QString &level, const QString &text)
{
    m_deps.bridge.desktopLog(level, QStringLiteral("[updater] ") + text);
}

} // namespace vl::core
