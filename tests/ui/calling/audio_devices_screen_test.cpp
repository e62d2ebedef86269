// The audio device screens in the real app, offscreen, against the stand-in and a private
// PulseAudio daemon: More → Appearance's "Audio & devices" section (a microphone picked with the
// keyboard and tested while a tone plays into it), the "Ready for calls" screen, and the call
// screen's "Audio output" panel moving a call to another speaker; screenshots in light and dark.
#include "audio_devices_section_model.h"
#include "bootstrap.h"
#include "calling_feature.h"
#include "clock.h"
#include "headless_host.h"
#include "install_id.h"
#include "keychain.h"
#include "local_store.h"
#include "organisation_shell.h"
#include "platform_services.h"
#include "softphone_provider.h"
#include "sound_output.h"
#include "store_file.h"
#include "theme_controller.h"
#include "tone_synth.h"

#include <QtCore/QDateTime>
#include <QtCore/QJsonObject>
#include <QtCore/QTemporaryDir>
#include <QtQml/QQmlEngine>
#include <QtQuick/QQuickItem>
#include <QtQuick/QQuickView>
#include <QtTest/QSignalSpy>
#include <QtTest/QTest>
#include <gtest/gtest.h>

#include "pulse_server.h"
#include "standin_fixture.h"
#include "test_support.h"

using namespace vl::core;
using namespace vl::shell;
using vl::calling::AudioDevicesSectionModel;
using vl::calling::CallingFeature;
using vl::calling::EngineStatus;
using vl::calling::SoftphoneProvider;
using vl::components::ThemeController;
using vl::test::PulseServer;

