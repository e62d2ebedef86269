// The calls' microphones and speakers on a real sound server: a private PulseAudio daemon whose
// null sinks are the speakers and whose sink monitors are the microphones. The engine registers on
// our own WebSocket edge, where the stand-in's call simulator plays the far end's tone; what a
// speaker plays is read back from its monitor.
#include "audio_device_choice.h"
#include "audio_devices_section_model.h"
#include "softphone_calls.h"
#include "softphone_engine.h"

#include "call_simulator.h"
#include "media_test_support.h"
#include "mic_level_meter.h"
#include "simulator_edge.h"

#include "clock.h"
#include "pulse_server.h"
#include "task_support.h"
#include "test_support.h"

#include <gst/gst.h>

#include <gtest/gtest.h>

#include <algorithm>

using namespace vl;
using namespace vl::calling;
using vl::standin::CallSimulator;

namespace {

// Default timeout in milliseconds for `pump`, which covers both the device-list waits and the
// call-state waits.
constexpr int kWaitMs = 15000;
using vl::test::PulseServer;

// A tone played into a speaker, as someone talking into a microphone would be.
class TonePlayback
{
public:
    // Builds a live 600 Hz source that plays into the PulseAudio sink named by `sink`. If parsing
    // fails, the pipeline stays null, nothing plays, and the error detail is dropped because the
    // error argument is nullptr.
    explicit TonePlayback(const char *sink)
    {
        m_pipeline = gst_parse_launch(
            QByteArray(QByteArray("audiotestsrc is-live=true freq=600 volume=0.6 ! audioconvert ! pulsesink device=")
                       + sink)
                .constData(),
            nullptr);
        if (m_pipeline)
            gst_element_set_state(m_pipeline, GST_STATE_PLAYING);
    }
    // The pipeline is set to GST_STATE_NULL before the last reference is dropped, so the sink lets
    // go of the sound server before the pipeline is freed.
    ~TonePlayback()
    {
        if (!m_pipeline)
            return;
        gst_element_set_state(m_pipeline, GST_STATE_NULL);
        gst_object_unref(m_pipeline);
    }

private:
    GstElement *m_pipeline = nullptr;
};

// Matches on the device id, not its label; an empty list gives false.
bool hasDevice(const QList<AudioDeviceChoice::Device> &devices, const QString &id)
{
    return std::any_of(devices.begin(), devices.end(), [&](const auto &d) { return d.id == id; });
}

class AudioDevicesCallTest : public ::testing::Test
{
protected:
    // Skips the test when pulseaudio is missing. Otherwise it starts the private daemon, then
    // builds the lines (our side sends an 880 Hz test tone and uses loopback only) and the device
    // choice on top of them. It then registers on the edge and waits until the sound server's
    // "phones" speaker shows up, because the device list arrives asynchronously.
    void SetUp() override
    {
        if (!PulseServer::installed())
            GTEST_SKIP() << "pulseaudio is not installed (scripts/install-deps installs it)";
        ASSERT_TRUE(pulse.start()) << "the private PulseAudio daemon did not start";

        engine = &rig.engine();
        CallLinesConfig lc;
        lc.media.loopbackOnly = true;
        // The far end hears a tone; we hear the far end on the system's speakers.
        lc.media.endpoints.source = media::MediaEndpoints::Source::TestTone;
        lc.media.endpoints.toneHz = 880;
        lines = std::make_unique<CallLines>(*engine, clock, lc);
        // The choice is built from `*lines`, so it needs the lines constructed first.
        choice = std::make_unique<AudioDeviceChoice>(*lines);
        ASSERT_TRUE(rig.connect(media::test::SimulatorEdge::Refresh::Same));
        simulator = &rig.simulator();
        ASSERT_TRUE(pump([&] { return hasDevice(choice->outputs(), QStringLiteral("phones")); }))
            << "the sound server's speakers were not listed";
    }

