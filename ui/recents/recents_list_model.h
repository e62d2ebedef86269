#pragma once

#include "recents_rules.h"

#include <QtCore/QAbstractListModel>
#include <QtCore/QTimeZone>
#include <QtQml/qqmlregistration.h>

namespace vl::recents {

// The rows of the call history as shown: the loaded calls that pass the filter and the search,
// newest first, each with its resolved party and texts.
//
// Roles:
//   callId          the call's id ("" when the service gave none: such a row opens nothing)
//   title           the other party ("Maya Okafor", "Ext 102", "Number withheld")
//   line            "Missed · 3:07 PM · Sales"
//   direction       "missed", "in" or "out"
//   missed          inbound and not answered (shown in the danger colour)
//   day             the day group ("Today", "Yesterday", "Monday", "Mar 5")
//   initials        the avatar's letters ("" for a number)
//   presence        a colleague's presence, else ""
//   canCallBack     the party has a call-back target
//   accessibleName  "{title}, {line}. Open call"
class RecentsListModel : public QAbstractListModel
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the recents screen")

public:
    enum Role {
        CallIdRole = Qt::UserRole + 1,
        TitleRole,
        LineRole,
        DirectionRole,
        MissedRole,
        DayRole,
        InitialsRole,
        PresenceRole,
        CanCallBackRole,
        AccessibleNameRole,
    };

    struct Row
    {
        RecentCall call;
        Party party;
        QString line;
        QString day;
    };

    explicit RecentsListModel(QObject *parent = nullptr);

    // Everything loaded, newest first; filter and search pick the rows from it.
    void setCalls(const QList<RecentCall> &calls, const QList<Colleague> &directory);
    void setFilter(Filter filter);
    void setSearch(const QString &search);
    // The zone the day groups and times are shown in, and the clock's now for "Today".
    void setTimeZone(const QTimeZone &zone);
    void setNow(const QDateTime &now);

    const QList<Row> &allRows() const { return m_all; }
    const Row *rowAt(int row) const;

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

private:
    void rebuild();

    QList<RecentCall> m_calls;
    QList<Colleague> m_directory;
    Filter m_filter = Filter::All;
    QString m_search;
    QTimeZone m_zone = QTimeZone::systemTimeZone();
    QDateTime m_now = QDateTime::currentDateTimeUtc();
    QList<Row> m_all;   // every loaded call, resolved
    QList<int> m_shown; // indexes into m_all
};

// An avatar's letters: the first letters of the first two words of a name; none for a number
// or a fixed text.
QString initialsOf(const Party &party);

} // namespace vl::recents
