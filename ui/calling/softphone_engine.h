#pragma once

#include "call_state.h"
#include "sip_credentials.h"

#include "clock.h"
#include "registerer.h"
#include "single_flight.h"
#include "user_agent.h"

#include <QCoro/QCoroTask>

#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QVariantMap>

#include <functional>
#include <list>
#include <optional>

namespace vl::core {
class LocalStore;
class NetworkInformation;
} // namespace vl::core

namespace vl::calling {

// What a credentials fetch gave: credentials, or an error with the HTTP status when there was one.
struct CredentialsResult
{
    std::optional<SipCredentials> credentials;
    QString error;
    int httpStatus = 0;
};
using CredentialSource = std::function<QCoro::Task<CredentialsResult>()>;

struct EngineEvent
{
    EngineEventType type = EngineEventType::Status;
    EngineStatus status = EngineStatus::Offline;
    QString error;
};

struct ExtensionInfo
{
    QString id;
    QString extensionNumber;
    QString displayName;
};

struct ConnectOptions
{
    SipCredentials credentials;
    CredentialSource refreshCredentials;
};

struct ConnectResult
{
    bool ok = false;
    QString error;
};

enum class RegisterOutcome { Accepted, Rejected, Timeout, Aborted };
enum class EnsureResult { Refreshed, ReconnectNeeded };

// Turns the signed-in user's extension into a registered softphone and keeps it reachable:
// credentials and their refresh, the token guard on every REGISTER, bounded REGISTERs, transport
// replacement, the reconnection loop and network changes. Every timer runs on the given Clock.
// Once destroy() has run (and in the destructor) a coroutine waiting on the engine is resumed from
// the event loop, never in place: it finds the engine gone rather than half destroyed.
class SoftphoneEngine : public QObject
{
    Q_OBJECT
public:
    static constexpr qint64 kRegisterTimeoutMs = 12'000;
    static constexpr qint64 kRegisterBusyRetryMs = 250;
    static constexpr int kMaxReconnectAttempts = 60;
    static constexpr qint64 kReconnectDelayMs = 4'000;
    static constexpr qint64 kTokenRefreshMinMs = 5'000;
    static constexpr qint64 kTokenRefreshMaxMs = 180'000;
    static constexpr qint64 kTokenRetryMs = 15'000;
    static constexpr qint64 kNetworkDebounceMs = 300;
    static constexpr qint64 kNetworkBurstMs = 2'000;
    static constexpr qint64 kUnregisteredHealMs = 10'000;
    // A transport counts as healthy once a REGISTER succeeded on it, or once it stayed up this
    // long. A server that accepts the WebSocket and then fails registration or talks garbage drops
    // the transport before that: each such drop doubles the wait before the next reconnection,
    // from 1 s up to 30 s.
    static constexpr qint64 kHealthyTransportMs = 30'000;
    static constexpr qint64 kUnhealthyBaseDelayMs = 1'000;
    static constexpr qint64 kUnhealthyMaxDelayMs = 30'000;
    static constexpr qint64 kUnregisterWaitMs = 1'000;
    static constexpr qint64 kTeardownStepMs = 1'500;
    static constexpr int kRegisterExpiresSeconds = 300;
    static inline const QString kLostConnection = QStringLiteral("Lost connection to the phone server.");
    static inline const QString kInstanceIdKey = QStringLiteral("vl.sip.instanceId");

    using Listener = std::function<void(const EngineEvent &)>;

    // store: local storage for the instance id and the diagnostics switch (none: neither).
    // network: the network changes to follow (none: no network-change handling).
    SoftphoneEngine(base::Clock &clock, core::LocalStore *store, core::NetworkInformation *network,
                    QObject *parent = nullptr);
    ~SoftphoneEngine() override;

    QCoro::Task<ConnectResult> connect(ConnectOptions options, ExtensionInfo extension);
    QCoro::Task<> disconnect();
    void abandon();
    void destroy();
    bool unregisterOnPageHide();
    QCoro::Task<EnsureResult> ensureRegistered();
    void reconnectTransport();
    QCoro::Task<bool> waitForOnline(qint64 timeoutMs);

