// The audio device screens in the real app, offscreen, against the stand-in and a private
// PulseAudio daemon: More → Appearance's "Audio & devices" section (a microphone picked with the
// keyboard and tested while a tone plays into it), the "Ready for calls" screen, and the call
// screen's "Audio output" panel moving a call to another speaker; screenshots in light and dark.
#include "audio_devices_section_model.h"
#include "softphone_provider.h"
#include "sound_output.h"
#include "tone_synth.h"

#include <QtCore/QJsonObject>
#include <QtQuick/QQuickItem>
#include <QtTest/QTest>
#include <gtest/gtest.h>

#include "app_window_fixture.h"
#include "pulse_server.h"
#include "test_support.h"

using namespace vl::core;
using namespace vl::shell;
using vl::calling::AudioDevicesSectionModel;
using vl::calling::EngineStatus;
using vl::calling::SoftphoneProvider;
using vl::test::PulseServer;

namespace {

class AudioDevicesScreenTest : public vl::test::AppWindowFixture
{
protected:
    void SetUp() override
    {
        if (!PulseServer::installed())
            GTEST_SKIP() << "pulseaudio is not installed (scripts/install-deps installs it)";
        ASSERT_TRUE(pulse.start()) << "the private PulseAudio daemon did not start";
        AppWindowFixture::SetUp();
    }

    // The row of the call's "Audio output" panel that names the output.
    QQuickItem *outputRow(const QString &name) const
    {
        QQuickItem *panel = item("vl-call-panel-audio");
        for (int i = 0; panel && i < 16; ++i) {
            QQuickItem *row = find(panel, QStringLiteral("vl-call-output-%1").arg(i));
            if (row && row->property("title").toString() == name)
                return row;
        }
        return nullptr;
    }
    PulseServer pulse;
};

} // namespace

