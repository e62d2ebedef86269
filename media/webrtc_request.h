#pragma once

#include "gst_runtime.h"
#include "media_stats.h"

#include <QtCore/QList>
#include <QtCore/QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <utility>

typedef struct _GstElement GstElement;

namespace vl::media::detail {

// The waits of one peer connection that closing it ends early. Shared with the coroutines that
// wait, which can outlive the connection. Main thread only.
class PendingWaits
{
public:
    using Cancel = std::shared_ptr<std::function<void(const QString &why)>>;

    void add(const Cancel &cancel) { m_waits.append(cancel); }
    void remove(const Cancel &cancel) { m_waits.removeOne(cancel); }
    // Ends every wait with `why`, each resumed from the event loop and never from inside the
    // caller (close() or a destructor): a resumed coroutine finds its owner closed, or gone.
    void failAll(const QString &why);

private:
    QList<Cancel> m_waits;
};

// Asks one webrtcbin through the action signals that answer with a GstPromise: the signal is
// emitted with its argument and a promise, the reply is read on the GStreamer thread that fulfils
// the promise, and the result resumes the awaiting coroutine on the main thread. A reply arriving
// after the owner's lifeline ended is dropped; the owner's close() ends the waits through
// `pending`. A request keeps what it needs: it may outlive this object once it is waiting.
class WebrtcRequest
{
public:
    WebrtcRequest(GstElement *webrtc, WeakLifeline life, std::shared_ptr<PendingWaits> pending);

    // "create-offer" or "create-answer": the description's text (first), or why there is none
    // (second).
    QCoro::Task<std::pair<QString, QString>> createDescription(const char *signal) const;
    // "set-local-description" or "set-remote-description" with a description of `type` (a
    // GstWebRTCSDPType): why it was not applied, empty when it was.
    QCoro::Task<QString> setDescription(const char *signal, int type, QString sdp) const;
    // webrtcbin's statistics; not valid when they could not be read.
    QCoro::Task<MediaStats> stats() const;

    // The current local description, with the candidates gathered so far (not a request: read at
    // once).
    QString localDescription() const;

private:
    template<typename R>
    QCoro::Task<R> ask(const char *signal, void *argument,
                       std::function<R(bool replied, const GstStructure *reply)> read,
                       std::function<R(const QString &why)> cancelled) const;

    GstElement *m_webrtc = nullptr;
    WeakLifeline m_life;
    std::shared_ptr<PendingWaits> m_pending;
};

} // namespace vl::media::detail
