#pragma once

#include <QtCore/QCoreApplication>
#include <QtCore/QMetaObject>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtCore/QVector>

#include <coroutine>
#include <memory>
#include <optional>
#include <utility>

typedef struct _GstElement GstElement;
typedef struct _GstAppSink GstAppSink;

namespace vl::media {

// Initialises GStreamer once per process; safe to call from anywhere, any number of times.
void ensureGstInitialized();

// GStreamer elements a call needs that are not installed (empty when all are there).
QStringList missingElements();

namespace detail {

// Creates an element by factory name, logging when the plugin is missing.
GstElement *makeElement(const char *factory, const char *name = nullptr);

// The next sample of a probe's appsink (16-bit PCM) as samples; nullopt at the end of the stream.
// Runs on the sink's streaming thread.
std::optional<QVector<qint16>> pullPcm(GstAppSink *sink);

// GStreamer calls back on its own threads. Those callbacks hold a weak reference to their owner's
// lifeline and hand their work to the main thread; work arriving after the owner is gone is dropped.
using Lifeline = std::shared_ptr<int>;
using WeakLifeline = std::weak_ptr<int>;

template<typename Fn>
void postToMain(WeakLifeline life, Fn fn)
{
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [life = std::move(life), fn = std::move(fn)]() mutable {
            if (life.lock())
                fn();
        },
        Qt::QueuedConnection);
}

// GStreamer keeps user data as a pointer with a function that releases it: these give it a
// std::shared_ptr of its own, released when GStreamer lets go of the data.
template<typename T>
void *shareWithGst(std::shared_ptr<T> data)
{
    return new std::shared_ptr<T>(std::move(data));
}
template<typename T>
void releaseFromGst(void *data)
{
    delete static_cast<std::shared_ptr<T> *>(data);
}
template<typename T>
const std::shared_ptr<T> &sharedFromGst(void *data)
{
    return *static_cast<std::shared_ptr<T> *>(data);
}

// A value that arrives later on the main thread, awaited by one coroutine.
template<typename T>
class Completion
{
public:
    void complete(T value)
    {
        if (m_state->value)
            return;
        m_state->value = std::move(value);
        if (auto h = std::exchange(m_state->waiter, {}))
            h.resume();
    }
    bool isDone() const { return m_state->value.has_value(); }

    auto wait()
    {
        struct Awaiter
        {
            std::shared_ptr<State> state;
            bool await_ready() const noexcept { return state->value.has_value(); }
            void await_suspend(std::coroutine_handle<> h) { state->waiter = h; }
            T await_resume() { return std::move(*state->value); }
        };
        return Awaiter{m_state};
    }

private:
    struct State
    {
        std::optional<T> value;
        std::coroutine_handle<> waiter;
    };
    std::shared_ptr<State> m_state = std::make_shared<State>();
};

} // namespace detail
} // namespace vl::media
