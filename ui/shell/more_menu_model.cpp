#include "more_menu_model.h"

namespace vl::shell {

namespace {
const QString kWork = QStringLiteral("Work");
const QString kPhone = QStringLiteral("Your phone");
const QString kDevice = QStringLiteral("This device");
const QString kAccount = QStringLiteral("Account");

QString statusSubtitle(const MoreMenuInputs &in)
{
    QString text;
    if (in.softphoneStatus == QLatin1String("online"))
        text = in.presenceLabel.isEmpty() ? QStringLiteral("Available") : in.presenceLabel;
    else if (in.softphoneStatus == QLatin1String("connecting"))
        text = QStringLiteral("Connecting…");
    else
        text = QStringLiteral("Offline");
    if (in.queueCount == 1)
        text += QStringLiteral(" · 1 queue");
    else if (in.queueCount > 1)
        text += QStringLiteral(" · %1 queues").arg(in.queueCount);
    return text;
}
} // namespace

QList<MoreRow> moreMenuRows(const MoreMenuInputs &in)
{
    QList<MoreRow> rows;
    auto add = [&rows](MoreRow row) { rows.append(std::move(row)); };
    auto can = [&in](const char *name) { return in.permissions.contains(QLatin1String(name)); };

    if (in.updateAvailable)
        add({QStringLiteral("update"), QString(), in.updateTitle, in.updateSubtitle, QStringLiteral("update"), {}});

    const LayoutFacts &l = in.layout;
    if (in.crm && can("work.view")) {
        for (const WorkType &t : l.ticketTypes) {
            if (!t.enabled)
                continue;
            const bool pinned = t.key == in.pinnedWorkType;
            const QString title = t.pluralLabel.isEmpty() ? (t.label.isEmpty() ? t.key : t.label) : t.pluralLabel;
            if (pinned)
                add({QStringLiteral("work:") + t.key, kWork, title, QStringLiteral("Pinned to the tab bar"),
                     QStringLiteral("reset"), tabs::kWork});
            else
                add({QStringLiteral("work:") + t.key, kWork, title, QString(), QStringLiteral("route"),
                     QStringLiteral("work-list"), {{QStringLiteral("typeKey"), t.key}}});
        }
    }
    if (in.crm && !in.pinnedWorkType.isEmpty() && l.today)
        add({QStringLiteral("today"), kWork, QStringLiteral("Today"), QStringLiteral("Your priorities and schedule"),
             QStringLiteral("route"), QStringLiteral("tab"), {{QStringLiteral("tab"), tabs::kToday}}});
    if (in.crm && l.calendar && can("calendar.view"))
        add({QStringLiteral("calendar"), kWork, QStringLiteral("Calendar"), {}, QStringLiteral("route"),
             QStringLiteral("calendar")});
    if (in.crm && can("work.view") && l.leadsViewEnabled)
        add({QStringLiteral("leads"), kWork, l.leadsViewLabel.isEmpty() ? QStringLiteral("Leads") : l.leadsViewLabel, {},
             QStringLiteral("route"), QStringLiteral("leads")});
    if (in.crm && can("work.view"))
        add({QStringLiteral("lists"), kWork, QStringLiteral("Lists"), QStringLiteral("People to call"), QStringLiteral("route"),
             QStringLiteral("lists")});
    if (in.crm)
        add({QStringLiteral("tasks"), kWork, QStringLiteral("My tasks"), {}, QStringLiteral("route"), QStringLiteral("tasks")});
    if (in.crm && l.companies)
        add({QStringLiteral("companies"), kWork, l.labels.companies, {}, QStringLiteral("route"), QStringLiteral("companies")});
    if (in.crm && l.properties)
        add({QStringLiteral("properties"), kWork, l.labels.properties, {}, QStringLiteral("route"),
             QStringLiteral("properties")});

    add({QStringLiteral("status"), kPhone, QStringLiteral("Status & queues"), statusSubtitle(in), QStringLiteral("sheet"),
         QStringLiteral("status")});
    add({QStringLiteral("call-handling"), kPhone, QStringLiteral("My call handling"),
         QStringLiteral("Ring order, when I don’t answer"), QStringLiteral("route"), QStringLiteral("call-handling")});
    add({QStringLiteral("my-voicemail"), kPhone, QStringLiteral("My voicemail"), QStringLiteral("Greeting, after hours, email"),
         QStringLiteral("route"), QStringLiteral("my-voicemail")});
    add({QStringLiteral("caller-id"), kPhone, QStringLiteral("Caller ID"), in.callerId, QStringLiteral("sheet"),
         QStringLiteral("caller-id")});
    add({QStringLiteral("emergency-address"), kPhone, QStringLiteral("Emergency calling (911)"),
         QStringLiteral("Your 911 address and its limits"), QStringLiteral("route"), QStringLiteral("emergency-address")});
    add({QStringLiteral("ready-check"), kPhone, QStringLiteral("Ready for calls"), QStringLiteral("Microphone, notifications, sound"),
         QStringLiteral("route"), QStringLiteral("ready-check")});

    add({QStringLiteral("appearance"), kDevice, QStringLiteral("Appearance, sound & audio"),
         QStringLiteral("Theme, sounds, microphone"), QStringLiteral("route"), QStringLiteral("appearance")});
    add({QStringLiteral("notifications"), kDevice, QStringLiteral("Notifications"), QStringLiteral("System banners & sounds"),
         QStringLiteral("route"), QStringLiteral("notifications")});
    add({QStringLiteral("take-calls-on"), kDevice, QStringLiteral("Take calls on"),
         in.companion ? QStringLiteral("My desk phone") : QStringLiteral("This computer"), QStringLiteral("route"),
         QStringLiteral("take-calls-on")});
    add({QStringLiteral("tray-shortcuts"), kDevice, QStringLiteral("Tray and shortcuts"),
         QStringLiteral("Tray menu, notifications, Ctrl+Shift+Space"), QStringLiteral("route"), QStringLiteral("tray-shortcuts")});

    if (in.organisationCount > 1)
        add({QStringLiteral("org"), kAccount, QStringLiteral("Organization"), in.organisationName, QStringLiteral("sheet"),
             QStringLiteral("org")});
    MoreRow approvals{QStringLiteral("approvals"), kAccount, QStringLiteral("AI approvals"),
                      QStringLiteral("Actions AI apps asked to take"), QStringLiteral("route"), QStringLiteral("approvals")};
    approvals.badge = in.pendingApprovals > 0 ? QString::number(in.pendingApprovals) : QString();
    add(approvals);
    add({QStringLiteral("help"), kAccount, QStringLiteral("Help & support"), QStringLiteral("Search help, contact support"),
         QStringLiteral("sheet"), QStringLiteral("help")});
    add({QStringLiteral("apps"), kAccount, QStringLiteral("Get the apps"), QStringLiteral("Desktop, Chrome and phone"),
         QStringLiteral("browser"), QStringLiteral("/downloads")});
    QString about = in.version;
    if (!in.updatePhase.isEmpty())
        about += (about.isEmpty() ? QString() : QStringLiteral(" · ")) + in.updatePhase;
    MoreRow aboutRow{QStringLiteral("about"), kAccount, QStringLiteral("About"), about, QStringLiteral("route"),
                     QStringLiteral("about")};
    aboutRow.dot = in.updatePending;
    add(aboutRow);

    add({QStringLiteral("log-out"), QStringLiteral("sign-out"), QStringLiteral("Log out"), in.userEmail,
         QStringLiteral("sign-out"), {}});
    return rows;
}

MoreMenuModel::MoreMenuModel(QObject *parent)
    : QAbstractListModel(parent)
{
}

void MoreMenuModel::setInputs(const MoreMenuInputs &inputs)
{
    QList<MoreRow> next = moreMenuRows(inputs);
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
    const bool countChange = next.size() != m_rows.size();
    beginResetModel();
    m_rows = std::move(next);
    endResetModel();
    if (countChange)
        Q_EMIT countChanged();
}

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
    if (const auto r = row(rowId))
        Q_EMIT activated(r->kind, r->target, r->params);
}

int MoreMenuModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_rows.size());
}

QVariant MoreMenuModel::data(const QModelIndex &index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const MoreRow &r = m_rows.at(index.row());
    switch (role) {
    case RowIdRole:
        return r.rowId;
    case SectionRole:
        return r.section;
    case TitleRole:
    case Qt::DisplayRole:
        return r.title;
    case SubtitleRole:
        return r.subtitle;
    case BadgeRole:
        return r.badge;
    case DotRole:
        return r.dot;
    case KindRole:
        return r.kind;
    case TargetRole:
        return r.target;
    case FirstInSectionRole:
        return index.row() == 0 || m_rows.at(index.row() - 1).section != r.section;
    default:
        return {};
    }
}

QHash<int, QByteArray> MoreMenuModel::roleNames() const
{
    return {{RowIdRole, "rowId"},   {SectionRole, "section"}, {TitleRole, "title"},   {SubtitleRole, "subtitle"},
            {BadgeRole, "badge"},   {DotRole, "dot"},         {KindRole, "kind"},     {TargetRole, "target"},
            {FirstInSectionRole, "firstInSection"}};
}

} // namespace vl::shell