    // The choice is destroyed before the lines it was built from.
    void TearDown() override
    {
        choice.reset();
        lines.reset();
    }

    // Delegates to the rig, which runs events until `pred` holds or `timeoutMs` runs out.
    bool pump(const std::function<bool()> &pred, int timeoutMs = kWaitMs) { return rig.pump(pred, timeoutMs); }

    // Dials "frontdesk" and waits until the primary line is on the call, which means the simulator
    // has answered.
    void placeCall()
    {
        DialOptions o;
        o.destination = QStringLiteral("frontdesk");
        ASSERT_TRUE(lines->dial(o).ok);
        ASSERT_TRUE(pump([&] { return lines->lineState(LineId::Primary).kind == LineKind::OnCall; }));
    }

    // The speaker plays something clearly audible: its monitor's peaks rise.
    bool speakerPlays(const QString &sink)
    {
        // Listens on the sink's ".monitor" source and keeps the loudest peak seen. It returns true
        // as soon as a peak passes 0.05 within 5 s, and false if the monitor cannot be opened.
        media::MicLevelMeter meter;
        double loudest = 0;
        // Using the meter as the connection's context ends the connection when the meter is
        // destroyed, so the lambda never touches `loudest` after this function returns.
        QObject::connect(&meter, &media::MicLevelMeter::peak, &meter,
                         [&](double p) { loudest = std::max(loudest, p); });
        if (!meter.start(sink + QStringLiteral(".monitor")))
            return false;
        return pump([&] { return loudest > 0.05; }, 5000);
    }
    // Nothing reaches the speaker for a while (its monitor keeps reporting, all near silence).
    bool speakerSilent(const QString &sink)
    {
        // Needs at least 20 readings within 5 s and every one below 0.01. A monitor that reports
        // nothing fails rather than passing as silence. For example, 20 readings peaking at 0.008
        // give true, while a single 0.02 reading gives false.
        media::MicLevelMeter meter;
        double loudest = 0;
        int readings = 0;
        QObject::connect(&meter, &media::MicLevelMeter::peak, &meter, [&](double p) {
            loudest = std::max(loudest, p);
            ++readings;
        });
        if (!meter.start(sink + QStringLiteral(".monitor")))
            return false;
        return pump([&] { return readings >= 20; }, 5000) && loudest < 0.01;
    }

    // Members are destroyed in reverse order, so the daemon outlives the rig, and `clock` is
    // declared before `rig`, which is constructed with it.
    PulseServer pulse;
    base::ManualClock clock;
    media::test::SimulatorEdge rig{clock};
    // Both pointers are borrowed from the rig and set in SetUp.
    CallSimulator *simulator = nullptr;
    SoftphoneEngine *engine = nullptr;
    std::unique_ptr<CallLines> lines;
    std::unique_ptr<AudioDeviceChoice> choice;
};

} // namespace

// A name is used only when it is non-blank, so "  " counts as unnamed. An unnamed device gets its
// kind's word plus the first six characters of its id, and an id shorter than six characters is
// shown whole.
TEST(AudioDeviceLabels, UnnamedDevicesShowTheirKindAndSixCharactersOfTheirId)
{
    using K = AudioDeviceChoice::Kind;
    const struct
    {
        const char *name;
        media::AudioDevice device;
        K kind;
        QString label;
    } cases[] = {
        {"named",
         {QStringLiteral("alsa_output.usb-1"), QStringLiteral("USB headset")},
         K::Speaker,
         QStringLiteral("USB headset")},
        {"unnamed microphone", {QStringLiteral("a1b2c3d4e5"), {}}, K::Microphone, QStringLiteral("Microphone a1b2c3")},
        {"unnamed speaker", {QStringLiteral("a1b2c3d4e5"), {}}, K::Speaker, QStringLiteral("Speaker a1b2c3")},
        {"unnamed call output",
         {QStringLiteral("a1b2c3d4e5"), QStringLiteral("  ")},
         K::Device,
         QStringLiteral("Device a1b2c3")},
        {"short id", {QStringLiteral("ab"), {}}, K::Device, QStringLiteral("Device ab")},
    };
    for (const auto &c : cases)
        EXPECT_EQ(AudioDeviceChoice::labelOf(c.device, c.kind), c.label) << c.name;
}

