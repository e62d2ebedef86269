// A toast reaches a screen reader. The real root QML runs on X (Xvfb) with Qt's AT-SPI bridge on
// an accessibility bus of the test's own (scripts/with-a11y-bus starts it, with the AT-SPI
// registry, on a session bus of its own). The test is the screen reader: it registers with the
// registry for "showing" changes, as one does, hears the toast appear, and reads the object's role
// and name back over AT-SPI.
#include "bootstrap.h"
#include "organisation_shell.h"
#include "platform_services.h"
#include "toast_model.h"

#include <QtDBus/QDBusConnection>
#include <QtDBus/QDBusMessage>
#include <QtDBus/QDBusPendingCall>
#include <QtDBus/QDBusPendingReply>
#include <QtDBus/QDBusVariant>
#include <QtQml/QQmlComponent>
#include <gtest/gtest.h>

#include "app_window_fixture.h"
#include "test_support.h"

using namespace vl::core;

namespace {

constexpr uint kRoleAlert = 2; // ATSPI_ROLE_ALERT

// What a screen reader hears: each object that starts showing, with the name and role that
// object gives when asked.
class ScreenReader : public QObject
{
    Q_OBJECT

public:
    struct Heard
    {
        QString name;
        uint role = 0;
    };

    explicit ScreenReader(const QString &address)
        : m_bus(QDBusConnection::connectToBus(address, QStringLiteral("screen-reader")))
    {
    }
    ~ScreenReader() override { QDBusConnection::disconnectFromBus(QStringLiteral("screen-reader")); }

    bool listen()
    {
        return m_bus.isConnected()
            && m_bus.connect(QString(), QString(), QStringLiteral("org.a11y.atspi.Event.Object"),
                             QStringLiteral("StateChanged"), this, SLOT(stateChanged(QDBusMessage)))
            && registry(QStringLiteral("RegisterEvent"));
    }
    // Registers again. An application reads the registry's list when its bridge starts, and
    // follows changes only from a moment after: a reader that came in between is not known to it
    // until the list changes again.
    bool relisten() { return registry(QStringLiteral("DeregisterEvent")) && registry(QStringLiteral("RegisterEvent")); }

    // What showed since the last call. The objects are asked after the signal, and
    // asynchronously: the application answering is this very process.
    QList<Heard> heard()
    {
        QList<Heard> out;
        for (const auto &[sender, path] : std::exchange(m_pending, {})) {
            Heard heard;
            QDBusMessage name =
                QDBusMessage::createMethodCall(sender, path, QStringLiteral("org.freedesktop.DBus.Properties"),
                                               QStringLiteral("Get"));
            name << QStringLiteral("org.a11y.atspi.Accessible") << QStringLiteral("Name");
            if (const QDBusMessage answer = ask(name); !answer.arguments().isEmpty())
                heard.name = answer.arguments().first().value<QDBusVariant>().variant().toString();
            if (const QDBusMessage answer =
                    ask(QDBusMessage::createMethodCall(sender, path, QStringLiteral("org.a11y.atspi.Accessible"),
                                                       QStringLiteral("GetRole")));
                !answer.arguments().isEmpty())
                heard.role = answer.arguments().first().toUInt();
            out.append(heard);
        }
        return out;
    }

private Q_SLOTS:
    void stateChanged(const QDBusMessage &message)
    {
        const QList<QVariant> args = message.arguments();
        if (args.size() >= 2 && args[0].toString() == u"showing" && args[1].toInt() == 1)
            m_pending.append({message.service(), message.path()});
    }

private:
    bool registry(const QString &method)
    {
        QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.a11y.atspi.Registry"),
                                                           QStringLiteral("/org/a11y/atspi/registry"),
                                                           QStringLiteral("org.a11y.atspi.Registry"), method);
        call << QStringLiteral("object:state-changed:showing");
        if (method == u"RegisterEvent")
            call << QStringList() << QString(); // no properties wanted, from every application
        return ask(call).type() == QDBusMessage::ReplyMessage;
    }
    QDBusMessage ask(const QDBusMessage &call)
    {
        QDBusPendingCall pending = m_bus.asyncCall(call, 5000);
        vl::test::waitFor([&] { return pending.isFinished(); }, 6000);
        return pending.reply();
    }