    bool isReconnecting() const { return m_reconnecting || m_networkTimer != 0; }
    bool hasUserAgent() const { return m_ua != nullptr; }
    bool hasActiveWork() const;
    bool hasCallUp() const { return callUp(); }
    EngineStatus getStatus() const { return m_status; }
    QString statusError() const { return m_error; }
    bool isUnauthorized() const { return m_unauthorized; }
    // Adds a listener; the returned function removes it.
    std::function<void()> on(Listener listener);

    // Counters and state, read by the calling service and by tests.
    quint64 uaGeneration() const { return m_uaGeneration; }
    quint64 transportEpoch() const { return m_transportEpoch; }
    quint64 reconnectLoop() const { return m_reconnectLoop; }
    bool closedByUs() const { return m_closedByUs; }
    bool connectedOnce() const { return m_connectedOnce; }
    std::optional<qint64> tokenExpiresAt() const { return m_tokenExpiresAt; }
    const std::optional<SipCredentials> &credentials() const { return m_credentials; }
    const QList<IceServer> &iceServers() const { return m_iceServers; }
    int reconnectAttempts() const { return m_reconnectAttempts; }
    bool iceRestartAfterRegister() const { return m_iceRestartAfterRegister; }
    sip::UserAgent *userAgent() const { return m_ua; }
    sip::Registerer *registerer() const { return m_registerer; }
    QByteArray instanceId() const { return m_instanceId; }

    // Calls on the lines. Until the lines live in the engine, whoever holds the calls reports them
    // through this hook; callsChanged() tells the engine that a call left its line (an engine made
    // unauthorized while a call was up disconnects once none is left).
    struct CallActivity
    {
        std::function<int()> callsUp;          // calls on any line
        std::function<bool()> established;     // a call was answered
        std::function<bool()> autoAcceptArmed; // the auto-accept arm is set and not expired
    };
    void setCallActivity(CallActivity activity) { m_activity = std::move(activity); }
    void callsChanged();
    // Whoever holds the calls takes the SIP requests for them (INVITEs, in-dialog requests); an
    // INVITE that arrives while the credentials are refused is answered 480 before it gets here.
    using CallRequestHandler = std::function<bool(const sip::Message &)>;
    void setCallRequestHandler(CallRequestHandler handler) { m_callRequests = std::move(handler); }

    // A network change with the reason the source gives ("online", "type:wifi->ethernet",
    // "native:…"); the NetworkInformation feeds it too.
    void networkChanged(const QString &reason);

Q_SIGNALS:
    void statusChanged(vl::calling::EngineStatus status, const QString &error);
    // Every trace point, whether or not diagnostics are on.
    void traced(const QString &event, const QVariantMap &fields);
    // The transport was replaced (reason as traced).
    void transportReplaced(const QString &reason);

private:
    struct RegisterWait;
    // The user agent and its registerer, taken from the engine so that it can let them go.
    struct Released
    {
        QPointer<sip::Registerer> registerer;
        QPointer<sip::UserAgent> ua;
    };

