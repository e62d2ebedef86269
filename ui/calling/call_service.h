#pragma once

#include "call_media_health.h"
#include "ring_end.h"
#include "softphone_calls.h"
#include "softphone_connection.h"

#include "clock.h"

#include <QCoro/QCoroTask>

#include <QtCore/QJsonValue>
#include <QtCore/QObject>
#include <QtCore/QSet>

#include <memory>
#include <optional>

namespace vl::core {
class HostBridge;
class PhoneApi;
struct PhoneRequestOptions;
} // namespace vl::core

namespace vl::calling {

class CallEnrichment;
class IncomingCallAlert;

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
    QString targetExtensionId; // only when dialling a directory entry
};

struct PlaceCallOptions
{
    QString relatedCallSid; // the voicemail or recents entry the number came from
};

struct ApiDialOptions
{
    QString relatedCallSid;
    QString callerIdPhoneId; // used when it is one of the extension's caller IDs
};

// The caller ID the extension places its calls with (number and the service's phone id).
struct CallerId
{
    QString number;
    QString phoneId;
};

// The call half of the calling service: placing calls (our own INVITE for emergency numbers and
// "tel:" links, everything else through the service), answering, declining, hanging up, keypad
// and mute, the calling restriction and the emergency call-back window, and what the screens see
// of the two lines. The lines themselves (CallLines) own each line's state; the service keeps
// only what is its own: which line the screens show, the calls it placed and how the user ended
// one. It goes online through the connection half when a call needs it.
class CallService final : public QObject
{
    Q_OBJECT
public:
    static inline const QString kUpdateRequired =
        QStringLiteral("Update Velmora to place calls. Emergency calls (911) still work.");
    static inline const QString kRestricted = QStringLiteral("Calling is restricted on this device.");
    static inline const QString kNoCallerId = QStringLiteral("No caller ID assigned.");
    static inline const QString kFinishCallFirst = QStringLiteral("Finish a call on this device first.");
    // Incoming calls ring under a restriction this long after our last emergency call.
    static constexpr qint64 kEmergencyCallbackWindowMs = 30 * 60'000;
    static constexpr qint64 kDialReconnectWaitMs = 8'000;

    struct Options
    {
        base::Clock *clock = nullptr;
        const core::PhoneApi *api = nullptr; // the service's dial and hang-up; must outlive the service
        ExtensionInfo extension;
        DeviceMode deviceMode = DeviceMode::Softphone;
        CallLinesConfig calls;
        core::HostBridge *host = nullptr; // none: no incoming-call alert, no missed-call notes
        QString userId;
    };

    CallService(SoftphoneEngine &engine, SoftphoneConnection &connection, Options options, QObject *parent = nullptr);
    ~CallService() override;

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
    // placeCall without waiting.
    void requestPlaceCall(const QString &text);
    // Answers the first ringing line, primary before secondary.
    void answer();
    // line: none for the shown line. legsHungUp: the service's legs of a call it placed were
    // already hung up elsewhere. The user's own hang-up plays no tone and notes no ring end.
    void hangup(std::optional<LineId> line, bool legsHungUp = false);
    void rejectCall(LineId line, int status = 486);
    void pressDigit(const QString &key);
    void toggleMute();
    void setActiveLine(LineId line);
    // A "tel:" link: a number dials at once by our own INVITE; an emergency number only asks for
    // confirmation (emergencyConfirmationRequested), so a web page cannot place an emergency call
    // with one click.
    void dialTelLink(const QString &payload);
    void confirmEmergencyDial(const QString &number, bool confirmed);

    void setCallingRestriction(const QString &reason) { m_restriction = reason; }
    QString callingRestriction() const { return m_restriction; }
    void setCallerId(const QString &number, const QString &phoneId);
    void setDoNotDisturb(bool dnd) { m_dnd = dnd; }
    bool inboundAllowed() const;

    // An envelope of the organisation's realtime channel for the calls.
    void handleRealtime(const QJsonValue &envelope);
    // Teardown: every call ended, nothing shown, the alert off.
    void endAll();

    // What the screens see. The line's state comes from the lines; the snapshot says whether the
    // service placed the call.
    LineState lineState(LineId line) const { return m_lines->lineState(line); }
    std::optional<CallSnapshot> snapshot(LineId line) const;
    bool apiDialed(LineId line) const { return m_apiRecords[slot(line)].has_value(); }
    std::optional<LineId> activeLine() const { return m_activeLine; }
    // The shown call's own mute.
    bool muted() const { return m_activeLine && m_lines->isMuted(*m_activeLine); }
    bool lineBusy() const { return m_lines->anyLineBusy(); }
    bool dialInFlight() const { return m_apiDialsInFlight > 0; }
    CallLines &lines() { return *m_lines; }
    CallMediaHealth &mediaHealth() { return *m_mediaHealth; }

Q_SIGNALS:
    void callStateChanged();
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
    void emergencyConfirmationRequested(const QString &number);
    void ringOutcome(const vl::calling::RingOutcome &outcome);

private:
    // The service's legs of a call it placed, to hang up with the call.
    struct ApiRecord
    {
        QString agentCallControlId;
        QString destCallControlId;
    };
    // How the user ended a line's call: declined the ring, hung up (which the screens show at
    // once, with no tone and no ring-end note), or not at all.
    enum class UserEnd { None, Declined, HungUp };

    static int slot(LineId line) { return line == LineId::Primary ? 0 : 1; }
    void onCallEvent(const CallEvent &event);
    void lineWentIdle(LineId line);
    void chooseNextActiveLine();
    void makeActiveIfNone(LineId line);
    void updateRingback();
    void hangupLegs(const QStringList &ids);
    QCoro::Task<> requestLegsHangup(core::PhoneRequestOptions request);
    QCoro::Task<bool> bringOnlineForDial();
    void setError(const QString &error) { m_connection.setError(error); }
    bool stopped() const { return m_connection.stopped(); }

    Options m_options;
    base::Clock &m_clock;
    SoftphoneEngine &m_engine;
    SoftphoneConnection &m_connection;
    std::unique_ptr<CallLines> m_lines;
    std::unique_ptr<IncomingCallAlert> m_alert;
    std::unique_ptr<RingEnd> m_ringEnd;
    std::unique_ptr<CallEnrichment> m_enrichment;
    std::unique_ptr<CallMediaHealth> m_mediaHealth;

    // The service keeps its own active line for the screens: a ring on the other line takes the
    // engine's microphone and speaker but not the screens.
    std::optional<LineId> m_activeLine;
    UserEnd m_userEnd[2] = {UserEnd::None, UserEnd::None};
    std::optional<ApiRecord> m_apiRecords[2];
    quint64 m_apiDialGeneration[2] = {0, 0}; // +1 when a line's server dial is given up
    int m_apiDialsInFlight = 0;
    bool m_dnd = false;
    QString m_restriction;
    std::optional<qint64> m_lastEmergencyCallAt;
    CallerId m_callerId;
    QString m_pendingEmergencyNumber; // a "tel:" link's, until the user confirms
    QSet<QString> m_ownInvites;       // calls we placed by our own INVITE (ringback, busy)
    bool m_ringback = false;
    bool m_ringbackSilenced = false; // the user hung up: no ringback until none is due
};

} // namespace vl::calling
