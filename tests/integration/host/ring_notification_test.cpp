// A ring reaches a user who is elsewhere: the real host (its window on Xvfb, Qt on xcb) signed in
// to the stand-in and online, its window hidden; the stand-in rings the agent. The window comes
// back, and the desktop's notification service, on a session bus the test starts, gets one
// "Incoming call" with the caller's name. Without a service the window still comes back and the
// failure is logged.
#include "bootstrap.h"
#include "calling_feature.h"
#include "desktop_host.h"
#include "host_application.h"
#include "main_window.h"
#include "notification_text.h"
#include "organisation_shell.h"
#include "store_file.h"

#include <QtCore/QJsonObject>
#include <QtCore/QTemporaryDir>
#include <QtGui/QGuiApplication>
#include <QtQuick/QQuickItem>
#include <QtQuick/QQuickWindow>
#include <QtTest/QTest>
#include <gtest/gtest.h>

#include "desktop_bus.h"
#include "host_options.h"
#include "quick_find.h"
#include "standin_fixture.h"
#include "test_support.h"

namespace {

using vl::calling::CallingFeature;
using vl::calling::EngineStatus;

// Every message the process logs.
QStringList *g_logged = nullptr;
QtMessageHandler g_previous = nullptr;
void recordMessage(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (g_logged)
        g_logged->append(message);
    g_previous(type, context, message);
}

// One session bus for the whole run: the app's connection to it lives as long as the process.
class RingNotificationTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        s_bus = new vl::test::PrivateSessionBus;
        if (s_bus->start())
            qputenv("DBUS_SESSION_BUS_ADDRESS", s_bus->address().toUtf8());
    }
    static void TearDownTestSuite() { delete std::exchange(s_bus, nullptr); }

    void SetUp() override
    {
        if (QGuiApplication::platformName() != QLatin1String("xcb"))
            GTEST_SKIP() << "needs an X server (the test runs under xvfb-run with QT_QPA_PLATFORM=xcb)";
        ASSERT_FALSE(qgetenv("DBUS_SESSION_BUS_ADDRESS").isEmpty()) << "dbus-daemon did not start";
        ASSERT_TRUE(standin.start()) << standin.stderrLog().toStdString();
        qputenv("VL_DEV_API_BASE", standin.baseUrl().toString().toUtf8());
        g_logged = &logged;
        g_previous = qInstallMessageHandler(recordMessage);
    }
    void TearDown() override
    {
        app.reset();
        vl::core::StoreFile::closeAll();
        qInstallMessageHandler(g_previous);
        g_logged = nullptr;
        qunsetenv("VL_DEV_API_BASE");
    }

    // The desktop's notification service on the session bus.
    void runService() { ASSERT_TRUE(service.serve(s_bus->address())); }

    // The app as a user starts it: signed in with the form, online from the banner's button.
    void startSignedInAndOnline()
    {
        app = std::make_unique<vl::host::HostApplication>(vl::test::hostOptions(dir, false));
        app->start();
        window = app->mainWindow()->view();
        ASSERT_TRUE(vl::test::waitFor([&] { return window->isExposed(); }, 10000));

        ASSERT_TRUE(vl::test::waitFor([&] { return item("vl-signin-email"); }, 15000));
        type("vl-signin-email", "agent@velmora.test");
        type("vl-signin-password", "velmora-agent");
        QTest::keyClick(window, Qt::Key_Return);
        ASSERT_TRUE(vl::test::waitFor([&] { return item("vl-banner-offline"); }, 20000));
        click(find(item("vl-banner-offline"), u"vl-banner-action"));
        ASSERT_TRUE(vl::test::waitFor(
            [&] {
                auto *shell = qobject_cast<vl::shell::OrganisationShell *>(
                    item("vl-shell") ? item("vl-shell")->property("shell").value<QObject *>() : nullptr);
                auto *calling = shell ? shell->service<CallingFeature>() : nullptr;
                return calling && calling->status() == EngineStatus::Online;
            },
            15000));
    }

    // The agent's extension in its first organisation, where it lands after signing in.
    QString ring(const QString &callerName)
    {
        return standin
            .request("POST", QStringLiteral("/__standin/calls/ring"),
                     QJsonObject{{"user", "demo-102"}, {"callerName", callerName}})
            .body.toObject()
            .value("callId")
            .toString();
    }

    QQuickItem *item(const char *name) const { return find(window->contentItem(), QString::fromUtf8(name)); }
    static QQuickItem *find(QQuickItem *from, QStringView name) { return vl::test::findShown(from, name); }
    void click(QQuickItem *target)
    {
        ASSERT_TRUE(target && target->isVisible() && target->isEnabled());
        const QPointF centre = target->mapToScene(QPointF(target->width() / 2, target->height() / 2));
        QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, centre.toPoint());
    }
    void type(const char *field, const char *text)
    {
        click(item(field));
        ASSERT_TRUE(vl::test::waitFor([&] { return item(field)->hasActiveFocus(); }));
        for (const char *c = text; *c; ++c)
            QTest::keyClick(window, *c);
    }
    // The window shows on screen: mapped, not minimised.
    bool windowShown() const
    {
        return window->isVisible() && window->isExposed() && !(window->windowStates() & Qt::WindowMinimized);
    }

    static inline vl::test::PrivateSessionBus *s_bus = nullptr;
    vl::test::StandinProcess standin;
    QTemporaryDir dir;
    vl::test::RecordingNotifications service;
    QStringList logged;
    std::unique_ptr<vl::host::HostApplication> app;
    QQuickWindow *window = nullptr;
};

} // namespace