    void setStatus(EngineStatus status, const QString &error = {});
    void emitEvent(const EngineEvent &event);
    void trace(const QString &event, const QVariantMap &fields = {});
    void applyCredentials(const SipCredentials &credentials);
    QList<sip::Header> registerHeaders() const;
    QByteArray loadInstanceId();
    QCoro::Task<ConnectResult> runConnect(ConnectOptions options, ExtensionInfo extension);
    // The stop sequence, written once: every way of stopping (disconnect, abandon, destroy, the
    // page going away, a new connect) goes through these.
    void haltReconnection();
    void closeByUs();
    Released releaseUserAgent();
    void dropAbruptly(Released released, bool deleteNow);
    QCoro::Task<> teardown(bool unregisterSent);
    // Settles a wait on the engine: in place, or from the event loop once the engine is going.
    template<typename T>
    static void resume(const std::shared_ptr<const bool> &dying, base::SharedOutcome<T> outcome, T value);
    template<typename T>
    void resume(base::SharedOutcome<T> outcome, T value)
    {
        resume(m_dying, std::move(outcome), std::move(value));
    }
    QCoro::Task<RegisterOutcome> sendRegister();
    void abortPendingRegisters();
    void guardRegister(std::function<void()> proceed);
    void scheduleTokenRefresh(std::optional<qint64> delayMs = std::nullopt);
    void onTokenTimer();
    QCoro::Task<bool> refreshCredentials();
    QCoro::Task<bool> runRefresh();
    QCoro::Task<> refreshThen(std::function<void()> proceed);
    QCoro::Task<> refreshAndRegister();
    QCoro::Task<> runCheck(quint64 epoch, base::SharedOutcome<EnsureResult> outcome);
    QCoro::Task<> reRegisterAfterReconnect();
    QCoro::Task<EnsureResult> runEnsure(quint64 epoch);
    QCoro::Task<EnsureResult> followTransport(quint64 ownEpoch);
    void onRegistererState(sip::Registerer::State state);
    void onTransportConnected();
    void onTransportDisconnected(bool unexpected);
    void startReconnectLoop(QList<qint64> delays);
    void attemptReconnection(int attempt, QList<qint64> delays, quint64 token);
    void replaceTransport(const QString &reason);
    void settleNetworkChange(const QString &reason);
    void handleUnauthorized();
    void restartIce(const QString &reason);
    int callCount() const { return m_activity.callsUp ? m_activity.callsUp() : 0; }
    bool callEstablished() const { return m_activity.established && m_activity.established(); }
    bool callUp() const { return callCount() > 0; }
    void cancelTimer(base::Clock::TimerId &id);
    bool answerRequest(const sip::Message &request);

    base::Clock &m_clock;
    core::LocalStore *m_store;
    QPointer<core::NetworkInformation> m_network;
    bool m_destroyed = false;
    // Set by destroy(); shared with the callbacks the SIP stack may still run after the engine.
    std::shared_ptr<bool> m_dying = std::make_shared<bool>(false);

    EngineStatus m_status = EngineStatus::Offline;
    QString m_error;
    std::list<std::pair<quint64, Listener>> m_listeners;
    quint64 m_nextListener = 1;

    QPointer<sip::UserAgent> m_ua;
    QPointer<sip::Registerer> m_registerer;
    quint64 m_uaGeneration = 0;
    quint64 m_transportEpoch = 0;
    quint64 m_reconnectLoop = 0;
    bool m_closedByUs = false;
    bool m_connectedOnce = false;
    bool m_reconnecting = false;
    bool m_unauthorized = false;
    bool m_disconnectWhenIdle = false;
    CallActivity m_activity;
    CallRequestHandler m_callRequests;
    std::optional<SipCredentials> m_credentials;
    QList<IceServer> m_iceServers;
    CredentialSource m_source;
    quint64 m_sourceId = 0; // +1 whenever the source is set or dropped
    ExtensionInfo m_extension;
    std::optional<qint64> m_tokenExpiresAt;
    QByteArray m_instanceId;

    base::Clock::TimerId m_tokenTimer = 0;
    base::Clock::TimerId m_reconnectTimer = 0;
    base::Clock::TimerId m_networkTimer = 0;
    qint64 m_lastTransportConnectAt = 0;
    qint64 m_networkChangeSince = -1'000'000;
    QString m_pendingNetworkReason;
    bool m_iceRestartAfterRegister = false;
    qint64 m_lastUnregisteredHealAt = -1'000'000;
    int m_reconnectAttempts = 0;
    bool m_registeredOnTransport = false; // a REGISTER succeeded since the transport connected
    int m_unhealthyDrops = 0;             // transports in a row that dropped before they were healthy

    base::SingleFlight<ConnectResult> m_connectFlight;
    base::SingleFlight<bool> m_refreshFlight;
    std::optional<std::pair<quint64, base::SharedOutcome<EnsureResult>>> m_check;
    std::list<std::shared_ptr<RegisterWait>> m_registerWaits;
    std::list<std::pair<base::SharedOutcome<bool>, base::Clock::TimerId>> m_onlineWaits;
};

} // namespace vl::calling
