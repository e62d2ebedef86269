// Desktop notifications over D-Bus, against a bus of the test's own with a notification service
// that records what it is given.
#include "desktop_host.h"
#include "host_application.h"
#include "notification_text.h"
#include "platform/linux/notifier_linux.h"
#include "store_file.h"

#include <QtCore/QTemporaryDir>
#include <QtDBus/QDBusConnection>
#include <gtest/gtest.h>

#include "desktop_bus.h"
#include "host_options.h"
#include "test_support.h"

using vl::host::NotificationText;
using vl::host::platform::DBusNotifier;

namespace {

using vl::test::RecordingNotifications;

// A session bus of our own, with a connection to it for the app.
class NotifierDBusTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(bus.start()) << "dbus-daemon is not installed"; }
    void TearDown() override { QDBusConnection::disconnectFromBus(QStringLiteral("app")); }
    // Puts a service with these capabilities on the bus.
    void runService(RecordingNotifications &service) { ASSERT_TRUE(service.serve(bus.address())); }
    QDBusConnection appBus() const { return QDBusConnection::connectToBus(bus.address(), QStringLiteral("app")); }

    vl::test::PrivateSessionBus bus;
};

} // namespace

TEST_F(NotifierDBusTest, AHostileNameArrivesEscapedAndCutWhereTheServiceReadsMarkup)
{
    RecordingNotifications service({QStringLiteral("body"), QStringLiteral("body-markup")});
    runService(service);
    DBusNotifier notifier(appBus());
    int failures = 0;
    const QString hostile =
        QStringLiteral("<a href=\"https://evil.test\">Bank</a>\n") + QString(10 * 1024, QLatin1Char('x'));
    notifier.show(QStringLiteral("Incoming call"), hostile, [&](const QString &) { ++failures; });
    ASSERT_TRUE(vl::test::waitFor([&] { return !service.notices.isEmpty(); }));
    const auto &notice = service.notices.first();
    EXPECT_EQ(notice.app, "Velmora");
    EXPECT_EQ(notice.summary, "Incoming call");
    EXPECT_TRUE(notice.body.startsWith("&lt;a href=\"https://evil.test\"&gt;Bank&lt;/a&gt; x"))
        << notice.body.toStdString();
    EXPECT_FALSE(notice.body.contains(QLatin1Char('<')));
    EXPECT_LE(notice.body.size(), NotificationText::kMaxBody + 3 * 4); // four escapes grew it
    EXPECT_EQ(failures, 0);
}

TEST_F(NotifierDBusTest, APlainTextServiceGetsTheTextUnescaped)
{
    RecordingNotifications service({QStringLiteral("body")});
    runService(service);
    DBusNotifier notifier(appBus());
    // Until the service has said what it reads, a body is escaped as for markup; from then on it
    // goes as it is. Each notice is sent once the one before it arrived.
    qsizetype sent = 0;
    ASSERT_TRUE(vl::test::waitFor([&] {
        if (service.notices.size() == sent) {
            notifier.show(QStringLiteral("Missed call"), QStringLiteral("A & B"), [](const QString &) {});
            ++sent;
        }
        return !service.notices.isEmpty() && service.notices.last().body == QLatin1String("A & B");
    }));
    for (const auto &notice : service.notices)
        EXPECT_TRUE(notice.body == QLatin1String("A & B") || notice.body == QLatin1String("A &amp; B"));
}

TEST_F(NotifierDBusTest, WithoutAServiceTheFailureIsReported)
{
    DBusNotifier notifier(appBus());
    QString reason;
    notifier.show(QStringLiteral("Incoming call"), QStringLiteral("Ada"), [&](const QString &why) { reason = why; });
    ASSERT_TRUE(vl::test::waitFor([&] { return !reason.isEmpty(); }));
    EXPECT_EQ(reason, "org.freedesktop.DBus.Error.ServiceUnknown");

    // And without a bus at all.
    DBusNotifier offBus(QDBusConnection::connectToBus(QStringLiteral("unix:path=/nonexistent"),
                                                      QStringLiteral("none")));
    QString none;
    offBus.show(QStringLiteral("t"), QStringLiteral("b"), [&](const QString &why) { none = why; });
    EXPECT_EQ(none, "no session bus");
    QDBusConnection::disconnectFromBus(QStringLiteral("none"));
}

TEST_F(NotifierDBusTest, TheDesktopHostNotifiesThroughTheSessionsService)
{
    RecordingNotifications service({QStringLiteral("body"), QStringLiteral("body-markup")});
    runService(service);
    // The app's session bus is this one (read when the host first reaches for it).
    qputenv("DBUS_SESSION_BUS_ADDRESS", bus.address().toUtf8());
    QTemporaryDir dir;
    vl::host::HostApplication app(vl::test::hostOptions(dir, true));
    app.start();
    ASSERT_NE(app.bridge(), nullptr);
    app.bridge()->notify(QStringLiteral("Incoming call"), QStringLiteral("Ada <Lovelace>"));
    ASSERT_TRUE(vl::test::waitFor([&] { return service.notices.size() == 1; }));
    EXPECT_EQ(service.notices.first().summary, "Incoming call");
    EXPECT_EQ(service.notices.first().body, "Ada &lt;Lovelace&gt;");
    vl::core::StoreFile::closeAll();
    qunsetenv("DBUS_SESSION_BUS_ADDRESS");
}
