#pragma once

#include "connection_banner.h"
#include "presence_heartbeat.h"
#include "softphone_engine.h"

#include "clock.h"
#include "single_flight.h"

#include <QCoro/QCoroTask>

#include <QtCore/QObject>
#include <QtCore/QVariantMap>

#include <array>
#include <functional>
#include <memory>
#include <optional>

namespace vl::core {
class NetworkInformation;
class LocalStore;
class PhoneApi;
} // namespace vl::core

namespace vl::calling {

class SoftphonePrefsStore;

enum class DeviceMode { Softphone, DeskPhone };

struct GoOnlineResult
{
    bool ok = false;
    QString error;
};

// The connection half of the calling service: it decides when the engine goes online or offline,
// retries after errors, heals a lost registration, keeps the presence heartbeat and publishes the
// service's status, error and connection banner. The desktop has one window, which always leads;
// followers only exist to keep the leader rules explicit. It knows nothing of calls beyond what
// the call half tells it through CallWork.
class SoftphoneConnection final : public QObject
{
    Q_OBJECT
public:
    static constexpr std::array<qint64, 4> kRetryDelaysMs{1'000, 3'000, 10'000, 30'000};
    static constexpr qint64 kRetryWaitForOnlineMs = 12'000;
    static constexpr qint64 kHealIntervalMs = 180'000;
    static constexpr qint64 kHiddenBeforeHealMs = 3'000;
    static inline const QString kAudioSinkMissing = QStringLiteral("Remote audio sink not mounted yet.");
    static inline const QString kStopped = QStringLiteral("The calling service has stopped.");

    struct Options
    {
        base::Clock *clock = nullptr;
        core::LocalStore *store = nullptr;   // diagnostics switch
        const core::PhoneApi *api = nullptr; // credentials and presence; must outlive the connection
        core::NetworkInformation *network = nullptr;
        ExtensionInfo extension;
        DeviceMode deviceMode = DeviceMode::Softphone;
    };

    // What the calls tell the connection. lineBusy: some line is not idle (the banner hides, no
    // heal runs). dialInFlight: the service is being asked to place a call (a new user agent would
    // lose the call it places).
    struct CallWork
    {
        std::function<bool()> lineBusy;
        std::function<bool()> dialInFlight;
    };

    SoftphoneConnection(SoftphoneEngine &engine, SoftphonePrefsStore &prefs, Options options,
                        QObject *parent = nullptr);
    ~SoftphoneConnection() override;

    void setCallWork(CallWork work) { m_work = std::move(work); }

    QCoro::Task<GoOnlineResult> goOnline();
    QCoro::Task<> goOffline();
    // A go-online in progress (a caller of goOnline() joins it).
    bool goingOnline() const { return m_goOnlineFlight.running(); }

    // Inert from here on: no timer, no retry or heal, the engine's events ignored.
    void halt();
    // The first half of the service's teardown: the heartbeat reports not connected and the
    // connection halts. closeEngine() is the second.
    void stop();
    // Offline for good: the engine disconnects and is destroyed.
    QCoro::Task<> closeEngine();
    bool stopped() const { return m_stopped; }

    // Window facts that drive the heal check.
    void windowVisibilityChanged(bool visible);
    void pageShownFromCache();
    // A call came or left: the banner hides while one is up.
    void callsChanged() { updateBanner(); }

    EngineStatus status() const { return m_status; }
    QString error() const { return m_error; }
    void setError(const QString &error);
    bool isLeader() const { return m_leader; }
    void setLeader(bool leader);
    bool audioSinkMounted() const { return m_audioSinkMounted; }
    void setAudioSinkMounted(bool mounted) { m_audioSinkMounted = mounted; }
    DeviceMode deviceMode() const { return m_options.deviceMode; }

    const ConnectionBanner &banner() const { return m_banner; }
    const OnlineButton &onlineButton() const { return m_button; }

    // Every trace point of the service (the engine's come through SoftphoneEngine::traced).
    void trace(const QString &event, const QVariantMap &fields = {});

    // State the timing rules hang on, for tests and diagnostics.
    int errorRetries() const { return m_retries; }
    bool retryPending() const { return m_retryTimer != 0; }
    bool healRunning() const { return m_healRunning; }
    bool onlineOnce() const { return m_onlineOnce; }
    bool offlineByChoice() const { return m_offlineByChoice; }
    bool heartbeatRunning() const { return m_heartbeat->running(); }

Q_SIGNALS:
    void statusChanged();
    void errorChanged();
    void isLeaderChanged();
    void bannerChanged();
    void traced(const QString &event, const QVariantMap &fields);

private:
    QCoro::Task<GoOnlineResult> runGoOnline();
    void onEngineEvent(const EngineEvent &event);
    void setStatus(EngineStatus status);
    void setWantsOnline(bool wants);
    void scheduleRetry();
    QCoro::Task<> retry();
    void scheduleHealTick();
    void healCheck(const QString &trigger);
    QCoro::Task<> heal();
    bool activeWork() const;
    bool lineBusy() const { return m_work.lineBusy && m_work.lineBusy(); }
    void postPresence(bool connected);
    void updateBanner();

    Options m_options;
    base::Clock &m_clock;
    SoftphoneEngine &m_engine;
    SoftphonePrefsStore &m_prefs;
    std::unique_ptr<PresenceHeartbeat> m_heartbeat;
    std::function<void()> m_removeListener;
    CallWork m_work;

    EngineStatus m_status = EngineStatus::Offline;
    QString m_error;
    bool m_leader = true;
    bool m_audioSinkMounted = true;
    bool m_offlineByChoice = false;
    bool m_onlineOnce = false;
    bool m_stopped = false;
    int m_retries = 0;
    base::Clock::TimerId m_retryTimer = 0;
    base::Clock::TimerId m_healTimer = 0;
    bool m_healRunning = false;
    std::optional<qint64> m_hiddenSince;
    base::SingleFlight<GoOnlineResult> m_goOnlineFlight;
    ConnectionBanner m_banner;
    OnlineButton m_button;
};

} // namespace vl::calling
