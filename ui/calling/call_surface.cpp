/*
 * Pure functions that turn line and call snapshots into the text and flags the call screens show,
 * keeping no state of their own. Name helpers (labelTail, shortName, initialsOf, customerFor) feed
 * the view builders: inCallView for the dialing, connected or held screen, incomingView for the
 * ringing screen, otherLineBar for the line not shown, plus the window title and tray tooltip.
 * shownLine picks which line gets the main screen. Durations come from the caller's now minus a
 * start time, in milliseconds. The keypad helpers share one key order from keypadKeys, and
 * shortcutAction maps key presses onto actions present in a built InCallView.
 */
#include "call_surface.h"

#include "ring_end.h"

#include <QtCore/QRegularExpression>

namespace vl::calling {

namespace {

// customerFor uses this as the fallback name and initialsOf tests for it to give no initials, so
// both must see the same text.
const QString kUnknownCaller = QStringLiteral("Unknown caller");
// labelTail splits on the middle dot alone, so labels joined with this separator come apart there.
const QString kDot = QStringLiteral(" · ");

bool hasDigit(const QString &text)
{
    // ASCII digits only; digits of other scripts do not count.
    return std::any_of(text.begin(), text.end(), [](QChar c) { return c >= u'0' && c <= u'9'; });
}

// Whole seconds between two times in milliseconds.
QString durationSince(qint64 ms)
{
    // Integer division truncates, so 1999 ms shows as 1 second.
    return durationText(ms / 1000);
}

CallAction action(const QString &id, const QString &label)
{
    CallAction a;
    a.id = id;
    a.label = label;
    return a;
}

QList<CallAction> localActions(const InCallInput &in)
{
    // When the audio runs on another device, the mute, keypad and audio buttons are left out
    // altogether.
    if (!in.localAudio)
        return {};
    CallAction mute = action(QStringLiteral("mute"), in.muted ? QStringLiteral("Unmute") : QStringLiteral("Mute"));
    // The mute button shows as pressed while muted, with its label flipped to "Unmute".
    mute.active = in.muted;
    return {mute, action(QStringLiteral("keypad"), QStringLiteral("Keypad")),
            action(QStringLiteral("audio"), QStringLiteral("Audio"))};
}

} // namespace

bool looksLikePhoneNumber(const QString &text)
{
    const QString t = text.trimmed();
    // Blank or digitless text such as "+()-" is rejected before the character scan.
    if (t.isEmpty() || !hasDigit(t))
        return false;
    for (qsizetype i = 0; i < t.size(); ++i) {
        const QChar c = t.at(i);
        // The plus is allowed only at the first position of the trimmed text; "1+2" fails.
        if (c == u'+' && i == 0)
            continue;
        const bool allowed = (c >= u'0' && c <= u'9') || c == u' ' || c == u'(' || c == u')' || c == u'.' || c == u'-';
        if (!allowed)
            return false;
    }
    return true;
}

bool isCallBackNumber(const QString &peer)
{
    int digits = 0;
    for (const QChar c : peer) {
        // Counts ASCII digits; any character other than a digit or one of "+ ().-" rejects at
        // once. "+1 (555)" has 4 digits and passes; "ext 12" fails on "e"; an empty peer has 0
        // digits and fails.
        if (c.isDigit() && c.unicode() < 128)
            ++digits;
        else if (!QStringLiteral("+ ().-").contains(c))
            return false;
    }
    return digits >= 2;
}

AudioHealthNotice audioHealthNotice(MediaHealth health, const QString &peer, bool deskPhone)
{
    AudioHealthNotice n;
    // Any other health leaves the notice default-constructed, with an empty kind.
    if (health == MediaHealth::AudioStalled) {
        n.kind = QStringLiteral("reconnecting");
        n.title = QStringLiteral("Reconnecting audio…");
    } else if (health == MediaHealth::AudioLost) {
        n.kind = QStringLiteral("lost");
        n.title = QStringLiteral("Can't hear the other person.");
        n.detail = QStringLiteral("Check your connection or call back.");
        // Calls on the desk phone never offer call back, whatever the peer.
        n.callBack = !deskPhone && isCallBackNumber(peer);
        n.action = n.callBack ? QStringLiteral("Call back") : QStringLiteral("Hang up");
    }
    return n;
}

QString labelTail(const QString &label)
{
    // The last dot wins: "Sales · Support · Dana Lee" gives "Dana Lee".
    const qsizetype dot = label.lastIndexOf(u'·');
    return (dot < 0 ? label : label.mid(dot + 1)).trimmed();
}

QString shortName(const QString &label)
{
    const QString tail = labelTail(label);
    const QString first = tail.section(QRegularExpression(QStringLiteral("\\s+")), 0, 0, QString::SectionSkipEmpty);
    if (first.isEmpty())
        return tail;
    // An acronym is longer than one character, all upper case and has a cased letter: "IBM
    // Support" keeps the whole tail, "Dana Lee" gives "Dana", "3M Co" keeps the tail for its
    // digit.
    const bool acronym = first.size() > 1 && first.toUpper() == first && first.toLower() != first;
    return hasDigit(first) || acronym ? tail : first;
}

QString ordinal(qint64 n)
{
    // 11 to 13 always take "th": 112 gives "112th", 21 gives "21st". abs makes -1 give "-1st",
    // while the sign stays in the number.
    const qint64 lastTwo = std::abs(n) % 100;
    const char *suffix = "th";
    if (lastTwo < 11 || lastTwo > 13) {
        switch (std::abs(n) % 10) {
        case 1: suffix = "st"; break;
        case 2: suffix = "nd"; break;
        case 3: suffix = "rd"; break;
        default: break;
        }
    }
    return QString::number(n) + QLatin1String(suffix);
}

QString initialsOf(const QString &name)
{
    const QString t = name.trimmed();
    if (t.isEmpty() || t == kUnknownCaller || looksLikePhoneNumber(t))
        return {};
    const QStringList words = t.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
    QString out;
    // Takes the first and last word only, the second slot empty for a single word: "Mary Ann
    // Smith" gives "MS", "Dana" gives "D". Each word gives its first letter or digit, skipping
    // punctuation, so "(Dana) Lee" gives "DL".
    for (const QString &word : {words.first(), words.size() > 1 ? words.last() : QString()}) {
        for (QChar c : word) {
            if (c.isLetterOrNumber()) {
                out += c.toUpper();
                break;
            }
        }
    }
    return out;
}

Customer customerFor(const QString &peer, const QString &remoteCallerName)
{
    // Without a directory match the name is the peer in display form.
    const QString matchName = phoneDisplayForm(peer);
    const QString remote = remoteCallerName.trimmed();
    // The caller's name is used only when it differs from the raw peer and from the peer's display
    // form, so a caller ID that is just the number again is not shown twice.
    if (!remote.isEmpty() && remote != peer.trimmed() && phoneDisplayForm(remote) != matchName)
        return {remote, matchName};
    // An empty display form falls back to "Unknown caller".
    return {matchName.isEmpty() ? kUnknownCaller : matchName, {}};
}

QString ringSummary(const RingContext &ring, qint64 now)
{
    QStringList parts;
    if (ring.viaLabel)
        parts << QStringLiteral("via ") + *ring.viaLabel;
    if (ring.waitingSinceMs)
        parts << QStringLiteral("waited ") + durationSince(now - *ring.waitingSinceMs);
    return parts.join(kDot);
}

QStringList ringMeta(const RingContext &ring)
{
    QStringList meta;
    if (ring.callRef)
        meta << QStringLiteral("Call #%1").arg(*ring.callRef);
    // The first hop is left out; hop 2 gives "2nd hop".
    if (ring.hop && *ring.hop > 1)
        meta << ordinal(*ring.hop) + QStringLiteral(" hop");
    if (ring.viaLabel)
        meta << QStringLiteral("via ") + *ring.viaLabel;
    return meta;
}

InCallView inCallView(const InCallInput &in)
{
    InCallView v;
    const QString shortN = shortName(in.customer.name);
    // Leading blank so it can be appended straight to the status labels.
    const QString via = in.viaDevice.isEmpty() ? QString() : QStringLiteral(" via ") + in.viaDevice;
    if (in.ring) {
        v.meta = ringMeta(*in.ring);
        if (in.ring->transferredBy)
            v.transferredFrom = QStringLiteral("Transferred by ") + *in.ring->transferredBy;
    }
    if (!in.note.isEmpty()) {
        v.bannerTone = QStringLiteral("info");
        v.bannerText = in.note;
    }
    // Dialing replaces this with "Cancel" below.
    v.end = action(QStringLiteral("end"), QStringLiteral("End call"));

    CallParty customer;
    customer.key = QStringLiteral("customer");
    customer.name = in.customer.name;
    customer.detail = in.customer.detail;
    customer.active = true;

    switch (in.kind) {
    case LineKind::OnHold:
        v.phase = QStringLiteral("held");
        v.statusLabel = QStringLiteral("On hold") + via;
        v.statusTone = QStringLiteral("held");
        customer.state = QStringLiteral("held");
        customer.stateLabel =
            QStringLiteral("On hold · ") + durationSince(in.now - in.holdStartedAt.value_or(in.startedAt));
        customer.active = false;
        v.holdNote = shortN + QStringLiteral(" hears hold music");
        break;
    case LineKind::OnCall:
        v.phase = QStringLiteral("connected");
        v.statusLabel = QStringLiteral("Connected") + via;
        v.statusTone = QStringLiteral("live");
        customer.state = QStringLiteral("talking");
        customer.stateLabel = durationSince(in.now - in.startedAt);
        // Held calls get no secondary actions; the primary list is left empty in every branch.
        v.secondary = localActions(in);
        break;
    // Covers Dialing and also Idle and RingingIn.
    default:
        v.phase = QStringLiteral("dialing");
        v.statusLabel = QStringLiteral("Calling…");
        v.statusTone = QStringLiteral("dialing");
        customer.state = QStringLiteral("connecting");
        customer.stateLabel = QStringLiteral("Calling…");
        v.secondary = localActions(in);
        v.end = action(QStringLiteral("end"), QStringLiteral("Cancel"));
        break;
    }
    v.parties = {customer};
    return v;
}

IncomingView incomingView(const LineState &line, const CallSnapshot &call, qint64 now)
{
    IncomingView v;
    // A missing ring context acts as an empty one: "Incoming call", no chips, empty meta line, no
    // voicemail.
    const RingContext ring = call.ringContext.value_or(RingContext{});
    v.heading = ring.transferredBy ? QStringLiteral("Transferred call") : QStringLiteral("Incoming call");
    // The line's peer is preferred over the call's.
    const Customer customer = customerFor(line.peer.isEmpty() ? call.peer : line.peer, call.remoteCallerName);
    v.name = customer.name;
    v.detail = customer.detail;
    v.initials = initialsOf(customer.name);
    v.company = ring.callerCompany.value_or(QString());
    const QString summary = ringSummary(ring, now);
    if (!summary.isEmpty())
        v.chips << summary;
    if (ring.transferredBy)
        v.chips << QStringLiteral("Transferred by ") + *ring.transferredBy;
    // Same as ringMeta without the "via" part, which the summary chip already carries.
    QStringList meta;
    if (ring.callRef)
        meta << QStringLiteral("Call #%1").arg(*ring.callRef);
    if (ring.hop && *ring.hop > 1)
        meta << ordinal(*ring.hop) + QStringLiteral(" hop");
    v.metaLine = meta.join(kDot);
    v.voicemail = ring.voicemail;
    return v;
}

LineId shownLine(const LineState &primary, const LineState &secondary, std::optional<LineId> active)
{
    // A nullopt active line never matches Secondary; an active but idle secondary falls through to
    // the primary, and with both idle the secondary is returned.
    if (active == LineId::Secondary && !secondary.isIdle())
        return LineId::Secondary;
    if (!primary.isIdle())
        return LineId::Primary;
    return LineId::Secondary;
}

OtherLineBar otherLineBar(LineId line, const LineState &state, const Customer &customer, qint64 now)
{
    OtherLineBar bar;
    if (state.isIdle())
        return bar;
    bar.visible = true;
    bar.line = line;
    bar.title = line == LineId::Primary ? QStringLiteral("Line 1") : QStringLiteral("Line 2");
    bar.name = customer.name;
    // "waiting" stays for OnCall; a line ringing for 3500 ms reads "ringing · " plus
    // durationText(3).
    QString word = QStringLiteral("waiting");
    switch (state.kind) {
    case LineKind::OnHold: word = QStringLiteral("on hold"); break;
    case LineKind::RingingIn: word = QStringLiteral("ringing"); break;
    case LineKind::Dialing: word = QStringLiteral("calling"); break;
    default: break;
    }
    bar.stateText = word + kDot + durationSince(now - state.startedAt);
    // For any busy line exactly one of switch and answer is offered.
    bar.canSwitch = state.kind != LineKind::RingingIn;
    bar.canAnswer = state.kind == LineKind::RingingIn;
    bar.endAccessibleName = QStringLiteral("End ") + customer.name;
    return bar;
}

QString windowTitleFor(const QString &baseTitle, const QString &callName)
{
    const QString phone = QStringLiteral("📞 ");
    if (callName.isEmpty())
        return phone + baseTitle;
    return phone + callName + kDot + baseTitle;
}

QString trayTooltipText(const TooltipInput &in)
{
    // The primary line wins when busy; with both idle the secondary's Idle kind leads to the
    // status text below.
    const LineState &line = in.primary.isIdle() ? in.secondary : in.primary;
    QString peer = in.remoteCallerName.trimmed();
    if (peer.isEmpty())
        peer = line.peer.trimmed();
    if (peer.isEmpty())
        peer = QStringLiteral("a caller");
    // The duration is computed before the switch, but only the on-call and on-hold texts use it.
    const QString duration = durationSince(in.now - line.startedAt);
    switch (line.kind) {
    case LineKind::RingingIn: return QStringLiteral("Velmora · Incoming call from ") + peer;
    case LineKind::Dialing: return QStringLiteral("Velmora · Calling ") + peer;
    case LineKind::OnCall: return QStringLiteral("Velmora · On a call with ") + peer + kDot + duration;
    case LineKind::OnHold: return QStringLiteral("Velmora · On hold with ") + peer + kDot + duration;
    case LineKind::Idle: break;
    }
    QStringList parts{QStringLiteral("Velmora")};
    switch (in.status) {
    case EngineStatus::Connecting: parts << QStringLiteral("Connecting…"); break;
    case EngineStatus::Online:
        parts << in.presenceLabel + (in.deskPhone ? QStringLiteral(" · Desk phone") : QString());
        break;
    // Covers Offline and Error.
    default: parts << QStringLiteral("Not connected"); break;
    }
    if (!in.extensionNumber.isEmpty())
        parts << QStringLiteral("Ext ") + in.extensionNumber;
    return parts.join(kDot);
}

QString keypadDisplayText(const QString &text)
{
    QString stripped = text;
    // Strips blanks, parentheses and dashes but not points: "(555) 123-4567" becomes "5551234567"
    // and matches, "555.123.4567" is returned as typed, and 9 digits never match.
    stripped.remove(QRegularExpression(QStringLiteral("[\\s()\\-]")));
    static const QRegularExpression tenDigits(QStringLiteral("^\\+?1?\\d{10}$"));
    return tenDigits.match(stripped).hasMatch() ? phoneDisplayForm(stripped) : text;
}

QString keypadSubLabel(const QString &key)
{
    static const QHash<QString, QString> letters = {
        {QStringLiteral("2"), QStringLiteral("ABC")}, {QStringLiteral("3"), QStringLiteral("DEF")},
        {QStringLiteral("4"), QStringLiteral("GHI")}, {QStringLiteral("5"), QStringLiteral("JKL")},
        {QStringLiteral("6"), QStringLiteral("MNO")}, {QStringLiteral("7"), QStringLiteral("PQRS")},
        {QStringLiteral("8"), QStringLiteral("TUV")}, {QStringLiteral("9"), QStringLiteral("WXYZ")},
        {QStringLiteral("0"), QStringLiteral("+")},
    };
    // Keys without letters (1, *, # and anything else) give an empty string.
    return letters.value(key);
}

QString keypadAccessibleName(const QString &key)
{
    if (key == QLatin1String("*"))
        return QStringLiteral("Star");
    if (key == QLatin1String("#"))
        return QStringLiteral("Pound");
    // The "+" under 0 is not read aloud, so 0 reads as "0".
    const QString letters = key == QLatin1String("0") ? QString() : keypadSubLabel(key);
    if (letters.isEmpty())
        return key;
    return key + u' ' + letters;
}

QStringList keypadKeys()
{
    // Row by row, three per row; keypadAccessibleNames and keypadSubLabels follow this order index
    // for index.
    return {QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("3"), QStringLiteral("4"),
            QStringLiteral("5"), QStringLiteral("6"), QStringLiteral("7"), QStringLiteral("8"),
            QStringLiteral("9"), QStringLiteral("*"), QStringLiteral("0"), QStringLiteral("#")};
}

QStringList keypadAccessibleNames()
{
    QStringList names;
    for (const QString &key : keypadKeys())
        names << keypadAccessibleName(key);
    return names;
}

QStringList keypadSubLabels()
{
    QStringList labels;
    for (const QString &key : keypadKeys())
        labels << keypadSubLabel(key);
    return labels;
}

bool isKeypadKey(const QString &text)
{
    if (text.size() != 1)
        return false;
    const QChar c = text.at(0);
    // Also accepts "+", which is not one of keypadKeys but sits under 0.
    return (c >= u'0' && c <= u'9') || c == u'*' || c == u'#' || c == u'+';
}

QString shortcutAction(int key, Qt::KeyboardModifiers modifiers, bool inTextField, bool phoneHasFocus,
                       const InCallView &view)
{
    // Shift is not checked, so it neither blocks nor enables a shortcut.
    if (inTextField || (modifiers & (Qt::ControlModifier | Qt::MetaModifier)))
        return {};
    const bool alt = modifiers & Qt::AltModifier;
    if (!alt && !phoneHasFocus)
        return {};
    // The first action with the id, in primary then secondary order, decides even when disabled;
    // only when neither list has it is the end action tried.
    const auto usable = [&view](const QString &id) {
        for (const QList<CallAction> *list : {&view.primary, &view.secondary}) {
            for (const CallAction &a : *list) {
                if (a.id == id)
                    return !a.disabled;
            }
        }
        return view.end.id == id && !view.end.disabled;
    };
    QStringList wanted;
    switch (key) {
    case Qt::Key_Space: wanted = {QStringLiteral("mute")}; break;
    // H tries resume, then hold, then hold-all; the first usable one wins.
    case Qt::Key_H: wanted = {QStringLiteral("resume"), QStringLiteral("hold"), QStringLiteral("hold-all")}; break;
    case Qt::Key_T: wanted = {QStringLiteral("transfer")}; break;
    default: return {};
    }
    for (const QString &id : wanted) {
        if (usable(id))
            return id;
    }
    return {};
}

} // namespace vl::calling
