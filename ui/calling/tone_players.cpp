/*
 * Plays short call tones and the incoming ringtone, each through a SoundOutput created on first
 * use from the stored endpoints. TonePlayer caches rendered sounds by key and tracks one signal id
 * (ringback burst or busy signal); ringback repeats by rescheduling burst on the clock.
 * RingtonePlayer caches decoded files by url and loops one sound.
 */
#include "tone_players.h"

#include "calling_log.h"

#include "sound_output.h"
#include "tone_synth.h"

#include <QtCore/QFile>

#include <algorithm>
#include <cmath>

namespace vl::calling {

const QList<Ringtone> &ringtones()
{
    static const QList<Ringtone> list{
        {QStringLiteral("velmora"), QStringLiteral("Velmora"), QStringLiteral("/ringback/velmora-line.wav")},
    };
    return list;
}

const Ringtone &ringtoneFor(const QString &id)
{
    const QList<Ringtone> &list = ringtones();
    const auto found = std::find_if(list.begin(), list.end(), [&](const Ringtone &r) { return r.id == id; });
    // An unknown id falls back to the first ringtone; the static list has one entry, so first() is
    // valid.
    return found != list.end() ? *found : list.first();
}

// ---- TonePlayer ----

TonePlayer::TonePlayer(base::Clock &clock, const media::MediaEndpoints &endpoints, QObject *parent)
    : QObject(parent)
    , m_clock(clock)
    , m_endpoints(endpoints)
{
}

TonePlayer::~TonePlayer()
{
    stop();
}

TonePlayer::Pcm TonePlayer::sound(const QString &key, const std::function<QVector<float>()> &render)
{
    auto found = m_sounds.find(key);
    if (found == m_sounds.end())
        found = m_sounds.insert(key, std::make_shared<const QVector<float>>(render()));
    return *found;
}

quint64 TonePlayer::playSound(const Pcm &pcm)
{
    // An empty sound returns 0, the value used for "no signal", and creates no output.
    if (pcm->isEmpty())
        return 0;
    if (!m_output)
        m_output = std::make_unique<media::SoundOutput>(m_endpoints);
    return m_output->play(pcm);
}

void TonePlayer::play(const QString &cue)
{
    if (!m_enabled)
        return;
    playSound(sound(QStringLiteral("cue:") + cue, [&] { return media::tones::renderCue(cue); }));
}

void TonePlayer::playDtmf(const QString &key)
{
    if (!m_enabled || key.size() != 1 || !media::tones::dtmfPair(key.at(0)))
        return;
    playSound(sound(QStringLiteral("dtmf:") + key, [&] { return media::tones::renderDtmf(key.at(0)); }));
}

void TonePlayer::cutSignal()
{
    if (m_signal && m_output)
        m_output->stop(m_signal);
    m_signal = 0;
}

void TonePlayer::burst()
{
    cutSignal();
    m_signal = playSound(sound(QStringLiteral("ringback"), [] { return media::tones::renderRingbackBurst(); }));
    // The callback clears m_repeat before calling burst, so stopRingback never cancels a timer
    // that has already fired.
    m_repeat = m_clock.after(kRingbackRepeatMs, this, [this] {
        m_repeat = 0;
        burst();
    });
}

void TonePlayer::startRingback()
{
    if (!m_enabled || m_ringback)
        return;
    m_ringback = true;
    burst();
}

void TonePlayer::stopRingback()
{
    // std::exchange zeroes m_repeat while passing the old id to cancel.
    if (m_repeat)
        m_clock.cancel(std::exchange(m_repeat, 0));
    m_ringback = false;
    cutSignal();
}

void TonePlayer::playBusy()
{
    if (!m_enabled)
        return;
    stopRingback();
    // stopRingback has already cut the previous signal, so the busy id becomes the one the next
    // stopRingback cuts.
    m_signal = playSound(sound(QStringLiteral("busy"), [] { return media::tones::renderBusy(); }));
}

void TonePlayer::setEnabled(bool enabled)
{
    m_enabled = enabled;
    if (!enabled)
        stop();
}

void TonePlayer::stop()
{
    stopRingback();
    // stopAll also silences cue and keypad tones, which have no tracked id.
    if (m_output)
        m_output->stopAll();
}

// ---- RingtonePlayer ----

RingtonePlayer::RingtonePlayer(const media::MediaEndpoints &endpoints, QObject *parent)
    : QObject(parent)
    , m_endpoints(endpoints)
    , m_url(ringtones().first().url)
{
}

RingtonePlayer::~RingtonePlayer()
{
    stop();
}

std::shared_ptr<const QVector<float>> RingtonePlayer::load(const QString &url)
{
    if (const auto found = m_loaded.constFind(url); found != m_loaded.constEnd())
        return *found;
    // The ringtones are the application's own assets: a url is a path among its resources.
    std::optional<QVector<float>> pcm;
    QFile file(QLatin1Char(':') + url);
    if (url.startsWith(QLatin1Char('/')) && file.open(QIODevice::ReadOnly))
        pcm = media::decodeWav(file.readAll());
    // Fails for a url not starting with "/", a file that will not open, a decode failure or an
    // empty decode.
    if (!pcm || pcm->isEmpty())
        qCWarning(lcCalling) << "ringtone" << url << "cannot be played";
    // A file that cannot be played is remembered too, so it is not read again at every ring.
    auto loaded = std::make_shared<const QVector<float>>(pcm.value_or(QVector<float>{}));
    m_loaded.insert(url, loaded);
    return loaded;
}

void RingtonePlayer::start()
{
    if (!m_enabled || m_playing)
        return;
    // Set even when the sound is empty, so further starts are ignored until stop, and setUrl still
    // restarts with a new url.
    m_playing = true;
    const auto pcm = load(m_url);
    if (pcm->isEmpty())
        return;
    if (!m_output) {
        m_output = std::make_unique<media::SoundOutput>(m_endpoints);
        // A volume set before the output existed is applied here; later changes go straight to the
        // output.
        m_output->setVolume(m_volume);
    }
    m_sound = m_output->play(pcm, true);
}

void RingtonePlayer::stop()
{
    m_playing = false;
    if (m_sound && m_output)
        m_output->stop(m_sound);
    m_sound = 0;
}

void RingtonePlayer::setUrl(const QString &url)
{
    if (url == m_url)
        return;
    m_url = url;
    if (m_playing) {
        stop();
        start();
    }
}

void RingtonePlayer::setVolume(double volume)
{
    if (!std::isfinite(volume))
        return;
    m_volume = std::clamp(volume, 0.0, 1.0);
    if (m_output)
        m_output->setVolume(m_volume);
}

void RingtonePlayer::setEnabled(bool enabled)
{
    m_enabled = enabled;
    if (!enabled)
        stop();
}

} // namespace vl::calling
