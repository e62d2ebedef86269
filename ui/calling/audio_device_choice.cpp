#include "audio_device_choice.h"

#include "calling_log.h"
#include "softphone_calls.h"

#include "media_endpoints.h"
#include "mic_level_meter.h"
#include "peer_connection.h"

#include <algorithm>

namespace vl::calling {
namespace {

constexpr int kIdChars = 6;

bool contains(const QList<AudioDeviceChoice::Device> &devices, const QString &id)
{
    return std::any_of(devices.begin(), devices.end(), [&](const auto &d) { return d.id == id; });
}

media::MediaEndpoints sinkFor(const QString &outputId)
{
    media::MediaEndpoints e;
    e.sink = outputId.isEmpty() ? media::MediaEndpoints::Sink::Default : media::MediaEndpoints::Sink::Device;
    e.outputDeviceId = outputId;
    return e;
}

media::MediaEndpoints sourceFor(const QString &inputId)
{
    media::MediaEndpoints e;
    e.source = inputId.isEmpty() ? media::MediaEndpoints::Source::Default : media::MediaEndpoints::Source::Device;
    e.inputDeviceId = inputId;
    return e;
}

} // namespace

AudioDeviceChoice::AudioDeviceChoice(CallLines &lines, QObject *parent)
    : QObject(parent)
    , m_lines(lines)
    , m_devices(std::make_unique<media::AudioDevices>())
{
    takeDevices();
    // Hot-plug: the monitor enumerates again on every device notice of the system.
    connect(m_devices.get(), &media::AudioDevices::changed, this, &AudioDeviceChoice::takeDevices);
    connect(&m_lines, &CallLines::callEvent, this, &AudioDeviceChoice::followCalls);
}

AudioDeviceChoice::~AudioDeviceChoice() = default;

QString AudioDeviceChoice::labelOf(const media::AudioDevice &device, Kind kind)
{
    if (!device.name.trimmed().isEmpty())
        return device.name;
    const char *word = kind == Kind::Microphone ? "Microphone " : kind == Kind::Speaker ? "Speaker " : "Device ";
    return QLatin1String(word) + device.id.left(kIdChars);
}

QList<AudioDeviceChoice::Device> AudioDeviceChoice::outputsForCall() const
{
    QList<Device> out;
    for (const media::AudioDevice &d : m_rawOutputs)
        out.append({d.id, labelOf(d, Kind::Device)});
    return out;
}

void AudioDeviceChoice::refresh()
{
    m_devices->refresh();
}

void AudioDeviceChoice::takeDevices()
{
    QList<Device> inputs;
    QList<Device> outputs;
    for (const media::AudioDevice &d : m_devices->inputs())
        inputs.append({d.id, labelOf(d, Kind::Microphone)});
    for (const media::AudioDevice &d : m_devices->outputs())
        outputs.append({d.id, labelOf(d, Kind::Speaker)});
    m_rawOutputs = m_devices->outputs();
    if (inputs != m_inputs || outputs != m_outputs) {
        m_inputs = inputs;
        m_outputs = outputs;
        Q_EMIT devicesChanged();
    }
    // A chosen device that went away: its calls go on on the default one.
    if (!m_inputId.isEmpty() && !contains(m_inputs, m_inputId)) {
        qCInfo(lcCalling) << "[devices] the chosen microphone is gone: back to the default one";
        if (m_inputCall)
            m_inputCall->setSource(sourceFor({}));
        m_inputCall = nullptr;
        m_inputOnCall = false;
        setInput({});
    }
    if (!m_outputId.isEmpty() && !contains(m_outputs, m_outputId)) {
        qCInfo(lcCalling) << "[devices] the chosen speaker is gone: back to the default one";
        setOutput({});
        routeCalls();
    }
}

media::PeerConnection *AudioDeviceChoice::activeCall() const
{
    const std::optional<LineId> line = m_lines.activeLine();
    if (!line)
        return nullptr;
    const LineKind kind = m_lines.lineState(*line).kind;
    if (kind != LineKind::OnCall && kind != LineKind::Dialing && kind != LineKind::OnHold)
        return nullptr;
    return m_lines.media(*line);
}

void AudioDeviceChoice::setSelectedInputId(const QString &id)
{
    if (id == m_inputId)
        return;
    media::PeerConnection *call = activeCall();
    if (!call) {
        // Kept for the microphone test; calls are set up with the default microphone.
        setInput(id);
        return;
    }
    if (id.isEmpty()) {
        // Releases the chosen microphone: the call goes back to the default one.
        if (m_inputCall == call && !call->setSource(sourceFor({})))
            return;
        m_inputCall = nullptr;
        m_inputOnCall = false;
        setInput({});
        return;
    }
    // A device that cannot be opened would leave the call on the default one: keep the current one.
    if (!contains(m_inputs, id) || !media::MicLevelMeter::canOpen(id) || !call->setSource(sourceFor(id))) {
        qCInfo(lcCalling) << "[devices] the microphone could not be switched";
        return;
    }
    m_inputCall = call;
    m_inputOnCall = true;
    setInput(id);
}

void AudioDeviceChoice::setSelectedOutputId(const QString &id)
{
    if (id == m_outputId || (!id.isEmpty() && !contains(m_outputs, id)))
        return;
    setOutput(id);
    routeCalls();
}

void AudioDeviceChoice::routeCalls()
{
    for (LineId line : {LineId::Primary, LineId::Secondary}) {
        media::PeerConnection *call = m_lines.media(line);
        if (!call || call->endpoints().sink == media::MediaEndpoints::Sink::Probe)
            continue;
        const bool routed = call->endpoints().sink == media::MediaEndpoints::Sink::Device;
        if (routed == !m_outputId.isEmpty() && call->endpoints().outputDeviceId == m_outputId)
            continue;
        if (!call->setSink(sinkFor(m_outputId)))
            qCInfo(lcCalling) << "[devices] a call's speaker could not be switched";
    }
}

void AudioDeviceChoice::followCalls()
{
    routeCalls();
    // The chosen microphone belongs to the call it was chosen for: when that call ends or another
    // line is made active, and when a call starts after a choice made without one, the call in
    // use has the default microphone.
    if (m_inputId.isEmpty())
        return;
    media::PeerConnection *call = activeCall();
    if (m_inputOnCall ? m_inputCall.isNull() || call != m_inputCall.data() : call != nullptr) {
        m_inputCall = nullptr;
        m_inputOnCall = false;
        setInput({});
    }
}

void AudioDeviceChoice::setInput(const QString &id)
{
    if (id == m_inputId)
        return;
    m_inputId = id;
    Q_EMIT selectionChanged();
}

void AudioDeviceChoice::setOutput(const QString &id)
{
    if (id == m_outputId)
        return;
    m_outputId = id;
    Q_EMIT selectionChanged();
}

} // namespace vl::calling
