#pragma once

#include "media_endpoints.h"

#include "clock.h"

#include <QtCore/QHash>
#include <QtCore/QList>
#include <QtCore/QObject>
#include <QtCore/QString>
#include <QtCore/QVector>

#include <functional>
#include <memory>

namespace vl::media {
class SoundOutput;
}

namespace vl::calling {

// A ringtone the user can choose: `url` is a path in the application's own assets.
struct Ringtone
{
    QString id;
    QString label;
    QString url;
};

// The ringtones on offer; the first is the default.
const QList<Ringtone> &ringtones();
// The ringtone with this id, or the default one.
const Ringtone &ringtoneFor(const QString &id);

// The calling service's short sounds: cue tones, keypad tones, local ringback and the busy signal,
// rendered by our own synthesiser (each once, on first use) and played on the default output,
// created on first use. Volume is fixed. When disabled every operation is silent.
class TonePlayer final : public QObject
{
    Q_OBJECT
public:
    static constexpr qint64 kRingbackRepeatMs = 6000;
    // The cues the calling service asks for; "busy" when its own call is refused before an
    // answer (the busy signal, not a cue tone).
    static inline const QString kAnswerCue = QStringLiteral("answer");
    static inline const QString kHangupCue = QStringLiteral("hangup");
    static inline const QString kBusyCue = QStringLiteral("busy");
    static inline const QString kMuteCue = QStringLiteral("mute");
    static inline const QString kUnmuteCue = QStringLiteral("unmute");

    explicit TonePlayer(base::Clock &clock, const media::MediaEndpoints &endpoints = media::MediaEndpoints::system(),
                        QObject *parent = nullptr);
    ~TonePlayer() override;

    // A cue: "answer", "hangup", "hold", "mute", "unmute"; any other name plays nothing.
    void play(const QString &cue);
    // A keypad key's tone; nothing for anything but 0-9, * and #.
    void playDtmf(const QString &key);
    // A burst now and one every kRingbackRepeatMs until stopped; nothing when already running.
    void startRingback();
    // Cancels the repeat and cuts the current burst or busy signal.
    void stopRingback();
    // Ends ringback and plays the busy signal once.
    void playBusy();
    // Off: everything playing stops and nothing plays until it is on again.
    void setEnabled(bool enabled);
    // Every sound stops (the calling service's teardown).
    void stop();

    bool enabled() const { return m_enabled; }
    bool ringbackPlaying() const { return m_ringback; }
    // Where the sounds play; none before the first sound.
    media::SoundOutput *output() const { return m_output.get(); }

private:
    using Pcm = std::shared_ptr<const QVector<float>>;

    Pcm sound(const QString &key, const std::function<QVector<float>()> &render);
    quint64 playSound(const Pcm &pcm);
    void burst();
    void cutSignal();

    base::Clock &m_clock;
    media::MediaEndpoints m_endpoints;
    std::unique_ptr<media::SoundOutput> m_output;
    QHash<QString, Pcm> m_sounds;
    bool m_enabled = true;
    bool m_ringback = false;
    base::Clock::TimerId m_repeat = 0;
    // The ringback burst or busy signal playing now (0: none).
    quint64 m_signal = 0;
};

// The ringtone of incoming calls: one looping sound at the ringtone volume on the default output,
// created on first start. A ringtone file that cannot be read plays nothing.
class RingtonePlayer final : public QObject
{
    Q_OBJECT
public:
    explicit RingtonePlayer(const media::MediaEndpoints &endpoints = media::MediaEndpoints::system(),
                            QObject *parent = nullptr);
    ~RingtonePlayer() override;

    void start();
    void stop();
    // A playing ringtone starts again with the new one.
    void setUrl(const QString &url);
    // 0..1: out of range is clamped; anything not a number is ignored.
    void setVolume(double volume);
    // Off: the ringtone stops and does not start.
    void setEnabled(bool enabled);

    bool playing() const { return m_playing; }
    QString url() const { return m_url; }
    double volume() const { return m_volume; }
    bool enabled() const { return m_enabled; }
    media::SoundOutput *output() const { return m_output.get(); }

private:
    std::shared_ptr<const QVector<float>> load(const QString &url);

    media::MediaEndpoints m_endpoints;
    std::unique_ptr<media::SoundOutput> m_output;
    QHash<QString, std::shared_ptr<const QVector<float>>> m_loaded;
    QString m_url;
    double m_volume = 1.0;
    bool m_enabled = true;
    bool m_playing = false;
    quint64 m_sound = 0;
};

} // namespace vl::calling
