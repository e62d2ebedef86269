#pragma once

#include <QtCore/QObject>
#include <QtCore/QString>
#include <QtCore/QTimer>

#include <memory>

namespace vl::media {
class SoundOutput;
} // namespace vl::media

namespace vl::calling {

// "Play test sound": the 528 Hz speaker check on one output (the system default for an empty
// id), with the button's text while it plays and the message when it could not play.
class SpeakerTest final : public QObject
{
    Q_OBJECT
public:
    static inline const QString kPlay = QStringLiteral("Play test sound");
    static inline const QString kPlaying = QStringLiteral("Playing…");
    static inline const QString kFailed = QStringLiteral("Couldn’t play a test sound.");

    explicit SpeakerTest(QObject *parent = nullptr);
    ~SpeakerTest() override;

    // Plays the check on the output; a second press while it plays changes nothing.
    void play(const QString &outputId = {});
    bool isPlaying() const { return m_playing; }
    QString buttonText() const { return m_playing ? kPlaying : kPlay; }
    // kFailed after a play that failed, else empty.
    QString message() const { return m_failed ? kFailed : QString(); }

Q_SIGNALS:
    void changed();

private:
    void finish();

    std::unique_ptr<media::SoundOutput> m_output;
    QString m_outputId;
    QTimer m_timer;
    bool m_playing = false;
    bool m_failed = false;
};

} // namespace vl::calling
