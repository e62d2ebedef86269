#pragma once

#include "http.h"

#include <QCoro/QCoroTimer>

#include <QtCore/QStringList>

#include <chrono>
#include <deque>

namespace vl::test {

// Answers requests from a script of (path, status, body), in order, on a later turn of the event
// loop; anything off-script fails like a network that is down. For state-machine tests of code
// above the transport; the real transport runs against the stand-in in the integration tests.
class ScriptedTransport : public core::Transport
{
public:
    struct Answer
    {
        QString path;
        int status;
        QByteArray body;
    };
    std::deque<Answer> script;
    QStringList asked;
    QList<core::HttpRequest> requests;

    QCoro::Task<core::FetchResult> fetch(core::HttpRequest request) override
    {
        co_await QCoro::sleepFor(std::chrono::milliseconds(1));
        asked.append(request.url.path());
        requests.append(request);
        if (script.empty() || script.front().path != request.url.path())
            co_return core::FetchResult::fail(QStringLiteral("offline"));
        const Answer a = script.front();
        script.pop_front();
        // As the real transport does: an answer over the request's cap never reaches the caller.
        if (request.maxBodyBytes && a.body.size() > *request.maxBodyBytes)
            co_return core::FetchResult::overCap(QStringLiteral("answer too large"));
        core::HttpResponse r;
        r.status = a.status;
        r.body = a.body;
        co_return core::FetchResult::of(r);
    }
};

} // namespace vl::test
