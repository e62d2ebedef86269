#pragma once

#include "call_lines.h"
#include "call_state.h"
#include "media_health_monitor.h"
#include "softphone_calls.h"

#include <QtCore/QList>
#include <QtCore/QObject>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <optional>

// What the phone shows while a call rings or is up, as pure rules over the lines' state: names
// and numbers in display form, the incoming-call screen, the in-call screen's phase, status,
// parties and actions, which line is shown, the other-line bar, the window title and the tray
// tooltip. CallSurfaceModel applies them to the calling service; tests read them directly.
namespace vl::calling {

// ---- names and numbers ----

// Non-empty, at least one digit, only an optional leading "+" followed by digits, blanks,
// parentheses, points and dashes.
bool looksLikePhoneNumber(const QString &text);
// (The display form itself, phoneDisplayForm, and durationText are in ring_end.h.)
// The part after the last "·", trimmed; the whole label without one.
QString labelTail(const QString &label);
// The first word of the tail, or the whole tail when that word has a digit or is an acronym.
QString shortName(const QString &label);
// "1st", "2nd", "3rd", "4th", "11th", "12th", "13th", "21st" …
QString ordinal(qint64 n);
// Up to two letters of the name's first and last word, upper case; none for a number or
// "Unknown caller".
QString initialsOf(const QString &name);

// A call's other party as the screens name it.
struct Customer
{
    QString name;
    QString detail;
    bool operator==(const Customer &) const = default;
};
// The peer in display form, or the caller's own name (with the peer as detail) when the call
// carries a different one; "Unknown caller" without either.
Customer customerFor(const QString &peer, const QString &remoteCallerName);

// "via {label} · waited {duration}" of a ring context, parts left out when unknown.
QString ringSummary(const RingContext &ring, qint64 now);
// "Call #{ref}", "{n}th hop" (above the first), "via {label}".
QStringList ringMeta(const RingContext &ring);

// ---- the screens' pieces ----

// A button of the call screen. id is what pressing it does (CallSurfaceModel::trigger).
struct CallAction
{
    Q_GADGET
    Q_PROPERTY(QString id MEMBER id)
    Q_PROPERTY(QString label MEMBER label)
    Q_PROPERTY(QString hint MEMBER hint)
    Q_PROPERTY(bool active MEMBER active)
    Q_PROPERTY(bool busy MEMBER busy)
    Q_PROPERTY(bool disabled MEMBER disabled)

public:
    QString id;
    QString label;
    QString hint;
    bool active = false;
    bool busy = false;
    bool disabled = false;
    bool operator==(const CallAction &) const = default;
};

// Someone on the call: "you", "customer" or "consultee".
struct CallParty
{
    Q_GADGET
    Q_PROPERTY(QString key MEMBER key)
    Q_PROPERTY(QString name MEMBER name)
    Q_PROPERTY(QString detail MEMBER detail)
    Q_PROPERTY(QString state MEMBER state)
    Q_PROPERTY(QString stateLabel MEMBER stateLabel)
    Q_PROPERTY(bool active MEMBER active)

public:
    QString key;
    QString name;
    QString detail;
    QString state; // "you", "talking", "in-call", "held", "hung-up", "failed", "connecting", "ringing"
    QString stateLabel;
    bool active = false;
    bool operator==(const CallParty &) const = default;
};

struct InCallInput
{
    qint64 now = 0;
    LineKind kind = LineKind::Dialing; // "dialing", "on-call" or "on-hold"; anything else dials
    qint64 startedAt = 0;
    std::optional<qint64> holdStartedAt;
    Customer customer;
    bool muted = false;
    bool localAudio = true; // the call's audio is on this computer
    QString viaDevice;      // the device the call runs on, when it is not this one
    QString note;           // shown as an info banner
    std::optional<RingContext> ring;
};

struct InCallView
{
    QString phase; // "held", "dialing" or "connected"
    QString statusLabel;
    QString statusTone; // "live", "held", "dialing" …
    QList<CallParty> parties;
    QStringList meta;
    QString transferredFrom;
    QString holdNote;
    QString bannerTone; // "info", "warn", "error"; empty: no banner
    QString bannerText;
    QList<CallAction> primary;
    QList<CallAction> secondary;
    CallAction end;
    bool operator==(const InCallView &) const = default;
};
InCallView inCallView(const InCallInput &in);

// The in-call screen's word on the call's audio: "Reconnecting audio…" with a spinner while it
// is stalled; once it is lost, an alert with the action "Call back" when the peer is a number
// (at least two digits; digits, "+", blanks, parentheses, points and dashes only) and the call is
// not on the desk phone, else "Hang up". Nothing otherwise ("poor" is the status row's chip).
struct AudioHealthNotice
{
    QString kind; // "", "reconnecting" or "lost"
    QString title;
    QString detail;
    QString action; // "Call back" or "Hang up" when lost
    bool callBack = false;
    bool operator==(const AudioHealthNotice &) const = default;
};
AudioHealthNotice audioHealthNotice(MediaHealth health, const QString &peer, bool deskPhone);
// The peer is a number the "Call back" action can dial.
bool isCallBackNumber(const QString &peer);

struct IncomingView
{
    QString heading; // "Incoming call" or "Transferred call"
    QString initials;
    QString name;
    QString detail;
    QString company;
    QStringList chips; // the ring summary, "Transferred by {name}"
    QString metaLine;  // call reference and hop joined by " · "
    bool voicemail = false;
    bool operator==(const IncomingView &) const = default;
};
IncomingView incomingView(const LineState &line, const CallSnapshot &call, qint64 now);

// The line the call screen shows: the secondary one when it is active and busy, else the
// primary one when busy, else the secondary one.
LineId shownLine(const LineState &primary, const LineState &secondary, std::optional<LineId> active);

// The bar for the line not shown, while it has a call.
struct OtherLineBar
{
    bool visible = false;
    LineId line = LineId::Secondary;
    QString title; // "Line 1" or "Line 2"
    QString name;
    QString stateText;      // "on hold · 0:12", "ringing · 0:03" …
    bool canSwitch = false; // not while it rings
    bool canAnswer = false; // while it rings: a waiting call is answered from the bar
    QString endAccessibleName;
    bool operator==(const OtherLineBar &) const = default;
};
OtherLineBar otherLineBar(LineId line, const LineState &state, const Customer &customer, qint64 now);

// "📞 {name} · {title}" while a call shows, else the title.
QString windowTitleFor(const QString &baseTitle, const QString &callName);

// The tray tooltip: the call on the primary line (else the secondary one) with its duration, or
// "Velmora · {connection} · Ext {number}".
struct TooltipInput
{
    qint64 now = 0;
    LineState primary;
    LineState secondary;
    QString remoteCallerName; // of the shown line's call
    EngineStatus status = EngineStatus::Offline;
    QString presenceLabel; // "Available", "Away", "Do not disturb"
    bool deskPhone = false;
    QString extensionNumber;
};
QString trayTooltipText(const TooltipInput &in);

// ---- the keypad ----

// The typed text shown in display form when it is a 10-digit number (optionally "+" and/or 1).
QString keypadDisplayText(const QString &text);
// "1", "2 ABC" … "9 WXYZ", "Star", "Pound", "0": what assistive technology reads for a key.
QString keypadAccessibleName(const QString &key);
// The letters under a key ("ABC"), "+" under 0.
QString keypadSubLabel(const QString &key);
// The twelve keys in keypad order, their accessible names and their sub-labels.
QStringList keypadKeys();
QStringList keypadAccessibleNames();
QStringList keypadSubLabels();
// Whether a key of the computer keyboard presses a keypad key: digits, "*", "#", "+".
bool isKeypadKey(const QString &text);

// Which call-screen action a key press runs, if any: Alt+Space, Alt+H, Alt+T always, and Space,
// H, T alone while the phone has the focus; never in a text field or with Ctrl or Meta. The
// action must be shown and enabled.
QString shortcutAction(int key, Qt::KeyboardModifiers modifiers, bool inTextField, bool phoneHasFocus,
                       const InCallView &view);

} // namespace vl::calling

Q_DECLARE_METATYPE(vl::calling::CallAction)
Q_DECLARE_METATYPE(vl::calling::CallParty)
