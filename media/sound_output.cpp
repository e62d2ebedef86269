#include "sound_output.h"

#include "bus_bridge.h"
#include "gst_runtime.h"
#include "media_log.h"
#include "pcm_probe.h"
#include "tone_synth.h"

#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>
#include <gst/gst.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <vector>

namespace vl::media {
namespace {

constexpr int kRate = tones::kRate;
// The pipeline is fed 20 ms at a time, and holds at most two of them before the sink: a sound
// started now is heard within a few tens of milliseconds.
constexpr guint kChunkSamples = kRate / 50;
constexpr guint kChunkBytes = kChunkSamples * sizeof(float);
// After the last sound ends, silence is fed until what is queued in the sink has certainly been
// played out (the sink's own buffer is 200 ms by default), then the pipeline rests.
constexpr int kTailChunks = 15;

} // namespace

// The sounds playing, shared by the main thread (which adds and cuts them) and the appsrc's
// streaming thread (which mixes them into the next chunk).
struct SoundOutput::Mixer
{
    struct Sound
    {
        SoundId id;
        std::shared_ptr<const QVector<float>> pcm;
        qsizetype position = 0;
        bool loop = false;
    };

    std::mutex lock;
    std::vector<Sound> sounds;
    quint64 samplesOut = 0; // since the pipeline last started: the next chunk's timestamp
    int silentChunks = 0;
    bool idleReported = false;

    // Run on the main thread while the lifeline holds.
    std::weak_ptr<int> life;
    std::function<void()> idle;
    std::function<void(const QVector<qint16> &)> captured;

    // Mixes the next chunk into `out` (zeroed); the sounds that reach their end are dropped.
    // Returns the chunk's first sample and whether the output went quiet long enough to rest.
    std::pair<quint64, bool> mix(float *out)
    {
        std::lock_guard guard(lock);
        for (Sound &s : sounds) {
            const QVector<float> &pcm = *s.pcm;
            for (guint i = 0; i < kChunkSamples; ++i) {
                if (s.position >= pcm.size()) {
                    if (!s.loop)
                        break;
                    s.position = 0;
                }
                out[i] += pcm[s.position++];
            }
        }
        std::erase_if(sounds, [](const Sound &s) { return !s.loop && s.position >= s.pcm->size(); });
        for (guint i = 0; i < kChunkSamples; ++i)
            out[i] = std::clamp(out[i], -1.0f, 1.0f);

        bool rest = false;
        if (sounds.empty()) {
            if (++silentChunks >= kTailChunks && !idleReported)
                rest = idleReported = true;
        } else {
            silentChunks = 0;
        }
        const quint64 first = samplesOut;
        samplesOut += kChunkSamples;
        return {first, rest};
    }

    // Runs on the appsrc's streaming thread whenever its queue runs low.
    static void onNeedData(GstAppSrc *src, guint, gpointer data)
    {
        const std::shared_ptr<Mixer> &self = detail::sharedFromGst<Mixer>(data);
        GstBuffer *buffer = gst_buffer_new_allocate(nullptr, kChunkBytes, nullptr);
        GstMapInfo map;
        if (!gst_buffer_map(buffer, &map, GST_MAP_WRITE)) {
            gst_buffer_unref(buffer);
            return;
        }
        auto *out = reinterpret_cast<float *>(map.data);
        std::fill(out, out + kChunkSamples, 0.0f);
        const auto [first, rest] = self->mix(out);
        gst_buffer_unmap(buffer, &map);
        GST_BUFFER_PTS(buffer) = gst_util_uint64_scale(first, GST_SECOND, kRate);
        GST_BUFFER_DURATION(buffer) =
            gst_util_uint64_scale(first + kChunkSamples, GST_SECOND, kRate) - GST_BUFFER_PTS(buffer);
        gst_app_src_push_buffer(src, buffer);
        if (rest)
            detail::postToMain(self->life, [self] { self->idle(); });
    }

