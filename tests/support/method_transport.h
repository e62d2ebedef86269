#pragma once

#include "http.h"

#include <QCoro/QCoroTimer>

#include <QtCore/QHash>
#include <QtCore/QList>
#include <QtCore/QStringList>

#include <chrono>
#include <memory>

namespace vl::test {

// Answers by method and path ("GET /api/v1/orgs/a/layout") from a table, on a later turn of the
// event loop; anything else fails like a network that is down. Keeps what was asked, in order,
// with the bodies sent.
class MethodTransport : public core::Transport
{
public:
    struct Answer
    {
        int status = 200;
        QByteArray body;
    };
    QHash<QString, Answer> routes;
    QStringList asked;
    QList<QByteArray> bodies;

    QCoro::Task<core::FetchResult> fetch(core::HttpRequest request) override
    {
        const std::weak_ptr<int> guard = alive;
        co_await QCoro::sleepFor(std::chrono::milliseconds(1));
        // A request still on its way when the test ended lands nowhere.
        if (guard.expired())
            co_return core::FetchResult::fail(QStringLiteral("gone"));
        const QString key = QString::fromLatin1(request.method) + QLatin1Char(' ') + request.url.path();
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
    std::shared_ptr<int> alive = std::make_shared<int>(0);
};

} // namespace vl::test
