#pragma once

#include "call_lines.h"

#include "audio_devices.h"

#include <QtCore/QList>
#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QString>

#include <memory>

namespace vl::media {
class PeerConnection;
} // namespace vl::media

namespace vl::calling {

class CallLines;

// The microphones and speakers the calls may use and the ones chosen, kept in memory only. An
// empty id is the system default, the initial choice.
//
// A chosen microphone switches the call on the active line at once; later calls open the system
// default, and the choice then reads "System default" again, so it always names the microphone in
// use. A chosen speaker plays every call, current and later; the softphone's own sounds stay on
// the default output. A chosen device that goes away (a headset unplugged) hands its calls back to
// the default device without dropping them, and the choice reads "System default". Switching that
// fails is silent and leaves the previous device in use.
class AudioDeviceChoice final : public QObject
{
    Q_OBJECT
public:
    struct Device
    {
        QString id;
        QString label; // the system's name, else "Microphone ", "Speaker " or "Device " + 6 chars of the id
        bool operator==(const Device &) const = default;
    };
    enum class Kind { Microphone, Speaker, Device };

    explicit AudioDeviceChoice(CallLines &lines, QObject *parent = nullptr);
    ~AudioDeviceChoice() override;

    QList<Device> inputs() const { return m_inputs; }
    QList<Device> outputs() const { return m_outputs; }
    // The name a device shows: its own, else the kind's word and the first 6 characters of its id.
    static QString labelOf(const media::AudioDevice &device, Kind kind);
    // An output row of the call screen ("Device " when unnamed).
    QList<Device> outputsForCall() const;

    QString selectedInputId() const { return m_inputId; }
    QString selectedOutputId() const { return m_outputId; }
    void setSelectedInputId(const QString &id);
    void setSelectedOutputId(const QString &id);

    // Enumerates the devices again (the calling service's status changed).
    void refresh();

Q_SIGNALS:
    void devicesChanged();
    void selectionChanged();

private:
    void takeDevices();
    void followCalls();
    media::PeerConnection *activeCall() const;
    void routeCalls();
    void setInput(const QString &id);
    void setOutput(const QString &id);

    CallLines &m_lines;
    std::unique_ptr<media::AudioDevices> m_devices;
    QList<media::AudioDevice> m_rawOutputs;
    QList<Device> m_inputs;
    QList<Device> m_outputs;
    QString m_inputId;
    QString m_outputId;
    // The call whose microphone was switched to the chosen one.
    QPointer<media::PeerConnection> m_inputCall;
    bool m_inputOnCall = false;
};

} // namespace vl::calling
