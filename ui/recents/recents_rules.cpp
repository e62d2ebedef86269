/*
 * Holds the history's pure rules: hidden-number checks, party resolution against the directory,
 * filtering, search, day and time labels, the row line and the lookup of earlier calls. Numbers
 * are compared in two reduced forms: userPart drops a sip:/sips: scheme and everything from "@",
 * and dialForm keeps only digits and "+". Dates and times are always written in a fixed US English
 * locale, whatever the system locale is, so the labels are the same on every machine.
 */
#include "recents_rules.h"

#include "crm_api_client.h"
#include "phone_number.h"

#include <QtCore/QLocale>

#include <algorithm>

namespace vl::recents {

namespace {

const QLocale &usEnglish()
{
    static const QLocale locale(QLocale::English, QLocale::UnitedStates);
    return locale;
}

// A number without "sip:"/"sips:" and anything from "@".
QString userPart(const QString &number)
{
    QString t = number.trimmed();
    // The scheme matches in any letter case: "SIP:alice@host" gives "alice".
    for (const QLatin1StringView prefix : {QLatin1StringView("sips:"), QLatin1StringView("sip:")}) {
        if (t.startsWith(prefix, Qt::CaseInsensitive)) {
            t = t.mid(prefix.size());
            break;
        }
    }
    const qsizetype at = t.indexOf(u'@');
    return at >= 0 ? t.left(at) : t;
}

bool allDigits(const QString &text)
{
    return !text.isEmpty() && std::all_of(text.begin(), text.end(), [](QChar c) { return c >= u'0' && c <= u'9'; });
}

// Digits and "+", what two numbers are compared by.
QString dialForm(const QString &number)
{
    QString out;
    for (const QChar c : number)
        if ((c >= u'0' && c <= u'9') || c == u'+')
            out += c;
    return out;
}

bool isNumberLike(const QString &name)
{
    return !name.isEmpty() && base::phone::isNumberQuery(name);
}

} // namespace

bool isHiddenNumber(const QString &number)
{
    const QString user = userPart(number).trimmed().toLower();
    static const QStringList kHidden{QStringLiteral("unknown"),     QStringLiteral("anonymous"),
                                     QStringLiteral("restricted"),  QStringLiteral("private"),
                                     QStringLiteral("unavailable"), QStringLiteral("withheld"),
                                     QStringLiteral("null")};
    // The user part is compared lower-cased, so "sip:Anonymous@host" is hidden, and so is an empty
    // or blank number.
    return user.isEmpty() || kHidden.contains(user);
}

Party resolveParty(const RecentCall &call, const QList<Colleague> &directory)
{
    Party p;
    const QString number = call.phoneNumber.trimmed();
    const QString user = userPart(number);
    // Two to six ASCII digits read as an extension, such as "102"; "+102" or a seven-digit number
    // do not.
    const bool shortNumber = allDigits(number) && number.size() >= 2 && number.size() <= 6;
    const Colleague *colleague = nullptr;
    if (!number.isEmpty()) {
        for (const Colleague &c : directory) {
            // First pass: a colleague whose SIP target equals the number, or, when the number has
            // an "@", whose target has the same user part. For example, "sip:102@pbx" matches a
            // target "sip:102@other".
            if (!c.sipTarget.isEmpty()
                && (c.sipTarget.compare(number, Qt::CaseInsensitive) == 0
                    || (number.contains(u'@') && userPart(c.sipTarget).compare(user, Qt::CaseInsensitive) == 0))) {
                colleague = &c;
                break;
            }
        }
    }
    if (!colleague) {
        // Second pass, only when no SIP target matched: the peer extension, else the number itself
        // when the call is internal or the number is short.
        for (const Colleague &c : directory) {
            if ((!call.peerExtension.isEmpty() && c.extensionNumber == call.peerExtension)
                || ((call.internal || shortNumber) && c.extensionNumber == number)) {
                colleague = &c;
                break;
            }
        }
    }
    // A colleague's title falls back to "Ext n" when the directory has no name, and "Call back"
    // dials the extension.
    if (colleague) {
        p.kind = Party::Kind::Colleague;
        p.extensionLabel = QStringLiteral("Ext ") + colleague->extensionNumber;
        p.title = colleague->displayName.isEmpty() ? p.extensionLabel : colleague->displayName;
        p.callBackTarget = colleague->extensionNumber;
        p.presence = colleague->presence;
        p.colleagueName = colleague->displayName;
        p.colleagueExtension = colleague->extensionNumber;
        return p;
    }
    // An internal call with no matching colleague uses the peer extension, else a short number.
    // With neither there is no call-back target and the title is "Internal call".
    if (call.internal || !call.peerExtension.isEmpty()) {
        p.kind = Party::Kind::Internal;
        const QString ext = !call.peerExtension.isEmpty() ? call.peerExtension : (shortNumber ? number : QString());
        if (!ext.isEmpty()) {
            p.extensionLabel = QStringLiteral("Ext ") + ext;
            p.title = call.peerName.isEmpty() ? p.extensionLabel : call.peerName;
            p.callBackTarget = ext;
        } else {
            p.title = QStringLiteral("Internal call");
        }
        return p;
    }
    // Hidden is checked only after colleagues and internal calls, so an internal call with a blank
    // number still reads "Internal call".
    if (isHiddenNumber(number)) {
        p.kind = Party::Kind::Hidden;
        p.title = QStringLiteral("Number withheld");
        return p;
    }
    p.kind = Party::Kind::Outside;
    // A contact name that itself reads as a number is passed over in favour of the formatted
    // number.
    p.title = !call.contactName.isEmpty() && !isNumberLike(call.contactName) ? call.contactName
                                                                             : base::phone::displayForm(number);
    p.callBackTarget = number;
    return p;
}

bool passes(const RecentCall &call, Filter filter)
{
    switch (filter) {
    case Filter::All: return true;
    case Filter::Missed: return isMissed(call);
    case Filter::In: return call.direction == Direction::Inbound;
    case Filter::Out: return call.direction == Direction::Outbound;
    }
    // Reached only for a value outside the enum, which passes like All.
    return true;
}

bool matchesSearch(const RecentCall &call, const Party &party, const QString &query)
{
    const QString q = query.trimmed().toLower();
    if (q.isEmpty())
        return true;
    // The fields are joined with newlines, which a trimmed query cannot hold, so a text match
    // stays inside one field, and the split below gets the fields back.
    const QString joined = QStringList{call.phoneNumber,    base::phone::displayForm(call.phoneNumber),
                                       party.title,         party.extensionLabel,
                                       party.colleagueName, party.colleagueExtension,
                                       call.viaNumber,      call.viaLabel,
                                       call.contactName,    call.contactCompanyName}
                               .join(u'\n')
                               .toLower();
    if (joined.contains(q))
        return true;
    // A query of "555 0102" has the digits "5550102", and "+1 (555) 010-2000" has "15550102000",
    // which contains them.
    const QString digits = base::phone::asciiDigits(q);
    if (digits.isEmpty())
        return false;
    // Runs of digits, each on its own: "555" must not match across two numbers.
    for (const QString &part : joined.split(u'\n'))
        if (base::phone::asciiDigits(part).contains(digits))
            return true;
    return false;
}

QDate dayIn(const QDateTime &at, const QTimeZone &zone)
{
    return at.toTimeZone(zone).date();
}

QString dayLabel(const QDate &day, const QDate &today)
{
    // Days are counted back from today. A future day gives a negative count and falls through to
    // the month-and-day form.
    const qint64 ago = day.daysTo(today);
    if (ago == 0)
        return QStringLiteral("Today");
    if (ago == 1)
        return QStringLiteral("Yesterday");
    // Two to six days back show the weekday. Seven or more show text like "Mar 5", with the year
    // added only when it is not today's year.
    if (ago > 1 && ago <= 6)
        return usEnglish().dayName(day.dayOfWeek(), QLocale::LongFormat);
    const QString monthDay =
        usEnglish().monthName(day.month(), QLocale::ShortFormat) + u' ' + QString::number(day.day());
    return day.year() == today.year() ? monthDay : monthDay + QStringLiteral(", ") + QString::number(day.year());
}

QString timeText(const QDateTime &at, const QTimeZone &zone)
{
    return usEnglish().toString(at.toTimeZone(zone).time(), QStringLiteral("h:mm AP"));
}

QString talkTime(qint64 seconds)
{
    // Negative durations count as zero. 3725 s gives h 1, m 2 and ss "05", so "1:02:05"; 65 s
    // gives "1:05".
    seconds = std::max<qint64>(0, seconds);
    const qint64 h = seconds / 3600;
    const qint64 m = (seconds / 60) % 60;
    const QString ss = QStringLiteral("%1").arg(seconds % 60, 2, 10, QLatin1Char('0'));
    if (h > 0)
        return QStringLiteral("%1:%2:%3").arg(h).arg(m, 2, 10, QLatin1Char('0')).arg(ss);
    return QStringLiteral("%1:%2").arg(m).arg(ss);
}

QString rowLine(const RecentCall &call, const Party &party, const QTimeZone &zone)
{
    QStringList parts;
    // The label is added only when the title is not already that label, so a nameless colleague
    // does not show "Ext 102" twice.
    if (!party.extensionLabel.isEmpty() && party.title != party.extensionLabel)
        parts << party.extensionLabel;
    if (isMissed(call))
        parts << QStringLiteral("Missed");
    parts << timeText(call.startedAt, zone);
    // Talk time appears only for answered calls. The line's label is used before its formatted
    // number.
    if (call.answered)
        parts << talkTime(call.durationSecs);
    if (!call.viaLabel.isEmpty())
        parts << call.viaLabel;
    else if (!call.viaNumber.isEmpty())
        parts << base::phone::displayForm(call.viaNumber);
    return parts.join(QStringLiteral(" · "));
}

QString directionMark(const RecentCall &call)
{
    if (isMissed(call))
        return QStringLiteral("missed");
    return call.direction == Direction::Inbound ? QStringLiteral("in") : QStringLiteral("out");
}

QList<RecentCall> earlierWith(const RecentCall &call, const QList<RecentCall> &calls, int max)
{
    QList<RecentCall> out;
    // Hidden numbers gather nothing, and neither does a number with no digits or "+", such as
    // "sip:alice@host".
    if (isHiddenNumber(call.phoneNumber))
        return out;
    const QString number = dialForm(call.phoneNumber);
    if (number.isEmpty())
        return out;
    const QString self = identity(call);
    for (const RecentCall &c : calls) {
        if (out.size() >= max)
            break;
        // The call itself is skipped by identity, and only calls that started no later than it
        // count. The result keeps the input's order and takes its first max matches.
        if (identity(c) != self && c.startedAt <= call.startedAt && dialForm(c.phoneNumber) == number)
            out << c;
    }
    return out;
}

QString answeredBy(const CallDetail &detail, const QString &userId)
{
    // An empty assignee id never means "You", even when the user id is empty too.
    if (!detail.assignedUserId.isEmpty() && detail.assignedUserId == userId)
        return QStringLiteral("You");
    return detail.assignedUserName;
}

QString firstWord(const QString &name)
{
    // Leading and repeated spaces are skipped: "  Maya  Okafor" gives "Maya".
    return name.trimmed().section(u' ', 0, 0, QString::SectionSkipEmpty);
}

QString callerLookupPath(const QString &number)
{
    return QStringLiteral("/crm/caller-lookup") + core::buildQueryString({{QStringLiteral("phone"), number}});
}

} // namespace vl::recents
