#pragma once

#include "connection_banner.h"
#include "presence_heartbeat.h"
#include "softphone_engine.h"
#include "softphone_prefs.h"

#include "clock.h"
#include "single_flight.h"

#include <QCoro/QCoroTask>

#include <QtCore/QObject>
#include <QtCore/QPointer>

#include <array>
#include <memory>

namespace vl::core {
class LocalStore;
class PhoneApi;
} // namespace vl::core

namespace vl::calling {

class NetworkInformation;

enum class DeviceMode { Softphone, DeskPhone };

struct GoOnlineResult
{
    bool ok = false;
    QString error;
};

// The calling service of one organisation, extension and device mode: it owns the engine and
// decides when it goes online or offline, retries after errors, heals a lost registration,
// keeps the presence heartbeat and publishes one status, error and connection banner for the
// screens. The desktop has one window, which always leads; followers only exist to keep the
// leader rules explicit.
class SoftphoneProvider final : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString status READ statusText NOTIFY statusChanged)
    Q_PROPERTY(QString error READ error NOTIFY errorChanged)
    Q_PROPERTY(bool isLeader READ isLeader NOTIFY isLeaderChanged)
    Q_PROPERTY(bool bannerVisible READ bannerVisible NOTIFY bannerChanged)
    Q_PROPERTY(QString bannerTitle READ bannerTitle NOTIFY bannerChanged)
    Q_PROPERTY(QString bannerDetail READ bannerDetail NOTIFY bannerChanged)
    Q_PROPERTY(QString bannerAction READ bannerAction NOTIFY bannerChanged)
    Q_PROPERTY(QString onlineButtonText READ onlineButtonText NOTIFY bannerChanged)
    Q_PROPERTY(bool onlineButtonEnabled READ onlineButtonEnabled NOTIFY bannerChanged)

public:
    static constexpr std::array<qint64, 4> kRetryDelaysMs{1'000, 3'000, 10'000, 30'000};
    static constexpr qint64 kRetryWaitForOnlineMs = 12'000;
    static constexpr qint64 kHealIntervalMs = 180'000;
    static constexpr qint64 kHiddenBeforeHealMs = 3'000;
    static inline const QString kAudioSinkMissing = QStringLiteral("Remote audio sink not mounted yet.");

    struct Options
    {
        core::Clock *clock = nullptr;
        core::LocalStore *store = nullptr;  // preferences, instance id, diagnostics switch
        const core::PhoneApi *api = nullptr; // credentials and presence; must outlive the provider
        NetworkInformation *network = nullptr;
        ExtensionInfo extension;
        DeviceMode deviceMode = DeviceMode::Softphone;
    };

    explicit SoftphoneProvider(Options options, QObject *parent = nullptr);
    ~SoftphoneProvider() override;

    QCoro::Task<GoOnlineResult> goOnline();
    QCoro::Task<> goOffline();
    // Sign-out, organisation or device-mode switch, window closing: offline, heartbeat reports
    // not connected, every timer stopped. The provider is inert afterwards.
    QCoro::Task<> teardown();

    // The banner's and the status sheet's action.
    Q_INVOKABLE void requestGoOnline();
    Q_INVOKABLE void requestGoOffline();

    // Window facts that drive the heal check.
    void windowVisibilityChanged(bool visible);
    void pageShownFromCache();
    // A call came or left (the banner hides while one is up; the engine may be waiting for it).
    void callsChanged();

    EngineStatus status() const { return m_status; }
    QString statusText() const { return statusName(m_status); }
    QString error() const { return m_error; }
    bool isLeader() const { return m_leader; }
    void setLeader(bool leader);
    // The audio output the calls play into; without it going online fails.
    void setAudioSinkMounted(bool mounted) { m_audioSinkMounted = mounted; }

    bool bannerVisible() const { return m_banner.visible; }
    QString bannerTitle() const { return m_banner.title; }
    QString bannerDetail() const { return m_banner.detail; }
    QString bannerAction() const { return m_banner.action; }
    QString onlineButtonText() const { return m_button.text; }
    bool onlineButtonEnabled() const { return m_button.enabled; }

    SoftphoneEngine &engine() { return *m_engine; }
    SoftphonePrefsStore &prefs() { return *m_prefs; }
    const ExtensionInfo &extension() const { return m_options.extension; }
    DeviceMode deviceMode() const { return m_options.deviceMode; }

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
    // Every trace point of the service (the engine's come through SoftphoneEngine::traced).
    void traced(const QString &event, const QVariantMap &fields);

private:
    QCoro::Task<GoOnlineResult> runGoOnline();
    void onEngineEvent(const EngineEvent &event);
    void setStatus(EngineStatus status);
    void setError(const QString &error);
    void setWantsOnline(bool wants);
    void scheduleRetry();
    void runRetry();
    void scheduleHealTick();
    void healCheck(const QString &trigger);
    bool activeWork() const;
    void postPresence(bool connected);
    void updateBanner();
    void trace(const QString &event, const QVariantMap &fields = {});

    Options m_options;
    core::Clock &m_clock;
    std::unique_ptr<SoftphoneEngine> m_engine;
    std::unique_ptr<SoftphonePrefsStore> m_prefs;
    std::unique_ptr<PresenceHeartbeat> m_heartbeat;
    std::function<void()> m_removeListener;

    EngineStatus m_status = EngineStatus::Offline;
    QString m_error;
    bool m_leader = true;
    bool m_audioSinkMounted = true;
    bool m_offlineByChoice = false;
    bool m_onlineOnce = false;
    bool m_tornDown = false;
    int m_retries = 0;
    core::Clock::TimerId m_retryTimer = 0;
    core::Clock::TimerId m_healTimer = 0;
    bool m_healRunning = false;
    std::optional<qint64> m_hiddenSince;
    core::SingleFlight<GoOnlineResult> m_goOnlineFlight;
    ConnectionBanner m_banner;
    OnlineButton m_button;
};

} // namespace vl::calling
