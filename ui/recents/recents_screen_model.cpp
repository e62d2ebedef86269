/*
 * Drives the Recents screen from two cache-backed queries: the latest page, and an older page that
 * grows with each showOlder(). rebuild() merges their calls, drops duplicates, sorts them newest
 * first, fills in contact names, counts the filter tabs and hands the list to the list model
 * before emitting changed. Each rebuild can start a contacts lookup, and names that come back
 * cause another rebuild. A clock timer refetches both queries and moves the list's current time
 * forward, and the window coming back to the front fetches both through the cache. Filter and
 * search are passed on to the list model, and every state change is reported through the single
 * changed signal.
 */
#include "recents_screen_model.h"

#include "recents_feature.h"

#include "crm_api_client.h"
#include "detach.h"
#include "query.h"
#include "shell_context.h"

#include <QtCore/QJsonArray>
#include <QtCore/QJsonObject>

#include <algorithm>

namespace vl::recents {

namespace {

// Caps the numbers sent in one lookup. Numbers past the cap are not added to m_asked, so the
// rebuild that the lookup's reply causes can send them.
constexpr int kMaxLookup = 100;

// filter() and setFilter() both walk this table, so a Filter with no entry here can't be selected
// from QML.
const std::pair<Filter, QLatin1StringView> kFilterNames[] = {
    {Filter::All, QLatin1StringView("all")},
    {Filter::Missed, QLatin1StringView("missed")},
    {Filter::In, QLatin1StringView("in")},
    {Filter::Out, QLatin1StringView("out")},
};

} // namespace

RecentsScreenModel::RecentsScreenModel(RecentsFeature &feature, QObject *parent)
    : QObject(parent)
    , m_feature(&feature)
    , m_clock(feature.org().clock())
    , m_list(new RecentsListModel(this))
    , m_limit(RecentsFeature::kPageSize)
{
    shell::ShellContext &org = m_feature->org();
    m_list->setTimeZone(org.timeZone());
    // The refetch timer moves this forward each period.
    m_list->setNow(QDateTime::fromMSecsSinceEpoch(org.clock().now(), Qt::UTC));
    // The session context names the user's time zone once it has loaded.
    connect(&org, &shell::ShellContext::factsChanged, this, [this] {
        if (m_feature)
            m_list->setTimeZone(m_feature->org().timeZone());
    });
    // Without an extension id neither query is made. rebuild() then yields an empty list,
    // loading() and failed() stay false, and no refetch timer runs.
    if (!m_feature->extensionId().isEmpty()) {
        m_recent =
            new core::Query(org.cache(), m_feature->recentsKey(RecentsFeature::kPageSize),
                            m_feature->recentsFetch(RecentsFeature::kPageSize), m_feature->recentsOptions(), this);
        // Starts with an empty key and no fetch. Until showOlder() gives it a key, rebuild(), the
        // timer and the window handler skip it.
        m_older = new core::Query(org.cache(), {}, {}, m_feature->recentsOptions(), this);
        connect(m_recent, &core::Query::changed, this, &RecentsScreenModel::rebuild);
        connect(m_older, &core::Query::changed, this, &RecentsScreenModel::rebuild);
        scheduleRefetch();
    }
    connect(m_feature, &RecentsFeature::directoryChanged, this, &RecentsScreenModel::rebuild);
    // Back in front: what went stale meanwhile is asked for again.
    connect(&org, &shell::ShellContext::windowVisibleChanged, this, [this](bool visible) {
        if (!visible || !m_recent || !m_feature)
            return;
        shell::ShellContext &o = m_feature->org();
        // The fetches are detached, so the handler doesn't wait for them. The older page is
        // fetched with m_limit, the size showOlder() last set.
        base::detach(o.cache().fetch(m_recent->key(), m_feature->recentsFetch(RecentsFeature::kPageSize),
                                     m_feature->recentsOptions()));
        if (!m_older->key().isEmpty())
            base::detach(o.cache().fetch(m_older->key(), m_feature->recentsFetch(m_limit),
                                         m_feature->recentsOptions()));
    });
    // Sets the counts and the empty text before either query reports.
    rebuild();
}

RecentsScreenModel::~RecentsScreenModel()
{
    // Zero means no refetch is pending.
    if (m_refetchTimer)
        m_clock.cancel(m_refetchTimer);
}

void RecentsScreenModel::scheduleRefetch()
{
    // Each firing clears the id, updates the list's time, refetches the queries that have keys and
    // arms the next timer, so refetches repeat every kRefetchMs for the life of the model.
    m_refetchTimer = m_clock.after(RecentsFeature::kRefetchMs, this, [this] {
        m_refetchTimer = 0;
        m_list->setNow(QDateTime::fromMSecsSinceEpoch(m_clock.now(), Qt::UTC));
        if (m_recent)
            m_recent->refetch();
        if (m_older && !m_older->key().isEmpty())
            m_older->refetch();
        scheduleRefetch();
    });
}

QString RecentsScreenModel::filter() const
{
    for (const auto &[f, name] : kFilterNames)
        if (f == m_filter)
            return name;
    // Reached only if m_filter has no entry in the table.
    return QStringLiteral("all");
}

void RecentsScreenModel::setFilter(const QString &filter)
{
    // Unknown text selects All, so setFilter("x") while Missed is selected switches to All.
    Filter next = Filter::All;
    for (const auto &[f, name] : kFilterNames)
        if (filter == name)
            next = f;
    if (next == m_filter)
        return;
    m_filter = next;
    m_list->setFilter(next);
    Q_EMIT changed();
}

void RecentsScreenModel::setSearch(const QString &search)
{
    if (search == m_search)
        return;
    m_search = search;
    m_list->setSearch(search);
    Q_EMIT changed();
}

bool RecentsScreenModel::loading() const
{
    // loading and failed can't both be true: each needs the latest page to have no data yet, and
    // the query status alone decides between them.
    return m_recent && m_recent->data().isUndefined() && m_recent->statusValue() != core::QueryStatus::Error;
}

bool RecentsScreenModel::failed() const
{
    return m_recent && m_recent->data().isUndefined() && m_recent->statusValue() == core::QueryStatus::Error;
}

bool RecentsScreenModel::canShowOlder() const
{
    // Offered only while the last load filled the limit. For example, with a limit of 25, 25
    // merged calls show it and 18 hide it.
    return m_limit < RecentsFeature::kMaxCalls && m_loaded >= m_limit && !loadingOlder();
}

bool RecentsScreenModel::loadingOlder() const
{
    return m_older && !m_older->key().isEmpty() && m_older->fetching();
}

QString RecentsScreenModel::emptyTitle() const
{
    if (m_list->rowCount() > 0 || loading() || failed())
        return {};
    // m_loaded counts calls before filter and search, so zero means nothing was loaded at all;
    // otherwise the filter or search hid every row.
    if (m_loaded == 0)
        return QStringLiteral("No recent calls on this extension.");
    return QStringLiteral("No calls match.");
}

QString RecentsScreenModel::emptyDetail() const
{
    if (emptyTitle().isEmpty() || m_loaded == 0)
        return {};
    // The hint appears only when canShowOlder() says more calls can still be loaded.
    return canShowOlder() ? QStringLiteral("Older calls may match.") : QString();
}

void RecentsScreenModel::showOlder()
{
    if (!m_older || !m_feature || m_limit >= RecentsFeature::kMaxCalls)
        return;
    // Grows by one page, clamped to the cap. If the page were 25 and the cap 100, a limit of 90
    // would become 100, not 115.
    m_limit = std::min(m_limit + RecentsFeature::kPageSize, RecentsFeature::kMaxCalls);
    // The older query is re-keyed to the new limit, and any call it shares with the latest page is
    // dropped in rebuild() by identity.
    m_older->setKey(m_feature->recentsKey(m_limit), m_feature->recentsFetch(m_limit));
    Q_EMIT changed();
}

void RecentsScreenModel::retry()
{
    if (m_recent)
        m_recent->refetch();
}

void RecentsScreenModel::callBack(int row)
{
    const RecentsListModel::Row *r = m_list->rowAt(row);
    if (!r || r->party.callBackTarget.isEmpty() || !m_feature)
        return;
    m_feature->callBack(r->party.callBackTarget, r->call.callSid);
}

void RecentsScreenModel::open(int row)
{
    const RecentsListModel::Row *r = m_list->rowAt(row);
    if (!r || r->call.id.isEmpty() || !m_feature)
        return;
    QList<RecentCall> all;
    // Collects the call of every row from allRows(), and earlierWith picks from them the calls to
    // go with the opened one.
    for (const RecentsListModel::Row &each : m_list->allRows())
        all << each.call;
    m_feature->openCall({r->call, r->party, earlierWith(r->call, all)});
}

void RecentsScreenModel::rebuild()
{
    QList<RecentCall> merged;
    QSet<QString> seen;
    // The latest page comes first, so a call found in both pages keeps its copy from the latest
    // page.
    for (core::Query *q : {m_recent, m_older}) {
        if (!q || q->key().isEmpty())
            continue;
        for (const RecentCall &c : readRecents(q->data())) {
            if (seen.contains(identity(c)))
                continue;
            seen.insert(identity(c));
            merged << c;
        }
    }
    // The sort is stable, so calls with equal start times keep their merge order across rebuilds.
    std::stable_sort(merged.begin(), merged.end(),
                     [](const RecentCall &a, const RecentCall &b) { return a.startedAt > b.startedAt; });
    for (RecentCall &c : merged) {
        // Names from earlier lookups overwrite the call's contact fields; numbers without a match
        // keep what the data carried.
        const auto hit = m_names.constFind(c.phoneNumber);
        if (hit != m_names.constEnd()) {
            c.contactName = hit->displayName;
            c.contactCompanyName = hit->companyName;
        }
    }
    m_loaded = int(merged.size());
    m_counts[0] = m_loaded;
    m_counts[1] = int(std::count_if(merged.begin(), merged.end(), [](const RecentCall &c) { return isMissed(c); }));
    m_counts[2] = int(std::count_if(merged.begin(), merged.end(),
                                    [](const RecentCall &c) { return c.direction == Direction::Inbound; }));
    // Out is everything not inbound, so in plus out always equals all.
    m_counts[3] = m_loaded - m_counts[2];
    m_list->setCalls(merged, m_feature ? m_feature->directory() : QList<Colleague>());
    Q_EMIT changed();
    // Runs after changed, so the list shows at once. Numbers are marked asked before any reply
    // comes, so a failed lookup is never retried for them.
    lookUpNames(merged);
}

// Names of outside numbers from the organisation's contacts; a failure leaves the numbers shown.
void RecentsScreenModel::lookUpNames(const QList<RecentCall> &calls)
{
    QJsonArray numbers;
    for (const RecentCall &c : calls) {
        if (numbers.size() >= kMaxLookup)
            break;
        // Skips internal calls, hidden numbers, numbers shorter than 7 characters and numbers
        // already asked.
        if (c.internal || isHiddenNumber(c.phoneNumber) || c.phoneNumber.size() < 7 || m_asked.contains(c.phoneNumber))
            continue;
        m_asked.insert(c.phoneNumber);
        numbers.append(c.phoneNumber);
    }
    if (numbers.isEmpty() || !m_feature)
        return;
    QPointer<RecentsScreenModel> self(this);
    // The task holds the QPointer, the client and the numbers by value, so it can outlive this
    // model; it checks self before touching any member.
    base::detach([](QPointer<RecentsScreenModel> self, core::CrmApiClient client, QJsonArray numbers) -> QCoro::Task<> {
        core::CrmCallOptions options;
        options.body = QJsonObject{{QStringLiteral("numbers"), numbers}};
        const core::CrmResult result =
            co_await client.call("POST", QStringLiteral("/contacts/lookup-numbers"), std::move(options));
        if (!self || !result.ok())
            co_return;
        const QHash<QString, ContactMatch> matches = readNumberMatches(result.value);
        if (matches.isEmpty())
            co_return;
        for (auto it = matches.begin(); it != matches.end(); ++it)
            if (!it->displayName.isEmpty())
                self->m_names.insert(it.key(), *it);
        self->rebuild();
    }(self, m_feature->records(), numbers));
}

} // namespace vl::recents
