/*
 * Implements the pure call-line rules: decoding the ring headers into a RingContext, reading leg
 * ids from an INVITE, labelling the other party, spotting emergency numbers, building a dial
 * target, and choosing, auto-accepting or refusing a line for an incoming INVITE. The functions
 * take plain values and return results. LineAudio is the only stateful part: two slots indexed by
 * slot(), 0 for primary and 1 for secondary, track which line has a call, its mute and the active
 * line.
 */
#include "call_lines.h"

#include "text_clean.h"

#include <QtCore/QStringDecoder>
#include <QtCore/QUrl>

#include <cmath>

namespace vl::calling {

namespace {

QString headerText(const sip::Message &m, QByteArrayView name)
{
    // A missing header gives an empty string after trimming.
    return base::text::withoutControls(QString::fromUtf8(m.header(name)).trimmed());
}

} // namespace

std::optional<QString> decodeRingText(const QByteArray &raw)
{
    const QByteArray trimmed = raw.trimmed();
    if (trimmed.isEmpty())
        return std::nullopt;
    QByteArray spaced = trimmed;
    // "+" becomes a blank before percent-decoding, so "Sales+Team" reads "Sales Team" while
    // "a%2Bb" still decodes to "a+b".
    spaced.replace('+', ' ');
    // A "%" that does not start two hex digits makes the value undecodable: keep it raw.
    bool decodable = true;
    for (qsizetype i = 0; i < spaced.size(); ++i) {
        if (spaced[i] != '%')
            continue;
        // A "%" in the last two positions or before a non-hex digit, as in "50%" or "%4G", sends
        // the value to the raw fallback.
        if (i + 2 >= spaced.size() || !isxdigit(uchar(spaced[i + 1])) || !isxdigit(uchar(spaced[i + 2]))) {
            decodable = false;
            break;
        }
    }
    QString text;
    if (decodable) {
        const QByteArray bytes = QByteArray::fromPercentEncoding(spaced);
        auto decoder = QStringDecoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        text = decoder.decode(bytes);
        // Bytes that are not valid UTF-8 after decoding, such as "%FF", also fall back.
        if (decoder.hasError())
            decodable = false;
    }
    // The fallback uses the trimmed raw bytes, so a "+" stays a "+" in an undecodable value.
    if (!decodable)
        text = QString::fromUtf8(trimmed);
    text = base::text::withoutControls(text).trimmed();
    // A value made only of control characters and blanks counts as absent.
    if (text.isEmpty())
        return std::nullopt;
    return text;
}

std::optional<qint64> decodeRingInteger(const QByteArray &raw)
{
    bool ok = false;
    // Fractions are cut toward zero: "12.7" gives 12, "-3.9" gives -3.
    const double v = raw.trimmed().toDouble(&ok);
    // Magnitudes above 9.0e15 are absent, which also keeps the cast inside the qint64 range.
    if (!ok || !std::isfinite(v) || std::fabs(v) > 9.0e15)
        return std::nullopt;
    return static_cast<qint64>(std::trunc(v));
}

bool RingContext::isEmpty() const
{
    // False voicemail and recording flags count as absent.
    return !viaLabel && !waitingSinceMs && !callRef && !transferredBy && !hop && !voicemail && !recording && !callerName
        && !callerCompany;
}

void RingContext::merge(const RingContext &o)
{
    // Each optional field is only filled when this context lacks it, so the first value seen wins.
    if (!viaLabel)
        viaLabel = o.viaLabel;
    if (!waitingSinceMs)
        waitingSinceMs = o.waitingSinceMs;
    if (!callRef)
        callRef = o.callRef;
    if (!transferredBy)
        transferredBy = o.transferredBy;
    if (!hop)
        hop = o.hop;
    if (!callerName)
        callerName = o.callerName;
    if (!callerCompany)
        callerCompany = o.callerCompany;
    voicemail = voicemail || o.voicemail;
    recording = recording || o.recording;
}

std::optional<RingContext> RingContext::fromInvite(const sip::Message &invite)
{
    RingContext c;
    c.viaLabel = decodeRingText(invite.header("X-VL-Via"));
    c.waitingSinceMs = decodeRingInteger(invite.header("X-VL-Waiting-Since"));
    c.callRef = decodeRingInteger(invite.header("X-VL-Call-Ref"));
    c.transferredBy = decodeRingText(invite.header("X-VL-Transferred-By"));
    c.hop = decodeRingInteger(invite.header("X-VL-Hop"));
    // Only exactly "1" after trimming sets the flag; "true" or "yes" leave it false.
    c.voicemail = invite.header("X-VL-Voicemail").trimmed() == "1";
    c.recording = invite.header("X-VL-Recording").trimmed() == "1";
    if (c.isEmpty())
        return std::nullopt;
    return c;
}

InviteIds InviteIds::fromInvite(const sip::Message &invite)
{
    InviteIds ids;
    // The second header name is read only when the first is missing or blank.
    ids.agentCallControlId = headerText(invite, "X-Call-Sid");
    if (ids.agentCallControlId.isEmpty())
        ids.agentCallControlId = headerText(invite, "X-Call-Control-Id");
    ids.peerCallControlId = headerText(invite, "X-Velmora-Peer-Call-Sid");
    if (ids.peerCallControlId.isEmpty())
        ids.peerCallControlId = headerText(invite, "X-Peer-Call-Control-Id");
    ids.sessionId = headerText(invite, "X-Session-Id");
    ids.parentCallSid = headerText(invite, "X-VL-Parent-Call-Sid");
    return ids;
}

namespace {

bool looksLikePhoneNumber(const QString &text)
{
    int digits = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        // Only ASCII digits count; a digit from another script makes the text not a number.
        if (c.isDigit() && c.unicode() < 128)
            ++digits;
        else if (c == QLatin1Char('+') && i == 0)
            continue;
        else if (c != QLatin1Char('(') && c != QLatin1Char(')') && c != QLatin1Char('-') && c != QLatin1Char('.')
                 && c != QLatin1Char(' '))
            return false;
    }
    // "+1 (555) 010-9999" has 11 digits and passes; "12345" has 5 and fails, and an empty string
    // has none.
    return digits >= 7 && digits <= 15;
}

QString withoutViaPrefix(const QString &name, const std::optional<QString> &viaLabel)
{
    if (!viaLabel || viaLabel->isEmpty())
        return name;
    const QString prefix = *viaLabel + QStringLiteral(": ");
    if (!name.startsWith(prefix))
        return name;
    const QString rest = name.mid(prefix.size()).trimmed();
    // The prefix comes off only when something remains after it.
    return rest.isEmpty() ? name : rest;
}

} // namespace

