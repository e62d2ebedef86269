#pragma once

#include "audio_device_choice.h"
#include "call_service.h"
#include "connection_banner.h"
#include "ring_end.h"
#include "softphone_calls.h"
#include "softphone_connection.h"
#include "softphone_engine.h"
#include "softphone_prefs.h"
#include "tone_players.h"

#include "clock.h"

#include <QCoro/QCoroTask>

#include <QtCore/QObject>
#include <QtCore/QVariantMap>

#include <array>
#include <memory>

namespace vl::core {
class NetworkInformation;
class HostBridge;
class LocalStore;
class PhoneApi;
} // namespace vl::core

namespace vl::calling {

// The calling service of one organisation, extension and device mode, as the shell and the
// screens see it: a thin façade over the engine and its two halves. The connection half
// (SoftphoneConnection) goes online and offline, retries, heals, keeps presence and publishes the
// status, error and connection banner; the call half (CallService) places, answers and ends calls
// and publishes what the screens see of the two lines, whose state the lines own.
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
    Q_PROPERTY(QString bannerTone READ bannerTone NOTIFY bannerChanged)
    Q_PROPERTY(QString onlineButtonText READ onlineButtonText NOTIFY bannerChanged)
    Q_PROPERTY(bool onlineButtonEnabled READ onlineButtonEnabled NOTIFY bannerChanged)
    // The calls, as the screens see them; one change signal for all of them. A line without a
    // call gives an invalid CallSnapshot.
    Q_PROPERTY(vl::calling::LineState callState READ callState NOTIFY callStateChanged)
    Q_PROPERTY(vl::calling::CallSnapshot activeCall READ activeCall NOTIFY callStateChanged)
    Q_PROPERTY(vl::calling::LineState primaryLine READ primaryLine NOTIFY callStateChanged)
    Q_PROPERTY(vl::calling::LineState secondaryLine READ secondaryLine NOTIFY callStateChanged)
    Q_PROPERTY(vl::calling::CallSnapshot primaryCall READ primaryCall NOTIFY callStateChanged)
    Q_PROPERTY(vl::calling::CallSnapshot secondaryCall READ secondaryCall NOTIFY callStateChanged)
    Q_PROPERTY(QString activeLine READ activeLineName NOTIFY callStateChanged)
    Q_PROPERTY(bool muted READ muted NOTIFY callStateChanged)
    // The audio health of each line: {primary, secondary, merged}, each "ok", "poor",
    // "audio-stalled" or "audio-lost".
    Q_PROPERTY(QVariantMap mediaHealth READ mediaHealth NOTIFY mediaHealthChanged)

public:
    static constexpr auto kRetryDelaysMs = SoftphoneConnection::kRetryDelaysMs;
    static constexpr qint64 kRetryWaitForOnlineMs = SoftphoneConnection::kRetryWaitForOnlineMs;
    static constexpr qint64 kHealIntervalMs = SoftphoneConnection::kHealIntervalMs;
    static constexpr qint64 kHiddenBeforeHealMs = SoftphoneConnection::kHiddenBeforeHealMs;
    static inline const QString kAudioSinkMissing = SoftphoneConnection::kAudioSinkMissing;
    static inline const QString kUpdateRequired = CallService::kUpdateRequired;
    static inline const QString kRestricted = CallService::kRestricted;
    static inline const QString kNoCallerId = CallService::kNoCallerId;
    static constexpr qint64 kEmergencyCallbackWindowMs = CallService::kEmergencyCallbackWindowMs;
    static constexpr qint64 kDialReconnectWaitMs = CallService::kDialReconnectWaitMs;

    struct Options
    {
        base::Clock *clock = nullptr;
        core::LocalStore *store = nullptr;   // preferences, instance id, diagnostics switch
        const core::PhoneApi *api = nullptr; // credentials and presence; must outlive the provider
        core::NetworkInformation *network = nullptr;
        ExtensionInfo extension;
        DeviceMode deviceMode = DeviceMode::Softphone;
        CallLinesConfig calls; // media of every call, SIP domains
        // The window and desktop notifications for the incoming-call alert and missed calls;
        // none: no alerts (tests of the rules).
        core::HostBridge *host = nullptr;
        QString userId = {}; // the signed-in user's, when known: realtime rings for others are ignored
        // Where the ringtone and the tones play: always the system's default output (tests listen
        // through a probe).
        media::MediaEndpoints sounds = media::MediaEndpoints::system();
    };

