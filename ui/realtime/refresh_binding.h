#pragma once

#include "clock.h"
#include "query_cache.h"
#include "realtime_hub.h"

#include <QtCore/QJsonObject>
#include <QtCore/QObject>
#include <QtCore/QStringList>

#include <functional>

namespace vl::realtime {

// Refetch-when-told: a screen's cache keys refresh when one of its events arrives. Per accepted
// event: the type must be listed, then `filter` must accept it, then `onEvent` runs at once, then
// every key is scheduled through the cache's 300 ms fold, so a burst of events costs one refetch
// per key. Lists and callbacks may change between events; the latest are used.
struct RefreshOptions
{
    std::function<bool(const QJsonObject &)> filter;
    std::function<void(const QJsonObject &)> onEvent;
    bool enabled = true;
};

class RefreshBinding final : public QObject
{
    Q_OBJECT

public:
    using Options = RefreshOptions;

    RefreshBinding(SubscribeFn subscribe, core::QueryCache &cache, QStringList events, QList<core::QueryKey> keys,
                   Options options = Options(), QObject *parent = nullptr);
    ~RefreshBinding() override;

    void setEvents(QStringList events) { m_events = std::move(events); }
    void setKeys(QList<core::QueryKey> keys) { m_keys = std::move(keys); }
    void setFilter(std::function<bool(const QJsonObject &)> filter) { m_options.filter = std::move(filter); }
    void setOnEvent(std::function<void(const QJsonObject &)> onEvent) { m_options.onEvent = std::move(onEvent); }
    void setEnabled(bool enabled);
    bool isEnabled() const { return m_options.enabled; }

private:
    void handle(const QJsonValue &envelope);

    SubscribeFn m_subscribe;
    QPointer<core::QueryCache> m_cache;
    QStringList m_events;
    QList<core::QueryKey> m_keys;
    Options m_options;
    Unsubscribe m_unsubscribe;
};

// The inbox list's variant: the same 300 ms fold over its events, but when the fold ends the
// screen is asked whether it is holding (the user scrolled down). Not holding: the whole inbox
// family refreshes. Holding: every inbox key except the list pages refreshes and onHeld() runs,
// so the screen counts what is new without moving the list under the user.
class HoldingRefresh final : public QObject
{
    Q_OBJECT

public:
    static constexpr qint64 kFoldMs = core::QueryCache::kRefreshCoalesceMs;

    struct Hooks
    {
        std::function<bool()> holding;
        std::function<void()> onHeld;
    };

    HoldingRefresh(SubscribeFn subscribe, core::QueryCache &cache, base::Clock &clock, QString slug, QStringList events,
                   Hooks hooks, QObject *parent = nullptr);
    ~HoldingRefresh() override;

    void setEvents(QStringList events) { m_events = std::move(events); }
    void setHooks(Hooks hooks) { m_hooks = std::move(hooks); }
    // Arms the fold as an accepted event would (for callers that route events themselves).
    void trigger();
    bool pending() const { return m_timer != 0; }

private:
    void fire();

    QPointer<core::QueryCache> m_cache;
    base::Clock &m_clock;
    QString m_slug;
    QStringList m_events;
    Hooks m_hooks;
    Unsubscribe m_unsubscribe;
    base::Clock::TimerId m_timer = 0;
};

} // namespace vl::realtime
