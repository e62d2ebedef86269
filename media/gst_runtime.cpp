/*
 * Holds the process-wide GStreamer setup and small helpers: one-time initialisation through
 * std::call_once, a check of which element factories a call needs are installed, conversion of an
 * appsink sample into 16-bit samples, and element creation that logs missing plugins.
 * missingElements() runs the initialisation itself before it looks anything up.
 */
#include "gst_runtime.h"

#include "media_log.h"

#include <gst/app/gstappsink.h>
#include <gst/gst.h>

#include <cstring>

#include <mutex>

namespace vl::media {

void ensureGstInitialized()
{
    // call_once makes concurrent first calls wait for a single gst_init, so the version line is
    // logged once.
    static std::once_flag once;
    std::call_once(once, [] {
        gst_init(nullptr, nullptr);
        qCInfo(lcMedia) << "GStreamer" << gst_version_string();
    });
}

QStringList missingElements()
{
    ensureGstInitialized();
    static const char *const needed[] = {"webrtcbin",    "nicesrc",       "dtlssrtpenc",  "opusenc",    "opusdec",
                                         "rtpopuspay",   "rtpopusdepay",  "mulawenc",     "mulawdec",   "alawenc",
                                         "alawdec",      "rtppcmupay",    "rtppcmudepay", "rtppcmapay", "rtppcmadepay",
                                         "audioconvert", "audioresample", "volume",       "valve",      "level",
                                         "appsink",      "audiotestsrc"};
    QStringList missing;
    for (const char *name : needed) {
        // Finding a factory returns a reference, which is released at once because only its
        // presence matters.
        if (GstElementFactory *f = gst_element_factory_find(name))
            gst_object_unref(f);
        else
            missing.append(QString::fromLatin1(name));
    }
    return missing;
}

namespace detail {

std::optional<QVector<qint16>> pullPcm(GstAppSink *sink)
{
    GstSample *sample = gst_app_sink_pull_sample(sink);
    if (!sample)
        return std::nullopt;
    QVector<qint16> pcm;
    GstMapInfo map;
    GstBuffer *buffer = gst_sample_get_buffer(sample);
    // A sample without a buffer, or one that cannot be mapped, still gives an empty vector rather
    // than nullopt, which stays distinct from the end of the stream.
    if (buffer && gst_buffer_map(buffer, &map, GST_MAP_READ)) {
        // The byte count is cut down to whole samples; for example, a 1921-byte buffer gives 960
        // samples and its last byte is not copied.
        pcm.resize(qsizetype(map.size / sizeof(qint16)));
        std::memcpy(pcm.data(), map.data, size_t(pcm.size()) * sizeof(qint16));
        gst_buffer_unmap(buffer, &map);
    }
    gst_sample_unref(sample);
    return pcm;
}

GstElement *makeElement(const char *factory, const char *name)
{
    GstElement *e = gst_element_factory_make(factory, name);
    // Returns nullptr when the factory is missing, so callers must check the result.
    if (!e)
        qCWarning(lcMedia) << "GStreamer element missing:" << factory;
    return e;
}

} // namespace detail
} // namespace vl::media