    QDBusConnection m_bus;
    QList<std::pair<QString, QString>> m_pending;
};

// Where the desktop's accessibility bus is, as a screen reader finds it.
QString accessibilityBus()
{
    QDBusPendingReply<QString> address = QDBusConnection::sessionBus().asyncCall(
        QDBusMessage::createMethodCall(QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus"),
                                       QStringLiteral("org.a11y.Bus"), QStringLiteral("GetAddress")));
    vl::test::waitFor([&] { return address.isFinished(); });
    return address.isValid() ? address.value() : QString();
}

class ToastScreenReaderTest : public vl::test::AppWindowFixture
{
protected:
    // The app sends what the reader listens to: an item of its window, shown, is heard.
    bool readerHeard(ScreenReader &reader)
    {
        QQmlComponent component(view.engine());
        component.setData("import QtQuick\nItem { visible: false; Accessible.role: Accessible.StaticText; "
                          "Accessible.name: \"reader check\" }",
                          QUrl());
        std::unique_ptr<QQuickItem> check(qobject_cast<QQuickItem *>(component.create()));
        if (!check)
            return false;
        check->setParentItem(view.contentItem());
        return vl::test::waitFor(
            [&] {
                check->setVisible(true);
                for (const ScreenReader::Heard &heard : reader.heard()) {
                    if (heard.name == u"reader check")
                        return true;
                }
                check->setVisible(false);
                reader.relisten();
                return false;
            },
            15000);
    }
    // Whether a toast with this text was heard as an alert; anything else heard goes to `others`.
    static bool heardAlert(ScreenReader &reader, const QString &text, QStringList &others)
    {
        return vl::test::waitFor([&] {
            for (const ScreenReader::Heard &heard : reader.heard()) {
                if (heard.role == kRoleAlert && heard.name == text)
                    return true;
                others.append(QStringLiteral("%1 (role %2)").arg(heard.name).arg(heard.role));
            }
            return false;
        });
    }
};

} // namespace

TEST_F(ToastScreenReaderTest, EachToastIsHeardAsAnAlertWithItsText)
{
    const QString address = accessibilityBus();
    ASSERT_FALSE(address.isEmpty()) << "no accessibility bus: run through scripts/with-a11y-bus";
    ScreenReader reader(address);
    ASSERT_TRUE(reader.listen());
    ASSERT_TRUE(readerHeard(reader));

    host->localStore().setItem(QStringLiteral("vl.activeOrgSlug"), QStringLiteral("acme"));
    signIn("agent@velmora.test", "velmora-agent");
    ASSERT_TRUE(vl::test::waitFor([&] { return shell()->layoutKnown() && item("vl-tab-keypad"); }, 10000));
    PlatformServices *platform = Bootstrap::instance()->platform();
    QStringList others;

    platform->toast(QStringLiteral("Saved report.pdf to Downloads"),
                    PlatformServices::ToastAction{QStringLiteral("Show"), [] {}});
    EXPECT_TRUE(heardAlert(reader, QStringLiteral("Saved report.pdf to Downloads"), others))
        << others.join(u", ").toStdString();

    // A second toast while the first still shows takes its place, and is heard as well.
    platform->toast(QStringLiteral("Couldn\u2019t copy that."));
    EXPECT_TRUE(heardAlert(reader, QStringLiteral("Couldn\u2019t copy that."), others))
        << others.join(u", ").toStdString();

    // And one after the last has gone.
    clock.advance(vl::shell::ToastModel::kPlainMs);
    ASSERT_TRUE(vl::test::waitFor([&] { return item("vl-shell-toast") == nullptr; }));
    platform->toast(QStringLiteral("Copied"));
    EXPECT_TRUE(heardAlert(reader, QStringLiteral("Copied"), others)) << others.join(u", ").toStdString();
}

#include "toast_screen_reader_test.moc"
