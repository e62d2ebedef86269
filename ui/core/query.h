#pragma once

#include "query_cache.h"

#include <QtCore/QJsonValue>
#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtQml/qqmlregistration.h>

namespace vl::core {

// What a screen binds to: one key of the cache, observed for as long as the Query lives (which
// makes the entry active: invalidations refetch it at once). Fetches when created or re-pointed
// unless the cached data is fresh. An empty key is a query that waits for its key: "idle".
class Query : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Queries are made by view models")
    Q_PROPERTY(QString status READ status NOTIFY changed)
    Q_PROPERTY(QJsonValue data READ data NOTIFY changed)
    Q_PROPERTY(QString error READ error NOTIFY changed)
    Q_PROPERTY(QString errorCode READ errorCode NOTIFY changed)
    Q_PROPERTY(int errorStatus READ errorStatus NOTIFY changed)
    Q_PROPERTY(bool fetching READ fetching NOTIFY changed)

public:
    Query(QueryCache &cache, QueryKey key, QueryFn fn, QueryOptions options = {}, QObject *parent = nullptr);
    ~Query() override;

    const QueryKey &key() const { return m_key; }
    // Points the query at another key (or none), leaving the old one.
    void setKey(QueryKey key, QueryFn fn);

    QString status() const { return queryStatusText(m_snapshot.status); }
    QueryStatus statusValue() const { return m_snapshot.status; }
    QJsonValue data() const { return m_snapshot.data; }
    QString error() const { return m_snapshot.error ? m_snapshot.error->message : QString(); }
    QString errorCode() const { return m_snapshot.error ? m_snapshot.error->code : QString(); }
    int errorStatus() const { return m_snapshot.error ? m_snapshot.error->status : 0; }
    bool fetching() const { return m_snapshot.fetching; }
    const QuerySnapshot &snapshot() const { return m_snapshot; }

    // Asks the service again now, whatever the freshness.
    Q_INVOKABLE void refetch();

Q_SIGNALS:
    void changed();

private:
    void attach();
    void detach();
    void reread();

    QPointer<QueryCache> m_cache;
    QueryKey m_key;
    QueryFn m_fn;
    QueryOptions m_options;
    QuerySnapshot m_snapshot;
};

} // namespace vl::core
