#include "media_endpoints.h"

#include "audio_devices.h"
#include "gst_runtime.h"
#include "media_log.h"

#include <gst/gst.h>

namespace vl::media::detail {
namespace {

// An element that cannot open its device (no sound server, device gone) is of no use to a call.
// Sources open and prepare the device on the way to PAUSED; sinks open it in READY (their PAUSED
// waits for data).
GstElement *usable(GstElement *e, GstState probe)
{
    if (!e)
        return nullptr;
    gst_object_ref_sink(e);
    if (gst_element_set_state(e, probe) == GST_STATE_CHANGE_FAILURE) {
        gst_element_set_state(e, GST_STATE_NULL);
        gst_object_unref(e);
        return nullptr;
    }
    return e;
}

// The system's own audio services, in order (PulseAudio/PipeWire here, WASAPI on Windows). The
// auto-plugging elements are not used: on a machine without sound they pick a fallback (OpenAL)
// that only fails once the call is running.
constexpr const char *kSources[] = {"pulsesrc", "wasapi2src", "wasapisrc", "osxaudiosrc"};
constexpr const char *kSinks[] = {"pulsesink", "wasapi2sink", "wasapisink", "osxaudiosink"};

GstElement *firstUsable(const auto &factories)
{
    for (const char *factory : factories) {
        GstElementFactory *f = gst_element_factory_find(factory);
        if (!f)
            continue;
        GstElement *e = usable(gst_element_factory_create(f, nullptr), GST_STATE_READY);
        gst_object_unref(f);
        if (e)
            return e;
    }
    return nullptr;
}

} // namespace

GstElement *createSource(const MediaEndpoints &e)
{
    GstElement *src = nullptr;
    if (e.source == MediaEndpoints::Source::TestTone) {
        src = makeElement("audiotestsrc");
        g_object_set(src, "is-live", TRUE, "wave", 0 /* sine */, "freq", e.toneHz, "volume", e.toneVolume,
                     "samplesperbuffer", 960, nullptr);
        return src;
    }
    if (e.source == MediaEndpoints::Source::Device && !e.inputDeviceId.isEmpty()) {
        src = usable(AudioDevices::createElement(e.inputDeviceId, true), GST_STATE_READY);
        if (!src)
            qCWarning(lcMedia) << "microphone unavailable, using the default one";
    }
    if (!src)
        src = firstUsable(kSources);
    if (!src) {
        qCWarning(lcMedia) << "no working microphone: the call sends silence";
        src = makeElement("audiotestsrc");
        g_object_set(src, "is-live", TRUE, "wave", 4 /* silence */, "samplesperbuffer", 960, nullptr);
        return src;
    }
    // usable() took a reference of its own; the caller's bin takes ownership of a floating one.
    gst_element_set_state(src, GST_STATE_NULL);
    g_object_force_floating(G_OBJECT(src));
    return src;
}

GstElement *createInput(const QString &deviceId)
{
    GstElement *src = deviceId.isEmpty() ? firstUsable(kSources)
                                         : usable(AudioDevices::createElement(deviceId, true), GST_STATE_READY);
    if (!src)
        return nullptr;
    gst_element_set_state(src, GST_STATE_NULL);
    g_object_force_floating(G_OBJECT(src));
    return src;
}

GstElement *createSink(const MediaEndpoints &e)
{
    GstElement *sink = nullptr;
    if (e.sink == MediaEndpoints::Sink::Device && !e.outputDeviceId.isEmpty()) {
        sink = usable(AudioDevices::createElement(e.outputDeviceId, false), GST_STATE_READY);
        if (!sink)
            qCWarning(lcMedia) << "speaker unavailable, using the default one";
    }
    if (!sink)
        sink = firstUsable(kSinks);
    if (!sink) {
        qCWarning(lcMedia) << "no working speaker: the call audio is not played";
        sink = makeElement("fakesink");
        g_object_set(sink, "sync", TRUE, nullptr);
        return sink;
    }
    gst_element_set_state(sink, GST_STATE_NULL);
    g_object_force_floating(G_OBJECT(sink));
    return sink;
}

} // namespace vl::media::detail
