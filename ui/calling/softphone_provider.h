#pragma once

#include "connection_banner.h"
#include "presence_heartbeat.h"
#include "ring_end.h"
#include "softphone_calls.h"
#include "softphone_engine.h"
#include "softphone_prefs.h"

#include "clock.h"
#include "single_flight.h"

#include <QCoro/QCoroTask>

#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QSet>
#include <QtCore/QVariantMap>

#include <array>
#include <memory>

namespace vl::core {
class HostBridge;
class LocalStore;
class PhoneApi;
} // namespace vl::core

namespace vl::calling {

class CallEnrichment;
class IncomingCallAlert;

enum class DeviceMode { Softphone, DeskPhone };

struct GoOnlineResult
{
    bool ok = false;
    QString error;
};

// What a calling operation gives the screens: never an exception, the error text when it failed.
struct CallResult
{
    bool ok = false;
    QString error;
    QString code;
};

struct CallDialOptions
{
    QString peerLabel;
    QString targetExtensionId;  // only when dialling a directory entry
};

struct PlaceCallOptions
{
    QString relatedCallSid;  // the voicemail or recents entry the number came from
};

struct ApiDialOptions
{
    QString relatedCallSid;
    QString callerIdPhoneId;  // used when it is one of the extension's caller IDs
};

// The caller ID the extension places its calls with (number and the service's phone id).
struct CallerId
{
    QString number;
    QString phoneId;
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
    // The calls, as the screens see them; one change signal for all of them.
    Q_PROPERTY(QVariantMap callState READ callState NOTIFY callStateChanged)
    Q_PROPERTY(QVariantMap activeCall READ activeCall NOTIFY callStateChanged)
    Q_PROPERTY(QVariantMap calls READ calls NOTIFY callStateChanged)
    Q_PROPERTY(QVariantMap primaryLineState READ primaryLineState NOTIFY callStateChanged)
    Q_PROPERTY(QVariantMap secondaryLineState READ secondaryLineState NOTIFY callStateChanged)
    Q_PROPERTY(QString activeLine READ activeLineName NOTIFY callStateChanged)
    Q_PROPERTY(bool muted READ muted NOTIFY callStateChanged)

public:
    static constexpr std::array<qint64, 4> kRetryDelaysMs{1'000, 3'000, 10'000, 30'000};
    static constexpr qint64 kRetryWaitForOnlineMs = 12'000;
    static constexpr qint64 kHealIntervalMs = 180'000;
    static constexpr qint64 kHiddenBeforeHealMs = 3'000;
    static inline const QString kAudioSinkMissing = QStringLiteral("Remote audio sink not mounted yet.");
    static inline const QString kUpdateRequired =
        QStringLiteral("Update Velmora to place calls. Emergency calls (911) still work.");
    static inline const QString kRestricted = QStringLiteral("Calling is restricted on this device.");
    static inline const QString kNoCallerId = QStringLiteral("No caller ID assigned.");
    // Incoming calls ring under a restriction this long after our last emergency call.
    static constexpr qint64 kEmergencyCallbackWindowMs = 30 * 60'000;
    static constexpr qint64 kDialReconnectWaitMs = 8'000;

    struct Options
    {
        core::Clock *clock = nullptr;
        core::LocalStore *store = nullptr;  // preferences, instance id, diagnostics switch
        const core::PhoneApi *api = nullptr; // credentials and presence; must outlive the provider
        NetworkInformation *network = nullptr;
        ExtensionInfo extension;
        DeviceMode deviceMode = DeviceMode::Softphone;
        CallLinesConfig calls;  // media of every call, SIP domains
        // The window and desktop notifications for the incoming-call alert and missed calls;
        // none: no alerts (tests of the rules).
        core::HostBridge *host = nullptr;
        QString userId = {};  // the signed-in user's, when known: realtime rings for others are ignored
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

    // ---- calls ----

    // Our own INVITE: emergency numbers, "tel:" links, SIP dial targets. An emergency number goes
    // out without a caller number, also while calling is restricted, and the phone goes online
    // for it when it is not.
    QCoro::Task<CallResult> dial(QString target, CallDialOptions options = {});
    // The keypad's call button and every "call" action: emergency numbers by our own INVITE,
    // everything else through the service. Blanks, parentheses and dashes are removed; an empty
    // text does nothing.
    QCoro::Task<CallResult> placeCall(QString text, PlaceCallOptions options = {});
    // The service calls this softphone (answered by itself) and then the target, and bridges
    // them. The phone goes online first when it is not.
    QCoro::Task<CallResult> dialViaApi(QString target, QString peerLabel = {}, ApiDialOptions options = {});
    // Answers the first ringing line, primary before secondary.
    Q_INVOKABLE void answer();
    // line: "primary", "secondary" or empty for the active line. legsHungUp: the service's legs
    // of a call it placed were already hung up elsewhere.
    Q_INVOKABLE void hangup(const QString &line = {}, bool legsHungUp = false);
    Q_INVOKABLE void rejectCall(const QString &line, int status = 486);
    Q_INVOKABLE void pressDigit(const QString &key);
    Q_INVOKABLE void toggleMute();
    Q_INVOKABLE void setActiveLine(const QString &line);
    // The keypad's and the call actions' entry for QML (placeCall without waiting).
    Q_INVOKABLE void requestPlaceCall(const QString &text);
    // The host's "tel-link-clicked": a number dials at once by our own INVITE; an emergency number
    // only asks for confirmation (emergencyConfirmationRequested), so a web page cannot place an
    // emergency call with one click.
    Q_INVOKABLE void dialTelLink(const QString &payload);
    Q_INVOKABLE void confirmEmergencyDial(const QString &number, bool confirmed);

