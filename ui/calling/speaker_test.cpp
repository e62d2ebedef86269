/*
 * Plays a shared test sound, rendered once, on a chosen output and tracks whether it is playing or
 * has failed. The SoundOutput is reused while the output id stays the same, and a single-shot
 * timer as long as the sound clears the playing state.
 */
#include "speaker_test.h"

#include "media_endpoints.h"
#include "sound_output.h"
#include "tone_synth.h"

namespace vl::calling {
namespace {

std::shared_ptr<const QVector<float>> speakerCheck()
{
    static const auto pcm = std::make_shared<const QVector<float>>(media::tones::renderSpeakerTest());
    return pcm;
}

} // namespace

SpeakerTest::SpeakerTest(QObject *parent)
    : QObject(parent)
{
    m_timer.setSingleShot(true);
    // The button reads "Playing…" for as long as the check sounds.
    m_timer.setInterval(int(speakerCheck()->size() * 1000 / media::tones::kRate));
    connect(&m_timer, &QTimer::timeout, this, &SpeakerTest::finish);
}

SpeakerTest::~SpeakerTest() = default;

void SpeakerTest::play(const QString &outputId)
{
    if (m_playing)
        return;
    if (!m_output || outputId != m_outputId) {
        media::MediaEndpoints e;
        e.sink = outputId.isEmpty() ? media::MediaEndpoints::Sink::Default : media::MediaEndpoints::Sink::Device;
        e.outputDeviceId = outputId;
        m_output = std::make_unique<media::SoundOutput>(e);
        m_outputId = outputId;
    }
    // A zero id counts as failure, and the timer starts only for a sound that played.
    const bool played = m_output->play(speakerCheck()) != 0;
    m_failed = !played;
    m_playing = played;
    if (played)
        m_timer.start();
    Q_EMIT changed();
}

void SpeakerTest::finish()
{
    m_playing = false;
    Q_EMIT changed();
}

} // namespace vl::calling
