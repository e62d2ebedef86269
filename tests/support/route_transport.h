#pragma once

#include "http.h"

#include <QCoro/QCoroTimer>

#include <QtCore/QHash>
#include <QtCore/QStringList>

#include <chrono>

namespace vl::test {

// Answers each request by its path from a table, on a later turn of the event loop, as often as
// it is asked; a path not in the table fails like a network that is down. For code that sends
// requests in parallel, where the order they arrive in is not the point.
class RouteTransport : public core::Transport
{
public:
    struct Answer
    {
        int status = 200;
        QByteArray body;
    };
    QHash<QString, Answer> routes;
    QStringList asked; // each path as its answer is given
    QStringList sent;  // each path as its request leaves: the ones not yet in asked are on their way

    QCoro::Task<core::FetchResult> fetch(core::HttpRequest request) override
    {
        sent.append(request.url.path());
        co_await QCoro::sleepFor(std::chrono::milliseconds(1));
        const QString path = request.url.path();
        asked.append(path);
        const auto it = routes.constFind(path);
        if (it == routes.constEnd())
            co_return core::FetchResult::fail(QStringLiteral("offline"));
        core::HttpResponse r;
        r.status = it->status;
        r.body = it->body;
        co_return core::FetchResult::of(r);
    }
};

} // namespace vl::test