    // Empty: calling is not restricted. Otherwise outgoing calls go only to emergency numbers
    // (with this text as the error for others) and incoming calls ring only shortly after an
    // emergency call. kUpdateRequired while an update is required; kRestricted when the
    // restriction has no reason of its own.
    void setCallingRestriction(const QString &reason);
    QString callingRestriction() const { return m_restriction; }
    void setCallerId(const QString &number, const QString &phoneId);
    // Presence "dnd": calls still show, the ringtone stays silent.
    void setDoNotDisturb(bool dnd) { m_dnd = dnd; }
    // Whether an incoming call may ring now (the inbound gate).
    bool inboundAllowed() const;

    QVariantMap callState() const;
    QVariantMap activeCall() const;
    QVariantMap calls() const;
    QVariantMap primaryLineState() const;
    QVariantMap secondaryLineState() const;
    QString activeLineName() const { return m_activeLine ? lineName(*m_activeLine) : QString(); }
    std::optional<LineId> activeLine() const { return m_activeLine; }
    bool muted() const { return m_muted; }
    LineState lineState(LineId line) const;
    std::optional<CallSnapshot> snapshot(LineId line) const;
    bool apiDialed(LineId line) const;
    CallLines &lines() { return *m_lines; }

    // An envelope of the organisation's realtime channel: rings and screen pops raise the alert,
    // "call.ringing" and "softphone.call_attached" enrich the lines' calls, "call.offer_cancelled"
    // explains why a ring stopped. Everything else is ignored.
    void handleRealtime(const QJsonValue &envelope);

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
    void callStateChanged();
    // Sounds for the tone players: "answer", "hangup", "busy", "mute", "unmute"; the ringtone on
    // or off; local ringback on or off; a keypad key's tone.
    void cueRequested(const QString &cue);
    void ringtoneRequested(bool on);
    void ringbackRequested(bool on);
    void keyToneRequested(const QString &key);
    // A ringing line's call ended: the line, its state while it rang, the call's last snapshot
    // (as published) and whether the user declined it. What a missed-call note needs.
    void ringEnded(const QString &line, const QVariantMap &ringState, const QVariantMap &call, bool declined);
    // A "tel:" link asks for an emergency number: the user confirms before it is dialled.
    void emergencyConfirmationRequested(const QString &number);
    // A ring that stopped without being taken here: "missed" (with caller and detail) or
    // "answered-elsewhere", shown for lifetimeMs.
    void ringOutcome(const vl::calling::RingOutcome &outcome);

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

    // The call half (softphone_provider_calls.cpp).
    struct ApiRecord
    {
        QString agentCallControlId;
        QString destCallControlId;
    };
    void onCallEvent(const CallEvent &event);
    void publishLine(LineId line, const LineState &state, const std::optional<CallSnapshot> &call);
    void clearLine(LineId line);
    void chooseNextActiveLine();
    void makeActiveIfNone(LineId line);
    void setMutedFlag(bool muted);
    void updateRingback();
    void hangupLegs(const QStringList &ids);
    QCoro::Task<bool> bringOnlineForDial();
    QVariantMap snapshotMap(LineId line) const;
    bool anyLineBusy() const;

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

    // Calls. The service keeps its own active line for the screens: a ring on the other line
    // takes the engine's microphone and speaker but not the screens.
    std::unique_ptr<CallLines> m_lines;
    std::unique_ptr<IncomingCallAlert> m_alert;
    std::unique_ptr<RingEnd> m_ringEnd;
    std::unique_ptr<CallEnrichment> m_enrichment;
    LineState m_lineStates[2];
    std::optional<CallSnapshot> m_snapshots[2];
    std::optional<LineState> m_stateBeforeIdle[2];  // what the line was when the engine said "idle"
    QString m_localReason[2];                          // "declined" / "local-hangup": wins
    std::optional<ApiRecord> m_apiRecords[2];
    quint64 m_apiDialGeneration[2] = {0, 0};           // +1 when a line's server dial is given up
    int m_apiDialsInFlight = 0;
    std::optional<LineId> m_activeLine;
    bool m_muted = false;
    bool m_dnd = false;
    QString m_restriction;
    std::optional<qint64> m_lastEmergencyCallAt;
    CallerId m_callerId;
    QString m_pendingEmergencyNumber;  // a "tel:" link's, until the user confirms
    QSet<QString> m_ownInvites;        // calls we placed by our own INVITE (ringback, busy)
    bool m_ringback = false;
    bool m_ringbackSilenced = false;   // the user hung up: no ringback until none is due
};

} // namespace vl::calling
