/*
 * Backs the audio settings section: it shows the microphone and speaker lists of AudioDeviceChoice
 * with a "System default" row in front, so a row index is the device's list index plus one and row
 * 0 is the empty id. Choosing a row writes the id back to AudioDeviceChoice, whose signals both
 * come back as devicesChanged. The microphone test starts a MicLevelMeter on the chosen input and
 * feeds its peaks through MicLevel into a row of coloured bars. Start failures and later meter
 * failures both end the test in a Blocked or Unavailable state. The speaker test plays on the
 * chosen output.
 */
#include "audio_devices_section_model.h"

#include "audio_device_choice.h"

#include "mic_level_meter.h"

#include <algorithm>
#include <cmath>

namespace vl::calling {

void MicLevel::feed(double peak)
{
    // A higher peak lights at once, while a lower one lets the level fall only by the factor
    // kDecay per peak, so the bars sink gradually; a NaN or infinite peak counts as silence.
    level = std::max(std::isfinite(peak) ? std::clamp(peak, 0.0, 1.0) : 0.0, level * kDecay);
}

int MicLevel::litBars() const
{
    // Rounds to the nearest bar, so a level just under half a bar still lights one fewer.
    return int(std::lround(level * kBars));
}

QString MicLevel::bar(int index) const
{
    // Unlit is checked first, so a bar past kRedFrom reads "off" unless the level reaches it.
    if (index >= litBars())
        return QStringLiteral("off");
    if (index >= kRedFrom)
        return QStringLiteral("red");
    if (index >= kAmberFrom)
        return QStringLiteral("amber");
    return QStringLiteral("green");
}

AudioDevicesSectionModel::AudioDevicesSectionModel(AudioDeviceChoice &choice, QObject *parent)
    : QObject(parent)
    , m_choice(&choice)
    , m_meter(new media::MicLevelMeter(this))
{
    connect(&choice, &AudioDeviceChoice::devicesChanged, this, &AudioDevicesSectionModel::devicesChanged);
    // Row indices depend on the selection, so a selection change is reported as a list change too.
    connect(&choice, &AudioDeviceChoice::selectionChanged, this, &AudioDevicesSectionModel::devicesChanged);
    connect(m_meter, &media::MicLevelMeter::peak, this, &AudioDevicesSectionModel::onPeak);
    connect(m_meter, &media::MicLevelMeter::failed, this, [this](media::MicLevelMeter::Failure f) {
        stopTest(f == media::MicLevelMeter::Failure::Blocked ? TestState::Blocked : TestState::Unavailable);
    });
    connect(&m_speaker, &SpeakerTest::changed, this, &AudioDevicesSectionModel::speakerChanged);
}

AudioDevicesSectionModel::~AudioDevicesSectionModel() = default;

QStringList AudioDevicesSectionModel::microphones() const
{
    QStringList out{kSystemDefault};
    if (m_choice)
        for (const auto &d : m_choice->inputs())
            out << d.label;
    return out;
}

int AudioDevicesSectionModel::microphoneIndex() const
{
    if (!m_choice || m_choice->selectedInputId().isEmpty())
        return 0;
    const auto inputs = m_choice->inputs();
    for (qsizetype i = 0; i < inputs.size(); ++i)
        if (inputs[i].id == m_choice->selectedInputId())
            return int(i) + 1;
    // A selected id missing from the list shows as the default row.
    return 0;
}

QStringList AudioDevicesSectionModel::speakers() const
{
    QStringList out{kSystemDefault};
    if (m_choice)
        for (const auto &d : m_choice->outputs())
            out << d.label;
    return out;
}

int AudioDevicesSectionModel::speakerIndex() const
{
    if (!m_choice || m_choice->selectedOutputId().isEmpty())
        return 0;
    const auto outputs = m_choice->outputs();
    for (qsizetype i = 0; i < outputs.size(); ++i)
        if (outputs[i].id == m_choice->selectedOutputId())
            return int(i) + 1;
    return 0;
}

void AudioDevicesSectionModel::chooseMicrophone(int index)
{
    // index may equal the list size because row 0 is the default, and index - 1 is the device.
    if (!m_choice || index < 0 || index > m_choice->inputs().size())
        return;
    m_choice->setSelectedInputId(index == 0 ? QString() : m_choice->inputs().at(index - 1).id);
    // Restarts the meter so it listens to whatever input is selected now, which stays the old one
    // if the switch was refused.
    if (m_testing)
        startTest();
}

void AudioDevicesSectionModel::chooseSpeaker(int index)
{
    if (!m_choice || index < 0 || index > m_choice->outputs().size())
        return;
    m_choice->setSelectedOutputId(index == 0 ? QString() : m_choice->outputs().at(index - 1).id);
}

QStringList AudioDevicesSectionModel::bars() const
{
    QStringList out;
    for (int i = 0; i < MicLevel::kBars; ++i)
        out << m_level.bar(i);
    return out;
}

QString AudioDevicesSectionModel::microphoneMessage() const
{
    switch (m_state) {
    case TestState::Testing: return kSpeak;
    case TestState::Blocked: return kBlocked;
    case TestState::Unavailable: return kUnavailable;
    case TestState::Idle: break;
    }
    return kHint;
}

void AudioDevicesSectionModel::toggleTest()
{
    if (m_testing)
        stopTest(TestState::Idle);
    else
        startTest();
}

void AudioDevicesSectionModel::startTest()
{
    const QString id = m_choice ? m_choice->selectedInputId() : QString();
    if (!m_meter->start(id)) {
        stopTest(m_meter->lastFailure() == media::MicLevelMeter::Failure::Blocked ? TestState::Blocked
                                                                                  : TestState::Unavailable);
        return;
    }
    m_testing = true;
    m_state = TestState::Testing;
    Q_EMIT testChanged();
}

void AudioDevicesSectionModel::stopTest(TestState state)
{
    m_meter->stop();
    m_testing = false;
    m_state = state;
    // Clearing the level turns every bar off for the levelChanged just after.
    m_level = {};
    Q_EMIT levelChanged();
    Q_EMIT testChanged();
}

void AudioDevicesSectionModel::onPeak(double peak)
{
    // Peaks arrive often; levelChanged fires only when a bar's colour changes.
    const QStringList before = bars();
    m_level.feed(peak);
    if (bars() != before)
        Q_EMIT levelChanged();
}

void AudioDevicesSectionModel::playTestSound()
{
    m_speaker.play(m_choice ? m_choice->selectedOutputId() : QString());
}

} // namespace vl::calling