// The caller's name is network text: a hostile one arrives escaped and cut where the service
// reads markup.
TEST_F(RingNotificationTest, ARingRaisesTheHiddenWindowAndNotifiesOnceWithTheCallersName)
{
    runService();
    startSignedInAndOnline();
    window->hide();
    ASSERT_FALSE(window->isVisible());

    const QString name = QStringLiteral("<b>Acme Bank</b> ") + QString(2000, QLatin1Char('x'));
    ASSERT_FALSE(ring(name).isEmpty());
    ASSERT_TRUE(vl::test::waitFor([&] { return windowShown() && !service.notices.isEmpty(); }, 15000))
        << "window shown " << windowShown() << ", notices " << service.notices.size();
    const vl::test::RecordingNotifications::Notice notice = service.notices.first();
    EXPECT_EQ(notice.summary, "Incoming call");
    EXPECT_TRUE(notice.body.startsWith(QStringLiteral("&lt;b&gt;Acme Bank&lt;/b&gt; xxx")))
        << notice.body.toStdString();
    EXPECT_FALSE(notice.body.contains(QLatin1Char('<')));
    EXPECT_LE(notice.body.size(), vl::host::NotificationText::kMaxBody + 4 * 3); // four escapes grew it
    // The window takes the keyboard, so the call can be answered from it.
    EXPECT_TRUE(vl::test::waitFor([&] { return window->isActive(); }, 5000));

    // One ring, one notice: the realtime event and the SIP INVITE of the same call alert once.
    ASSERT_TRUE(vl::test::waitFor([&] { return item("vl-incoming") != nullptr; }, 10000));
    EXPECT_EQ(service.notices.size(), 1);
}

TEST_F(RingNotificationTest, WithoutANotificationServiceTheWindowStillComesAndTheFailureIsLogged)
{
    startSignedInAndOnline();
    window->showMinimized();
    ASSERT_TRUE(vl::test::waitFor([&] { return bool(window->windowStates() & Qt::WindowMinimized); }, 5000));

    ASSERT_FALSE(ring(QStringLiteral("Jane Doe")).isEmpty());
    ASSERT_TRUE(vl::test::waitFor([&] { return windowShown(); }, 15000));
    EXPECT_TRUE(vl::test::waitFor(
        [&] {
            return std::any_of(logged.cbegin(), logged.cend(), [](const QString &line) {
                return line.contains(u"[vl desktop] notify failed:") && line.contains(u"ServiceUnknown");
            });
        },
        10000))
        << logged.filter(u"notify").join(u"\n").toStdString();
}