// Full scale lights all 16 bars: 0–10 green, 11–13 amber and 14–15 red. A quieter reading lowers
// the level by a fifth: from 1.0 to 0.8, which is 12.8 of 16 and rounds to 13 lit bars, so bar 13
// is off.
TEST(MicLevelMeterRule, TheLevelFollowsPeaksAndDecaysAndLightsBarsByColour)
{
    MicLevel level;
    level.feed(1.0);
    EXPECT_EQ(level.litBars(), 16);
    EXPECT_EQ(level.bar(0), "green");
    EXPECT_EQ(level.bar(10), "green");
    EXPECT_EQ(level.bar(11), "amber");
    EXPECT_EQ(level.bar(13), "amber");
    EXPECT_EQ(level.bar(14), "red");
    EXPECT_EQ(level.bar(15), "red");
    // A quiet reading lets the level fall by a fifth, not to the reading.
    level.feed(0.1);
    EXPECT_DOUBLE_EQ(level.level, 0.8);
    EXPECT_EQ(level.litBars(), 13); // round(12.8)
    EXPECT_EQ(level.bar(13), "off");
    // A NaN reading decays the level like a quiet one, from 0.8 to 0.64.
    level.feed(std::numeric_limits<double>::quiet_NaN());
    EXPECT_DOUBLE_EQ(level.level, 0.64);
    level.feed(5.0);
    EXPECT_DOUBLE_EQ(level.level, 1.0) << "a reading beyond full scale is full scale";
}

// The fixture's sound server provides the "Desk speaker" and "Headphones" sinks, and each sink's
// monitor is listed as a microphone.
TEST_F(AudioDevicesCallTest, TheSpeakersAndMicrophonesAreListedAndFollowHotPlug)
{
    const auto labels = [](const QList<AudioDeviceChoice::Device> &ds) {
        QStringList out;
        for (const auto &d : ds)
            out << d.label;
        return out;
    };
    EXPECT_TRUE(labels(choice->outputs()).contains(QStringLiteral("Desk speaker")))
        << labels(choice->outputs()).join(", ").toStdString();
    EXPECT_TRUE(labels(choice->outputs()).contains(QStringLiteral("Headphones")));
    EXPECT_TRUE(hasDevice(choice->inputs(), QStringLiteral("phones.monitor")))
        << labels(choice->inputs()).join(", ").toStdString();

    // Receives the module index that pactl prints on load, which is needed to unload the same null
    // sink later.
    QString module;
    ASSERT_TRUE(pulse.pactl({QStringLiteral("load-module"), QStringLiteral("module-null-sink"),
                             QStringLiteral("sink_name=usb_headset")},
                            &module));
    EXPECT_TRUE(pump([&] { return hasDevice(choice->outputs(), QStringLiteral("usb_headset")); }));
    // Opening a device looks it up without disturbing the notices of the devices that come and go.
    EXPECT_TRUE(media::MicLevelMeter::canOpen(QStringLiteral("usb_headset.monitor")));
    ASSERT_TRUE(pulse.pactl({QStringLiteral("unload-module"), module}));
    EXPECT_TRUE(pump([&] { return !hasDevice(choice->outputs(), QStringLiteral("usb_headset")); }));
}

