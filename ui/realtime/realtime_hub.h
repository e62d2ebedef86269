#pragma once

#include "realtime_channel.h"

#include <QtCore/QJsonValue>
#include <QtCore/QObject>
#include <QtCore/QPointer>

#include <functional>
#include <vector>

namespace vl::core {
class PhoneApi;
}

namespace vl::realtime {

using RealtimeListener = std::function<void(const QJsonValue &envelope)>;
using Unsubscribe = std::function<void()>;
// What screens are given to listen with (the organisation shell hands it down).
using SubscribeFn = std::function<Unsubscribe(RealtimeListener)>;

// The organisation's one realtime channel and its listeners. The first subscription opens the
// channel; when the last one goes the channel is closed and forgotten, so a later subscription
// starts a fresh channel with a fresh ticket. Listeners run in registration order; the same
// function subscribed twice is two entries and hears every event twice.
class RealtimeHub final : public QObject
{
    Q_OBJECT

public:
    RealtimeHub(base::Clock &clock, TicketSource fetchTicket, QString apiBase, QObject *parent = nullptr);
    ~RealtimeHub() override;

    // Tickets through the phone adapter's request path (bearer token, two-step handling, the
    // adapter's 401 hook). The adapter must outlive the hub.
    static TicketSource ticketsFrom(const core::PhoneApi &api);

    // Returns the function that removes this entry; calling it again does nothing.
    Unsubscribe subscribe(RealtimeListener listener);
    SubscribeFn subscriber();

    int listenerCount() const { return int(m_listeners.size()); }
    RealtimeChannel *channel() const { return m_channel; }

    // Only for tests: a fixed jitter for channels started from now on.
    void setJitterForTesting(std::function<qint64()> jitter) { m_jitter = std::move(jitter); }

Q_SIGNALS:
    // The channel reopened after a failure or a drop: events may have been missed meanwhile.
    void reopenedAfterGap();
    // The current channel's socket opened (for tests and diagnostics).
    void channelOpened();

private:
    void dispatch(const QJsonValue &envelope);
    void unsubscribe(quint64 id);

    struct Entry
    {
        quint64 id;
        RealtimeListener listener;
    };
    base::Clock &m_clock;
    TicketSource m_fetchTicket;
    QString m_apiBase;
    std::function<qint64()> m_jitter;
    std::vector<Entry> m_listeners;
    quint64 m_nextId = 1;
    QPointer<RealtimeChannel> m_channel;
};

} // namespace vl::realtime
