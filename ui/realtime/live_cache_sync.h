#pragma once

#include "catch_up.h"
#include "event_catalogue.h"
#include "realtime_hub.h"
#include "refresh_binding.h"

#include <QtCore/QObject>

#include <memory>

namespace vl::realtime {

// The organisation's cached data kept in step with the realtime channel: every event is looked
// up in the catalogue and the keys it names are invalidated, at once or through the 300 ms fold.
// Also invalidates the whole organisation once after the channel reopens following a failure
// (events sent while the socket was down are lost) and on every change of the catch-up counter.
class LiveCacheSync final : public QObject
{
    Q_OBJECT

public:
    LiveCacheSync(SubscribeFn subscribe, core::QueryCache &cache, base::Clock &clock, CacheScope scope,
                  QObject *parent = nullptr);
    ~LiveCacheSync() override;

    // The extension id may become known later; the phone families follow it.
    void setScope(CacheScope scope) { m_scope = std::move(scope); }
    const CacheScope &scope() const { return m_scope; }

    // While the inbox list is on screen its refreshes follow the holding rule.
    void setInboxHolding(HoldingRefresh::Hooks hooks);
    void clearInboxHolding();

    void watchChannel(RealtimeHub &hub);
    void watchCatchUp(CatchUp &catchUp);

    // Drops everything cached for the organisation's family so that what is on screen refetches.
    void invalidateOrganisation();

Q_SIGNALS:
    // "org.layout_changed" / "session.permissions_changed" arrived (the shell's onLayoutChanged).
    void layoutChanged();

private:
    void handle(const QJsonValue &envelope);
    void apply(const CacheEffect &effect, const QJsonObject &event);

    QPointer<core::QueryCache> m_cache;
    base::Clock &m_clock;
    CacheScope m_scope;
    Unsubscribe m_unsubscribe;
    std::unique_ptr<HoldingRefresh> m_holding;
};

} // namespace vl::realtime