    explicit SoftphoneProvider(Options options, QObject *parent = nullptr);
    ~SoftphoneProvider() override;

    QCoro::Task<GoOnlineResult> goOnline() { return m_connection->goOnline(); }
    // Calls on the lines end first as the user's own hang-up (BYE, CANCEL or 480), so the far end
    // hears of it before the registration goes.
    QCoro::Task<> goOffline();
    // Sign-out, organisation or device-mode switch, window closing: offline, heartbeat reports
    // not connected, every timer stopped, every call ended. The provider is inert afterwards.
    QCoro::Task<> teardown();

    // The banner's and the status sheet's action.
    Q_INVOKABLE void requestGoOnline();
    Q_INVOKABLE void requestGoOffline();

    // Window facts that drive the heal check.
    void windowVisibilityChanged(bool visible) { m_connection->windowVisibilityChanged(visible); }
    void pageShownFromCache() { m_connection->pageShownFromCache(); }
    // A call came or left (the banner hides while one is up; the engine may be waiting for it).
    void callsChanged();

    EngineStatus status() const { return m_connection->status(); }
    QString statusText() const { return statusName(status()); }
    QString error() const { return m_connection->error(); }
    bool isLeader() const { return m_connection->isLeader(); }
    void setLeader(bool leader) { m_connection->setLeader(leader); }
    // The audio output the calls play into; without it going online fails.
    void setAudioSinkMounted(bool mounted) { m_connection->setAudioSinkMounted(mounted); }

    const ConnectionBanner &connectionBanner() const { return m_connection->banner(); }
    bool bannerVisible() const { return connectionBanner().visible; }
    QString bannerTitle() const { return connectionBanner().title; }
    QString bannerDetail() const { return connectionBanner().detail; }
    QString bannerAction() const { return connectionBanner().action; }
    QString bannerTone() const { return connectionBanner().tone; }
    QString onlineButtonText() const { return m_connection->onlineButton().text; }
    bool onlineButtonEnabled() const { return m_connection->onlineButton().enabled; }

    // ---- calls (CallService) ----

    QCoro::Task<CallResult> dial(QString target, CallDialOptions options = {})
    {
        return m_calls->dial(std::move(target), std::move(options));
    }
    QCoro::Task<CallResult> placeCall(QString text, PlaceCallOptions options = {})
    {
        return m_calls->placeCall(std::move(text), std::move(options));
    }
    QCoro::Task<CallResult> dialViaApi(QString target, QString peerLabel = {}, ApiDialOptions options = {})
    {
        return m_calls->dialViaApi(std::move(target), std::move(peerLabel), std::move(options));
    }
    Q_INVOKABLE void answer() { m_calls->answer(); }
    // line: "primary", "secondary" or empty for the shown line. legsHungUp: the service's legs
    // of a call it placed were already hung up elsewhere.
    Q_INVOKABLE void hangup(const QString &line = {}, bool legsHungUp = false);
    Q_INVOKABLE void rejectCall(const QString &line, int status = 486);
    Q_INVOKABLE void pressDigit(const QString &key) { m_calls->pressDigit(key); }
    Q_INVOKABLE void toggleMute() { m_calls->toggleMute(); }
    Q_INVOKABLE void setActiveLine(const QString &line);
    // The keypad's and the call actions' entry for QML (placeCall without waiting).
    Q_INVOKABLE void requestPlaceCall(const QString &text) { m_calls->requestPlaceCall(text); }
    // The host's "tel-link-clicked": a number dials at once by our own INVITE; an emergency number
    // only asks for confirmation (emergencyConfirmationRequested).
    Q_INVOKABLE void dialTelLink(const QString &payload) { m_calls->dialTelLink(payload); }
    Q_INVOKABLE void confirmEmergencyDial(const QString &number, bool confirmed)
    {
        m_calls->confirmEmergencyDial(number, confirmed);
    }

    // Empty: calling is not restricted. Otherwise outgoing calls go only to emergency numbers
    // (with this text as the error for others) and incoming calls ring only shortly after an
    // emergency call. kUpdateRequired while an update is required; kRestricted when the
    // restriction has no reason of its own.
    void setCallingRestriction(const QString &reason) { m_calls->setCallingRestriction(reason); }
    QString callingRestriction() const { return m_calls->callingRestriction(); }
    void setCallerId(const QString &number, const QString &phoneId) { m_calls->setCallerId(number, phoneId); }
    // Presence "dnd": calls still show, the ringtone stays silent.
    void setDoNotDisturb(bool dnd) { m_calls->setDoNotDisturb(dnd); }
    // Whether an incoming call may ring now (the inbound gate).
    bool inboundAllowed() const { return m_calls->inboundAllowed(); }

