#pragma once

#include "media_endpoints.h"

#include <QtCore/QObject>
#include <QtCore/QVector>

#include <memory>

namespace vl::media {

class PcmProbe;

// Plays mono float PCM at tones::kRate (48000 Hz) on the system's default output, for the
// softphone's own sounds. One long-lived GStreamer pipeline (appsrc → audioconvert → audioresample
// → volume → sink) mixes every sound playing at the moment; it is built on the first play, runs
// while something plays and rests (READY) in between. Every failure is silent: it is logged once
// and the sounds are not heard.
//
// With MediaEndpoints::Sink::Probe the pipeline ends in a real-time sink whose PCM (16-bit, mono,
// 48000 Hz, after the volume) reaches probe(): what would have been heard.
//
// Lives and is used on the main thread.
class SoundOutput final : public QObject
{
    Q_OBJECT
public:
    using SoundId = quint64;

    explicit SoundOutput(const MediaEndpoints &endpoints = MediaEndpoints::system(), QObject *parent = nullptr);
    ~SoundOutput() override;

    // Starts a sound at once, mixed with any playing; a looping one repeats until stopped. Returns
    // its id, or 0 when nothing plays (an empty sound, or no pipeline could be built).
    SoundId play(std::shared_ptr<const QVector<float>> pcm, bool loop = false);
    // Cuts one sound, or all of them, at once.
    void stop(SoundId id);
    void stopAll();
    // 0..1 (out of range is clamped; anything not a number is ignored), for every sound.
    void setVolume(double volume);
    double volume() const { return m_volume; }

    // Some sound is playing (a sound that has played to its end no longer is).
    bool isPlaying() const;
    // The captured output with a probe sink, otherwise nullptr.
    PcmProbe *probe() const { return m_probe; }

private:
    struct Mixer;

    bool ensurePipeline();
    void teardownPipeline();
    void rest();
    void onIdle();
    void onError(const QString &message);

    MediaEndpoints m_endpoints;
    // Work the streaming threads hand to the main thread runs only while this holds.
    std::shared_ptr<int> m_life = std::make_shared<int>(0);
    double m_volume = 1.0;
    PcmProbe *m_probe = nullptr;
    std::shared_ptr<Mixer> m_mixer;
    struct Pipeline;
    std::unique_ptr<Pipeline> m_pipeline;
    bool m_running = false;
    bool m_failureLogged = false;
    SoundId m_nextId = 1;
};

} // namespace vl::media
