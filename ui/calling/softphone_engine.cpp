/*
 * Drives one SIP user agent and its registerer through connecting, registering, token refresh,
 * reconnection, transport replacement and teardown, and reports the engine's status to listeners
 * and Qt signals. connect() runs runConnect one at a time: it tears down the old user agent,
 * builds a new one tagged with a generation, starts it and sends the first REGISTER. Later
 * REGISTERs go through sendRegister, which bounds the wait with a timeout. Counters mark what has
 * gone stale: m_transportEpoch for registration checks, m_reconnectLoop for reconnect timers,
 * m_sourceId for credential refreshes and m_uaGeneration for user agent callbacks. The shared
 * m_dying flag tells resume() to defer settling outcomes while the engine is being destroyed.
 */
#include "softphone_engine.h"

#include "http_client.h"

#include "calling_log.h"
#include "network_information.h"
#include "sp_diagnostics.h"

#include "detach.h"
#include "http_client.h"
#include "local_store.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QUuid>

namespace vl::calling {

namespace {

// Per-attempt delays in milliseconds. The first reconnect runs at once and every later one waits
// kReconnectDelayMs, because attemptReconnection reuses the last entry for attempts past the end
// of the list.
const QList<qint64> kDefaultReconnectDelays{0, SoftphoneEngine::kReconnectDelayMs};
// Used after a deliberate transport replacement. Attempt 1 runs at once, then attempts wait 500,
// 1000, 2000 and 4000 ms, and every attempt after the fifth also waits 4000 ms, until
// kMaxReconnectAttempts is reached.
const QList<qint64> kReplacementDelays{0, 500, 1000, 2000, 4000};

} // namespace

// Settles an outcome from a stack callback. While the engine lives it settles at once. Once
// m_dying is set, the settle is posted to the application object's queue instead. With no
// application instance, nothing here settles it.
template<typename T>
void SoftphoneEngine::resume(const std::shared_ptr<const bool> &dying, base::SharedOutcome<T> outcome, T value)
{
    if (!*dying) {
        outcome.settle(std::move(value));
        return;
    }
    // A coroutine resumed here would run inside destroy() or the destructor, where its QPointer
    // to the engine is still set: let it run from the event loop, when the engine is gone.
    if (QCoreApplication *app = QCoreApplication::instance())
        QMetaObject::invokeMethod(
            app, [outcome, value = std::move(value)]() mutable { outcome.settle(std::move(value)); },
            Qt::QueuedConnection);
}

// One REGISTER wait as sendRegister tracks it: the outcome the awaiting coroutine waits on, the
// timer that ends it as Timeout, and the retry timer used while the registerer reports a request
// pending. A timer id of 0 means no timer.
struct SoftphoneEngine::RegisterWait
{
    base::SharedOutcome<RegisterOutcome> outcome;
    base::Clock::TimerId timeout = 0;
    base::Clock::TimerId retry = 0;
};

// Only the network source is wired here; each connect creates its own user agent. With a null
// network, network changes never reach networkChanged.
SoftphoneEngine::SoftphoneEngine(base::Clock &clock, core::LocalStore *store, core::NetworkInformation *network,
                                 QObject *parent)
    : QObject(parent)
    , m_clock(clock)
    , m_store(store)
    , m_network(network)
{
    if (m_network)
        QObject::connect(m_network, &core::NetworkInformation::networkChanged, this, &SoftphoneEngine::networkChanged);
}

// destroy() sets the dying flag first, so outcomes settled while the stack is dropped are posted
// rather than resumed inside the destructor. The registerer and user agent are then deleted at
// once instead of through deleteLater.
SoftphoneEngine::~SoftphoneEngine()
{
    destroy();
    // Nothing the stack says from here on reaches us; what it still settles resumes later.
    dropAbruptly(releaseUserAgent(), true);
}

// ---- status, events, traces ----

void SoftphoneEngine::setStatus(EngineStatus status, const QString &error)
{
    m_status = status;
    // The error text is kept only for the Error status; every other status clears it.
    m_error = status == EngineStatus::Error ? error : QString();
    EngineEvent e;
    e.type = EngineEventType::Status;
    e.status = status;
    e.error = m_error;
    emitEvent(e);
    Q_EMIT statusChanged(status, m_error);
    // Reaching Online wakes every waitForOnline caller with true and cancels their timeouts. The
    // list is swapped out first, so a resumed waiter that waits again is added to a fresh list.
    if (status == EngineStatus::Online) {
        auto waits = std::exchange(m_onlineWaits, {});
        for (auto &[outcome, timer] : waits) {
            m_clock.cancel(timer);
            resume(outcome, true);
        }
    }
}

void SoftphoneEngine::emitEvent(const EngineEvent &event)
{
    const auto listeners = m_listeners; // a listener may remove itself or others
    for (const auto &[id, listener] : listeners) {
        // A listener that throws is logged and skipped, so the remaining listeners still get the
        // event.
        try {
            listener(event);
        } catch (...) {
            qCWarning(lcCalling) << "[softphone] listener threw";
        }
    }
}

// Returns an unsubscribe function keyed by an increasing id, so removing one listener never
// removes another that holds an equal callable. Once the engine is gone, the function does
// nothing.
std::function<void()> SoftphoneEngine::on(Listener listener)
{
    const quint64 id = m_nextListener++;
    m_listeners.emplace_back(id, std::move(listener));
    QPointer<SoftphoneEngine> self(this);
    return [self, id] {
        if (self)
            self->m_listeners.remove_if([id](const auto &entry) { return entry.first == id; });
    };
}

// Each trace goes to the store's diagnostics lines, to the current SIP trace log when one exists,
// and out through the traced signal.
void SoftphoneEngine::trace(const QString &event, const QVariantMap &fields)
{
    SpDiagnostics::line(m_store, event, fields);
    if (SipTraceLog *log = SipTraceLog::current())
        log->append(m_clock.now(), event, fields, {QStringLiteral("SoftphoneEngine")});
    Q_EMIT traced(event, fields);
}

// ---- credentials ----

void SoftphoneEngine::applyCredentials(const SipCredentials &credentials)
{
    // Stores the credentials, derives the token expiry from the current time and rebuilds the ICE
    // server list. A live user agent and registerer get the new password and headers, so the next
    // REGISTER uses them.
    m_credentials = credentials;
    m_tokenExpiresAt = tokenExpiry(credentials, m_clock.now());
    m_iceServers = iceServersFrom(credentials.iceServers);
    if (m_ua)
        m_ua->setCredentials(credentials.sipUsername.toUtf8(), credentials.sipPassword);
    if (m_registerer)
        m_registerer->setExtraHeaders(registerHeaders());
}

QList<sip::Header> SoftphoneEngine::registerHeaders() const
{
    // A token password travels as a bearer Authorization header on REGISTER; a plain password adds
    // no header.
    if (m_credentials && m_credentials->passwordIsToken())
        return {sip::bearerAuthorization(m_credentials->sipPassword)};
    return {};
}

// Reuses the stored UUID so that every run registers with the same instance id. A stored value
// that does not parse as a UUID is replaced by a fresh one. Without a store the id is empty.
QByteArray SoftphoneEngine::loadInstanceId()
{
    if (!m_store)
        return {};
    if (const auto stored = m_store->getItem(kInstanceIdKey)) {
        const QUuid id(*stored);
        if (!id.isNull())
            return id.toByteArray(QUuid::WithoutBraces);
    }
    const QString fresh = QUuid::createUuid().toString(QUuid::WithoutBraces);
    if (!m_store->setItem(kInstanceIdKey, fresh))
        return {}; // storage unusable: register without an instance id
    return fresh.toUtf8();
}

QCoro::Task<bool> SoftphoneEngine::refreshCredentials()
{
    // Concurrent callers join the single refresh that is already running instead of starting
    // another.
    return m_refreshFlight.run([this] { return runRefresh(); });
}

QCoro::Task<bool> SoftphoneEngine::runRefresh()
{
    if (!m_source)
        co_return false;
    QPointer<SoftphoneEngine> self(this);
    // The source and its id are captured before the await. If a connect, a close or an
    // unauthorized answer replaced the source in the meantime, the result is dropped and false is
    // returned.
    const quint64 sourceId = m_sourceId;
    const CredentialSource source = m_source;
    const CredentialsResult result = co_await source();
    if (!self || self->m_destroyed || m_closedByUs || m_sourceId != sourceId)
        co_return false;
    if (!result.credentials) {
        trace(QStringLiteral("credential refresh failed"), {{QStringLiteral("message"), result.error}});
        // A 401 from the credential source is treated as the account being refused:
        // handleUnauthorized ends all refreshing and disconnects once no call is up.
        if (result.httpStatus == 401)
            handleUnauthorized();
        co_return false;
    }
    applyCredentials(*result.credentials);
    co_return true;
}

// The registerer runs this hook before a REGISTER. With no source, or a token still fresh, the
// REGISTER goes out at once. Otherwise it waits for a refresh and is sent afterwards, whether or
// not the refresh succeeded.
void SoftphoneEngine::guardRegister(std::function<void()> proceed)
{
    if (!m_source || !tokenNeedsRefresh(m_tokenExpiresAt, m_clock.now())) {
        proceed();
        return;
    }
    trace(QStringLiteral("REGISTER held for a fresh token"));
    base::detach(refreshThen(std::move(proceed)));
}

QCoro::Task<> SoftphoneEngine::refreshThen(std::function<void()> proceed)
{
    // If the engine is destroyed during the refresh, proceed is never called and that REGISTER is
    // not sent.
    QPointer<SoftphoneEngine> self(this);
    co_await refreshCredentials();
    // The headers were renewed by applyCredentials; a failed refresh sends with what we have.
    if (self)
        proceed();
}

void SoftphoneEngine::scheduleTokenRefresh(std::optional<qint64> delayMs)
{
    // Any earlier refresh timer is replaced, so at most one is pending.
    cancelTimer(m_tokenTimer);
    if (m_closedByUs || !m_source || !m_tokenExpiresAt)
        return;
    // Without an explicit delay, the timer fires kTokenRefreshMarginMs before expiry, clamped to
    // the min and max. For example, a token expiring in 10 minutes with a 1 minute margin gives 9
    // minutes, before the clamp applies.
    const qint64 delay = delayMs.value_or(std::clamp(*m_tokenExpiresAt - kTokenRefreshMarginMs - m_clock.now(),
                                                     kTokenRefreshMinMs, kTokenRefreshMaxMs));
    m_tokenTimer = m_clock.after(delay, this, [this] {
        // The id is cleared before the work runs, so a later cancelTimer does not cancel a timer
        // that has already fired.
        m_tokenTimer = 0;
        onTokenTimer();
    });
}

void SoftphoneEngine::onTokenTimer()
{
    base::detach(refreshAndRegister());
}

// On a failed refresh it tries again after kTokenRetryMs. On success it re-REGISTERs only if the
// transport is up, then schedules the next refresh from the new expiry. The chain ends once the
// engine is closed, unauthorized or destroyed.
QCoro::Task<> SoftphoneEngine::refreshAndRegister()
{
    QPointer<SoftphoneEngine> self(this);
    const bool ok = co_await refreshCredentials();
    if (!self || m_closedByUs || m_unauthorized || m_destroyed)
        co_return;
    if (!ok) {
        scheduleTokenRefresh(kTokenRetryMs);
        co_return;
    }
    if (m_ua && m_ua->isConnected() && m_registerer) {
        const RegisterOutcome outcome = co_await sendRegister();
        if (!self)
            co_return;
        if (outcome == RegisterOutcome::Accepted)
            setStatus(EngineStatus::Online);
    }
    scheduleTokenRefresh();
}

// ---- connecting ----

QCoro::Task<ConnectResult> SoftphoneEngine::connect(ConnectOptions options, ExtensionInfo extension)
{
    // Concurrent connect calls join the one already running rather than building a second user
    // agent.
    return m_connectFlight.run([this, options = std::move(options), extension = std::move(extension)] {
        return runConnect(options, extension);
    });
}

QCoro::Task<ConnectResult> SoftphoneEngine::runConnect(ConnectOptions options, ExtensionInfo extension)
{
    QPointer<SoftphoneEngine> self(this);
    // Every per-connection flag is reset, and the loop and source counters are bumped, so timers
    // and refreshes of the previous connection see themselves as stale before the old user agent
    // is torn down.
    m_closedByUs = false;
    m_unauthorized = false;
    m_disconnectWhenIdle = false;
    m_connectedOnce = false;
    m_reconnecting = false;
    ++m_reconnectLoop;
    cancelTimer(m_reconnectTimer);
    cancelTimer(m_networkTimer);
    m_extension = extension;
    m_source = options.refreshCredentials;
    ++m_sourceId;
    setStatus(EngineStatus::Connecting);

    // The old user agent may be un-REGISTERed here; teardown also halts reconnection.
    co_await teardown(false);
    if (!self)
        co_return ConnectResult{false, QStringLiteral("engine destroyed")};
    m_closedByUs = false; // the teardown of the old connection does not make this one closed

    // Each failure sets m_connectedOnce, so any later transport connection is handled as a
    // reconnect that re-REGISTERs, rather than as the first connection.
    const auto fail = [this](const QString &message) {
        m_connectedOnce = true;
        setStatus(EngineStatus::Error, message);
        return ConnectResult{false, message};
    };

    applyCredentials(options.credentials);
    const QString aorText =
        QStringLiteral("sip:%1@%2").arg(options.credentials.sipUsername, options.credentials.sipDomain);
    const auto aor = sip::Uri::parse(aorText.toUtf8());
    if (!aor || aor->user.isEmpty() || aor->host.isEmpty())
        co_return fail(QStringLiteral("Invalid AOR: ") + aorText);
    const QUrl server(options.credentials.server);
    if (!server.isValid() || (server.scheme() != QLatin1String("ws") && server.scheme() != QLatin1String("wss")))
        co_return fail(QStringLiteral("Invalid SIP server: ") + options.credentials.server);
    // Release builds speak to the phone server over TLS only; the stand-in's plain edge on
    // loopback is for development builds.
    if (const QString refused = core::insecureEndpointRefusal(server, core::isDevelopmentBuild()); !refused.isEmpty())
        co_return fail(refused);

    // The generation tags this user agent's signal handlers. A new connect or releaseUserAgent
    // bumps it, so late transport events from an older user agent are ignored.
    const quint64 generation = ++m_uaGeneration;
    sip::UserAgentOptions ua;
    ua.server = server;
    ua.aor = *aor;
    ua.displayName = extension.displayName;
    ua.authorizationUser = options.credentials.sipUsername.toUtf8();
    ua.password = options.credentials.sipPassword;
    ua.clock = &m_clock;
    m_ua = new sip::UserAgent(ua, this);
    QObject::connect(m_ua, &sip::UserAgent::transportConnected, this, [this, generation] {
        if (generation == m_uaGeneration)
            onTransportConnected();
    });
    QObject::connect(m_ua, &sip::UserAgent::transportDisconnected, this, [this, generation](bool unexpected) {
        if (generation == m_uaGeneration)
            onTransportDisconnected(unexpected);
    });
    // Incoming requests are screened by answerRequest before they reach the call side.
    m_ua->setRequestHandler([this](const sip::Message &request) { return answerRequest(request); });

    sip::RegistererOptions reg;
    reg.expires = kRegisterExpiresSeconds;
    reg.extraHeaders = registerHeaders();
    // The instance id is loaded once and then kept for the engine's life, so every connect
    // registers with the same id.
    reg.instanceId = m_instanceId.isEmpty() ? (m_instanceId = loadInstanceId()) : m_instanceId;
    reg.regId = 1;
    m_registerer = new sip::Registerer(m_ua, reg, this);
    // Each REGISTER this registerer sends passes through guardRegister first, which may hold it
    // for a token refresh.
    m_registerer->setBeforeRegister([this](std::function<void()> proceed) { guardRegister(std::move(proceed)); });
    sip::Registerer *registerer = m_registerer;
    // The captured pointer filters out state changes from a registerer that has since been
    // replaced.
    QObject::connect(m_registerer, &sip::Registerer::stateChanged, this,
                     [this, registerer](sip::Registerer::State state) {
                         if (registerer == m_registerer)
                             onRegistererState(state);
                     });

    base::SharedOutcome<QString> started;
    // An empty error string means success, so a failure without a message is given a generic one.
    m_ua->start([started, dying = m_dying](bool ok, const QString &error) {
        resume(dying, started,
               ok ? QString() : (error.isEmpty() ? QStringLiteral("Could not reach the phone server.") : error));
    });
    const QString startError = co_await started;
    if (!self)
        co_return ConnectResult{false, QStringLiteral("engine destroyed")};
    // After each await, a newer connect or a close makes this attempt report replaced, without
    // touching the status.
    if (m_uaGeneration != generation || m_closedByUs)
        co_return ConnectResult{false, QStringLiteral("connection replaced")};
    if (!startError.isEmpty())
        co_return fail(startError);

    // The first REGISTER decides the connect's result. Rejection is reported as refused
    // credentials if a 401 arrived meanwhile.
    const RegisterOutcome first = co_await sendRegister();
    if (!self)
        co_return ConnectResult{false, QStringLiteral("engine destroyed")};
    if (m_uaGeneration != generation || m_closedByUs)
        co_return ConnectResult{false, QStringLiteral("connection replaced")};
    switch (first) {
    case RegisterOutcome::Accepted: break;
    case RegisterOutcome::Rejected:
        co_return fail(m_unauthorized ? QStringLiteral("SIP credentials were refused.")
                                      : QStringLiteral("The phone server refused the registration."));
    case RegisterOutcome::Timeout: co_return fail(QStringLiteral("The phone server did not answer the registration."));
    case RegisterOutcome::Aborted:
        co_return fail(QStringLiteral("The connection to the phone server was lost while registering."));
    }
    // The token refresh timer starts only after the first REGISTER has been accepted.
    scheduleTokenRefresh();
    co_return ConnectResult{true, {}};
}

bool SoftphoneEngine::answerRequest(const sip::Message &request)
{
    // Refused credentials take no new calls; a re-INVITE within a call that is still up (a To
    // tag: hold, resume, ICE restart) belongs to that call and goes on to it.
    const auto to = request.to();
    // A request without a To header also counts as a new call.
    const bool newCall = !to || to->tag().isEmpty();
    if (request.method() == "INVITE" && newCall && m_unauthorized && m_ua) {
        m_ua->respond(request, request.makeResponse(480, "Temporarily Unavailable"));
        return true;
    }
    // Everything else goes to the call handler; with no handler set, the request is reported as
    // not handled.
    return m_callRequests && m_callRequests(request);
}

// ---- REGISTER with a bounded wait ----

QCoro::Task<RegisterOutcome> SoftphoneEngine::sendRegister()
{
    // With no registerer, the result is Rejected at once.
    if (!m_registerer)
        co_return RegisterOutcome::Rejected;
    // The wait is listed in m_registerWaits, so abortPendingRegisters can end it as Aborted when
    // the transport goes.
    auto wait = std::make_shared<RegisterWait>();
    m_registerWaits.push_back(wait);
    QPointer<SoftphoneEngine> self(this);
    // The first outcome wins and later ones do nothing. It cancels both timers, unlists the wait,
    // then settles through resume.
    const auto finish = [self, wait, dying = m_dying](RegisterOutcome outcome) {
        if (wait->outcome.settled())
            return;
        if (self) {
            self->m_clock.cancel(wait->timeout);
            self->m_clock.cancel(wait->retry);
            self->m_registerWaits.remove(wait);
        }
        resume(dying, wait->outcome, outcome);
    };
    // The timeout covers the whole wait, including any retries made while the registerer is busy.
    wait->timeout = m_clock.after(kRegisterTimeoutMs, this, [finish] { finish(RegisterOutcome::Timeout); });

    QPointer<sip::Registerer> registerer = m_registerer;
    // The retry timer holds the attempt only weakly. The coroutine frame keeps it alive until the
    // await ends; after that, a late retry finds nothing to run.
    auto attempt = std::make_shared<std::function<void()>>();
    *attempt = [self, registerer, finish, wait, weak = std::weak_ptr<std::function<void()>>(attempt)] {
        if (wait->outcome.settled())
            return;
        // A registerer replaced or deleted since the wait began counts as a rejection.
        if (!self || !registerer || registerer != self->m_registerer) {
            finish(RegisterOutcome::Rejected);
            return;
        }
        sip::Registerer::RequestOptions options;
        options.onAccept = [finish](const sip::Message &) { finish(RegisterOutcome::Accepted); };
        options.onReject = [finish](const sip::Message &) { finish(RegisterOutcome::Rejected); };
        switch (registerer->registerNow(options)) {
        case sip::Registerer::SendResult::Sent: break;
        case sip::Registerer::SendResult::RequestPending:
            // One REGISTER at a time: try again shortly.
            wait->retry = self->m_clock.after(kRegisterBusyRetryMs, self, [weak] {
                if (auto again = weak.lock())
                    (*again)();
            });
            break;
        // A terminated registerer can no longer register, so the wait ends as Rejected.
        case sip::Registerer::SendResult::Terminated: finish(RegisterOutcome::Rejected); break;
        }
    };
    (*attempt)();
    const RegisterOutcome outcome = co_await wait->outcome;
    co_return outcome;
}

void SoftphoneEngine::abortPendingRegisters()
{
    // The list is swapped out first, so the finish lambdas that run later find their wait already
    // settled and leave the list alone.
    auto waits = std::exchange(m_registerWaits, {});
    for (auto &wait : waits) {
        m_clock.cancel(wait->timeout);
        m_clock.cancel(wait->retry);
        resume(wait->outcome, RegisterOutcome::Aborted);
    }
}

// ---- registration check ----

QCoro::Task<EnsureResult> SoftphoneEngine::ensureRegistered()
{
    // One check runs per transport epoch. Callers within the same epoch join the running check,
    // while a new epoch starts a fresh one. The check is detached, so it finishes even if every
    // caller stops awaiting.
    const quint64 epoch = m_transportEpoch;
    if (m_check && m_check->first == epoch && !m_check->second.settled()) {
        const auto running = m_check->second;
        co_return co_await running;
    }
    base::SharedOutcome<EnsureResult> outcome;
    m_check.emplace(epoch, outcome);
    base::detach(runCheck(epoch, outcome));
    co_return co_await outcome;
}

QCoro::Task<> SoftphoneEngine::runCheck(quint64 epoch, base::SharedOutcome<EnsureResult> outcome)
{
    QPointer<SoftphoneEngine> self(this);
    const std::shared_ptr<const bool> dying = m_dying;
    const EnsureResult result = co_await runEnsure(epoch);
    // m_check is cleared only if it still belongs to this epoch, so a newer epoch's check is left
    // in place.
    if (self && m_check && m_check->first == epoch)
        m_check.reset();
    resume(dying, outcome, result);
}

QCoro::Task<EnsureResult> SoftphoneEngine::runEnsure(quint64 epoch)
{
    QPointer<SoftphoneEngine> self(this);
    // Steps: no stack means a reconnect is needed; a down transport is followed; a stale token is
    // refreshed; then REGISTER. One rejection gets a refresh and a second REGISTER. Acceptance
    // means Online. A changed epoch is followed. A timeout on the same user agent replaces the
    // transport.
    if (!m_ua || !m_registerer)
        co_return EnsureResult::ReconnectNeeded;
    if (!m_ua->isConnected())
        co_return co_await followTransport(epoch);
    if (m_source && tokenNeedsRefresh(m_tokenExpiresAt, m_clock.now())) {
        co_await refreshCredentials();
        if (!self)
            co_return EnsureResult::ReconnectNeeded;
    }
    // The user agent is captured so a timeout can tell whether the same user agent is still in
    // place.
    QPointer<sip::UserAgent> ua = m_ua;
    RegisterOutcome outcome = co_await sendRegister();
    if (!self)
        co_return EnsureResult::ReconnectNeeded;
    // A rejection is retried only while the transport is unchanged; otherwise the newer transport
    // decides the result.
    if (outcome == RegisterOutcome::Rejected && m_transportEpoch == epoch) {
        const bool refreshed = co_await refreshCredentials();
        if (!self)
            co_return EnsureResult::ReconnectNeeded;
        if (refreshed)
            outcome = co_await sendRegister();
        if (!self)
            co_return EnsureResult::ReconnectNeeded;
    }
    if (outcome == RegisterOutcome::Accepted) {
        setStatus(EngineStatus::Online);
        co_return EnsureResult::Refreshed;
    }
    if (m_transportEpoch != epoch)
        co_return co_await followTransport(epoch);
    // Only a timeout on the user agent that sent the REGISTER replaces the transport; one already
    // replaced is left alone.
    if (outcome == RegisterOutcome::Timeout && ua == m_ua && !m_closedByUs) {
        trace(QStringLiteral("REGISTER unanswered: replacing the transport"));
        replaceTransport(QStringLiteral("register-timeout"));
        co_return co_await followTransport(epoch);
    }
    co_return EnsureResult::ReconnectNeeded;
}

QCoro::Task<EnsureResult> SoftphoneEngine::followTransport(quint64 ownEpoch)
{
    // Already online on a connected transport means there is nothing left to wait for.
    if (m_status == EngineStatus::Online && m_ua && m_ua->isConnected())
        co_return EnsureResult::Refreshed;
    // A check of a newer epoch, never our own: waiting on ourselves would never end.
    if (m_check && m_check->first != ownEpoch && m_check->first == m_transportEpoch && !m_check->second.settled()) {
        const auto running = m_check->second;
        co_return co_await running;
    }
    // While a reconnect loop runs, it waits up to the register timeout for Online.
    if (isReconnecting()) {
        const bool online = co_await waitForOnline(kRegisterTimeoutMs);
        co_return online ? EnsureResult::Refreshed : EnsureResult::ReconnectNeeded;
    }
    co_return EnsureResult::ReconnectNeeded;
}

QCoro::Task<bool> SoftphoneEngine::waitForOnline(qint64 timeoutMs)
{
    // Each waiter gets its own timer. On timeout it settles false and prunes settled entries;
    // setStatus(Online) or destroy settles the rest.
    if (m_status == EngineStatus::Online)
        co_return true;
    base::SharedOutcome<bool> outcome;
    const base::Clock::TimerId timer = m_clock.after(timeoutMs, this, [this, outcome] {
        resume(outcome, false);
        m_onlineWaits.remove_if([](const auto &entry) { return entry.first.settled(); });
    });
    m_onlineWaits.emplace_back(outcome, timer);
    co_return co_await outcome;
}

// ---- registerer and transport callbacks ----

void SoftphoneEngine::onRegistererState(sip::Registerer::State state)
{
    switch (state) {
    case sip::Registerer::State::Initial: break;
    case sip::Registerer::State::Registered:
        // A registration on this transport marks it healthy and resets the unhealthy-drop backoff.
        m_registeredOnTransport = true;
        m_unhealthyDrops = 0;
        setStatus(EngineStatus::Online);
        break;
    case sip::Registerer::State::Unregistered:
        // After our own close, losing the registration simply means Offline.
        if (m_closedByUs) {
            setStatus(EngineStatus::Offline);
            break;
        }
        setStatus(EngineStatus::Connecting);
        // Otherwise, with the transport still connected, a heal runs at most once per
        // kUnregisteredHealMs, so repeated Unregistered states do not flood the server.
        if (m_ua && m_ua->isConnected() && m_clock.now() - m_lastUnregisteredHealAt >= kUnregisteredHealMs) {
            m_lastUnregisteredHealAt = m_clock.now();
            trace(QStringLiteral("unregistered: healing"));
            base::detach(ensureRegistered());
        }
        break;
    case sip::Registerer::State::Terminated: setStatus(EngineStatus::Offline); break;
    }
}

void SoftphoneEngine::onTransportConnected()
{
    // The connect time feeds the health rule in onTransportDisconnected and the check in
    // settleNetworkChange. Bumping the loop makes any pending reconnect timer stale.
    m_lastTransportConnectAt = m_clock.now();
    m_registeredOnTransport = false;
    m_reconnecting = false;
    ++m_reconnectLoop;
    cancelTimer(m_reconnectTimer);
    // The first connection of a connect is left to runConnect's own REGISTER. Each later one is a
    // reconnection, which starts a new epoch and re-REGISTERs.
    if (!m_connectedOnce) {
        m_connectedOnce = true;
        return;
    }
    ++m_transportEpoch;
    trace(QStringLiteral("transport connected; re-REGISTER"));
    base::detach(reRegisterAfterReconnect());
}

QCoro::Task<> SoftphoneEngine::reRegisterAfterReconnect()
{
    QPointer<SoftphoneEngine> self(this);
    const EnsureResult result = co_await ensureRegistered();
    // An ICE restart deferred by replaceTransport or settleNetworkChange runs only once the
    // re-REGISTER has succeeded.
    if (self && result == EnsureResult::Refreshed && m_iceRestartAfterRegister) {
        m_iceRestartAfterRegister = false;
        restartIce(QStringLiteral("network-change"));
    }
}

void SoftphoneEngine::onTransportDisconnected(bool unexpected)
{
    if (m_closedByUs)
        return;
    // A new epoch plus aborted REGISTER waits let any running check notice that the transport it
    // used is gone.
    ++m_transportEpoch;
    abortPendingRegisters();
    setStatus(EngineStatus::Connecting);
    trace(QStringLiteral("transport disconnected"), {{QStringLiteral("unexpected"), unexpected}});
    // Expected drops, and drops during a reconnect loop, start no new loop.
    if (!unexpected || m_reconnecting)
        return;
    // A transport counts as healthy if it registered or lived at least kHealthyTransportMs.
    // Unhealthy drops in a row count up to 16.
    const bool healthy = m_registeredOnTransport || m_clock.now() - m_lastTransportConnectAt >= kHealthyTransportMs;
    m_unhealthyDrops = healthy ? 0 : std::min(m_unhealthyDrops + 1, 16);
    if (m_unhealthyDrops == 0) {
        startReconnectLoop(kDefaultReconnectDelays);
        return;
    }
    // Exponential backoff: for example, the third unhealthy drop waits base shifted by 2, that is
    // 4 times base, capped at kUnhealthyMaxDelayMs. Later attempts wait at least
    // kReconnectDelayMs.
    const qint64 delay = std::min(kUnhealthyMaxDelayMs, kUnhealthyBaseDelayMs << (m_unhealthyDrops - 1));
    trace(QStringLiteral("transport dropped before it was healthy"),
          {{QStringLiteral("drops"), m_unhealthyDrops}, {QStringLiteral("delayMs"), delay}});
    startReconnectLoop({delay, std::max(delay, kReconnectDelayMs)});
}

void SoftphoneEngine::reconnectTransport()
{
    // A reconnect starts only when the transport is down, the connection is ours to keep and no
    // loop is already running.
    if (!m_ua || m_closedByUs || m_ua->isConnected() || m_reconnecting)
        return;
    startReconnectLoop(kDefaultReconnectDelays);
}

void SoftphoneEngine::startReconnectLoop(QList<qint64> delays)
{
    // The new token makes callbacks of any earlier loop stale.
    cancelTimer(m_reconnectTimer);
    attemptReconnection(1, std::move(delays), ++m_reconnectLoop);
}

void SoftphoneEngine::attemptReconnection(int attempt, QList<qint64> delays, quint64 token)
{
    if (token != m_reconnectLoop)
        return;
    if (m_closedByUs || !m_ua) {
        m_reconnecting = false;
        return;
    }
    // Past kMaxReconnectAttempts the engine stops trying and reports Error with kLostConnection.
    if (attempt > kMaxReconnectAttempts) {
        m_reconnecting = false;
        trace(QStringLiteral("reconnection gave up"));
        setStatus(EngineStatus::Error, kLostConnection);
        return;
    }
    m_reconnecting = true;
    // Attempt n uses entry n-1, or the last entry once past the end. For example, attempt 3 with
    // {0, d} waits d.
    const qint64 delay =
        delays.isEmpty() ? kReconnectDelayMs : delays.at(std::min<qsizetype>(attempt - 1, delays.size() - 1));
    m_reconnectTimer = m_clock.after(delay, this, [this, attempt, delays, token] {
        m_reconnectTimer = 0;
        if (token != m_reconnectLoop || !m_ua || m_closedByUs)
            return;
        ++m_reconnectAttempts;
        trace(QStringLiteral("reconnect attempt"), {{QStringLiteral("attempt"), attempt}});
        QPointer<sip::UserAgent> ua = m_ua;
        QPointer<SoftphoneEngine> self(this);
        // Success is handled by transportConnected, which clears m_reconnecting and bumps the
        // loop. Only a failure here schedules the next attempt.
        ua->reconnect([self, ua, attempt, delays, token](bool ok, const QString &) {
            if (ok || !self || !ua || ua != self->m_ua || token != self->m_reconnectLoop)
                return;
            self->trace(QStringLiteral("reconnect attempt failed"), {{QStringLiteral("attempt"), attempt}});
            self->attemptReconnection(attempt + 1, delays, token);
        });
    });
}

void SoftphoneEngine::replaceTransport(const QString &reason)
{
    // While unauthorized, the transport is never replaced.
    if (!m_ua || m_closedByUs || m_unauthorized)
        return;
    trace(QStringLiteral("transport replaced"),
          {{QStringLiteral("reason"), reason}, {QStringLiteral("calls"), callCount()}});
    // An established call gets an ICE restart once the new transport has re-REGISTERed.
    if (callEstablished())
        m_iceRestartAfterRegister = true;
    // A stale token is refreshed in the background; guardRegister holds the next REGISTER until it
    // finishes.
    if (m_source && tokenNeedsRefresh(m_tokenExpiresAt, m_clock.now()))
        base::detach(refreshCredentials());
    // The epoch is bumped before the waits are aborted, so a running check sees the transport as
    // changed.
    ++m_transportEpoch;
    abortPendingRegisters();
    if (m_registerer && m_registerer->waiting())
        m_registerer->abortPending();
    Q_EMIT transportReplaced(reason);
    m_ua->closeTransport();
    startReconnectLoop(kReplacementDelays);
}

// ---- network changes ----

void SoftphoneEngine::networkChanged(const QString &reason)
{
    // Changes are debounced: each one restarts the timer, and only the latest reason is kept.
    // m_networkChangeSince marks the start of a burst. It moves only when no timer is pending and
    // more than kNetworkBurstMs have passed since it was last set.
    if (m_destroyed || m_closedByUs || m_unauthorized || !m_ua)
        return;
    trace(QStringLiteral("network change"), {{QStringLiteral("reason"), reason}});
    if (m_networkTimer)
        cancelTimer(m_networkTimer);
    else if (m_clock.now() - m_networkChangeSince > kNetworkBurstMs)
        m_networkChangeSince = m_clock.now();
    m_pendingNetworkReason = reason;
    m_networkTimer = m_clock.after(kNetworkDebounceMs, this, [this] {
        m_networkTimer = 0;
        settleNetworkChange(m_pendingNetworkReason);
    });
}

void SoftphoneEngine::settleNetworkChange(const QString &reason)
{
    if (m_closedByUs || m_unauthorized || !m_ua)
        return;
    // A transport that connected after the burst began is already on the new network, so it is
    // kept. An established call restarts ICE now if online, or else after the re-REGISTER.
    if (m_ua->isConnected() && m_lastTransportConnectAt > m_networkChangeSince) {
        trace(QStringLiteral("transport already on the new network"));
        if (callEstablished()) {
            if (m_status == EngineStatus::Online)
                restartIce(QStringLiteral("network-change"));
            else
                m_iceRestartAfterRegister = true;
        }
        return;
    }
    replaceTransport(QStringLiteral("network:") + reason);
}

void SoftphoneEngine::restartIce(const QString &reason)
{
    // Calls and their media arrive with the calling side; until then there is nothing to restart.
    trace(QStringLiteral("ice restart"), {{QStringLiteral("reason"), reason}});
}

// ---- unauthorized ----

void SoftphoneEngine::handleUnauthorized()
{
    // Runs once per connection. Clearing the source stops every refresh, and the Unauthorized
    // event carries the current status.
    if (m_unauthorized || m_closedByUs)
        return;
    m_unauthorized = true;
    m_source = {};
    ++m_sourceId;
    cancelTimer(m_tokenTimer);
    EngineEvent e;
    e.type = EngineEventType::Unauthorized;
    e.status = m_status;
    emitEvent(e);
    // With a call up, the disconnect waits until callsChanged sees every call ended.
    if (callUp()) {
        m_disconnectWhenIdle = true;
        return;
    }
    base::detach(disconnect());
}

bool SoftphoneEngine::hasActiveWork() const
{
    // An armed auto-accept counts as work, just like a call that is up.
    return callUp() || (m_activity.autoAcceptArmed && m_activity.autoAcceptArmed());
}

void SoftphoneEngine::callsChanged()
{
    // This completes a disconnect deferred by handleUnauthorized once no call is up.
    if (!m_disconnectWhenIdle || callUp() || m_destroyed)
        return;
    m_disconnectWhenIdle = false;
    trace(QStringLiteral("unauthorized: last call ended, disconnecting"));
    base::detach(disconnect());
}

// ---- going offline ----

void SoftphoneEngine::haltReconnection()
{
    // Bumping the loop makes pending reconnect callbacks stale. REGISTER waits are left to
    // abortPendingRegisters.
    ++m_reconnectLoop;
    m_reconnecting = false;
    cancelTimer(m_reconnectTimer);
    cancelTimer(m_tokenTimer);
    cancelTimer(m_networkTimer);
}

void SoftphoneEngine::closeByUs()
{
    // Nothing brings a connection we closed back: no reconnection, no credentials refresh.
    m_closedByUs = true;
    m_source = {};
    // The new source id makes a refresh that is still running drop its result.
    ++m_sourceId;
    haltReconnection();
}

SoftphoneEngine::Released SoftphoneEngine::releaseUserAgent()
{
    // The caller owns the returned registerer and user agent; this engine no longer hears their
    // signals.
    ++m_uaGeneration; // callbacks of the old user agent are now stale
    abortPendingRegisters();
    Released released{std::exchange(m_registerer, nullptr), std::exchange(m_ua, nullptr)};
    if (released.registerer)
        QObject::disconnect(released.registerer, nullptr, this, nullptr);
    if (released.ua)
        QObject::disconnect(released.ua, nullptr, this, nullptr);
    return released;
}

void SoftphoneEngine::dropAbruptly(Released released, bool deleteNow)
{
    // No un-REGISTER: the registerer goes first, while its user agent is still whole.
    if (sip::Registerer *registerer = released.registerer) {
        registerer->abortPending();
        if (deleteNow)
            delete registerer;
        else
            registerer->deleteLater();
    }
    if (sip::UserAgent *ua = released.ua) {
        // Immediate deletion is used only from the destructor; every other caller defers it.
        ua->closeTransport();
        ua->stop();
        if (deleteNow)
            delete ua;
        else
            ua->deleteLater();
    }
}

QCoro::Task<> SoftphoneEngine::disconnect()
{
    QPointer<SoftphoneEngine> self(this);
    // The connection is marked closed first, so nothing reconnects or refreshes during the
    // un-REGISTER. The un-REGISTER waits at most kUnregisterWaitMs; acceptance, rejection and
    // timeout all go on to teardown.
    closeByUs();
    bool unregisterSent = false;
    if (m_registerer && m_registerer->state() == sip::Registerer::State::Registered && m_ua && m_ua->isConnected()) {
        base::SharedOutcome<bool> done;
        sip::Registerer::RequestOptions options;
        options.extraHeaders = registerHeaders();
        options.onAccept = [done, dying = m_dying](const sip::Message &) { resume(dying, done, true); };
        options.onReject = [done, dying = m_dying](const sip::Message &) { resume(dying, done, false); };
        if (m_registerer->unregister(options) == sip::Registerer::SendResult::Sent) {
            unregisterSent = true;
            const auto timer = m_clock.after(kUnregisterWaitMs, this, [this, done] { resume(done, false); });
            co_await done;
            if (!self)
                co_return;
            m_clock.cancel(timer);
        }
    }
    // Passing unregisterSent keeps teardown from sending a second un-REGISTER.
    co_await teardown(unregisterSent);
    if (!self)
        co_return;
    setStatus(EngineStatus::Offline);
}

QCoro::Task<> SoftphoneEngine::teardown(bool unregisterSent)
{
    // Each step is bounded by kTeardownStepMs: an un-REGISTER if one is still owed, then the
    // registerer's dispose, then the user agent stops. Both objects are released with deleteLater.
    QPointer<SoftphoneEngine> self(this);
    haltReconnection();
    const Released released = releaseUserAgent();
    QPointer<sip::Registerer> registerer = released.registerer;
    QPointer<sip::UserAgent> ua = released.ua;
    if (registerer) {
        if (!unregisterSent && registerer->state() == sip::Registerer::State::Registered && ua && ua->isConnected()) {
            base::SharedOutcome<bool> done;
            sip::Registerer::RequestOptions options;
            options.onAccept = [done, dying = m_dying](const sip::Message &) { resume(dying, done, true); };
            options.onReject = [done, dying = m_dying](const sip::Message &) { resume(dying, done, false); };
            if (registerer->unregister(options) == sip::Registerer::SendResult::Sent) {
                const auto timer = m_clock.after(kTeardownStepMs, this, [this, done] { resume(done, false); });
                co_await done;
                if (!self)
                    co_return;
                m_clock.cancel(timer);
            }
        }
        // The registerer may have been deleted while the un-REGISTER was awaited, so it is checked
        // again.
        if (registerer) {
            base::SharedOutcome<bool> disposed;
            registerer->dispose([disposed, dying = m_dying] { resume(dying, disposed, true); });
            const auto timer = m_clock.after(kTeardownStepMs, this, [this, disposed] { resume(disposed, false); });
            co_await disposed;
            if (!self)
                co_return;
            m_clock.cancel(timer);
            if (registerer)
                registerer->deleteLater();
        }
    }
    if (ua) {
        ua->stop();
        ua->deleteLater();
    }
}

void SoftphoneEngine::abandon()
{
    // This drops straight to Offline, with no un-REGISTER and no waiting.
    closeByUs();
    dropAbruptly(releaseUserAgent(), false);
    setStatus(EngineStatus::Offline);
}

void SoftphoneEngine::destroy()
{
    // Only the first call acts. Clearing the listeners means no event reaches anyone afterwards,
    // and pending online waits settle false.
    if (m_destroyed)
        return;
    m_destroyed = true;
    *m_dying = true;
    haltReconnection();
    if (m_network)
        QObject::disconnect(m_network, nullptr, this, nullptr);
    m_listeners.clear();
    auto waits = std::exchange(m_onlineWaits, {});
    for (auto &[outcome, timer] : waits) {
        m_clock.cancel(timer);
        resume(outcome, false);
    }
}

bool SoftphoneEngine::unregisterOnPageHide()
{
    // Only an idle, registered engine on a connected transport un-REGISTERs. closeByUs first, so
    // nothing reconnects; a later connect is needed. The result says whether the request was sent,
    // not whether it was accepted.
    if (hasActiveWork() || !m_registerer || !m_ua || !m_ua->isConnected()
        || m_registerer->state() != sip::Registerer::State::Registered)
        return false;
    closeByUs();
    sip::Registerer::RequestOptions options;
    options.extraHeaders = registerHeaders();
    return m_registerer->unregister(options) == sip::Registerer::SendResult::Sent;
}

void SoftphoneEngine::cancelTimer(base::Clock::TimerId &id)
{
    // An id of 0 means no timer. The id is reset to 0 either way.
    if (id)
        m_clock.cancel(id);
    id = 0;
}

} // namespace vl::calling
