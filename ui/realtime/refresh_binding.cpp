/*
 * Two ways to refresh the query cache when realtime events arrive. RefreshBinding subscribes
 * through the given SubscribeFn only while enabled and schedules each of its keys on every
 * matching event. HoldingRefresh subscribes for its whole life and folds events into one clock
 * timer whose firing invalidates the inbox keys. Both listeners hold a QPointer to their owner, so
 * an event that comes after destruction is dropped.
 */
#include "refresh_binding.h"

#include "realtime_envelope.h"

namespace vl::realtime {

RefreshBinding::RefreshBinding(SubscribeFn subscribe, core::QueryCache &cache, QStringList events,
                               QList<core::QueryKey> keys, Options options, QObject *parent)
    : QObject(parent)
    , m_subscribe(std::move(subscribe))
    , m_cache(&cache)
    , m_events(std::move(events))
    , m_keys(std::move(keys))
    , m_options(std::move(options))
{
    // The flag is forced false first so that setEnabled sees a change and really subscribes;
    // otherwise its early return would skip the subscription.
    const bool enabled = m_options.enabled;
    m_options.enabled = false;
    setEnabled(enabled);
}

RefreshBinding::~RefreshBinding()
{
    setEnabled(false);
}

void RefreshBinding::setEnabled(bool enabled)
{
    if (enabled == m_options.enabled)
        return;
    m_options.enabled = enabled;
    if (enabled && m_subscribe) {
        QPointer<RefreshBinding> self(this);
        m_unsubscribe = m_subscribe([self](const QJsonValue &envelope) {
            if (self)
                self->handle(envelope);
        });
    } else if (!enabled && m_unsubscribe) {
        // The function is moved out and cleared before it runs, so m_unsubscribe is already empty
        // while the hub removes the entry.
        auto unsubscribe = std::move(m_unsubscribe);
        m_unsubscribe = nullptr;
        unsubscribe();
    }
}

void RefreshBinding::handle(const QJsonValue &envelope)
{
    const QString type = envelopeType(envelope);
    if (type.isEmpty() || !m_events.contains(type))
        return;
    const QJsonObject event = envelope.toObject();
    if (m_options.filter && !m_options.filter(event))
        return;
    if (m_options.onEvent)
        m_options.onEvent(event);
    if (!m_cache)
        return;
    for (const core::QueryKey &key : std::as_const(m_keys))
        m_cache->scheduleRefresh(key);
}

HoldingRefresh::HoldingRefresh(SubscribeFn subscribe, core::QueryCache &cache, base::Clock &clock, QString slug,
                               QStringList events, Hooks hooks, QObject *parent)
    : QObject(parent)
    , m_cache(&cache)
    , m_clock(clock)
    , m_slug(std::move(slug))
    , m_events(std::move(events))
    , m_hooks(std::move(hooks))
{
    if (subscribe) {
        QPointer<HoldingRefresh> self(this);
        m_unsubscribe = subscribe([self](const QJsonValue &envelope) {
            if (self && self->m_events.contains(envelopeType(envelope)))
                self->trigger();
        });
    }
}

HoldingRefresh::~HoldingRefresh()
{
    if (m_timer)
        m_clock.cancel(m_timer);
    if (m_unsubscribe)
        m_unsubscribe();
}

void HoldingRefresh::trigger()
{
    // While a timer is armed, later events fold into it, so a burst within kFoldMs leads to one
    // fire().
    if (m_timer)
        return;
    m_timer = m_clock.after(kFoldMs, this, [this] {
        m_timer = 0;
        fire();
    });
}

void HoldingRefresh::fire()
{
    if (!m_cache)
        return;
    const core::QueryKey inbox{QStringLiteral("crm"), m_slug, QStringLiteral("inbox")};
    // With no holding hook, or when the hook answers false, the whole inbox family is invalidated.
    if (!(m_hooks.holding && m_hooks.holding())) {
        m_cache->invalidate(inbox);
        return;
    }
    const core::QueryKey listPages = inbox + QStringList{QStringLiteral("list")};
    // The predicate is false for every key that begins with the inbox key plus "list", e.g. {crm,
    // slug, inbox, list, 2}.
    m_cache->invalidateWhere(inbox, [&listPages](const core::QueryKey &key) {
        return key.mid(0, listPages.size()) != listPages;
    });
    if (m_hooks.onHeld)
        m_hooks.onHeld();
}

} // namespace vl::realtime
