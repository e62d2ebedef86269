#include "softphone_provider.h"

#include "call_enrichment.h"
#include "calling_log.h"
#include "credentials_request.h"
#include "incoming_call_alert.h"
#include "network_information.h"
#include "sp_diagnostics.h"

#include "phone_api.h"

#include <QtCore/QUrl>

namespace vl::calling {

SoftphoneProvider::SoftphoneProvider(Options options, QObject *parent)
    : QObject(parent)
    , m_options(std::move(options))
    , m_clock(m_options.clock ? *m_options.clock : base::Clock::system())
{
    m_engine = std::make_unique<SoftphoneEngine>(m_clock, m_options.store, m_options.network);
    m_prefs = std::make_unique<SoftphonePrefsStore>(m_options.store, m_options.extension.id);
    m_heartbeat = std::make_unique<PresenceHeartbeat>(m_clock, [this](bool connected) { postPresence(connected); });
    m_removeListener = m_engine->on([this](const EngineEvent &event) { onEngineEvent(event); });
    m_lines = std::make_unique<CallLines>(*m_engine, m_clock, m_options.calls);
    connect(m_lines.get(), &CallLines::callEvent, this, &SoftphoneProvider::onCallEvent);
    m_lines->setInboundGate([this] { return inboundAllowed(); });
    m_enrichment = std::make_unique<CallEnrichment>(*m_lines, m_options.extension.id);
    if (m_options.host) {
        m_alert = std::make_unique<IncomingCallAlert>(m_clock, *m_options.host);
        m_alert->setExtensionLoaded(!m_options.extension.id.isEmpty());
        m_alert->setOwnUserId(m_options.userId);
        m_ringEnd = std::make_unique<RingEnd>(m_clock, *m_options.host);
        connect(m_lines.get(), &CallLines::callEvent, this, [this](const CallEvent &event) {
            m_ringEnd->onCallEvent(event);
            m_alert->linesChanged(*m_lines);
        });
        connect(m_ringEnd.get(), &RingEnd::outcome, this, &SoftphoneProvider::ringOutcome);
    }
    if (m_options.network) {
        connect(m_options.network, &core::NetworkInformation::onlineChanged, this, [this](bool online) {
            updateBanner();
            if (online)
                healCheck(QStringLiteral("online"));
        });
    }
    scheduleHealTick();
    updateBanner();
}

SoftphoneProvider::~SoftphoneProvider()
{
    m_tornDown = true;
    if (m_removeListener)
        m_removeListener();
    if (m_retryTimer)
        m_clock.cancel(m_retryTimer);
    if (m_healTimer)
        m_clock.cancel(m_healTimer);
    // The lines end their sessions while the engine's user agent is still whole; what watches
    // them goes first.
    m_enrichment.reset();
    m_ringEnd.reset();
    m_alert.reset();
    m_lines.reset();
    m_engine->destroy();
}

void SoftphoneProvider::handleRealtime(const QJsonValue &envelope)
{
    if (m_tornDown)
        return;
    m_enrichment->handle(envelope);
    if (m_ringEnd)
        m_ringEnd->onRealtime(envelope);
    if (m_alert)
        m_alert->onRealtime(envelope);
}

void SoftphoneProvider::trace(const QString &event, const QVariantMap &fields)
{
    SpDiagnostics::line(m_options.store, event, fields);
    if (SipTraceLog *log = SipTraceLog::current())
        log->append(m_clock.now(), event, fields, {QStringLiteral("SoftphoneProvider")});
    Q_EMIT traced(event, fields);
}

// ---- status ----

void SoftphoneProvider::setStatus(EngineStatus status)
{
    const bool changed = status != m_status;
    m_status = status;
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
    if (status == EngineStatus::Error)
        scheduleRetry();
    if (changed)
        Q_EMIT statusChanged();
    updateBanner();
}

void SoftphoneProvider::setError(const QString &error)
{
    if (error == m_error)
        return;
    m_error = error;
    Q_EMIT errorChanged();
}

void SoftphoneProvider::onEngineEvent(const EngineEvent &event)
{
    if (m_tornDown || m_options.deviceMode == DeviceMode::DeskPhone)
        return;
    if (event.type == QLatin1String("status")) {
        if (event.status == EngineStatus::Error)
            setError(event.error);
        setStatus(event.status);
    } else if (event.type == QLatin1String("unauthorized")) {
        trace(QStringLiteral("credentials refused"));
    }
}

void SoftphoneProvider::setLeader(bool leader)
{
    if (leader == m_leader)
        return;
    m_leader = leader;
    Q_EMIT isLeaderChanged();
}

void SoftphoneProvider::setWantsOnline(bool wants)
{
    SoftphonePrefs prefs = m_prefs->prefs();
    prefs.wantsOnline = wants;
    m_prefs->save(prefs);
}

bool SoftphoneProvider::activeWork() const
{
    // A call on a line, a line that is not idle, a call the service is being asked to place, or
    // the engine's auto-accept arm.
    return m_engine->hasActiveWork() || anyLineBusy() || m_apiDialsInFlight > 0;
}

// ---- going online and offline ----

void SoftphoneProvider::requestGoOnline()
{
    [](QPointer<SoftphoneProvider> self) -> QCoro::Task<> { co_await self->goOnline(); }(this);
}

void SoftphoneProvider::requestGoOffline()
{
    [](QPointer<SoftphoneProvider> self) -> QCoro::Task<> { co_await self->goOffline(); }(this);
}

QCoro::Task<GoOnlineResult> SoftphoneProvider::goOnline()
{
    if (m_tornDown)
        co_return GoOnlineResult{false, QStringLiteral("The calling service has stopped.")};
    if (!m_leader) {
        // The leader goes online on this window's behalf; the wish is shared through the prefs.
        setWantsOnline(true);
        co_return GoOnlineResult{true, {}};
    }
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

QCoro::Task<GoOnlineResult> SoftphoneProvider::runGoOnline()
{
    QPointer<SoftphoneProvider> self(this);
    trace(QStringLiteral("go online"));
    if (activeWork() && m_engine->hasUserAgent()) {
        // A live call is never moved to a new user agent: only make sure this one is registered.
        const EnsureResult result = co_await m_engine->ensureRegistered();
        if (!self)
            co_return GoOnlineResult{false, {}};
        if (result == EnsureResult::ReconnectNeeded)
            m_engine->reconnectTransport();
        co_return GoOnlineResult{true, {}};
    }
    if (!m_options.api) {
        const QString error = QStringLiteral("The phone service is not available.");
        setError(error);
        co_return GoOnlineResult{false, error};
    }
    const CredentialsResult fetched = co_await requestSipCredentials(*m_options.api, m_options.extension.id);
    if (!self || m_tornDown)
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
    QCoro::Task<ConnectResult> connecting = m_engine->connect(std::move(options), m_options.extension);
    const ConnectResult connected = co_await connecting;
    if (!self)
        co_return GoOnlineResult{false, {}};
    if (!connected.ok) {
        setError(connected.error);
        co_return GoOnlineResult{false, connected.error};
    }
    co_return GoOnlineResult{true, {}};
}

QCoro::Task<> SoftphoneProvider::goOffline()
{
    QPointer<SoftphoneProvider> self(this);
    if (!m_leader) {
        setWantsOnline(false);
        co_return;
    }
    trace(QStringLiteral("go offline"));
    m_offlineByChoice = true;
    setWantsOnline(false);
    if (m_retryTimer) {
        m_clock.cancel(m_retryTimer);
        m_retryTimer = 0;
    }
    if (m_options.deviceMode == DeviceMode::DeskPhone) {
        setStatus(EngineStatus::Offline);
    } else {
        co_await m_engine->disconnect();
        if (!self)
            co_return;
    }
    setError({});
    m_heartbeat->stopAndReportOffline();
}

QCoro::Task<> SoftphoneProvider::teardown()
{
    QPointer<SoftphoneProvider> self(this);
    if (m_tornDown)
        co_return;
    if (m_retryTimer)
        m_clock.cancel(m_retryTimer);
    if (m_healTimer)
        m_clock.cancel(m_healTimer);
    m_retryTimer = m_healTimer = 0;
    m_heartbeat->stopAndReportOffline();
    m_tornDown = true;
    if (m_alert)
        m_alert->setExtensionLoaded(false);
    // Nothing is parked here yet: server-controlled calls arrive with call control.
    m_lines->endAll();
    for (LineState &state : m_lineStates)
        state = LineState{};
    for (auto &call : m_snapshots)
        call.reset();
    for (auto &record : m_apiRecords)
        record.reset();
    m_activeLine.reset();
    m_muted = false;
    Q_EMIT callStateChanged();
    Q_EMIT ringtoneRequested(false);
    co_await m_engine->disconnect();
    if (!self)
        co_return;
    m_engine->destroy();
    setStatus(EngineStatus::Offline);
}

// ---- error retry ----

void SoftphoneProvider::scheduleRetry()
{
    if (!m_leader || m_offlineByChoice || m_tornDown || m_retryTimer
        || m_options.deviceMode == DeviceMode::DeskPhone)
        return;
    const qint64 delay = kRetryDelaysMs[std::min<size_t>(size_t(m_retries), kRetryDelaysMs.size() - 1)];
    trace(QStringLiteral("error retry scheduled"), {{QStringLiteral("delay"), delay}, {QStringLiteral("retries"), m_retries}});
    m_retryTimer = m_clock.after(delay, this, [this] {
        m_retryTimer = 0;
        ++m_retries;
        runRetry();
    });
}

void SoftphoneProvider::runRetry()
{
    [](QPointer<SoftphoneProvider> self) -> QCoro::Task<> {
        if (self->m_offlineByChoice || self->m_tornDown)
            co_return;
        if (self->m_engine->isReconnecting()) {
            const bool online = co_await self->m_engine->waitForOnline(kRetryWaitForOnlineMs);
            if (!self || online || self->m_offlineByChoice || self->m_tornDown)
                co_return;
        }
        co_await self->goOnline();
        // A failure before the engine connects (no credentials) leaves the status at "error"
        // without a new status change; keep retrying rather than stay in error for good.
        if (self && self->m_status == EngineStatus::Error)
            self->scheduleRetry();
    }(this);
}

// ---- heal check ----

void SoftphoneProvider::scheduleHealTick()
{
    m_healTimer = m_clock.after(kHealIntervalMs, this, [this] {
        m_healTimer = 0;
        healCheck(QStringLiteral("interval"));
        if (!m_tornDown)
            scheduleHealTick();
    });
}

void SoftphoneProvider::windowVisibilityChanged(bool visible)
{
    if (!visible) {
        if (!m_hiddenSince)
            m_hiddenSince = m_clock.now();
        return;
    }
    const auto since = std::exchange(m_hiddenSince, std::nullopt);
    if (since && m_clock.now() - *since >= kHiddenBeforeHealMs)
        healCheck(QStringLiteral("visible"));
}

void SoftphoneProvider::pageShownFromCache()
{
    healCheck(QStringLiteral("pageshow"));
}

void SoftphoneProvider::healCheck(const QString &trigger)
{
    if (m_tornDown || m_options.deviceMode == DeviceMode::DeskPhone || !m_leader || !m_onlineOnce || m_offlineByChoice
        || !m_prefs->prefs().wantsOnline || activeWork() || m_engine->isReconnecting() || m_healRunning)
        return;
    m_healRunning = true;
    trace(QStringLiteral("heal check"), {{QStringLiteral("trigger"), trigger}});
    [](QPointer<SoftphoneProvider> self) -> QCoro::Task<> {
        const EnsureResult result = co_await self->m_engine->ensureRegistered();
        if (!self)
            co_return;
        if (result == EnsureResult::ReconnectNeeded && !self->activeWork() && !self->m_engine->isReconnecting()
            && !self->m_offlineByChoice && !self->m_tornDown) {
            self->trace(QStringLiteral("heal: going online"));
            co_await self->goOnline();
            if (!self)
                co_return;
        }
        self->m_healRunning = false;
    }(this);
}

// ---- presence and banner ----

void SoftphoneProvider::postPresence(bool connected)
{
    if (!m_options.api)
        return;
    core::PhoneRequestOptions options;
    options.method = "POST";
    options.body = QJsonObject{{QStringLiteral("connected"), connected}};
    options.keepalive = true;
    const QString path = QStringLiteral("/extensions/%1/presence")
                             .arg(QString::fromLatin1(QUrl::toPercentEncoding(m_options.extension.id)));
    // Failures are ignored: the next beat reports again.
    [](const core::PhoneApi *api, QString path, core::PhoneRequestOptions options) -> QCoro::Task<> {
        co_await api->request(path, options);
    }(m_options.api, path, options);
}

void SoftphoneProvider::callsChanged()
{
    m_engine->callsChanged();
    updateBanner();
}

void SoftphoneProvider::updateBanner()
{
    const bool networkOnline = !m_options.network || m_options.network->isOnline();
    const ConnectionBanner banner = ConnectionBanner::of(m_status, m_options.deviceMode == DeviceMode::DeskPhone,
                                                         m_engine->hasCallUp() || anyLineBusy(), networkOnline);
    const OnlineButton button = OnlineButton::of(m_status);
    if (banner == m_banner && button.text == m_button.text && button.enabled == m_button.enabled)
        return;
    m_banner = banner;
    m_button = button;
    Q_EMIT bannerChanged();
}

} // namespace vl::calling