// Starts on the default speaker, which is "desk", then moves the live call to "phones" and checks
// that it reaches "phones" and no longer reaches "desk".
TEST_F(AudioDevicesCallTest, TheChosenSpeakerPlaysTheCallAndTheNextOne)
{
    placeCall();
    ASSERT_TRUE(speakerPlays(QStringLiteral("desk"))) << "the call is not heard on the default speaker";

    choice->setSelectedOutputId(QStringLiteral("phones"));
    EXPECT_EQ(choice->selectedOutputId(), "phones");
    EXPECT_TRUE(speakerPlays(QStringLiteral("phones"))) << "the call did not move to the chosen speaker";
    EXPECT_TRUE(speakerSilent(QStringLiteral("desk")));
    EXPECT_EQ(lines->lineState(LineId::Primary).kind, LineKind::OnCall);

    // The next call plays on the chosen speaker from the start.
    lines->hangup(LineId::Primary);
    // The next call is placed only after the first one is gone, so it starts fresh and picks up
    // the stored output choice.
    ASSERT_TRUE(pump([&] { return lines->callCount() == 0; }));
    placeCall();
    EXPECT_TRUE(speakerPlays(QStringLiteral("phones")));
    // The new call's endpoints carry the chosen speaker from the start rather than being switched
    // afterwards.
    EXPECT_EQ(lines->media(LineId::Primary)->endpoints().outputDeviceId, "phones");

    // An id that is not a speaker changes nothing.
    choice->setSelectedOutputId(QStringLiteral("no-such-speaker"));
    EXPECT_EQ(choice->selectedOutputId(), "phones");
}

// Choosing a microphone changes the current call's input. After hang-up, the choice clears, so the
// next call starts on the default microphone.
TEST_F(AudioDevicesCallTest, AMicrophoneChosenDuringACallSwitchesOnlyThatCall)
{
    placeCall();
    choice->setSelectedInputId(QStringLiteral("phones.monitor"));
    EXPECT_EQ(choice->selectedInputId(), "phones.monitor");
    EXPECT_EQ(lines->media(LineId::Primary)->endpoints().inputDeviceId, "phones.monitor");

    // "System default" gives the call back its default microphone.
    choice->setSelectedInputId({});
    // An empty id returns the call's source to Default instead of naming a device.
    EXPECT_EQ(lines->media(LineId::Primary)->endpoints().source, media::MediaEndpoints::Source::Default);

    choice->setSelectedInputId(QStringLiteral("desk.monitor"));
    lines->hangup(LineId::Primary);
    ASSERT_TRUE(pump([&] { return lines->callCount() == 0; }));
    // The microphone choice belongs to the call, so it is cleared once no call uses it.
    EXPECT_EQ(choice->selectedInputId(), "") << "the choice names a microphone no call uses";
    placeCall();
    EXPECT_NE(lines->media(LineId::Primary)->endpoints().source, media::MediaEndpoints::Source::Device)
        << "the next call did not start on the default microphone";
    EXPECT_EQ(choice->selectedInputId(), "");
}

// Both the speaker and its monitor must be listed before they can be chosen. The call's `failed`
// signal is watched to show that losing the devices does not fail the media.
TEST_F(AudioDevicesCallTest, AHeadsetUnpluggedDuringACallHandsTheCallBackToTheDefaults)
{
    QString module;
    ASSERT_TRUE(pulse.pactl({QStringLiteral("load-module"), QStringLiteral("module-null-sink"),
                             QStringLiteral("sink_name=headset")},
                            &module));
    ASSERT_TRUE(pump([&] {
        return hasDevice(choice->outputs(), QStringLiteral("headset"))
            && hasDevice(choice->inputs(), QStringLiteral("headset.monitor"));
    }));
    placeCall();
    bool mediaFailed = false;
    QObject::connect(lines->media(LineId::Primary), &media::PeerConnection::failed, lines.get(),
                     [&] { mediaFailed = true; });
    choice->setSelectedOutputId(QStringLiteral("headset"));
    choice->setSelectedInputId(QStringLiteral("headset.monitor"));
    ASSERT_EQ(choice->selectedInputId(), "headset.monitor");
    ASSERT_TRUE(speakerPlays(QStringLiteral("headset")));

    // Unloading the module removes the sink and its monitor together, so both choices must fall
    // back to empty.
    ASSERT_TRUE(pulse.pactl({QStringLiteral("unload-module"), module}));
    EXPECT_TRUE(pump([&] { return choice->selectedOutputId().isEmpty() && choice->selectedInputId().isEmpty(); }))
        << "the choice still names the unplugged headset: " << choice->selectedOutputId().toStdString() << " / "
        << choice->selectedInputId().toStdString();
    // After the fallback, the call is heard again on "desk", the default speaker.
    EXPECT_TRUE(speakerPlays(QStringLiteral("desk"))) << "the call is not heard on the default speaker again";
    EXPECT_EQ(lines->lineState(LineId::Primary).kind, LineKind::OnCall);
    EXPECT_FALSE(mediaFailed);
}