TEST_F(AudioDevicesScreenTest, MicrophoneTestReadyScreenAndTheCallsAudioOutput)
{
    host->localStore().setItem(QStringLiteral("vl.activeOrgSlug"), QStringLiteral("acme"));
    signIn("agent@velmora.test", "velmora-agent");
    SoftphoneProvider *calling = this->calling();
    ASSERT_TRUE(calling);

    // More → Appearance: the microphone is picked with the keyboard and tested while someone
    // "speaks" into it (a tone played into the speaker whose monitor it is).
    click(item("vl-tab-more"));
    ASSERT_TRUE(waitItem(QStringLiteral("vl-more")));
    click(moreRow("appearance"));
    ASSERT_TRUE(waitItem(QStringLiteral("vl-audio-section")));
    QQuickItem *section = item("vl-audio-section");
    auto *model = qobject_cast<AudioDevicesSectionModel *>(section->property("model").value<QObject *>());
    ASSERT_TRUE(model);
    ASSERT_TRUE(vl::test::waitFor([&] {
        return model->microphones().contains(QStringLiteral("Monitor of Desk speaker"));
    })) << model->microphones().join(", ").toStdString();
    EXPECT_EQ(model->microphones().first(), "System default");
    EXPECT_TRUE(model->speakers().contains(QStringLiteral("Headphones")));
    scrollToEnd("vl-appearance");
    EXPECT_EQ(textIn(section, "vl-audio-microphone-message"), AudioDevicesSectionModel::kHint);

    QQuickItem *microphone = findIn(section, "vl-audio-microphone");
    ASSERT_TRUE(microphone);
    const int wanted = int(model->microphones().indexOf(QStringLiteral("Monitor of Desk speaker")));
    microphone->forceActiveFocus();
    for (int i = 0; i < wanted; ++i)
        QTest::keyClick(&view, Qt::Key_Down);
    EXPECT_EQ(microphone->property("currentIndex").toInt(), wanted);
    EXPECT_EQ(calling->devices().selectedInputId(), "desk.monitor");

    vl::media::MediaEndpoints desk;
    desk.sink = vl::media::MediaEndpoints::Sink::Device;
    desk.outputDeviceId = QStringLiteral("desk");
    vl::media::SoundOutput voice(desk);
    ASSERT_NE(voice.play(std::make_shared<const QVector<float>>(vl::media::tones::renderSpeakerTest()), true), 0u);
    QQuickItem *test = findIn(section, "vl-audio-test");
    auto announcedOn = [test] { return QAccessible::queryAccessibleInterface(test)->state().checked; };
    EXPECT_EQ(accessibleName(test), "Test microphone");
    EXPECT_FALSE(announcedOn());
    click(test);
    EXPECT_EQ(textIn(section, "vl-audio-test"), "Stop");
    EXPECT_TRUE(announcedOn());
    EXPECT_EQ(textIn(section, "vl-audio-microphone-message"), "Speak · the bars should move.");
    EXPECT_TRUE(vl::test::waitFor([&] { return model->bars().first() == QLatin1String("green"); }, 10000))
        << "the level meter did not move";
    screenshot(QStringLiteral("settings-audio-devices"));
    // "Play test sound" is heard on the speaker: with the voice gone, the meter listening to the
    // speaker's monitor moves again.
    voice.stopAll();
    ASSERT_TRUE(vl::test::waitFor([&] { return model->bars().first() == QLatin1String("off"); }, 10000));
    click(findIn(section, "vl-audio-play"));
    EXPECT_EQ(textIn(section, "vl-audio-play"), "Playing…");
    EXPECT_TRUE(vl::test::waitFor([&] { return model->bars().first() == QLatin1String("green"); }, 10000))
        << "the test sound was not heard";
    click(test);
    EXPECT_EQ(textIn(section, "vl-audio-test"), "Test");
    EXPECT_FALSE(announcedOn());
    EXPECT_EQ(model->bars().count(QStringLiteral("off")), 16);
    voice.stopAll();
    nav()->popRoute();
    ASSERT_TRUE(waitItem(QStringLiteral("vl-more")));

    // "Ready for calls": a microphone opens here, notifications are granted by the host.
    click(moreRow("ready-check"));
    ASSERT_TRUE(waitItem(QStringLiteral("vl-ready-check")));
    QQuickItem *ready = item("vl-ready-check");
    EXPECT_EQ(textIn(ready, "vl-ready-intro"), "What this computer needs to ring and connect a call.");
    EXPECT_EQ(findIn(ready, "vl-ready-microphone")->property("subtitle").toString(),
              "Needed to talk on calls from this computer.\nReady · Required");
    EXPECT_TRUE(findIn(ready, "vl-ready-notifications")->property("subtitle").toString().endsWith("\nReady"));
    EXPECT_FALSE(findIn(ready, "vl-ready-allow-microphone"));
    EXPECT_EQ(textIn(ready, "vl-ready-play"), "Play test sound");
    screenshot(QStringLiteral("ready-for-calls"));
    click(findIn(ready, "vl-ready-done"));
    ASSERT_TRUE(waitItem(QStringLiteral("vl-more")));
    EXPECT_EQ(nav()->depth("more"), 0);

    // A call: its "Audio" action opens the outputs; choosing one moves the call there.
    ASSERT_TRUE(waitItem(QStringLiteral("vl-banner-offline")));
    click(findIn(item("vl-banner-offline"), "vl-banner-action"));
    ASSERT_TRUE(vl::test::waitFor([&] { return callingFeature()->status() == EngineStatus::Online; }, 15000))
        << calling->error().toStdString();
    const QJsonObject rung = standin
                                 .request("POST", QStringLiteral("/__standin/calls/ring"),
                                          QJsonObject{{"user", "acme-201"}, {"callerName", "Jane Doe"}})
                                 .body.toObject();
    ASSERT_FALSE(rung.value("callId").toString().isEmpty());
    ASSERT_TRUE(waitItem(QStringLiteral("vl-incoming")));
    click(findIn(item("vl-incoming"), "vl-incoming-answer"));
    ASSERT_TRUE(waitItem(QStringLiteral("vl-in-call")));
    QQuickItem *inCall = item("vl-in-call");
    click(findIn(inCall, "vl-call-action-audio"));
    ASSERT_TRUE(waitItem(QStringLiteral("vl-call-panel-audio")));
    QQuickItem *phones = outputRow(QStringLiteral("Headphones"));
    ASSERT_TRUE(phones);
    EXPECT_EQ(phones->property("trailingText").toString(), "");
    click(phones);
    EXPECT_EQ(calling->devices().selectedOutputId(), "phones");
    EXPECT_TRUE(vl::test::waitFor([&] {
        QQuickItem *row = outputRow(QStringLiteral("Headphones"));
        return row && row->property("trailingText").toString() == QLatin1String("On");
    }));
    auto *media = calling->lines().media(vl::calling::LineId::Primary);
    ASSERT_TRUE(media);
    EXPECT_EQ(media->endpoints().outputDeviceId, "phones");
    screenshot(QStringLiteral("call-audio-output"));
    click(findIn(inCall, "vl-call-end"));
    ASSERT_TRUE(vl::test::waitFor([&] { return item("vl-call-surface") == nullptr; }, 10000));
}
