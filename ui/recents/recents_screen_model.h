#pragma once

#include "recents_list_model.h"

#include "clock.h"

#include <QtCore/QHash>
#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QSet>
#include <QtQml/qqmlregistration.h>

namespace vl::core {
class Query;
} // namespace vl::core

namespace vl::recents {

class RecentsFeature;

// The Recents screen: the extension's 25 latest calls from the shared cache (fresh for 10 s,
// fetched again every 15 s and when the window comes back, refreshed by the call events), merged
// with the older page "Show older" loaded (25 more at a time, up to 100); the filter with its
// counts, the search, and what an empty list says.
class RecentsScreenModel final : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the shell for the Recents tab")
    Q_PROPERTY(vl::recents::RecentsListModel *calls READ calls CONSTANT)
    Q_PROPERTY(QString filter READ filter WRITE setFilter NOTIFY changed)
    Q_PROPERTY(QString search READ search WRITE setSearch NOTIFY changed)
    Q_PROPERTY(int allCount READ allCount NOTIFY changed)
    Q_PROPERTY(int missedCount READ missedCount NOTIFY changed)
    Q_PROPERTY(int inCount READ inCount NOTIFY changed)
    Q_PROPERTY(int outCount READ outCount NOTIFY changed)
    Q_PROPERTY(bool loading READ loading NOTIFY changed)
    Q_PROPERTY(bool failed READ failed NOTIFY changed)
    Q_PROPERTY(bool canShowOlder READ canShowOlder NOTIFY changed)
    Q_PROPERTY(bool loadingOlder READ loadingOlder NOTIFY changed)
    Q_PROPERTY(QString emptyTitle READ emptyTitle NOTIFY changed)
    Q_PROPERTY(QString emptyDetail READ emptyDetail NOTIFY changed)

public:
    explicit RecentsScreenModel(RecentsFeature &feature, QObject *parent = nullptr);
    ~RecentsScreenModel() override;

    RecentsListModel *calls() const { return m_list; }
    QString filter() const;
    void setFilter(const QString &filter);
    QString search() const { return m_search; }
    void setSearch(const QString &search);
    int allCount() const { return m_counts[0]; }
    int missedCount() const { return m_counts[1]; }
    int inCount() const { return m_counts[2]; }
    int outCount() const { return m_counts[3]; }
    bool loading() const;
    bool failed() const;
    bool canShowOlder() const;
    bool loadingOlder() const;
    QString emptyTitle() const;
    QString emptyDetail() const;
    int limit() const { return m_limit; }

    // 25 more calls, up to 100.
    Q_INVOKABLE void showOlder();
    Q_INVOKABLE void retry();
    // The row's call back (linked to its call) and its detail.
    Q_INVOKABLE void callBack(int row);
    Q_INVOKABLE void open(int row);

Q_SIGNALS:
    void changed();

private:
    void rebuild();
    void scheduleRefetch();
    void lookUpNames(const QList<RecentCall> &calls);

    // The organisation's part may go before the screen does: then the screen does nothing more.
    QPointer<RecentsFeature> m_feature;
    base::Clock &m_clock;
    RecentsListModel *m_list;
    core::Query *m_recent = nullptr;
    core::Query *m_older = nullptr;
    Filter m_filter = Filter::All;
    QString m_search;
    int m_limit;
    int m_loaded = 0; // calls loaded over both pages
    int m_counts[4] = {0, 0, 0, 0};
    base::Clock::TimerId m_refetchTimer = 0;
    QHash<QString, ContactMatch> m_names; // by number, from the contacts lookup
    QSet<QString> m_asked;                // numbers already looked up
};

} // namespace vl::recents