    // The shown line's state and call; each line's state and call.
    LineState callState() const;
    CallSnapshot activeCall() const;
    LineState primaryLine() const { return lineState(LineId::Primary); }
    LineState secondaryLine() const { return lineState(LineId::Secondary); }
    CallSnapshot primaryCall() const { return snapshot(LineId::Primary).value_or(CallSnapshot{}); }
    CallSnapshot secondaryCall() const { return snapshot(LineId::Secondary).value_or(CallSnapshot{}); }
    QString activeLineName() const { return activeLine() ? lineName(*activeLine()) : QString(); }
    std::optional<LineId> activeLine() const { return m_calls->activeLine(); }
    bool muted() const { return m_calls->muted(); }
    QVariantMap mediaHealth() const { return m_calls->mediaHealth().published(); }
    LineState lineState(LineId line) const { return m_calls->lineState(line); }
    std::optional<CallSnapshot> snapshot(LineId line) const { return m_calls->snapshot(line); }
    bool apiDialed(LineId line) const { return m_calls->apiDialed(line); }
    CallLines &lines() { return m_calls->lines(); }

    // An envelope of the organisation's realtime channel: rings and screen pops raise the alert,
    // "call.ringing" and "softphone.call_attached" enrich the lines' calls, "call.offer_cancelled"
    // explains why a ring stopped. Everything else is ignored.
    void handleRealtime(const QJsonValue &envelope) { m_calls->handleRealtime(envelope); }

    SoftphoneEngine &engine() { return *m_engine; }
    SoftphonePrefsStore &prefs() { return *m_prefs; }
    SoftphoneConnection &connection() { return *m_connection; }
    CallService &calls() { return *m_calls; }
    TonePlayer &tones() { return *m_tones; }
    // The microphones and speakers, and the ones the calls use.
    AudioDeviceChoice &devices() { return *m_devices; }
    RingtonePlayer &ringtone() { return *m_ringtone; }
    const ExtensionInfo &extension() const { return m_options.extension; }
    DeviceMode deviceMode() const { return m_options.deviceMode; }

    // State the timing rules hang on, for tests and diagnostics.
    int errorRetries() const { return m_connection->errorRetries(); }
    bool retryPending() const { return m_connection->retryPending(); }
    bool healRunning() const { return m_connection->healRunning(); }
    bool onlineOnce() const { return m_connection->onlineOnce(); }
    bool offlineByChoice() const { return m_connection->offlineByChoice(); }
    bool heartbeatRunning() const { return m_connection->heartbeatRunning(); }

Q_SIGNALS:
    void statusChanged();
    void errorChanged();
    void isLeaderChanged();
    void bannerChanged();
    // Every trace point of the service (the engine's come through SoftphoneEngine::traced).
    void traced(const QString &event, const QVariantMap &fields);
    void callStateChanged();
    void mediaHealthChanged();
    // Sounds for the tone players: "answer", "hangup", "busy", "mute", "unmute"; the ringtone on
    // or off; local ringback on or off; a keypad key's tone.
    void cueRequested(const QString &cue);
    void ringtoneRequested(bool on);
    void ringbackRequested(bool on);
    void keyToneRequested(const QString &key);
    // A ringing line's call ended: the line, its state while it rang, the call's last snapshot
    // and whether the user declined it. What a missed-call note needs.
    void ringEnded(vl::calling::LineId line, const vl::calling::LineState &ringState,
                   const vl::calling::CallSnapshot &call, bool declined);
    // A "tel:" link asks for an emergency number: the user confirms before it is dialled.
    void emergencyConfirmationRequested(const QString &number);
    // A ring that stopped without being taken here: "missed" (with caller and detail) or
    // "answered-elsewhere", shown for lifetimeMs.
    void ringOutcome(const vl::calling::RingOutcome &outcome);

private:
    void applySoundPrefs();

    Options m_options;
    std::unique_ptr<SoftphoneEngine> m_engine;
    std::unique_ptr<SoftphonePrefsStore> m_prefs;
    std::unique_ptr<SoftphoneConnection> m_connection;
    std::unique_ptr<CallService> m_calls;
    std::unique_ptr<TonePlayer> m_tones;
    std::unique_ptr<RingtonePlayer> m_ringtone;
    std::unique_ptr<AudioDeviceChoice> m_devices;
};

} // namespace vl::calling
