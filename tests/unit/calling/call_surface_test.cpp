// The call screen's rules: names, the incoming-call screen, the in-call screen by line state, the
// shortcuts and their focus rules, the keypad's texts, the other-line bar and the tray tooltip.
#include "call_surface.h"
#include "ring_end.h"

#include <gtest/gtest.h>

using namespace vl::calling;

namespace {

// Fixed clock origin in milliseconds; every time in the cases below is an offset from it.
constexpr qint64 kStart = 1'700'000'000'000;

// Builds a LineState with call id "c1" and the given peer and start; the defaults give a +1 number
// that started at kStart.
LineState line(LineKind kind, const char *peer = "+15550102000", qint64 startedAt = kStart)
{
    return LineState{kind, QStringLiteral("c1"), QString::fromUtf8(peer), startedAt};
}

// Reduces actions to their ids so that action lists can be compared as plain string lists.
QStringList ids(const QList<CallAction> &actions)
{
    QStringList out;
    for (const CallAction &a : actions)
        out << a.id;
    return out;
}

TEST(CallSurfaceNames, CustomerShortNameAndInitials)
{
    struct Case
    {
        const char *peer;
        const char *remote;
        const char *name;
        const char *detail;
    };
    // Both the 11-digit +1 form and the 10-digit form are shown as "(555) 010-2000". A remote name
    // becomes the name and the number moves to the detail, unless the name equals the number raw
    // or formatted. An empty peer reads "Unknown caller", a blank remote name is ignored, and a
    // SIP URI is shown unchanged.
    const Case cases[] = {
        {"+15550102000", "", "(555) 010-2000", ""},
        {"+15550102000", "Jane Doe", "Jane Doe", "(555) 010-2000"},
        // The caller's name is the number itself: no second line.
        {"5550102000", "(555) 010-2000", "(555) 010-2000", ""},
        {"5550102000", "5550102000", "(555) 010-2000", ""},
        {"", "", "Unknown caller", ""},
        {"sip:201@acme", "  ", "sip:201@acme", ""},
    };
    for (const Case &c : cases) {
        const Customer got = customerFor(QString::fromUtf8(c.peer), QString::fromUtf8(c.remote));
        EXPECT_EQ(got.name, QString::fromUtf8(c.name)) << c.peer << " / " << c.remote;
        EXPECT_EQ(got.detail, QString::fromUtf8(c.detail)) << c.peer << " / " << c.remote;
    }

    // shortName takes the text after " · ", then its first word, but keeps the whole text when
    // that first word is an all-capital acronym or holds a digit. A single capital letter such as
    // "A" is just a first word.
    const std::pair<const char *, const char *> shortNames[] = {
        {"Jane Doe", "Jane"},
        {"Sales · Jane Doe", "Jane"},
        {"IBM Support", "IBM Support"}, // an acronym keeps the whole tail
        {"R2 Desk", "R2 Desk"},         // so does a first word with a digit
        {"A Person", "A"},
        {"", ""},
    };
    for (const auto &[label, expected] : shortNames)
        EXPECT_EQ(shortName(QString::fromUtf8(label)), QString::fromUtf8(expected)) << label;

    // Initials come from the first and last words, skipping "van", and are upper-cased. The
    // "Unknown caller" placeholder and a formatted number give none.
    EXPECT_EQ(initialsOf(QStringLiteral("Jane van Doe")), "JD");
    EXPECT_EQ(initialsOf(QStringLiteral("jane")), "J");
    EXPECT_EQ(initialsOf(QStringLiteral("Unknown caller")), "");
    EXPECT_EQ(initialsOf(QStringLiteral("(555) 010-2000")), "");

    // 11, 12 and 13 take "th", also inside 111; other numbers take their suffix from the last
    // digit, so 21 gives "st" and 102 gives "nd".
    const std::pair<qint64, const char *> ordinals[] = {{1, "1st"},     {2, "2nd"},    {3, "3rd"},   {4, "4th"},
                                                        {11, "11th"},   {12, "12th"},  {13, "13th"}, {21, "21st"},
                                                        {102, "102nd"}, {111, "111th"}};
    for (const auto &[n, expected] : ordinals)
        EXPECT_EQ(ordinal(n), QString::fromUtf8(expected)) << n;
}

TEST(CallSurfaceIncoming, HeadingChipsMetaAndVoicemail)
{
    CallSnapshot call;
    call.id = QStringLiteral("c1");
    call.peer = QStringLiteral("+15550102000");
    call.remoteCallerName = QStringLiteral("Jane Doe");
    RingContext ring;
    ring.viaLabel = QStringLiteral("Sales line");
    // The caller waited since 42 s before kStart, so at kStart the chip reads "waited 0:42", and
    // 60 s later "1:42".
    ring.waitingSinceMs = kStart - 42'000;
    ring.callRef = 1207;
    ring.hop = 2;
    ring.callerCompany = QStringLiteral("Acme Supply");
    call.ringContext = ring;

    // The single chip joins the via label and the wait; metaLine holds the call ref and the hop as
    // an ordinal.
    IncomingView v = incomingView(line(LineKind::RingingIn), call, kStart);
    EXPECT_EQ(v.heading, "Incoming call");
    EXPECT_EQ(v.name, "Jane Doe");
    EXPECT_EQ(v.detail, "(555) 010-2000");
    EXPECT_EQ(v.initials, "JD");
    EXPECT_EQ(v.company, "Acme Supply");
    EXPECT_EQ(v.chips, (QStringList{"via Sales line · waited 0:42"}));
    EXPECT_EQ(v.metaLine, "Call #1207 · 2nd hop"); // the via part is left out here
    EXPECT_FALSE(v.voicemail);

    // Setting transferredBy changes the heading to "Transferred call" and adds a second chip.
    ring.transferredBy = QStringLiteral("Sam");
    ring.voicemail = true;
    ring.hop = 1; // the first hop is not shown
    call.ringContext = ring;
    v = incomingView(line(LineKind::RingingIn), call, kStart + 60'000);
    EXPECT_EQ(v.heading, "Transferred call");
    EXPECT_EQ(v.chips, (QStringList{"via Sales line · waited 1:42", "Transferred by Sam"}));
    EXPECT_EQ(v.metaLine, "Call #1207");
    EXPECT_TRUE(v.voicemail);

    // A call without a ring context shows the number alone.
    call.ringContext.reset();
    // Without a caller name, the formatted number becomes the name, and a number yields no
    // initials.
    call.remoteCallerName.clear();
    v = incomingView(line(LineKind::RingingIn), call, kStart);
    EXPECT_EQ(v.name, "(555) 010-2000");
    EXPECT_TRUE(v.chips.isEmpty());
    EXPECT_EQ(v.initials, "");
}

TEST(CallSurfaceInCall, PhaseStatusPartyAndActionsByLineState)
{
    struct Case
    {
        LineKind kind;
        bool muted;
        const char *phase;
        const char *status;
        const char *tone;
        const char *partyState;
        const char *partyLabel;
        QStringList secondary;
        const char *muteLabel;
        const char *end;
        const char *holdNote;
    };
    // Each row gives the expected phase, status label, status tone, party state and label,
    // secondary action ids, the first secondary action's label, the end label and the hold note.
    const Case cases[] = {
        {LineKind::Dialing,
         false,
         "dialing",
         "Calling…",
         "dialing",
         "connecting",
         "Calling…",
         {"mute", "keypad", "audio"},
         "Mute",
         "Cancel",
         ""},
        {LineKind::OnCall,
         false,
         "connected",
         "Connected",
         "live",
         "talking",
         "1:05",
         {"mute", "keypad", "audio"},
         "Mute",
         "End call",
         ""},
        {LineKind::OnCall,
         true,
         "connected",
         "Connected",
         "live",
         "talking",
         "1:05",
         {"mute", "keypad", "audio"},
         "Unmute",
         "End call",
         ""},
        {LineKind::OnHold,
         false,
         "held",
         "On hold",
         "held",
         "held",
         "On hold · 1:05",
         {},
         "",
         "End call",
         "Jane hears hold music"},
        // Any other state counts as dialling.
        {LineKind::RingingIn,
         false,
         "dialing",
         "Calling…",
         "dialing",
         "connecting",
         "Calling…",
         {"mute", "keypad", "audio"},
         "Mute",
         "Cancel",
         ""},
    };
    for (const Case &c : cases) {
        InCallInput in;
        // now is 65 s after startedAt, so the talking and held labels read "1:05". The hold note
        // uses the customer's short name "Jane".
        in.now = kStart + 65'000;
        in.kind = c.kind;
        in.startedAt = kStart;
        in.customer = {QStringLiteral("Jane Doe"), QStringLiteral("(555) 010-2000")};
        in.muted = c.muted;
        const InCallView v = inCallView(in);
        const std::string row = lineKindName(c.kind).toStdString() + (c.muted ? " muted" : "");
        EXPECT_EQ(v.phase, QString::fromUtf8(c.phase)) << row;
        EXPECT_EQ(v.statusLabel, QString::fromUtf8(c.status)) << row;
        EXPECT_EQ(v.statusTone, QString::fromUtf8(c.tone)) << row;
        ASSERT_EQ(v.parties.size(), 1) << row;
        EXPECT_EQ(v.parties.first().state, QString::fromUtf8(c.partyState)) << row;
        EXPECT_EQ(v.parties.first().stateLabel, QString::fromUtf8(c.partyLabel)) << row;
        EXPECT_EQ(ids(v.secondary), c.secondary) << row;
        // The first secondary action is mute: its label flips to "Unmute" and its active flag
        // follows muted.
        if (!v.secondary.isEmpty()) {
            EXPECT_EQ(v.secondary.first().label, QString::fromUtf8(c.muteLabel)) << row;
            EXPECT_EQ(v.secondary.first().active, c.muted) << row;
        }
        EXPECT_EQ(v.end.id, "end") << row;
        EXPECT_EQ(v.end.label, QString::fromUtf8(c.end)) << row;
        EXPECT_EQ(v.holdNote, QString::fromUtf8(c.holdNote)) << row;
        EXPECT_TRUE(v.primary.isEmpty()) << row;
    }

    // A call on another device has no local audio actions; its status names the device. The
    // note and the ring context's facts show.
    InCallInput in;
    in.now = kStart;
    in.kind = LineKind::OnCall;
    in.startedAt = kStart;
    in.customer = {QStringLiteral("Jane Doe"), {}};
    // With localAudio off, the secondary actions disappear, and the status ends with "via" and the
    // device name.
    in.localAudio = false;
    in.viaDevice = QStringLiteral("Desk phone");
    in.note = QStringLiteral("Recording paused");
    RingContext ring;
    ring.callRef = 7;
    ring.viaLabel = QStringLiteral("Support");
    ring.transferredBy = QStringLiteral("Sam");
    in.ring = ring;
    const InCallView v = inCallView(in);
    EXPECT_EQ(v.statusLabel, "Connected via Desk phone");
    EXPECT_TRUE(v.secondary.isEmpty());
    // meta lists the call ref, then the via label. The transferrer goes to transferredFrom rather
    // than meta, and the note shows as an info banner.
    EXPECT_EQ(v.meta, (QStringList{"Call #7", "via Support"}));
    EXPECT_EQ(v.transferredFrom, "Transferred by Sam");
    EXPECT_EQ(v.bannerTone, "info");
    EXPECT_EQ(v.bannerText, "Recording paused");
}

TEST(CallSurfaceShortcuts, KeysRunShownActionsOnlyWhereTheyMayAndNeverWithCtrl)
{
    InCallInput in;
    in.kind = LineKind::OnCall;
    in.customer = {QStringLiteral("Jane Doe"), {}};
    const InCallView connected = inCallView(in);
    in.kind = LineKind::OnHold;
    // held has no mute action, so Space maps to nothing in the held row below.
    const InCallView held = inCallView(in); // no mute button while held

    struct Case
    {
        const char *what;
        int key;
        Qt::KeyboardModifiers modifiers;
        bool inTextField;
        bool phoneHasFocus;
        const InCallView *view;
        const char *action;
    };
    // Bare Space needs the phone to have focus, while Alt+Space works without it. Ctrl or Meta
    // cancels any shortcut, and a text field blocks even Alt. A key whose action is not shown
    // returns an empty id.
    const Case cases[] = {
        {"Space on the phone", Qt::Key_Space, Qt::NoModifier, false, true, &connected, "mute"},
        {"Space elsewhere", Qt::Key_Space, Qt::NoModifier, false, false, &connected, ""},
        {"Alt+Space anywhere", Qt::Key_Space, Qt::AltModifier, false, false, &connected, "mute"},
        {"Ctrl+Space", Qt::Key_Space, Qt::ControlModifier, false, true, &connected, ""},
        {"Meta+Alt+Space", Qt::Key_Space, Qt::AltModifier | Qt::MetaModifier, false, true, &connected, ""},
        {"Space in a text field", Qt::Key_Space, Qt::NoModifier, true, true, &connected, ""},
        {"Alt+Space in a text field", Qt::Key_Space, Qt::AltModifier, true, true, &connected, ""},
        {"Space while held (no mute shown)", Qt::Key_Space, Qt::NoModifier, false, true, &held, ""},
        {"H without hold shown", Qt::Key_H, Qt::AltModifier, false, true, &connected, ""},
        {"T without transfer shown", Qt::Key_T, Qt::NoModifier, false, true, &connected, ""},
        {"another key", Qt::Key_M, Qt::NoModifier, false, true, &connected, ""},
    };
    for (const Case &c : cases)
        EXPECT_EQ(shortcutAction(c.key, c.modifiers, c.inTextField, c.phoneHasFocus, *c.view),
                  QString::fromUtf8(c.action))
            << c.what;

    // H prefers resume, then hold, then hold-all; a disabled one does not count.
    InCallView custom;
    custom.secondary = {CallAction{QStringLiteral("hold-all"), QStringLiteral("Hold all"), {}, false, false, false},
                        CallAction{QStringLiteral("hold"), QStringLiteral("Hold"), {}, false, false, true}};
    // Only hold-all is picked: hold carries the last flag set, so it is skipped even though it
    // ranks above hold-all.
    EXPECT_EQ(shortcutAction(Qt::Key_H, Qt::NoModifier, false, true, custom), "hold-all");
    custom.primary = {CallAction{QStringLiteral("resume"), QStringLiteral("Resume"), {}, false, false, false}};
    // A resume in the primary actions outranks both hold entries.
    EXPECT_EQ(shortcutAction(Qt::Key_H, Qt::NoModifier, false, true, custom), "resume");
}

TEST(CallSurfaceKeypad, DisplayTextAndAccessibleNames)
{
    // Only 10 digits, or 11 with a leading 1 (with or without + and punctuation), are formatted;
    // every other input comes back exactly as typed.
    const std::pair<const char *, const char *> display[] = {
        {"5550102000", "(555) 010-2000"},
        {"15550102000", "(555) 010-2000"},
        {"+15550102000", "(555) 010-2000"},
        {"+1 (555) 010-2000", "(555) 010-2000"},
        {"555010200", "555010200"},     // nine digits stay as typed
        {"5550102000#", "5550102000#"}, // so does anything with a key that is not a digit
        {"*72", "*72"},
        {"", ""},
    };
    for (const auto &[typed, shown] : display)
        EXPECT_EQ(keypadDisplayText(QString::fromUtf8(typed)), QString::fromUtf8(shown)) << typed;

    // Names follow keypad order: 1 to 9, then star, 0 and pound. So index 10 is the 0 key, whose
    // sub-label is "+".
    EXPECT_EQ(keypadAccessibleNames(), (QStringList{"1", "2 ABC", "3 DEF", "4 GHI", "5 JKL", "6 MNO", "7 PQRS", "8 TUV",
                                                    "9 WXYZ", "Star", "0", "Pound"}));
    EXPECT_EQ(keypadSubLabels().at(10), "+");
    // Only the single characters 0 to 9, *, # and + count as keys. Letters, empty text, two
    // characters, a space and a non-ASCII digit do not.
    for (const char *key : {"0", "9", "*", "#", "+"})
        EXPECT_TRUE(isKeypadKey(QString::fromUtf8(key))) << key;
    for (const char *key : {"a", "", "12", " ", "٣"})
        EXPECT_FALSE(isKeypadKey(QString::fromUtf8(key))) << key;
}

TEST(CallSurfaceLines, ShownLineAndTheOtherLineBar)
{
    const LineState idle;
    const LineState onCall = line(LineKind::OnCall);
    const LineState ringing = line(LineKind::RingingIn, "+15550103000", kStart + 5'000);
    // A call on a line shows that line unless the ringing other line is the preferred one. With
    // the primary idle, the ringing secondary is shown, and with both idle and no preference, the
    // secondary is shown.
    EXPECT_EQ(shownLine(onCall, idle, LineId::Primary), LineId::Primary);
    EXPECT_EQ(shownLine(onCall, ringing, LineId::Secondary), LineId::Secondary);
    EXPECT_EQ(shownLine(onCall, ringing, LineId::Primary), LineId::Primary);
    EXPECT_EQ(shownLine(idle, ringing, LineId::Primary), LineId::Secondary);
    EXPECT_EQ(shownLine(idle, idle, std::nullopt), LineId::Secondary);

    EXPECT_FALSE(otherLineBar(LineId::Secondary, idle, {}, kStart).visible);
    const Customer caller{QStringLiteral("Sam Lee"), {}};
    // The ring started at kStart + 5 s and now is kStart + 8 s, hence "0:03".
    OtherLineBar bar = otherLineBar(LineId::Secondary, ringing, caller, kStart + 8'000);
    EXPECT_TRUE(bar.visible);
    EXPECT_EQ(bar.title, "Line 2");
    EXPECT_EQ(bar.stateText, "ringing · 0:03");
    EXPECT_FALSE(bar.canSwitch); // a ringing line is answered, not switched to
    EXPECT_TRUE(bar.canAnswer);
    EXPECT_EQ(bar.endAccessibleName, "End Sam Lee");
    // One hour on hold is written with hours as "1:00:00".
    bar = otherLineBar(LineId::Primary, line(LineKind::OnHold), caller, kStart + 3'600'000);
    EXPECT_EQ(bar.title, "Line 1");
    EXPECT_EQ(bar.stateText, "on hold · 1:00:00");
    EXPECT_TRUE(bar.canSwitch);
    EXPECT_FALSE(bar.canAnswer);
}

TEST(CallSurfaceTexts, WindowTitleAndTrayTooltip)
{
    // The title starts with the phone emoji and joins the name and app with " · "; with no name,
    // only the app name follows.
    EXPECT_EQ(windowTitleFor(QStringLiteral("Velmora"), QStringLiteral("Jane Doe")), "📞 Jane Doe · Velmora");
    EXPECT_EQ(windowTitleFor(QStringLiteral("Velmora"), {}), "📞 Velmora");

    struct Case
    {
        const char *what;
        LineState primary;
        LineState secondary;
        const char *remote;
        EngineStatus status;
        bool deskPhone;
        const char *extension;
        const char *tooltip;
    };
    const LineState idle;
    // A call on either line takes precedence over presence. The remote name is trimmed; while
    // dialing without one, the peer number is used, and with neither, "a caller". 3,661,000 ms is
    // "1:01:01". Idle shows presence, then "Ext" and the number, or "Desk phone", or nothing when
    // the extension is empty. Offline and Error both read "Not connected".
    const Case cases[] = {
        {"ringing", line(LineKind::RingingIn), idle, "Jane Doe", EngineStatus::Online, false, "201",
         "Velmora · Incoming call from Jane Doe"},
        {"dialing without a name", line(LineKind::Dialing), idle, "", EngineStatus::Online, false, "201",
         "Velmora · Calling +15550102000"},
        {"on a call for over an hour", line(LineKind::OnCall), idle, " Jane ", EngineStatus::Online, false, "201",
         "Velmora · On a call with Jane · 1:01:01"},
        {"held on the second line", idle, line(LineKind::OnHold, ""), "", EngineStatus::Online, false, "201",
         "Velmora · On hold with a caller · 1:01:01"},
        {"idle online", idle, idle, "", EngineStatus::Online, false, "201", "Velmora · Available · Ext 201"},
        {"idle on the desk phone", idle, idle, "", EngineStatus::Online, true, "", "Velmora · Available · Desk phone"},
        {"connecting", idle, idle, "", EngineStatus::Connecting, false, "201", "Velmora · Connecting… · Ext 201"},
        {"offline", idle, idle, "", EngineStatus::Offline, false, "201", "Velmora · Not connected · Ext 201"},
        {"error", idle, idle, "", EngineStatus::Error, false, "", "Velmora · Not connected"},
    };
    for (const Case &c : cases) {
        TooltipInput in;
        in.now = kStart + 3'661'000;
        in.primary = c.primary;
        in.secondary = c.secondary;
        in.remoteCallerName = QString::fromUtf8(c.remote);
        in.status = c.status;
        in.presenceLabel = QStringLiteral("Available");
        in.deskPhone = c.deskPhone;
        in.extensionNumber = QString::fromUtf8(c.extension);
        EXPECT_EQ(trayTooltipText(in), QString::fromUtf8(c.tooltip)) << c.what;
    }
}

} // namespace