QString remoteCallerName(const sip::Message &invite, const std::optional<QString> &viaLabel)
{
    const auto from = invite.from();
    if (!from)
        return {};
    return withoutViaPrefix(base::text::withoutControls(from->displayName).trimmed(), viaLabel);
}

QString peerLabelFor(const sip::Message &invite, const std::optional<QString> &viaLabel)
{
    const auto from = invite.from();
    if (!from)
        return {};
    // The user part is percent-decoded before the phone test.
    const QString user = base::text::withoutControls(QUrl::fromPercentEncoding(from->uri.user)).trimmed();
    // A number-like user part wins over any display name.
    if (looksLikePhoneNumber(user))
        return user;
    const QString name = remoteCallerName(invite, viaLabel);
    if (!name.isEmpty())
        return name;
    if (!user.isEmpty())
        return user;
    return base::text::withoutControls(QString::fromUtf8(from->uri.toString()));
}

QString stripDialText(const QString &text)
{
    QString out = text.trimmed();
    // Dots and "+" survive: "(555) 010-9999" becomes "5550109999".
    out.removeIf([](QChar c) {
        return c.isSpace() || c == QLatin1Char('(') || c == QLatin1Char(')') || c == QLatin1Char('-');
    });
    return out;
}

namespace {

bool matchesEmergency(const QString &text, std::initializer_list<const char *> numbers)
{
    const QString n = stripDialText(text);
    for (const char *base : numbers) {
        const QString b = QLatin1String(base);
        // "+1 911" strips to "+1911" and matches, as does "9-911"; "1911" does not.
        if (n == b || n == QStringLiteral("+1") + b || n == QStringLiteral("9") + b)
            return true;
    }
    return false;
}

} // namespace

bool isEmergencyNumber(const QString &text)
{
    return matchesEmergency(text, {"911", "933", "988", "711"});
}

bool isNonTransferableEmergency(const QString &text)
{
    return matchesEmergency(text, {"911", "933"});
}

std::variant<sip::Uri, QString> dialTarget(const QString &destination, const QString &sipDomain)
{
    const QString d = destination.trimmed();
    QByteArray uri;
    // The scheme test ignores case; any other value gets "sip:" and "@" plus the domain around it.
    if (d.startsWith(QLatin1String("sip:"), Qt::CaseInsensitive)
        || d.startsWith(QLatin1String("sips:"), Qt::CaseInsensitive))
        uri = d.toUtf8();
    else
        uri = "sip:" + d.toUtf8() + '@' + sipDomain.toUtf8();
    const auto parsed = sip::Uri::parse(uri);
    // An empty destination is refused even when the built URI parses; the error shows the built
    // URI.
    if (!parsed || !parsed->isSip() || parsed->host.isEmpty() || d.isEmpty())
        return QStringLiteral("Invalid SIP URI: ") + QString::fromUtf8(uri);
    return *parsed;
}