namespace {

class AudioDevicesScreenTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!PulseServer::installed())
            GTEST_SKIP() << "pulseaudio is not installed (scripts/install-deps installs it)";
        ASSERT_TRUE(pulse.start()) << "the private PulseAudio daemon did not start";
        ASSERT_TRUE(standin.start()) << standin.stderrLog().toStdString();
        qputenv("VL_DEV_API_BASE", standin.baseUrl().toString().toUtf8());
        InstallId::resetCache();
        OrganisationShell::resetTextRequestForTesting();
        host = std::make_unique<HeadlessHost>(dir.path());
        platform = std::make_unique<PlatformServices>(*host);
        Bootstrap::instance()->start({*host, *platform, keychain, clock});
        view.engine()->addImportPath(QStringLiteral("qrc:/"));
        view.setResizeMode(QQuickView::SizeRootObjectToView);
        view.resize(420, 720);
        view.setSource(QUrl(QStringLiteral("qrc:/Velmora/App/qml/Main.qml")));
        ASSERT_TRUE(view.errors().isEmpty()) << view.errors().first().toString().toStdString();
        view.show();
        ASSERT_TRUE(vl::test::waitFor([&] { return view.isExposed(); }));
    }
    void TearDown() override
    {
        view.setSource({});
        Bootstrap::instance()->reset();
        platform.reset();
        host.reset();
        StoreFile::closeAll();
        qunsetenv("VL_DEV_API_BASE");
    }

    void signIn(const char *email, const char *password)
    {
        auto *signIn = Bootstrap::instance()->signIn();
        ASSERT_TRUE(vl::test::waitFor([&] { return Bootstrap::instance()->screen() == Bootstrap::Screen::SignIn; },
                                      15000));
        signIn->setEmail(QString::fromUtf8(email));
        signIn->setPassword(QString::fromUtf8(password));
        signIn->submit();
        ASSERT_TRUE(vl::test::waitFor([&] { return item("vl-shell") != nullptr; }, 20000))
            << signIn->error().toStdString();
        m_shell = qobject_cast<OrganisationShell *>(item("vl-shell")->property("shell").value<QObject *>());
        ASSERT_TRUE(m_shell);
    }
    Navigation *nav() const { return m_shell->navigation(); }
    CallingFeature *callingFeature() const { return m_shell->service<CallingFeature>(); }
    SoftphoneProvider *calling() const { return callingFeature() ? callingFeature()->provider() : nullptr; }

    QQuickItem *item(const char *name) const { return find(view.contentItem(), QString::fromUtf8(name)); }
    QQuickItem *item(const QString &name) const { return find(view.contentItem(), name); }
    static QQuickItem *find(QQuickItem *from, const QString &name)
    {
        if (!from || !from->isVisible())
            return nullptr;
        if (from->objectName() == name)
            return from;
        for (QQuickItem *child : from->childItems()) {
            if (QQuickItem *hit = find(child, name))
                return hit;
        }
        return nullptr;
    }
    static QQuickItem *findIn(QQuickItem *from, const char *name) { return find(from, QString::fromUtf8(name)); }
    static QString textIn(QQuickItem *from, const char *name)
    {
        QQuickItem *hit = findIn(from, name);
        return hit ? hit->property("text").toString() : QString();
    }
    bool waitItem(const QString &name)
    {
        return vl::test::waitFor([&] { return item(name) != nullptr; }, 10000);
    }
    // A control shows at its place once the window has laid out its next frame.
    void settle()
    {
        QSignalSpy swapped(&view, &QQuickWindow::frameSwapped);
        view.update();
        ASSERT_TRUE(swapped.wait(5000));
    }
    void click(QQuickItem *target)
    {
        ASSERT_TRUE(target);
        ASSERT_TRUE(target->isVisible() && target->isEnabled()) << target->objectName().toStdString();
        settle();
        const QPointF centre = target->mapToScene(QPointF(target->width() / 2, target->height() / 2));
        QTest::mouseClick(&view, Qt::LeftButton, Qt::NoModifier, centre.toPoint());
    }
    // Scrolls a pushed page to its end, once it is laid out.
    void scrollToEnd(const char *pageName)
    {
        settle();
        auto *page = item(pageName)->property("flickable").value<QQuickItem *>();
        ASSERT_TRUE(page);
        page->setProperty("contentY", std::max<qreal>(0, page->property("contentHeight").toReal() - page->height()));
        settle();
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
    QQuickItem *moreRow(const char *rowId)
    {
        const auto &rows = m_shell->moreMenu()->rows();
        int index = -1;
        for (int i = 0; i < rows.size(); ++i) {
            if (rows[i].rowId == QLatin1String(rowId))
                index = i;
        }
        QQuickItem *list = item("vl-more-list");
        if (index < 0 || !list)
            return nullptr;
        QMetaObject::invokeMethod(list, "positionViewAtIndex", Q_ARG(int, index), Q_ARG(int, 1 /* ListView.Center */));
        const QString name = QStringLiteral("vl-more-row-") + QLatin1String(rowId);
        waitItem(name);
        return item(name);
    }
    void screenshot(const QString &name)
    {
        for (const char *theme : {"light", "dark"}) {
            ThemeController::instance()->setPreference(QString::fromLatin1(theme));
            QTest::mouseMove(&view, QPoint(view.width() - 1, view.height() - 1));
            const QImage image = view.grabWindow();
            ASSERT_FALSE(image.isNull());
            image.save(vl::test::outputFolder() + QStringLiteral("/%1-%2.png").arg(name, QString::fromLatin1(theme)));
        }
        ThemeController::instance()->setPreference(QString());
    }

    PulseServer pulse;
    vl::test::StandinProcess standin;
    vl::base::ManualClock clock{QDateTime::currentMSecsSinceEpoch()};
    QTemporaryDir dir;
    MemoryKeychain keychain;
    std::unique_ptr<HeadlessHost> host;
    std::unique_ptr<PlatformServices> platform;
    QQuickView view;
    QPointer<OrganisationShell> m_shell;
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
    click(findIn(section, "vl-audio-test"));
    EXPECT_EQ(textIn(section, "vl-audio-test"), "Stop");
    EXPECT_EQ(textIn(section, "vl-audio-microphone-message"), "Speak · the bars should move.");
    EXPECT_TRUE(vl::test::waitFor([&] { return model->bars().first() == QLatin1String("green"); }, 10000))
        << "the level meter did not move";
    screenshot(QStringLiteral("settings-audio-devices"));
    click(findIn(section, "vl-audio-test"));
    EXPECT_EQ(textIn(section, "vl-audio-test"), "Test");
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
