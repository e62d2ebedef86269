/*
 * Keeps every banner that has been set in m_all, sorted by fixed rank, and the currently visible
 * subset in m_shown. Every change to the banners or to showAll runs refilter, which rebuilds
 * m_shown and resets the model only if the result differs. Owners are recorded per id and receive
 * action and close presses. With no owner, the action does nothing and close simply removes the
 * banner.
 */
#include "banner_stack.h"

#include "shell_contributions.h"

#include <algorithm>

namespace vl::shell {

namespace banners {

const QStringList &order()
{
    static const QStringList ids = {QStringLiteral("screen-pops"), QStringLiteral("elsewhere"),
                                    QStringLiteral("companion"),   QStringLiteral("parked"),
                                    QStringLiteral("wrap-up"),     QStringLiteral("signed-out"),
                                    QStringLiteral("offline"),     QStringLiteral("error"),
                                    QStringLiteral("account"),     QStringLiteral("update"),
                                    QStringLiteral("two-factor"),  QStringLiteral("microphone"),
                                    QStringLiteral("missed"),      QStringLiteral("answered-elsewhere"),
                                    QStringLiteral("service"),     QStringLiteral("other-line")};
    return ids;
}

// Known ids get even ranks (index times two). This leaves the odd slot 29, between "service" (28)
// and "other-line" (30), for every unknown id.
int rank(const QString &id)
{
    const qsizetype at = order().indexOf(id);
    if (at >= 0)
        return int(at) * 2;
    // Unknown ids go between "service" and "other-line".
    return int(order().indexOf(QStringLiteral("other-line"))) * 2 - 1;
}

// Consulted only when a banner leaves its everywhere flag unset.
bool everywhereByDefault(const QString &id)
{
    static const QStringList ids = {QStringLiteral("screen-pops"), QStringLiteral("elsewhere"),
                                    QStringLiteral("parked"),      QStringLiteral("wrap-up"),
                                    QStringLiteral("signed-out"),  QStringLiteral("other-line")};
    return ids.contains(id);
}

} // namespace banners

BannerStack::BannerStack(QObject *parent)
    : QAbstractListModel(parent)
{
}

// An empty id is ignored outright, owner included. The owner is recorded before the comparison, so
// re-setting an identical banner with a new owner changes only who answers its buttons, without
// touching the model.
void BannerStack::set(const Banner &banner, BannerSource *owner)
{
    if (banner.id.isEmpty())
        return;
    if (owner)
        m_owners.insert(banner.id, owner);
    else
        m_owners.remove(banner.id);
    auto existing = std::find_if(m_all.begin(), m_all.end(), [&](const Banner &b) { return b.id == banner.id; });
    if (existing != m_all.end()) {
        // A replacement keeps its place, since rank depends only on the id.
        if (*existing == banner)
            return;
        *existing = banner;
    } else {
        // After every banner of the same or an earlier rank: equal ranks keep their order.
        auto at = std::upper_bound(m_all.begin(), m_all.end(), banners::rank(banner.id),
                                   [](int r, const Banner &b) { return r < banners::rank(b.id); });
        // m_all stays sorted by rank because this is its only insertion point. For example, with
        // offline (12) and missed (24) present, error (14) lands between them.
        m_all.insert(at, banner);
    }
    refilter();
}

void BannerStack::clear(const QString &id)
{
    // The owner is removed even when no banner had this id. The model is refiltered only when a
    // banner was actually removed.
    m_owners.remove(id);
    const auto removed = m_all.removeIf([&](const Banner &b) { return b.id == id; });
    if (removed)
        refilter();
}

void BannerStack::setShowAll(bool all)
{
    if (all == m_showAll)
        return;
    m_showAll = all;
    refilter();
}

std::optional<Banner> BannerStack::find(const QString &id) const
{
    for (const Banner &b : m_all) {
        if (b.id == id)
            return b;
    }
    return std::nullopt;
}

void BannerStack::activate(const QString &id)
{
    const auto banner = find(id);
    if (!banner || banner->action.isEmpty())
        return;
    if (BannerSource *owner = m_owners.value(id))
        owner->bannerAction(id, banner->action);
}

void BannerStack::close(const QString &id)
{
    const auto banner = find(id);
    if (!banner || !banner->closable)
        return;
    BannerSource *owner = m_owners.value(id);
    // Without an owner the banner just goes. An owner returning false keeps it shown.
    if (!owner || owner->bannerClosed(id))
        clear(id);
}

void BannerStack::setBanner(const QString &id, const QString &title, const QString &message, const QString &actionText,
                            const QString &action)
{
    // The banner is built with the defaults (info tone, not closable, everywhere unset) and set
    // with no owner, which also drops any owner this id had.
    Banner b;
    b.id = id;
    b.title = title;
    b.message = message;
    b.actionText = actionText;
    b.action = action;
    set(b);
}

void BannerStack::refilter()
{
    QList<Banner> next;
    for (const Banner &b : m_all) {
        // With showAll off, only banners that are everywhere are kept, either by their own flag or
        // by the id's default.
        if (m_showAll || b.everywhere.value_or(banners::everywhereByDefault(b.id)))
            next.append(b);
    }
    if (next == m_shown)
        return;
    // A same-size change still resets the rows but leaves count as it was, so countChanged fires
    // only when the size differs.
    const bool countChange = next.size() != m_shown.size();
    beginResetModel();
    m_shown = std::move(next);
    endResetModel();
    if (countChange)
        Q_EMIT countChanged();
}

int BannerStack::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_shown.size());
}

QVariant BannerStack::data(const QModelIndex &index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const Banner &b = m_shown.at(index.row());
    switch (role) {
    case IdRole: return b.id;
    case TitleRole:
    case Qt::DisplayRole: return b.title;
    case MessageRole: return b.message;
    case ActionTextRole: return b.actionText;
    case ToneRole: return b.tone;
    case ClosableRole: return b.closable;
    default: return {};
    }
}

QHash<int, QByteArray> BannerStack::roleNames() const
{
    return {{IdRole, "bannerId"},           {TitleRole, "title"}, {MessageRole, "message"},
            {ActionTextRole, "actionText"}, {ToneRole, "tone"},   {ClosableRole, "closable"}};
}

} // namespace vl::shell
