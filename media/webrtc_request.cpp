/*
 * Implements the promise-based requests to webrtcbin and the early ending of their waits. ask()
 * first registers a cancel callback with the shared PendingWaits. It then emits the action signal
 * with a promise whose change function reads the reply on the GStreamer thread and posts the
 * result to the main thread. Finally it awaits the Completion that either the reply or the cancel
 * callback completes. createDescription, setDescription and stats only supply how to read a reply
 * and what to return when cancelled. failAll resumes the cancelled waits later, from the event
 * loop.
 */
#include "webrtc_request.h"

#include <gst/gst.h>
#include <gst/sdp/sdp.h>
#include <gst/webrtc/webrtc.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QMetaObject>

namespace vl::media::detail {
namespace {

// Returns empty when there is no reply or no "error" field. An error without a message, or with an
// empty one, becomes "unknown error".
QString errorFromReply(const GstStructure *reply)
{
    if (!reply)
        return {};
    GError *error = nullptr;
    if (gst_structure_has_field(reply, "error") && gst_structure_get(reply, "error", G_TYPE_ERROR, &error, nullptr)) {
        const QString text = QString::fromUtf8(error ? error->message : "unknown error");
        g_clear_error(&error);
        return text.isEmpty() ? QStringLiteral("unknown error") : text;
    }
    return {};
}

QString sdpText(const GstWebRTCSessionDescription *desc)
{
    if (!desc || !desc->sdp)
        return {};
    // gst_sdp_message_as_text allocates the text, which is freed once copied into the QString.
    gchar *text = gst_sdp_message_as_text(desc->sdp);
    const QString out = QString::fromUtf8(text);
    g_free(text);
    return out;
}

} // namespace

void PendingWaits::failAll(const QString &why)
{
    // Each callback is queued on the application object, so it runs after the caller returns. The
    // captured Cancel keeps the callback alive until then.
    for (const Cancel &cancel : std::as_const(m_waits)) {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [cancel, why] { (*cancel)(why); }, Qt::QueuedConnection);
    }
    // Cleared at once, so a later failAll does not end the same waits again.
    m_waits.clear();
}

WebrtcRequest::WebrtcRequest(GstElement *webrtc, WeakLifeline life, std::shared_ptr<PendingWaits> pending)
    : m_webrtc(webrtc)
    , m_life(std::move(life))
    , m_pending(std::move(pending))
{
}

template<typename R>
QCoro::Task<R> WebrtcRequest::ask(const char *signal, void *argument,
                                  std::function<R(bool replied, const GstStructure *reply)> read,
                                  std::function<R(const QString &why)> cancelled) const
{
    // Nothing of this object is touched once the request waits.
    const std::shared_ptr<PendingWaits> pending = m_pending;
    // Captured by both the cancel callback and the promise's context, so either path can complete
    // the await.
    Completion<R> done;
    auto cancel = std::make_shared<std::function<void(const QString &)>>(
        [done, cancelled = std::move(cancelled)](const QString &why) mutable { done.complete(cancelled(why)); });
    // Registered before the signal is emitted, so a close() at any point during the request can
    // end it.
    pending->add(cancel);
    struct Ctx
    {
        WeakLifeline life;
        Completion<R> done;
        std::function<R(bool, const GstStructure *)> read;
    };
    GstPromise *promise = gst_promise_new_with_change_func(
        [](GstPromise *p, gpointer data) {
            auto *c = static_cast<Ctx *>(data);
            // Inside the change function the promise has already changed state, so this wait
            // returns its result without blocking.
            const bool replied = gst_promise_wait(p) == GST_PROMISE_RESULT_REPLIED;
            // read runs on the thread that fulfilled the promise, while the promise still owns the
            // reply structure.
            const R result = c->read(replied, replied ? gst_promise_get_reply(p) : nullptr);
            // postToMain carries the lifeline, so a result arriving after the owner's lifeline
            // ended is dropped, as the class promises.
            postToMain(c->life, [done = c->done, result]() mutable { done.complete(result); });
        },
        new Ctx{m_life, done, std::move(read)}, [](gpointer data) { delete static_cast<Ctx *>(data); });
    g_signal_emit_by_name(m_webrtc, signal, argument, promise);
    gst_promise_unref(promise);

    R result = co_await done.wait();
    // After a cancel, failAll has already cleared the list, so this removal finds nothing.
    pending->remove(cancel);
    co_return result;
}

QCoro::Task<std::pair<QString, QString>> WebrtcRequest::createDescription(const char *signal) const
{
    using Reply = std::pair<QString, QString>; // sdp, error
    // Any signal other than "create-offer" reads the "answer" field.
    const char *field = qstrcmp(signal, "create-offer") == 0 ? "offer" : "answer";
    return ask<Reply>(
        signal, nullptr,
        [field](bool, const GstStructure *s) {
            Reply reply;
            reply.second = errorFromReply(s);
            GstWebRTCSessionDescription *desc = nullptr;
            if (reply.second.isEmpty() && s
                && gst_structure_get(s, field, GST_TYPE_WEBRTC_SESSION_DESCRIPTION, &desc, nullptr)) {
                reply.first = sdpText(desc);
                gst_webrtc_session_description_free(desc);
            }
            // Exactly one of the two strings ends up non-empty: an error leaves the SDP empty, and
            // no SDP and no error produces this message.
            if (reply.first.isEmpty() && reply.second.isEmpty())
                reply.second = QStringLiteral("no description was produced");
            return reply;
        },
        [](const QString &why) {
            return Reply{{}, why};
        });
}

QCoro::Task<QString> WebrtcRequest::setDescription(const char *signal, int type, QString sdp) const
{
    GstSDPMessage *message = nullptr;
    // Parse failures are reported without asking webrtcbin; a message allocated before the failure
    // is freed.
    if (gst_sdp_message_new_from_text(sdp.toUtf8().constData(), &message) != GST_SDP_OK || !message) {
        if (message)
            gst_sdp_message_free(message);
        co_return QStringLiteral("The session description could not be parsed.");
    }
    // A description without media sections is refused here, before webrtcbin sees it.
    if (gst_sdp_message_medias_len(message) == 0) {
        gst_sdp_message_free(message);
        co_return QStringLiteral("The session description has no media.");
    }
    // The description takes ownership of message, so only desc is freed below.
    GstWebRTCSessionDescription *desc =
        gst_webrtc_session_description_new(static_cast<GstWebRTCSDPType>(type), message);
    // webrtcbin replies without a structure when the description was applied.
    const QString error = co_await ask<QString>(
        signal, desc,
        [](bool replied, const GstStructure *s) {
            return replied ? errorFromReply(s) : QStringLiteral("the description was not applied");
        },
        [](const QString &why) { return why; });
    // desc is freed only after the await, on reply and cancel alike.
    gst_webrtc_session_description_free(desc);
    co_return error;
}

QCoro::Task<MediaStats> WebrtcRequest::stats() const
{
    // Both an unanswered request and a cancel yield a default MediaStats.
    return ask<MediaStats>(
        "get-stats", nullptr,
        [](bool replied, const GstStructure *s) { return replied ? parseWebrtcStats(s) : MediaStats{}; },
        [](const QString &) { return MediaStats{}; });
}

QString WebrtcRequest::localDescription() const
{
    GstWebRTCSessionDescription *desc = nullptr;
    // g_object_get hands out a copy that the caller frees; it is null when no local description is
    // set.
    g_object_get(m_webrtc, "local-description", &desc, nullptr);
    const QString text = sdpText(desc);
    if (desc)
        gst_webrtc_session_description_free(desc);
    return text;
}

} // namespace vl::media::detail
