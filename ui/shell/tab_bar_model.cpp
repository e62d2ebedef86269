/*
 * Exposes the shell's tabs to QML as a list model. setTabs replaces the list and chooses between a
 * dataChanged and a model reset, setCurrent marks the current tab, and data derives the badge
 * texts and the accessible name from each Tab.
 */
#include "tab_bar_model.h"

#include "shell_facts.h"

namespace vl::shell {

TabBarModel::TabBarModel(QObject *parent)
    : QAbstractListModel(parent)
{
}

void TabBarModel::setTabs(const QList<Tab> &next)
{
    if (next == m_tabs)
        return;
    // Ids matching in the same order means the rows are unchanged, so delegates can stay and only
    // their data is refreshed; any other difference resets the model.
    const bool sameIds = next.size() == m_tabs.size()
                      && std::equal(next.begin(), next.end(), m_tabs.begin(),
                                    [](const Tab &a, const Tab &b) { return a.id == b.id; });
    if (sameIds) {
        m_tabs = next;
        // The lists differ yet have equal size here, so neither is empty and the last index is
        // valid.
        Q_EMIT dataChanged(index(0), index(int(m_tabs.size()) - 1));
        return;
    }
    const bool countChange = next.size() != m_tabs.size();
    beginResetModel();
    m_tabs = next;
    endResetModel();
    if (countChange)
        Q_EMIT countChanged();
}

void TabBarModel::setCurrent(const QString &tabId)
{
    if (tabId == m_current)
        return;
    m_current = tabId;
    // Only CurrentRole is flagged. An empty list is skipped because index(-1) would be invalid.
    if (!m_tabs.isEmpty())
        Q_EMIT dataChanged(index(0), index(int(m_tabs.size()) - 1), {CurrentRole});
}

int TabBarModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_tabs.size());
}

QVariant TabBarModel::data(const QModelIndex &index, int role) const
{
    // An invalid index or one with a parent yields an empty QVariant.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const Tab &t = m_tabs.at(index.row());
    switch (role) {
    case TabIdRole: return t.id;
    case LabelRole:
    case Qt::DisplayRole: return t.label;
    case BadgeRole: return badgeText(t.badge);
    case BadgeSpokenRole: return badgeSpokenText(t.badge);
    case DotRole: return t.dot;
    case AccessibleNameRole: {
        // A badge takes precedence over the dot. For example, "Inbox" with badge 3 gives "Inbox, 3
        // new", and "More" with only the dot gives "More, Something new".
        QString name = t.label;
        if (!badgeText(t.badge).isEmpty())
            name += QStringLiteral(", ") + badgeSpokenText(t.badge);
        else if (t.dot)
            name += QStringLiteral(", Something new");
        return name;
    }
    case CurrentRole: return t.id == m_current;
    default: return {};
    }
}

QHash<int, QByteArray> TabBarModel::roleNames() const
{
    return {{TabIdRole, "tabId"},    {LabelRole, "label"},
            {BadgeRole, "badge"},    {BadgeSpokenRole, "badgeSpoken"},
            {DotRole, "dot"},        {AccessibleNameRole, "accessibleName"},
            {CurrentRole, "current"}};
}

} // namespace vl::shell
