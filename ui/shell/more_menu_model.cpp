/*
 * Builds the More menu's rows from the shell's inputs and action callbacks, orders them, and
 * serves them to QML as a flat list model. moreMenuRows decides which rows exist and wraps each
 * action in a closure that does nothing when its callback is empty. arrangeMoreRows groups the
 * rows by section and then by order. MoreMenuModel::setRows swaps in a new list, announcing a data
 * change when the ids and sections line up and a full reset otherwise. activate finds a row by id
 * and runs its closure from a copy.
 */
#include "more_menu_model.h"

#include <algorithm>

namespace vl::shell {

// Top has no heading, so it gives an empty name. The value after the switch covers an enum value
// that matches no case.
QString moreSectionName(MoreSection section)
{
    switch (section) {
    case MoreSection::Top: return {};
    case MoreSection::Work: return QStringLiteral("Work");
    case MoreSection::Phone: return QStringLiteral("Your phone");
    case MoreSection::Device: return QStringLiteral("This device");
    case MoreSection::Account: return QStringLiteral("Account");
    case MoreSection::SignOut: return QStringLiteral("sign-out");
    }
    return {};
}

// badge and dot keep their defaults here; rows that need them, such as approvals and about, set
// them after construction.
MoreRow MoreRow::of(QString id, MoreSection section, int order, QString title, QString subtitle,
                    std::function<void()> activate)
{
    MoreRow r;
    r.rowId = std::move(id);
    r.section = section;
    r.order = order;
    r.title = std::move(title);
    r.subtitle = std::move(subtitle);
    r.activate = std::move(activate);
    return r;
}

QList<MoreRow> moreMenuRows(const MoreMenuInputs &in, const MoreActions &act)
{
    using S = MoreSection;
    QList<MoreRow> rows;
    // A permission must appear exactly by name in in.permissions; a permission absent from the set
    // hides every row that depends on it.
    auto can = [&in](const char *name) { return in.permissions.contains(QLatin1String(name)); };
    // Each action is looked up when the row is chosen: a missing one does nothing.
    auto push = [&act](Route route) {
        return [fn = act.push, route = std::move(route)] {
            if (fn)
                fn(route);
        };
    };
    // Copies both the callback and its argument into the closure, so the row still works after in
    // and act are gone.
    auto call = [](const auto &fn, const QString &arg) {
        return [fn, arg] {
            if (fn)
                fn(arg);
        };
    };

    // The update row is the only Top row, with order 0.
    if (in.updateAvailable)
        rows.append(MoreRow::of(QStringLiteral("update"), S::Top, 0, in.updateTitle, in.updateSubtitle,
                                [fn = act.update] {
                                    if (fn)
                                        fn();
                                }));

    const LayoutFacts &l = in.layout;
    if (in.crm && can("work.view")) {
        // Work rows all use order 0, so the stable sort keeps them in this build order, with
        // ticket types in layout order.
        for (const WorkType &t : l.ticketTypes) {
            if (!t.enabled)
                continue;
            // A pinned type already has its own tab, so its row resets to the Work tab instead of
            // pushing a list.
            const bool pinned = t.key == in.pinnedWorkType;
            // Falls back from plural label to label to key. For example, label "Deal" with an
            // empty plural gives "Deal", and both empty give the key.
            const QString title = t.pluralLabel.isEmpty() ? (t.label.isEmpty() ? t.key : t.label) : t.pluralLabel;
            if (pinned)
                rows.append(MoreRow::of(QStringLiteral("work:") + t.key, S::Work, 0, title,
                                        QStringLiteral("Pinned to the tab bar"), call(act.resetTo, tabs::kWork)));
            else
                rows.append(MoreRow::of(QStringLiteral("work:") + t.key, S::Work, 0, title, QString(),
                                        push(Route::of(QStringLiteral("work-list"),
                                                       {{QStringLiteral("typeKey"), t.key}}))));
        }
    }
    // Today appears here only when a work type is pinned and the layout enables it.
    if (in.crm && !in.pinnedWorkType.isEmpty() && l.today)
        rows.append(MoreRow::of(QStringLiteral("today"), S::Work, 0, QStringLiteral("Today"),
                                QStringLiteral("Your priorities and schedule"), push(Route::tab(tabs::kToday))));
    if (in.crm && l.calendar && can("calendar.view"))
        rows.append(MoreRow::of(QStringLiteral("calendar"), S::Work, 0, QStringLiteral("Calendar"), {},
                                push(Route::of(QStringLiteral("calendar")))));
    if (in.crm && can("work.view") && l.leadsViewEnabled)
        rows.append(MoreRow::of(QStringLiteral("leads"), S::Work, 0,
                                l.leadsViewLabel.isEmpty() ? QStringLiteral("Leads") : l.leadsViewLabel, {},
                                push(Route::of(QStringLiteral("leads")))));
    if (in.crm && can("work.view"))
        rows.append(MoreRow::of(QStringLiteral("lists"), S::Work, 0, QStringLiteral("Lists"),
                                QStringLiteral("People to call"), push(Route::of(QStringLiteral("lists")))));
    if (in.crm)
        rows.append(MoreRow::of(QStringLiteral("tasks"), S::Work, 0, QStringLiteral("My tasks"), {},
                                push(Route::of(QStringLiteral("tasks")))));
    if (in.crm && l.companies)
        rows.append(MoreRow::of(QStringLiteral("companies"), S::Work, 0, l.labels.companies, {},
                                push(Route::of(QStringLiteral("companies")))));
    if (in.crm && l.properties)
        rows.append(MoreRow::of(QStringLiteral("properties"), S::Work, 0, l.labels.properties, {},
                                push(Route::of(QStringLiteral("properties")))));

    // Device rows are always added; their kNotifications and kTrayShortcuts orders fix their
    // position after sorting.
    rows.append(MoreRow::of(QStringLiteral("notifications"), S::Device, MoreRow::kNotifications,
                            QStringLiteral("Notifications"), QStringLiteral("System banners & sounds"),
                            push(Route::of(QStringLiteral("notifications")))));
    rows.append(MoreRow::of(QStringLiteral("tray-shortcuts"), S::Device, MoreRow::kTrayShortcuts,
                            QStringLiteral("Tray and shortcuts"),
                            QStringLiteral("Tray menu, notifications, Ctrl+Shift+Space"),
                            push(Route::of(QStringLiteral("tray-shortcuts")))));

    // The organisation switcher appears only when there is more than one organisation to choose
    // from.
    if (in.organisationCount > 1)
        rows.append(MoreRow::of(QStringLiteral("org"), S::Account, MoreRow::kOrganisation,
                                QStringLiteral("Organization"), in.organisationName,
                                call(act.openSheet, QStringLiteral("org"))));
    MoreRow approvals =
        MoreRow::of(QStringLiteral("approvals"), S::Account, MoreRow::kApprovals, QStringLiteral("AI approvals"),
                    QStringLiteral("Actions AI apps asked to take"), push(Route::of(QStringLiteral("approvals"))));
    // A count of 3 shows "3". Zero or a negative count leaves the badge empty.
    approvals.badge = in.pendingApprovals > 0 ? QString::number(in.pendingApprovals) : QString();
    rows.append(approvals);
    rows.append(MoreRow::of(QStringLiteral("help"), S::Account, MoreRow::kHelp, QStringLiteral("Help & support"),
                            QStringLiteral("Search help, contact support"),
                            call(act.openSheet, QStringLiteral("help"))));
    rows.append(MoreRow::of(QStringLiteral("apps"), S::Account, MoreRow::kApps, QStringLiteral("Get the apps"),
                            QStringLiteral("Desktop, Chrome and phone"),
                            call(act.openWeb, QStringLiteral("/downloads"))));
    QString about = in.version;
    // With version "A" and phase "B" the subtitle is "A · B". With an empty version it is just
    // "B", and with an empty phase it is just "A".
    if (!in.updatePhase.isEmpty())
        about += (about.isEmpty() ? QString() : QStringLiteral(" · ")) + in.updatePhase;
    MoreRow aboutRow = MoreRow::of(QStringLiteral("about"), S::Account, MoreRow::kAbout, QStringLiteral("About"), about,
                                   push(Route::of(QStringLiteral("about"))));
    aboutRow.dot = in.updatePending;
    rows.append(aboutRow);

    rows.append(MoreRow::of(QStringLiteral("log-out"), S::SignOut, 0, QStringLiteral("Log out"), in.userEmail,
                            [fn = act.signOut] {
                                if (fn)
                                    fn();
                            }));
    return rows;
}

QList<MoreRow> arrangeMoreRows(QList<MoreRow> rows)
{
    // A stable sort, so rows with equal section and order keep the order in which moreMenuRows
    // appended them. Sections compare by their enum values.
    std::stable_sort(rows.begin(), rows.end(), [](const MoreRow &a, const MoreRow &b) {
        if (a.section != b.section)
            return a.section < b.section;
        return a.order < b.order;
    });
    return rows;
}

MoreMenuModel::MoreMenuModel(QObject *parent)
    : QAbstractListModel(parent)
{
}

void MoreMenuModel::setRows(QList<MoreRow> next)
{
    // Only ids and sections are compared pairwise. A change in title, subtitle, badge or dot alone
    // therefore updates the delegates in place rather than rebuilding them.
    const bool sameShape = next.size() == m_rows.size()
                        && std::equal(next.begin(), next.end(), m_rows.begin(), [](const MoreRow &a, const MoreRow &b) {
                               return a.rowId == b.rowId && a.section == b.section;
                           });
    if (sameShape) {
        m_rows = std::move(next);
        if (!m_rows.isEmpty())
            Q_EMIT dataChanged(index(0), index(int(m_rows.size()) - 1));
        return;
    }
    // Measured before next is moved from. A same-size list with different ids still resets, but
    // without countChanged.
    const bool countChange = next.size() != m_rows.size();
    beginResetModel();
    m_rows = std::move(next);
    endResetModel();
    if (countChange)
        Q_EMIT countChanged();
}

// A linear search that returns a copy of the first row with that id, or nullopt when no row has
// it.
std::optional<MoreRow> MoreMenuModel::row(const QString &rowId) const
{
    for (const MoreRow &r : m_rows) {
        if (r.rowId == rowId)
            return r;
    }
    return std::nullopt;
}

void MoreMenuModel::activate(const QString &rowId)
{
    // A copy: the row's action may change the rows.
    if (const auto r = row(rowId); r && r->activate)
        r->activate();
}

int MoreMenuModel::rowCount(const QModelIndex &parent) const
{
    // The list is flat, so any valid parent has no child rows.
    return parent.isValid() ? 0 : int(m_rows.size());
}

QVariant MoreMenuModel::data(const QModelIndex &index, int role) const
{
    // Rejects out-of-range indexes and indexes that have a parent, so the at() call below stays in
    // bounds.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const MoreRow &r = m_rows.at(index.row());
    switch (role) {
    case RowIdRole: return r.rowId;
    case SectionRole: return moreSectionName(r.section);
    case TitleRole:
    case Qt::DisplayRole: return r.title;
    case SubtitleRole: return r.subtitle;
    case BadgeRole: return r.badge;
    case DotRole: return r.dot;
    // True for row 0 or when the previous row's section differs. This holds only if rows arrive
    // grouped by section, as arrangeMoreRows leaves them.
    case FirstInSectionRole: return index.row() == 0 || m_rows.at(index.row() - 1).section != r.section;
    default: return {};
    }
}

QHash<int, QByteArray> MoreMenuModel::roleNames() const
{
    // These are the only role names visible to QML. DisplayRole has no name here, so QML reads the
    // title through "title".
    return {{RowIdRole, "rowId"},
            {SectionRole, "section"},
            {TitleRole, "title"},
            {SubtitleRole, "subtitle"},
            {BadgeRole, "badge"},
            {DotRole, "dot"},
            {FirstInSectionRole, "firstInSection"}};
}

} // namespace vl::shell
