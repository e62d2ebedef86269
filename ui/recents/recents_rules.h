#pragma once

#include "recent_call.h"

#include <QtCore/QDate>
#include <QtCore/QList>
#include <QtCore/QString>
#include <QtCore/QTimeZone>

// The rules of the call history, as pure functions: who the other party is, which rows a filter
// and a search keep, the day groups and the texts of a row and of a call's facts.
namespace vl::recents {

// A number nobody can call back: empty, or (without "sip:"/"sips:" and anything from "@") one of
// unknown, anonymous, restricted, private, unavailable, withheld, null in any letter case.
bool isHiddenNumber(const QString &number);

// Who the other party of a call is and how to call them back.
struct Party
{
    enum class Kind { Colleague, Internal, Hidden, Outside };
    Kind kind = Kind::Outside;
    QString title;          // what the row and the header show
    QString extensionLabel; // "Ext {n}" for colleagues and internal calls
    QString callBackTarget; // what "Call back" dials; empty when nobody can be called
    QString presence;       // a colleague's presence
    QString colleagueName;
    QString colleagueExtension;

    bool operator==(const Party &) const = default;
};

Party resolveParty(const RecentCall &call, const QList<Colleague> &directory);

enum class Filter { All, Missed, In, Out };
bool passes(const RecentCall &call, Filter filter);

// The lower-cased query is in the row's joined text; a query with digits also matches when its
// digits are a run of the joined text's digits ("555 0102" finds "+1 (555) 010-2000").
bool matchesSearch(const RecentCall &call, const Party &party, const QString &query);

// The calendar day of a moment in a time zone.
QDate dayIn(const QDateTime &at, const QTimeZone &zone);
// "Today", "Yesterday", the weekday within 6 days, else "Mar 5" (with ", 2025" in another year).
QString dayLabel(const QDate &day, const QDate &today);
// "3:07 PM" in the zone.
QString timeText(const QDateTime &at, const QTimeZone &zone);
// m:ss, or h:mm:ss from an hour.
QString talkTime(qint64 seconds);

// The row's line: the extension label, "Missed", the time, the talk time of an answered call and
// the line it came on, joined by " · ".
QString rowLine(const RecentCall &call, const Party &party, const QTimeZone &zone);

// "missed", "in" or "out".
QString directionMark(const RecentCall &call);

// Up to max earlier calls with the same number (digits and "+" compared), newest first; none
// for hidden numbers.
QList<RecentCall> earlierWith(const RecentCall &call, const QList<RecentCall> &calls, int max = 5);

// "Answered by": "You" when the assignee is the signed-in user (compared by user id: two people
// may share a name), else the assignee's name; empty when nobody is named.
QString answeredBy(const CallDetail &detail, const QString &userId);

// The first word of a name ("Maya" of "Maya Okafor").
QString firstWord(const QString &name);

// The path of a caller lookup, the number percent-encoded ("+" as "%2B").
QString callerLookupPath(const QString &number);

} // namespace vl::recents
