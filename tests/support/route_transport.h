#pragma once

#include "http.h"

#include <QCoro/QCoroTimer>

#include <QtCore/QHash>
#include <QtCore/QList>
#include <QtCore/QStringList>

#include <chrono>
#include <memory>

namespace vl::test {

// Answers each request from a table, on a later turn of the event loop, as often as it is asked;
// a request not in the table fails like a network that is down. The table is keyed by the path
// ("/api/v1/orgs/a/layout"), or with byMethod by method and path ("GET /api/v1/orgs/a/layout").
// Keeps what was asked, in order, with the bodies sent. For code that sends requests in parallel,
// where the order they arrive in is not the point.
class RouteTransport : public core::Transport
{
public:
    struct Answer
    {
        int status = 200;
        QByteArray body;
    };
    explicit RouteTransport(bool byMethod = false)
        : m_byMethod(byMethod)
    {
    }

    QHash<QString, Answer> routes;
    QStringList asked;        // each key as its answer is given
    QStringList sent;         // each key as its request leaves: the ones not yet in asked are on their way
    QList<QByteArray> bodies; // the body of each request answered, as asked

    QCoro::Task<core::FetchResult> fetch(core::HttpRequest request) override
    {
        const QString key = m_byMethod ? QString::fromLatin1(request.method) + QLatin1Char(' ') + request.url.path()
                                       : request.url.path();
        sent.append(key);
        const std::weak_ptr<int> guard = m_alive;
        co_await QCoro::sleepFor(std::chrono::milliseconds(1));
        // A request still on its way when the test ended lands nowhere.
        if (guard.expired())
            co_return core::FetchResult::fail(QStringLiteral("gone"));
        asked.append(key);
        bodies.append(request.body.value_or(QByteArray()));
        const auto it = routes.constFind(key);
        if (it == routes.constEnd())
            co_return core::FetchResult::fail(QStringLiteral("offline"));
        core::HttpResponse r;
        r.status = it->status;
        r.body = it->body;
        co_return core::FetchResult::of(r);
    }
    int count(const QString &key) const { return int(asked.count(key)); }

private:
    bool m_byMethod;
    std::shared_ptr<int> m_alive = std::make_shared<int>(0);
};

} // namespace vl::test