IncomingLineChoice chooseIncomingLine(const LineOccupancy &primary, const LineOccupancy &secondary,
                                      const QString &parentCallSid, int maxLines)
{
    // A re-sent INVITE for a ringing call's parent is placed on that line before the capacity
    // count, so it succeeds even when every line is up.
    if (!parentCallSid.isEmpty()) {
        if (primary.busy && primary.ringingInbound && primary.parentCallSid == parentCallSid)
            return {LineId::Primary, true};
        if (secondary.busy && secondary.ringingInbound && secondary.parentCallSid == parentCallSid)
            return {LineId::Secondary, true};
    }
    const int up = int(primary.busy) + int(secondary.busy);
    // A maxLines below 1 counts as 1; with maxLines 1 and primary busy the call is refused though
    // the secondary is free.
    if (up >= std::max(1, maxLines))
        return {};
    if (!primary.busy)
        return {LineId::Primary, false};
    if (!secondary.busy)
        return {LineId::Secondary, false};
    return {};
}

IncomingDecision decideIncoming(const IncomingFacts &f)
{
    IncomingDecision d;
    // The 480 and 499 gates are checked before the arm.
    if (f.unauthorized) {
        d.status = 480;
        d.reason = "Temporarily Unavailable";
        return d;
    }
    if (!f.gateAllows) {
        d.status = 499;
        d.reason = "Device Busy";
        return d;
    }
    if (f.arm && f.arm->isLive(f.now)) {
        const AutoAcceptArm &arm = *f.arm;
        // The dial's answer names the agent leg; an INVITE for another leg is not this dial's.
        // The arm's connection id is ours (a random id), never a leg id: it decides nothing here.
        const QString &armLeg = arm.agentCallControlId;
        // An empty id on either side counts as the same call.
        const bool sameCall =
            armLeg.isEmpty() || f.ids.agentCallControlId.isEmpty() || armLeg == f.ids.agentCallControlId;
        // A busy arm line does not refuse the INVITE: it falls through to the normal line choice.
        const bool lineFree = !(arm.line == LineId::Primary ? f.primary.busy : f.secondary.busy);
        if (sameCall && lineFree) {
            d.kind = IncomingDecision::Kind::AutoAccept;
            d.line = arm.line;
            d.consumesArm = true;
            return d;
        }
    }
    const IncomingLineChoice choice = chooseIncomingLine(f.primary, f.secondary, f.ids.parentCallSid, f.maxLines);
    if (!choice.line) {
        d.status = 499;
        d.reason = "Device Busy";
        return d;
    }
    d.kind = IncomingDecision::Kind::Ring;
    d.line = choice.line;
    d.supersedes = choice.supersedes;
    return d;
}

namespace {
int slot(LineId line)
{
    return line == LineId::Primary ? 0 : 1;
}
} // namespace

void LineAudio::addCall(LineId line)
{
    // A new call starts unmuted and takes the active line.
    m_has[slot(line)] = true;
    m_muted[slot(line)] = false;
    m_active = line;
}

void LineAudio::removeCall(LineId line)
{
    m_has[slot(line)] = false;
    m_muted[slot(line)] = false;
    // Removing a call from an inactive line leaves the active line unchanged.
    if (m_active != line)
        return;
    if (m_has[0])
        m_active = LineId::Primary;
    else if (m_has[1])
        m_active = LineId::Secondary;
    else
        m_active.reset();
}

void LineAudio::setActive(LineId line)
{
    if (m_has[slot(line)])
        m_active = line;
}

void LineAudio::setMuted(bool muted)
{
    // With no active line this does nothing.
    if (m_active)
        m_muted[slot(*m_active)] = muted;
}

void LineAudio::setMuted(LineId line, bool muted)
{
    if (m_has[slot(line)])
        m_muted[slot(line)] = muted;
}

bool LineAudio::muted(LineId line) const
{
    // A line without a call never reports muted, whatever its slot holds.
    return m_has[slot(line)] && m_muted[slot(line)];
}

bool LineAudio::muted() const
{
    return m_active && m_muted[slot(*m_active)];
}

bool LineAudio::micEnabled(LineId line) const
{
    // The microphone goes only to the active line's call, and only while that call is unmuted.
    return m_has[slot(line)] && m_active == line && !m_muted[slot(line)];
}

} // namespace vl::calling
