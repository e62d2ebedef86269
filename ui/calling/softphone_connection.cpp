/*
 * Keeps a softphone engine connected on behalf of this window and reports its status, error,
 * banner and online button. Only the leader window acts: other windows just write their wish into
 * the shared prefs. Going online fetches SIP credentials and connects the engine. An error status
 * schedules retries with growing delays, and heal checks (on a timer, when the network comes back,
 * and when the page is shown again) re-register or reconnect when the engine has no calls. In
 * desk-phone mode engine events are ignored and the status is set directly by goOnline and
 * goOffline.
 */
#include "softphone_connection.h"

#include "credentials_request.h"
#include "network_information.h"
#include "softphone_prefs.h"
#include "sp_diagnostics.h"

#include "detach.h"
#include "phone_api.h"

#include <QtCore/QPointer>
#include <QtCore/QUrl>

namespace vl::calling {

SoftphoneConnection::SoftphoneConnection(SoftphoneEngine &engine, SoftphonePrefsStore &prefs, Options options,
                                         QObject *parent)
    : QObject(parent)
    , m_options(std::move(options))
    , m_clock(m_options.clock ? *m_options.clock : base::Clock::system())
    , m_engine(engine)
    , m_prefs(prefs)
{
    m_heartbeat = std::make_unique<PresenceHeartbeat>(m_clock, [this](bool connected) { postPresence(connected); });
    // The remover is kept so halt() can detach the listener; events that still arrive after halt
    // are dropped by the m_stopped check.
    m_removeListener = m_engine.on([this](const EngineEvent &event) { onEngineEvent(event); });
    if (m_options.network) {
        // Coming back online redraws the banner and runs a heal check; going offline only redraws.
        connect(m_options.network, &core::NetworkInformation::onlineChanged, this, [this](bool online) {
            updateBanner();
            if (online)
                healCheck(QStringLiteral("online"));
        });
    }
    scheduleHealTick();
    updateBanner();
}

SoftphoneConnection::~SoftphoneConnection()
{
    // Halts without reporting offline: stop() is the path that posts the offline presence first.
    halt();
}

void SoftphoneConnection::trace(const QString &event, const QVariantMap &fields)
{
    SpDiagnostics::line(m_options.store, event, fields);
    if (SipTraceLog *log = SipTraceLog::current())
        log->append(m_clock.now(), event, fields, {QStringLiteral("SoftphoneProvider")});
    Q_EMIT traced(event, fields);
}

void SoftphoneConnection::halt()
{
    m_stopped = true;
    // std::exchange empties the remover, so a second halt never calls it again.
    if (const auto remove = std::exchange(m_removeListener, {}))
        remove();
    if (m_retryTimer)
        m_clock.cancel(m_retryTimer);
    if (m_healTimer)
        m_clock.cancel(m_healTimer);
    // Zero means no timer is pending; scheduleRetry and the other timer code test for it.
    m_retryTimer = m_healTimer = 0;
}

// ---- status ----

void SoftphoneConnection::setStatus(EngineStatus status)
{
    const bool changed = status != m_status;
    m_status = status;
    // Reaching Online resets the retry count, so the next error starts again at the first delay;
    // it also cancels a pending retry and clears the error.
    if (status == EngineStatus::Online) {
        m_onlineOnce = true;
        m_retries = 0;
        if (m_retryTimer) {
            m_clock.cancel(m_retryTimer);
            m_retryTimer = 0;
        }
        setError({});
    }
    m_heartbeat->onStatus(status);
    // Each Error status asks for a retry; scheduleRetry ignores the request while one is already
    // pending.
    if (status == EngineStatus::Error)
        scheduleRetry();
    // statusChanged fires only on a real change, but the banner is always recomputed because it
    // also depends on calls and the network.
    if (changed)
        Q_EMIT statusChanged();
    updateBanner();
}

void SoftphoneConnection::setError(const QString &error)
{
    if (error == m_error)
        return;
    m_error = error;
    Q_EMIT errorChanged();
}

void SoftphoneConnection::onEngineEvent(const EngineEvent &event)
{
    if (m_stopped || m_options.deviceMode == DeviceMode::DeskPhone)
        return;
    switch (event.type) {
    case EngineEventType::Status:
        // The error is stored before setStatus so watchers of statusChanged already see it. Only
        // Online clears it again.
        if (event.status == EngineStatus::Error)
            setError(event.error);
        setStatus(event.status);
        break;
    case EngineEventType::Unauthorized: trace(QStringLiteral("credentials refused")); break;
    }
}

void SoftphoneConnection::setLeader(bool leader)
{
    if (leader == m_leader)
        return;
    m_leader = leader;
    Q_EMIT isLeaderChanged();
}

void SoftphoneConnection::setWantsOnline(bool wants)
{
    // Read, modify, save: the other pref fields are kept as they are.
    SoftphonePrefs prefs = m_prefs.prefs();
    prefs.wantsOnline = wants;
    m_prefs.save(prefs);
}

bool SoftphoneConnection::activeWork() const
{
    // A call on a line, a line that is not idle, a call the service is being asked to place, or
    // the engine's auto-accept arm.
    return m_engine.hasActiveWork() || lineBusy() || (m_work.dialInFlight && m_work.dialInFlight());
}

// ---- going online and offline ----

QCoro::Task<GoOnlineResult> SoftphoneConnection::goOnline()
{
    if (m_stopped)
        co_return GoOnlineResult{false, kStopped};
    if (!m_leader) {
        // The leader goes online on this window's behalf; the wish is shared through the prefs.
        setWantsOnline(true);
        co_return GoOnlineResult{true, {}};
    }
    // Clearing the choice re-enables error retries and heal checks.
    m_offlineByChoice = false;
    setWantsOnline(true);
    if (m_options.deviceMode == DeviceMode::DeskPhone) {
        setStatus(EngineStatus::Online);
        co_return GoOnlineResult{true, {}};
    }
    if (!m_audioSinkMounted) {
        setError(kAudioSinkMissing);
        co_return GoOnlineResult{false, kAudioSinkMissing};
    }
    co_return co_await m_goOnlineFlight.run([this] { return runGoOnline(); });
}

QCoro::Task<GoOnlineResult> SoftphoneConnection::runGoOnline()
{
    // After each co_await this object may be gone; the QPointer is then null and the task returns
    // without touching members.
    QPointer<SoftphoneConnection> self(this);
    trace(QStringLiteral("go online"));
    if (activeWork() && m_engine.hasUserAgent()) {
        // A live call is never moved to a new user agent: only make sure this one is registered.
        const EnsureResult result = co_await m_engine.ensureRegistered();
        if (!self)
            co_return GoOnlineResult{false, {}};
        // With a live call the transport is reconnected instead of building a new user agent.
        if (result == EnsureResult::ReconnectNeeded)
            m_engine.reconnectTransport();
        co_return GoOnlineResult{true, {}};
    }
    if (!m_options.api) {
        const QString error = QStringLiteral("The phone service is not available.");
        setError(error);
        co_return GoOnlineResult{false, error};
    }
    const CredentialsResult fetched = co_await requestSipCredentials(*m_options.api, m_options.extension.id);
    if (!self || m_stopped)
        co_return GoOnlineResult{false, {}};
    if (!fetched.credentials) {
        trace(QStringLiteral("credentials request failed"), {{QStringLiteral("status"), fetched.httpStatus}});
        setError(fetched.error);
        co_return GoOnlineResult{false, fetched.error};
    }
    if (m_offlineByChoice) // the user went offline while the credentials were on their way
        co_return GoOnlineResult{false, {}};
    // Built outside the co_await: g++ 12 destroys some temporaries of a co_await operand twice.
    ConnectOptions options{*fetched.credentials, sipCredentialSource(m_options.api, m_options.extension.id)};
    QCoro::Task<ConnectResult> connecting = m_engine.connect(std::move(options), m_options.extension);
    const ConnectResult connected = co_await connecting;
    if (!self)
        co_return GoOnlineResult{false, {}};
    if (!connected.ok) {
        setError(connected.error);
        co_return GoOnlineResult{false, connected.error};
    }
    co_return GoOnlineResult{true, {}};
}

QCoro::Task<> SoftphoneConnection::goOffline()
{
    QPointer<SoftphoneConnection> self(this);
    if (!m_leader) {
        setWantsOnline(false);
        co_return;
    }
    trace(QStringLiteral("go offline"));
    // Set before the disconnect is awaited, so a credentials fetch in flight drops its result and
    // scheduleRetry refuses new retries.
    m_offlineByChoice = true;
    setWantsOnline(false);
    if (m_retryTimer) {
        m_clock.cancel(m_retryTimer);
        m_retryTimer = 0;
    }
    if (m_options.deviceMode == DeviceMode::DeskPhone) {
        setStatus(EngineStatus::Offline);
    } else {
        co_await m_engine.disconnect();
        if (!self)
            co_return;
    }
    setError({});
    m_heartbeat->stopAndReportOffline();
}

void SoftphoneConnection::stop()
{
    if (m_stopped)
        return;
    // Reports offline before halting; the destructor only halts.
    m_heartbeat->stopAndReportOffline();
    halt();
}

QCoro::Task<> SoftphoneConnection::closeEngine()
{
    QPointer<SoftphoneConnection> self(this);
    co_await m_engine.disconnect();
    if (!self)
        co_return;
    // The engine is destroyed only after its disconnect has finished.
    m_engine.destroy();
    setStatus(EngineStatus::Offline);
}

// ---- error retry ----

void SoftphoneConnection::scheduleRetry()
{
    // Retries are only for the leader, never after the user chose offline, and only one timer is
    // pending at a time.
    if (!m_leader || m_offlineByChoice || m_stopped || m_retryTimer || m_options.deviceMode == DeviceMode::DeskPhone)
        return;
    // The index is clamped to the table's last entry: with a four-entry table, retries 0 to 3 use
    // entries 0 to 3, and retries 7 still uses entry 3.
    const qint64 delay = kRetryDelaysMs[std::min<size_t>(size_t(m_retries), kRetryDelaysMs.size() - 1)];
    trace(QStringLiteral("error retry scheduled"),
          {{QStringLiteral("delay"), delay}, {QStringLiteral("retries"), m_retries}});
    m_retryTimer = m_clock.after(delay, this, [this] {
        m_retryTimer = 0;
        // The count is raised before the retry runs, so a failed retry schedules the next, longer
        // delay.
        ++m_retries;
        base::detach(retry());
    });
}

QCoro::Task<> SoftphoneConnection::retry()
{
    QPointer<SoftphoneConnection> self(this);
    if (m_offlineByChoice || m_stopped)
        co_return;
    if (m_engine.isReconnecting()) {
        // When the engine is already reconnecting, the retry first waits for that reconnect up to
        // the limit; if the engine comes online, goOnline is skipped.
        const bool online = co_await m_engine.waitForOnline(kRetryWaitForOnlineMs);
        if (!self || online || m_offlineByChoice || m_stopped)
            co_return;
    }
    co_await goOnline();
    // A failure before the engine connects (no credentials) leaves the status at "error" without a
    // new status change; keep retrying rather than stay in error for good.
    if (self && m_status == EngineStatus::Error)
        scheduleRetry();
}

// ---- heal check ----

void SoftphoneConnection::scheduleHealTick()
{
    // The tick reschedules itself unless stopped; halt() cancels the one that is pending.
    m_healTimer = m_clock.after(kHealIntervalMs, this, [this] {
        m_healTimer = 0;
        healCheck(QStringLiteral("interval"));
        if (!m_stopped)
            scheduleHealTick();
    });
}

void SoftphoneConnection::windowVisibilityChanged(bool visible)
{
    if (!visible) {
        // Only the first hide is recorded; repeated hidden notices keep the original time.
        if (!m_hiddenSince)
            m_hiddenSince = m_clock.now();
        return;
    }
    const auto since = std::exchange(m_hiddenSince, std::nullopt);
    // A heal check runs only after the window was hidden for at least kHiddenBeforeHealMs; a
    // shorter hide just clears the recorded time.
    if (since && m_clock.now() - *since >= kHiddenBeforeHealMs)
        healCheck(QStringLiteral("visible"));
}

void SoftphoneConnection::pageShownFromCache()
{
    healCheck(QStringLiteral("pageshow"));
}

void SoftphoneConnection::healCheck(const QString &trigger)
{
    // Heals only a leader that has been online once and that the user still wants online, with no
    // call or other work, no reconnect under way, and no heal already running.
    if (m_stopped || m_options.deviceMode == DeviceMode::DeskPhone || !m_leader || !m_onlineOnce || m_offlineByChoice
        || !m_prefs.prefs().wantsOnline || activeWork() || m_engine.isReconnecting() || m_healRunning)
        return;
    // Cleared at the end of heal(), so triggers that arrive meanwhile are dropped.
    m_healRunning = true;
    trace(QStringLiteral("heal check"), {{QStringLiteral("trigger"), trigger}});
    base::detach(heal());
}

QCoro::Task<> SoftphoneConnection::heal()
{
    QPointer<SoftphoneConnection> self(this);
    // Re-registering comes first; a full goOnline follows only on ReconnectNeeded, and only if the
    // conditions still hold after the await.
    const EnsureResult result = co_await m_engine.ensureRegistered();
    if (!self)
        co_return;
    if (result == EnsureResult::ReconnectNeeded && !activeWork() && !m_engine.isReconnecting() && !m_offlineByChoice
        && !m_stopped) {
        trace(QStringLiteral("heal: going online"));
        co_await goOnline();
        if (!self)
            co_return;
    }
    m_healRunning = false;
}

// ---- presence and banner ----

void SoftphoneConnection::postPresence(bool connected)
{
    // Without the phone service no presence is posted.
    if (!m_options.api)
        return;
    core::PhoneRequestOptions options;
    options.method = "POST";
    options.body = QJsonObject{{QStringLiteral("connected"), connected}};
    options.keepalive = true;
    // The extension id is percent-encoded so it stays a single path segment.
    const QString path = QStringLiteral("/extensions/%1/presence")
                             .arg(QString::fromLatin1(QUrl::toPercentEncoding(m_options.extension.id)));
    // Failures are ignored: the next beat reports again.
    base::detach(m_options.api->request(path, options));
}

void SoftphoneConnection::updateBanner()
{
    // Without network information the network counts as online.
    const bool networkOnline = !m_options.network || m_options.network->isOnline();
    const ConnectionBanner banner = ConnectionBanner::of(m_status, m_options.deviceMode == DeviceMode::DeskPhone,
                                                         m_engine.hasCallUp() || lineBusy(), networkOnline);
    const OnlineButton button = OnlineButton::of(m_status);
    // bannerChanged fires only when the banner or the button actually differs.
    if (banner == m_banner && button == m_button)
        return;
    m_banner = banner;
    m_button = button;
    Q_EMIT bannerChanged();
}

} // namespace vl::calling
