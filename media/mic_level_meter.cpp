/*
 * Measures one microphone's loudness through a small GStreamer pipeline: the source, audioconvert
 * and level, ending in a fakesink. start() builds and plays the pipeline. A BusBridge forwards
 * error and element messages to onMessage. Level readings become peak() signals in 0..1. An error
 * records a Failure, stops the meter and emits failed(). stop() drops the bus bridge before the
 * pipeline, and canOpen() only opens a source and discards it.
 */
#include "mic_level_meter.h"

#include "bus_bridge.h"
#include "gst_runtime.h"
#include "media_endpoints.h"
#include "media_log.h"

#include <gst/gst.h>

#include <algorithm>
#include <cmath>

namespace vl::media {
namespace {

// A refused device is reported by the platform's sources as not authorised; anything else means
// the device is missing, busy or broken.
MicLevelMeter::Failure failureOf(const GError *error)
{
    // Only a not-authorised resource error counts as Blocked; a null error or any other error is
    // Unavailable.
    return error && error->domain == GST_RESOURCE_ERROR && error->code == GST_RESOURCE_ERROR_NOT_AUTHORIZED
             ? MicLevelMeter::Failure::Blocked
             : MicLevelMeter::Failure::Unavailable;
}

} // namespace

MicLevelMeter::MicLevelMeter(QObject *parent)
    : QObject(parent)
{
    ensureGstInitialized();
}

MicLevelMeter::~MicLevelMeter()
{
    // Destruction releases the microphone like an explicit stop().
    stop();
}

bool MicLevelMeter::start(const QString &deviceId)
{
    // Stopping first lets start() be called on a running meter without leaking the old pipeline.
    stop();
    // Reset so that a failure of this start is never reported as an earlier Blocked.
    m_failure = Failure::Unavailable;
    GstElement *src = detail::createInput(deviceId);
    if (!src) {
        qCInfo(lcMedia) << "microphone test: the microphone could not be opened";
        return false;
    }
    GstElement *convert = detail::makeElement("audioconvert");
    GstElement *level = detail::makeElement("level");
    GstElement *sink = detail::makeElement("fakesink");
    if (!convert || !level || !sink) {
        // These elements are not in a bin yet and are floating: ref_sink followed by unref takes
        // ownership and frees each non-null one.
        for (GstElement *e : {src, convert, level, sink})
            if (e)
                gst_object_unref(gst_object_ref_sink(e));
        return false;
    }
    // The interval is in nanoseconds: 50 × GST_MSECOND = 50,000,000; post-messages makes level
    // post its readings on the bus as element messages.
    g_object_set(level, "interval", guint64(kIntervalMs) * GST_MSECOND, "post-messages", TRUE, nullptr);
    // Unsynchronised and without preroll, the sink consumes buffers as they arrive, and the
    // pipeline reaches PLAYING without waiting on the clock.
    g_object_set(sink, "sync", FALSE, "async", FALSE, nullptr);
    m_pipeline = gst_pipeline_new(nullptr);
    // Sinks the floating reference so m_pipeline holds the one reference that stop() releases.
    gst_object_ref_sink(m_pipeline);
    // From here the bin owns the elements, so later failures clean up through stop() rather than
    // the unref loop.
    gst_bin_add_many(GST_BIN(m_pipeline), src, convert, level, sink, nullptr);
    GstBus *bus = gst_pipeline_get_bus(GST_PIPELINE(m_pipeline));
    // Only errors and element messages, which carry the level readings, reach onMessage.
    m_bus = std::make_unique<detail::BusBridge>(bus, GstMessageType(GST_MESSAGE_ERROR | GST_MESSAGE_ELEMENT),
                                                [this](GstMessage *m) { onMessage(m); });
    // Releases the reference that gst_pipeline_get_bus returned.
    gst_object_unref(bus);
    // A link or state failure returns false without emitting failed(); m_failure stays
    // Unavailable.
    if (!gst_element_link_many(src, convert, level, sink, nullptr)
        || gst_element_set_state(m_pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
        qCInfo(lcMedia) << "microphone test: the microphone could not be started";
        stop();
        return false;
    }
    return true;
}

void MicLevelMeter::stop()
{
    if (!m_pipeline)
        return;
    // The bridge goes first so no message reaches onMessage while the pipeline is shut down and
    // freed.
    m_bus.reset();
    // Going to NULL releases the device before the last reference is dropped.
    gst_element_set_state(m_pipeline, GST_STATE_NULL);
    gst_object_unref(m_pipeline);
    m_pipeline = nullptr;
}

bool MicLevelMeter::canOpen(const QString &deviceId)
{
    ensureGstInitialized();
    GstElement *src = detail::createInput(deviceId);
    if (!src)
        return false;
    // The source was never added to a bin, so ref_sink and unref free it; opening it is the whole
    // check.
    gst_object_unref(gst_object_ref_sink(src));
    return true;
}

void MicLevelMeter::onMessage(GstMessage *message)
{
    if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR) {
        GError *error = nullptr;
        gst_message_parse_error(message, &error, nullptr);
        qCInfo(lcMedia) << "microphone test failed:" << (error ? error->message : "");
        // Recorded before stop() and the signal, so lastFailure() already matches the failure that
        // failed() carries.
        m_failure = failureOf(error);
        g_clear_error(&error);
        stop();
        Q_EMIT failed(m_failure);
        return;
    }
    const GstStructure *s = gst_message_get_structure(message);
    // Element messages from anything but the level element are ignored.
    if (!s || !gst_structure_has_name(s, "level"))
        return;
    const GValue *peaks = gst_structure_get_value(s, "peak");
    if (!peaks || !G_VALUE_HOLDS_BOXED(peaks))
        return;
    // The level element posts its per-channel values as a GValueArray, a GLib type marked
    // deprecated, hence the warning suppression.
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    auto *channels = static_cast<GValueArray *>(g_value_get_boxed(peaks));
    double loudest = 0;
    // Each channel's peak in dB of full scale.
    for (guint i = 0; channels && i < channels->n_values; ++i)
        loudest = std::max(loudest, std::pow(10.0, g_value_get_double(g_value_array_get_nth(channels, i)) / 20.0));
    G_GNUC_END_IGNORE_DEPRECATIONS
    Q_EMIT peak(std::clamp(loudest, 0.0, 1.0));
}

} // namespace vl::media
