/*
 * Shares one RealtimeChannel among all listeners. The first subscribe builds and starts the
 * channel, and dispatch passes each event to every listener. Removing the last listener closes and
 * deletes the channel, so a later subscribe starts again with a new ticket. The channel's opened
 * signal becomes channelOpened, plus reopenedAfterGap when events may have been missed. The
 * returned unsubscribe callbacks and subscriber() hold QPointer guards, so they do nothing once
 * the hub is gone.
 */
#include "realtime_hub.h"

#include "phone_api.h"
#include "realtime_logging.h"

#include <QtCore/QJsonObject>

#include <exception>

namespace vl::realtime {

RealtimeHub::RealtimeHub(base::Clock &clock, TicketSource fetchTicket, QString apiBase, QObject *parent)
    : QObject(parent)
    , m_clock(clock)
    , m_fetchTicket(std::move(fetchTicket))
    , m_apiBase(std::move(apiBase))
{
}

RealtimeHub::~RealtimeHub()
{
    // Closing cancels any pending retry; the channel itself is a QObject child and is deleted with
    // the hub.
    if (m_channel)
        m_channel->close();
}

TicketSource RealtimeHub::ticketsFrom(const core::PhoneApi &api)
{
    // Only the pointer is captured, so the api must outlive every ticket source made from it.
    const core::PhoneApi *adapter = &api;
    return [adapter]() -> QCoro::Task<std::optional<QString>> {
        const core::PhoneResult result = co_await adapter->requestRoot(QStringLiteral("/auth/ws-ticket"));
        // A failed request, or one without a non-empty string token, yields nothing, and the
        // channel then schedules a retry.
        if (!result.ok() || !result.value.isObject())
            co_return std::nullopt;
        const QJsonValue token = result.value.toObject().value(QLatin1String("token"));
        if (!token.isString() || token.toString().isEmpty())
            co_return std::nullopt;
        co_return token.toString();
    };
}

Unsubscribe RealtimeHub::subscribe(RealtimeListener listener)
{
    // Ids only grow and are never reused, so a stale unsubscribe can never remove a later
    // listener.
    const quint64 id = m_nextId++;
    m_listeners.push_back({id, std::move(listener)});
    if (!m_channel) {
        auto *channel = new RealtimeChannel({m_clock, m_fetchTicket, m_apiBase, m_jitter}, this);
        m_channel = channel;
        connect(channel, &RealtimeChannel::event, this, &RealtimeHub::dispatch);
        connect(channel, &RealtimeChannel::opened, this, [this](bool afterGap) {
            Q_EMIT channelOpened();
            if (afterGap)
                Q_EMIT reopenedAfterGap();
        });
        // Only the first subscriber starts a channel; later subscribers join the running one.
        channel->start();
    }
    QPointer<RealtimeHub> self(this);
    return [self, id] {
        if (self)
            self->unsubscribe(id);
    };
}

SubscribeFn RealtimeHub::subscriber()
{
    QPointer<RealtimeHub> self(this);
    return [self](RealtimeListener listener) -> Unsubscribe {
        // Once the hub is gone the listener is dropped and a do-nothing unsubscribe is returned.
        if (!self)
            return [] {};
        return self->subscribe(std::move(listener));
    };
}

void RealtimeHub::unsubscribe(quint64 id)
{
    const auto it = std::find_if(m_listeners.begin(), m_listeners.end(), [id](const Entry &e) { return e.id == id; });
    if (it == m_listeners.end())
        return;
    m_listeners.erase(it);
    if (m_listeners.empty() && m_channel) {
        // Closed for good; a later subscription builds a new channel with a new ticket. The
        // channel may be mid-dispatch, so it goes at the next turn of the event loop.
        RealtimeChannel *channel = m_channel;
        m_channel = nullptr;
        channel->close();
        // Disconnecting keeps an event still queued from the closing channel from reaching
        // dispatch.
        channel->disconnect(this);
        channel->deleteLater();
    }
}

void RealtimeHub::dispatch(const QJsonValue &envelope)
{
    // Listeners may subscribe or unsubscribe while we call them: walk the ids present now and
    // skip the ones that left meanwhile.
    std::vector<quint64> ids;
    ids.reserve(m_listeners.size());
    for (const Entry &e : m_listeners)
        ids.push_back(e.id);
    QPointer<RealtimeHub> self(this);
    for (const quint64 id : ids) {
        // A listener may have destroyed the hub, so the loop stops before touching any member.
        if (!self)
            return;
        const auto it =
            std::find_if(m_listeners.begin(), m_listeners.end(), [id](const Entry &e) { return e.id == id; });
        if (it == m_listeners.end())
            continue;
        const RealtimeListener listener = it->listener; // it may be erased while it runs
        // Exceptions are caught and logged so that one failing listener does not keep the rest
        // from the event.
        try {
            listener(envelope);
        } catch (const std::exception &error) {
            qCWarning(lcRealtime) << "[softphone] realtime listener threw" << error.what();
        } catch (...) {
            qCWarning(lcRealtime) << "[softphone] realtime listener threw"
                                  << "unknown error";
        }
    }
}

} // namespace vl::realtime