    // Runs on the probe sink's streaming thread.
    static GstFlowReturn onProbeSample(GstAppSink *sink, gpointer data)
    {
        const std::shared_ptr<Mixer> &self = detail::sharedFromGst<Mixer>(data);
        std::optional<QVector<qint16>> pcm = detail::pullPcm(sink);
        if (!pcm)
            return GST_FLOW_EOS;
        detail::postToMain(self->life, [self, pcm = std::move(*pcm)] { self->captured(pcm); });
        return GST_FLOW_OK;
    }
};

struct SoundOutput::Pipeline
{
    GstElement *pipeline = nullptr;
    GstElement *volume = nullptr;
    std::unique_ptr<detail::BusBridge> bus;
};

SoundOutput::SoundOutput(const MediaEndpoints &endpoints, QObject *parent)
    : QObject(parent)
    , m_endpoints(endpoints)
    , m_mixer(std::make_shared<Mixer>())
{
    if (m_endpoints.sink == MediaEndpoints::Sink::Probe)
        m_probe = new PcmProbe(this);
    m_mixer->life = m_life;
    m_mixer->idle = [this] { onIdle(); };
    m_mixer->captured = [this](const QVector<qint16> &pcm) { m_probe->append(pcm); };
}

SoundOutput::~SoundOutput()
{
    teardownPipeline();
}

bool SoundOutput::ensurePipeline()
{
    if (m_pipeline)
        return true;
    ensureGstInitialized();
    GstElement *pipeline = gst_pipeline_new("sounds");
    GstElement *src = detail::makeElement("appsrc");
    GstElement *convert = detail::makeElement("audioconvert");
    GstElement *resample = detail::makeElement("audioresample");
    GstElement *volume = detail::makeElement("volume");
    GstElement *format = nullptr;
    GstElement *sink = nullptr;
    const bool probe = m_endpoints.sink == MediaEndpoints::Sink::Probe;
    if (probe) {
        format = detail::makeElement("capsfilter");
        sink = detail::makeElement("appsink");
    } else {
        sink = detail::createSink(m_endpoints);
    }
    std::vector<GstElement *> chain{src, convert, resample, volume};
    if (probe)
        chain.push_back(format);
    chain.push_back(sink);

    bool whole = true;
    for (GstElement *e : chain) {
        if (e)
            gst_bin_add(GST_BIN(pipeline), e);
        else
            whole = false;
    }
    for (size_t i = 0; whole && i + 1 < chain.size(); ++i)
        whole = gst_element_link(chain[i], chain[i + 1]);
    if (!whole) {
        gst_object_unref(pipeline);
        onError(QStringLiteral("the sound pipeline could not be built"));
        return false;
    }

    GstCaps *caps = gst_caps_new_simple("audio/x-raw", "format", G_TYPE_STRING, "F32LE", "rate", G_TYPE_INT, kRate,
                                        "channels", G_TYPE_INT, 1, "layout", G_TYPE_STRING, "interleaved", nullptr);
    g_object_set(src, "caps", caps, "format", GST_FORMAT_TIME, "is-live", FALSE, "block", FALSE, "max-bytes",
                 guint64(2 * kChunkBytes), "emit-signals", FALSE, nullptr);
    gst_caps_unref(caps);
    GstAppSrcCallbacks srcCallbacks{};
    srcCallbacks.need_data = &Mixer::onNeedData;
    gst_app_src_set_callbacks(GST_APP_SRC(src), &srcCallbacks, detail::shareWithGst(m_mixer),
                              &detail::releaseFromGst<Mixer>);
    if (probe) {
        GstCaps *pcm = gst_caps_from_string("audio/x-raw,format=S16LE,channels=1,rate=48000");
        g_object_set(format, "caps", pcm, nullptr);
        gst_caps_unref(pcm);
        // In real time, like a device: what arrives is what would have been heard by then.
        g_object_set(sink, "sync", TRUE, "emit-signals", FALSE, "max-buffers", 50u, "drop", TRUE, nullptr);
        GstAppSinkCallbacks sinkCallbacks{};
        sinkCallbacks.new_sample = &Mixer::onProbeSample;
        gst_app_sink_set_callbacks(GST_APP_SINK(sink), &sinkCallbacks, detail::shareWithGst(m_mixer),
                                   &detail::releaseFromGst<Mixer>);
    }
    g_object_set(volume, "volume", m_volume, nullptr);

    m_pipeline = std::make_unique<Pipeline>();
    m_pipeline->pipeline = pipeline;
    m_pipeline->volume = volume;
    GstBus *bus = gst_element_get_bus(pipeline);
    m_pipeline->bus = std::make_unique<detail::BusBridge>(bus, GST_MESSAGE_ERROR, [this](GstMessage *message) {
        GError *error = nullptr;
        gst_message_parse_error(message, &error, nullptr);
        const QString text = QString::fromUtf8(error ? error->message : "unknown error");
        g_clear_error(&error);
        onError(text);
    });
    gst_object_unref(bus);
    return true;
}

void SoundOutput::teardownPipeline()
{
    if (!m_pipeline)
        return;
    std::unique_ptr<Pipeline> p = std::move(m_pipeline);
    m_running = false;
    // Stops the streaming threads before the bridge goes, so nothing posts to a bus left unwatched.
    gst_element_set_state(p->pipeline, GST_STATE_NULL);
    p->bus.reset();
    gst_object_unref(p->pipeline);
}

SoundOutput::SoundId SoundOutput::play(std::shared_ptr<const QVector<float>> pcm, bool loop)
{
    if (!pcm || pcm->isEmpty() || !ensurePipeline())
        return 0;
    const SoundId id = m_nextId++;
    {
        std::lock_guard guard(m_mixer->lock);
        m_mixer->sounds.push_back({id, std::move(pcm), 0, loop});
        m_mixer->silentChunks = 0;
        m_mixer->idleReported = false;
        if (!m_running)
            m_mixer->samplesOut = 0; // the pipeline is at rest: no streaming thread runs
    }
    if (!m_running) {
        if (gst_element_set_state(m_pipeline->pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
            onError(QStringLiteral("the sound output did not start"));
            return 0;
        }
        m_running = true;
    }
    return id;
}

void SoundOutput::stop(SoundId id)
{
    bool quiet = false;
    {
        std::lock_guard guard(m_mixer->lock);
        std::erase_if(m_mixer->sounds, [id](const Mixer::Sound &s) { return s.id == id; });
        quiet = m_mixer->sounds.empty();
    }
    if (quiet)
        rest();
}

void SoundOutput::stopAll()
{
    {
        std::lock_guard guard(m_mixer->lock);
        m_mixer->sounds.clear();
    }
    rest();
}

bool SoundOutput::isPlaying() const
{
    std::lock_guard guard(m_mixer->lock);
    return !m_mixer->sounds.empty();
}

void SoundOutput::setVolume(double volume)
{
    if (!std::isfinite(volume))
        return;
    m_volume = std::clamp(volume, 0.0, 1.0);
    if (m_pipeline)
        g_object_set(m_pipeline->volume, "volume", m_volume, nullptr);
}

void SoundOutput::rest()
{
    // READY drops whatever is queued on the way to the sink: the sound stops at once.
    if (!m_running || !m_pipeline)
        return;
    m_running = false;
    gst_element_set_state(m_pipeline->pipeline, GST_STATE_READY);
}

void SoundOutput::onIdle()
{
    if (!isPlaying())
        rest();
}

void SoundOutput::onError(const QString &message)
{
    if (!m_failureLogged) {
        m_failureLogged = true;
        qCWarning(lcMedia) << "sounds are not played:" << message;
    }
    {
        std::lock_guard guard(m_mixer->lock);
        m_mixer->sounds.clear();
    }
    teardownPipeline();
}

} // namespace vl::media
