#pragma once

#include "speaker_test.h"

#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QStringList>
#include <QtCore/QVariantList>
#include <QtQml/qqmlregistration.h>

namespace vl::media {
class MicLevelMeter;
} // namespace vl::media

namespace vl::calling {

class AudioDeviceChoice;

// The microphone test's meter: 16 bars over the level, which follows each peak at once and falls
// back by a fifth per reading.
struct MicLevel
{
    static constexpr int kBars = 16;
    static constexpr int kAmberFrom = 11;
    static constexpr int kRedFrom = 14;
    static constexpr double kDecay = 0.8;

    double level = 0;

    // A reading's peak, 0..1 of full scale.
    void feed(double peak);
    int litBars() const;
    // "off", or the lit bar's colour: "green", "amber", "red".
    QString bar(int index) const;
};

// The "Audio & devices" section of the appearance, sound and audio screen: the microphone and
// speaker choices of the calling service, the microphone test with its level meter and the
// speaker check.
class AudioDevicesSectionModel final : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made for the appearance screen")
    // The selectors' entries: "System default" first, then each device's label.
    Q_PROPERTY(QStringList microphones READ microphones NOTIFY devicesChanged)
    Q_PROPERTY(int microphoneIndex READ microphoneIndex NOTIFY devicesChanged)
    Q_PROPERTY(QStringList speakers READ speakers NOTIFY devicesChanged)
    Q_PROPERTY(int speakerIndex READ speakerIndex NOTIFY devicesChanged)
    // One entry per bar, from the left: "off", "green", "amber" or "red".
    Q_PROPERTY(QStringList bars READ bars NOTIFY levelChanged)
    Q_PROPERTY(bool testing READ testing NOTIFY testChanged)
    Q_PROPERTY(QString testButtonText READ testButtonText NOTIFY testChanged)
    Q_PROPERTY(QString microphoneMessage READ microphoneMessage NOTIFY testChanged)
    Q_PROPERTY(QString playButtonText READ playButtonText NOTIFY speakerChanged)
    Q_PROPERTY(bool playing READ playing NOTIFY speakerChanged)
    Q_PROPERTY(QString speakerMessage READ speakerMessage NOTIFY speakerChanged)

public:
    static inline const QString kSystemDefault = QStringLiteral("System default");
    static inline const QString kSpeak = QStringLiteral("Speak · the bars should move.");
    static inline const QString kBlocked =
        QStringLiteral("Microphone is blocked. Allow it in your browser’s site settings, then test again.");
    static inline const QString kUnavailable =
        QStringLiteral("Couldn’t open the microphone. Check it’s plugged in and not in use.");
    static inline const QString kHint = QStringLiteral("Test picks up sound and grants mic access the first time.");

    explicit AudioDevicesSectionModel(AudioDeviceChoice &choice, QObject *parent = nullptr);
    ~AudioDevicesSectionModel() override;

    QStringList microphones() const;
    int microphoneIndex() const;
    QStringList speakers() const;
    int speakerIndex() const;
    // Index 0 is the system default; a running test moves to the new microphone.
    Q_INVOKABLE void chooseMicrophone(int index);
    Q_INVOKABLE void chooseSpeaker(int index);

    QStringList bars() const;
    bool testing() const { return m_testing; }
    QString testButtonText() const { return m_testing ? QStringLiteral("Stop") : QStringLiteral("Test"); }
    QString microphoneMessage() const;
    // "Test" opens the chosen microphone (or the default); "Stop" releases it.
    Q_INVOKABLE void toggleTest();

    QString playButtonText() const { return m_speaker.buttonText(); }
    bool playing() const { return m_speaker.isPlaying(); }
    QString speakerMessage() const { return m_speaker.message(); }
    Q_INVOKABLE void playTestSound();

Q_SIGNALS:
    void devicesChanged();
    void levelChanged();
    void testChanged();
    void speakerChanged();

private:
    enum class TestState { Idle, Testing, Blocked, Unavailable };

    void startTest();
    void stopTest(TestState state);
    void onPeak(double peak);

    QPointer<AudioDeviceChoice> m_choice;
    media::MicLevelMeter *m_meter = nullptr;
    SpeakerTest m_speaker;
    MicLevel m_level;
    bool m_testing = false;
    TestState m_state = TestState::Idle;
};

} // namespace vl::calling
