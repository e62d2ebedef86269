/*
 * Backs the call-history list. It keeps the loaded calls, the directory, the filter, the search,
 * the time zone and the clock, and turns them into rows. Each setter that changes something calls
 * rebuild, which resets the model. Rebuild resolves each call's party, line and day label into
 * m_all and stores in m_shown the indexes of the rows that pass the filter and the search. Role
 * lookups go through m_shown into m_all, so a row number is a position in the view, not in the
 * loaded calls.
 */
#include "recents_list_model.h"

#include "phone_number.h"

namespace vl::recents {

QString initialsOf(const Party &party)
{
    // No initials for a withheld party, a title that reads as a number, an "Ext n" label or the
    // fixed "Internal call" title, so only names get letters.
    if (party.kind == Party::Kind::Hidden || base::phone::isNumberQuery(party.title)
        || party.title.startsWith(QLatin1String("Ext ")) || party.title == QLatin1String("Internal call"))
        return {};
    QString out;
    // Takes the first letter of each word that starts with a letter and stops at two: "3rd Floor
    // Desk" gives "FD". Empty parts are skipped, so at(0) always exists.
    for (const QString &word : party.title.split(u' ', Qt::SkipEmptyParts)) {
        if (out.size() == 2)
            break;
        if (word.at(0).isLetter())
            out += word.at(0).toUpper();
    }
    return out;
}

RecentsListModel::RecentsListModel(QObject *parent)
    : QAbstractListModel(parent)
{
}

void RecentsListModel::setCalls(const QList<RecentCall> &calls, const QList<Colleague> &directory)
{
    m_calls = calls;
    m_directory = directory;
    rebuild();
}

void RecentsListModel::setFilter(Filter filter)
{
    if (filter == m_filter)
        return;
    m_filter = filter;
    rebuild();
}

void RecentsListModel::setSearch(const QString &search)
{
    if (search == m_search)
        return;
    m_search = search;
    rebuild();
}

void RecentsListModel::setTimeZone(const QTimeZone &zone)
{
    if (zone == m_zone)
        return;
    m_zone = zone;
    rebuild();
}

void RecentsListModel::setNow(const QDateTime &now)
{
    // A clock tick within the same day in the zone only stores the new time. The rows are rebuilt
    // only when the day changes, because only the day labels depend on now.
    if (dayIn(now, m_zone) == dayIn(m_now, m_zone)) {
        m_now = now;
        return;
    }
    m_now = now;
    rebuild();
}

const RecentsListModel::Row *RecentsListModel::rowAt(int row) const
{
    if (row < 0 || row >= m_shown.size())
        return nullptr;
    // The view position is mapped through m_shown; an out-of-range row gives null.
    return &m_all.at(m_shown.at(row));
}

void RecentsListModel::rebuild()
{
    beginResetModel();
    m_all.clear();
    m_shown.clear();
    const QDate today = dayIn(m_now, m_zone);
    for (const RecentCall &c : m_calls) {
        Row r;
        r.call = c;
        r.party = resolveParty(c, m_directory);
        r.line = rowLine(c, r.party, m_zone);
        r.day = dayLabel(dayIn(c.startedAt, m_zone), today);
        m_all.append(r);
        if (passes(c, m_filter) && matchesSearch(c, r.party, m_search))
            m_shown.append(int(m_all.size() - 1));
    }
    endResetModel();
}

int RecentsListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_shown.size());
}

QVariant RecentsListModel::data(const QModelIndex &index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const Row &r = m_all.at(m_shown.at(index.row()));
    switch (role) {
    case Qt::DisplayRole:
    case TitleRole: return r.party.title;
    case CallIdRole: return r.call.id;
    case LineRole: return r.line;
    case DirectionRole: return directionMark(r.call);
    case MissedRole: return isMissed(r.call);
    case DayRole: return r.day;
    case InitialsRole: return initialsOf(r.party);
    case PresenceRole: return r.party.presence;
    case CanCallBackRole: return !r.party.callBackTarget.isEmpty();
    case AccessibleNameRole: {
        const QString spoken = r.party.title + QStringLiteral(", ") + r.line;
        // A row without a call id gets no "Open call" suffix, since openCall ignores such calls.
        return r.call.id.isEmpty() ? spoken : spoken + QStringLiteral(". Open call");
    }
    default: return {};
    }
}

QHash<int, QByteArray> RecentsListModel::roleNames() const
{
    return {{CallIdRole, "callId"},
            {TitleRole, "title"},
            {LineRole, "line"},
            {DirectionRole, "direction"},
            {MissedRole, "missed"},
            {DayRole, "day"},
            {InitialsRole, "initials"},
            {PresenceRole, "presence"},
            {CanCallBackRole, "canCallBack"},
            {AccessibleNameRole, "accessibleName"}};
}

} // namespace vl::recents
