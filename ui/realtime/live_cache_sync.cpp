/*
 * Keeps the query cache in step with realtime events. The constructor subscribes one listener and
 * the destructor unsubscribes it. Each envelope whose type is in the catalogue has every effect of
 * its row applied against the current scope. Folded Inbox effects go to the optional holding
 * refresh while it exists, and to the cache's refresh fold otherwise. Channel reopens and catch-up
 * epochs drop the whole organisation prefix.
 */
#include "live_cache_sync.h"

#include "realtime_envelope.h"
#include "realtime_logging.h"

namespace vl::realtime {

LiveCacheSync::LiveCacheSync(SubscribeFn subscribe, core::QueryCache &cache, base::Clock &clock, CacheScope scope,
                             QObject *parent)
    : QObject(parent)
    , m_cache(&cache)
    , m_clock(clock)
    , m_scope(std::move(scope))
{
    if (subscribe) {
        // The guard turns any call that arrives after this object is destroyed into a no-op.
        QPointer<LiveCacheSync> self(this);
        m_unsubscribe = subscribe([self](const QJsonValue &envelope) {
            if (self)
                self->handle(envelope);
        });
    }
}

LiveCacheSync::~LiveCacheSync()
{
    if (m_unsubscribe)
        m_unsubscribe();
}

void LiveCacheSync::setInboxHolding(HoldingRefresh::Hooks hooks)
{
    // m_cache is a QPointer, so once the cache is gone no holding refresh is built.
    if (!m_cache)
        return;
    // An existing holding refresh gets the new hooks and keeps its state instead of being rebuilt.
    if (m_holding)
        m_holding->setHooks(std::move(hooks));
    else
        m_holding = std::make_unique<HoldingRefresh>(SubscribeFn(), *m_cache, m_clock, m_scope.slug, QStringList(),
                                                     std::move(hooks));
}

void LiveCacheSync::clearInboxHolding()
{
    m_holding.reset();
}

void LiveCacheSync::watchChannel(RealtimeHub &hub)
{
    connect(&hub, &RealtimeHub::reopenedAfterGap, this, [this] {
        qCDebug(lcRealtime) << "realtime channel reopened after a gap; refreshing the organisation";
        invalidateOrganisation();
    });
}

void LiveCacheSync::watchCatchUp(CatchUp &catchUp)
{
    connect(&catchUp, &CatchUp::reconnectEpochChanged, this, [this](int epoch) {
        // Epoch 0 is the counter's starting value; only a real bump drops the cache.
        if (epoch != 0)
            invalidateOrganisation();
    });
}

void LiveCacheSync::invalidateOrganisation()
{
    // The prefix ["crm", slug] covers every organisation family but not the phone families.
    if (m_cache && !m_scope.slug.isEmpty())
        m_cache->invalidate({QStringLiteral("crm"), m_scope.slug});
}

void LiveCacheSync::handle(const QJsonValue &envelope)
{
    const QString type = envelopeType(envelope);
    if (type.isEmpty() || !m_cache)
        return;
    const EventRow *row = catalogueRow(type);
    if (!row)
        return;
    const QJsonObject event = envelope.toObject();
    for (const CacheEffect &effect : row->effects)
        apply(effect, event);
    // Emitted after the effects have run, so listeners already see the layout and catalogue keys
    // invalidated.
    if (type == QLatin1String("org.layout_changed") || type == QLatin1String("session.permissions_changed"))
        Q_EMIT layoutChanged();
}

void LiveCacheSync::apply(const CacheEffect &effect, const QJsonObject &event)
{
    const bool phoneFamily = effect.family == Family::PhoneRecents || effect.family == Family::PhoneThreads;
    if (phoneFamily && m_scope.extensionId.isEmpty())
        return;
    if (!phoneFamily && m_scope.slug.isEmpty())
        return;
    const core::QueryKey prefix = familyKey(effect.family, m_scope);

    QList<core::QueryKey> keys;
    if (effect.family == Family::SmsThread && effect.peerField) {
        // Only the open threads with this peer: ["crm", slug, "inbox", "sms-thread", phoneId, peer].
        const QJsonValue peer = event.value(QLatin1String(effect.peerField));
        if (!peer.isString() || peer.toString().isEmpty())
            return;
        // The SmsThread prefix has four elements, so phoneId sits at index 4 and the peer at index
        // 5. A key such as ["crm","acme","inbox","sms-thread","p1",peer, …] is cut down to its
        // first six elements.
        const qsizetype peerAt = prefix.size() + 1;
        for (const core::QueryKey &key : m_cache->keysUnder(prefix)) {
            // Several cached pages of one thread share the same six-element prefix; the contains
            // check keeps only one copy of it.
            if (key.size() > peerAt && key.at(peerAt) == peer.toString() && !keys.contains(key.mid(0, peerAt + 1)))
                keys.append(key.mid(0, peerAt + 1));
        }
    } else {
        keys.append(prefix);
    }

    for (const core::QueryKey &key : std::as_const(keys)) {
        // Now effects invalidate at once. A folded Inbox effect triggers the holding refresh
        // instead of the fold when one is set. Every other folded effect is scheduled for refresh.
        if (effect.when == When::Now)
            m_cache->invalidate(key);
        else if (effect.family == Family::Inbox && m_holding)
            m_holding->trigger();
        else
            m_cache->scheduleRefresh(key);
    }
}

} // namespace vl::realtime