TEST_F(AudioDevicesCallTest, TheMicrophoneTestsBarsMoveWithSoundAndStopReleasesIt)
{
    // The model starts with the hint message. Index 0 is the system default, so a found device has
    // an index above 0.
    AudioDevicesSectionModel section(*choice);
    EXPECT_EQ(section.microphoneMessage(), AudioDevicesSectionModel::kHint);
    const int index = int(section.microphones().indexOf(QStringLiteral("Monitor of Desk speaker")));
    ASSERT_GT(index, 0) << section.microphones().join(", ").toStdString();
    section.chooseMicrophone(index);
    EXPECT_EQ(section.microphoneIndex(), index);

    // Lit bars are 16 minus those reading "off"; for example, 5 off gives 11 lit.
    const auto lit = [&] { return 16 - int(section.bars().count(QStringLiteral("off"))); };
    // The 600 Hz tone plays into "desk", and the chosen microphone, the monitor of "Desk speaker",
    // hears it back.
    TonePlayback tone("desk");
    section.toggleTest();
    ASSERT_TRUE(section.testing());
    EXPECT_EQ(section.testButtonText(), "Stop");
    EXPECT_EQ(section.microphoneMessage(), AudioDevicesSectionModel::kSpeak);
    EXPECT_TRUE(pump([&] { return lit() >= 8; })) << "the bars did not move with the tone";

    // Stopping the test turns every bar off at once and restores the button text and the hint.
    section.toggleTest();
    EXPECT_FALSE(section.testing());
    EXPECT_EQ(lit(), 0);
    EXPECT_EQ(section.testButtonText(), "Test");
    EXPECT_EQ(section.microphoneMessage(), AudioDevicesSectionModel::kHint);
}

// A microphone chosen while present falls back to the selector's first entry, the system default,
// once it is unplugged. After that, it can be neither started nor opened.
TEST_F(AudioDevicesCallTest, AMicrophoneThatIsGoneCannotBeOpenedAndIsNoLongerChosen)
{
    AudioDevicesSectionModel section(*choice);
    QString module;
    ASSERT_TRUE(pulse.pactl({QStringLiteral("load-module"), QStringLiteral("module-null-sink"),
                             QStringLiteral("sink_name=brief")},
                            &module));
    ASSERT_TRUE(pump([&] { return hasDevice(choice->inputs(), QStringLiteral("brief.monitor")); }));
    choice->setSelectedInputId(QStringLiteral("brief.monitor"));
    ASSERT_GT(section.microphoneIndex(), 0);
    ASSERT_TRUE(pulse.pactl({QStringLiteral("unload-module"), module}));
    EXPECT_TRUE(pump([&] { return section.microphoneIndex() == 0; })) << "the selector still shows the unplugged one";
    EXPECT_EQ(section.microphones().first(), AudioDevicesSectionModel::kSystemDefault);
    media::MicLevelMeter meter;
    EXPECT_FALSE(meter.start(QStringLiteral("brief.monitor")));
    EXPECT_FALSE(media::MicLevelMeter::canOpen(QStringLiteral("brief.monitor")));
}
