// The host's window, tray and reopen routines, in process with the real QML UI (offscreen).
#include "exit_gate.h"
#include "host_application.h"
#include "keychain.h"
#include "main_window.h"
#include "theme_controller.h"
#include "tray.h"

#include <QtCore/QTemporaryDir>
#include <QtGui/QGuiApplication>
#include <QtQuick/QQuickItem>
#include <QtTest/QSignalSpy>
#include <QtTest/QTest>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QApplication>
#include <QtWidgets/QMessageBox>
#include <csignal>
#include <gtest/gtest.h>

#include "test_support.h"

using vl::host::HostApplication;

namespace {
class HostWindowTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Nothing may reach the real user's folders: the scheme registration writes under these.
        qputenv("XDG_DATA_HOME", dir.filePath(QStringLiteral("xdg-data")).toUtf8());
        qputenv("XDG_CONFIG_HOME", dir.filePath(QStringLiteral("xdg-config")).toUtf8());
        host = makeHost();
        host->start();
        view = host->mainWindow()->view();
        ASSERT_TRUE(vl::test::waitFor([&] { return view->isExposed(); }));
    }
    void TearDown() override { host.reset(); }

    // A host with the tray, whose exits are recorded instead of ending the test's event loop.
    std::unique_ptr<HostApplication> makeHost()
    {
        return std::make_unique<HostApplication>(HostApplication::Options{
            {dir.path(), dir.path() + QStringLiteral("/logs")},
            true,
            {QStringLiteral("velmora")},
            std::make_shared<vl::core::MemoryKeychain>(),
            [this](int code) { exitCodes << code; }});
    }

    QTemporaryDir dir;
    std::unique_ptr<HostApplication> host;
    QQuickView *view = nullptr;
    QList<int> exitCodes; // what the host asked the event loop to end with
};
} // namespace

TEST_F(HostWindowTest, BuiltFromItsRecordAndShowsTheUi)
{
    EXPECT_EQ(view->objectName(), QStringLiteral("main"));
    EXPECT_EQ(view->title(), QStringLiteral("Velmora"));
    EXPECT_EQ(view->size(), QSize(420, 720));
    EXPECT_EQ(view->minimumSize(), QSize(360, 560));
    EXPECT_TRUE(view->maximumSize().width() > 10000); // no maximum: maximising is allowed
    EXPECT_TRUE(view->errors().isEmpty());
    ASSERT_NE(view->rootObject(), nullptr);
    // The root switch reaches the sign-in screen once the bootstrap has started.
    EXPECT_TRUE(vl::test::waitFor([&] {
        return view->rootObject()->findChild<QQuickItem *>(QStringLiteral("vl-signin")) != nullptr;
    }));
}

TEST_F(HostWindowTest, CannotBeResizedBelowTheMinimum)
{
    const QSize before = view->size();
    view->resize(200, 300);
    // The request lands as a geometry change of the window, held at the minimum (the window may
    // show the requested size for a moment before the clamped one arrives).
    EXPECT_TRUE(vl::test::waitFor([&] {
        return view->size() != before && view->width() >= 360 && view->height() >= 560;
    })) << "size "
        << view->width() << "x" << view->height();
    view->resize(900, 1000); // larger is fine
    EXPECT_TRUE(vl::test::waitFor([&] { return view->size() == QSize(900, 1000); }));
}

TEST_F(HostWindowTest, CloseHidesAndTheTrayBringsTheSameWindowBack)
{
    QSignalSpy reopened(host.get(), &HostApplication::appReopened);
    QQuickItem *root = view->rootObject();
    EXPECT_TRUE(view->close() == false || !view->isVisible());
    EXPECT_FALSE(view->isVisible());
    EXPECT_EQ(host->mainWindow()->view(), view); // not destroyed

    host->tray()->showAction()->trigger(); // "Show Velmora"
    EXPECT_TRUE(view->isVisible());
    EXPECT_EQ(view->rootObject(), root); // same window, same UI state
    EXPECT_EQ(reopened.count(), 1);

    // Left click on the icon reopens too; the menu stays on the right button.
    view->hide();
    Q_EMIT host->tray()->icon().activated(QSystemTrayIcon::Context);
    EXPECT_FALSE(view->isVisible());
    Q_EMIT host->tray()->icon().activated(QSystemTrayIcon::Trigger);
    EXPECT_TRUE(view->isVisible());
    EXPECT_EQ(reopened.count(), 2);
}

TEST_F(HostWindowTest, BringToFrontRestoresAMinimisedWindowWithoutReopenEvent)
{
    QSignalSpy reopened(host.get(), &HostApplication::appReopened);
    view->showMinimized();
    host->bringToFront();
    EXPECT_FALSE(view->windowStates() & Qt::WindowMinimized);
    EXPECT_TRUE(view->isVisible());
    EXPECT_EQ(reopened.count(), 0);
}

TEST_F(HostWindowTest, TrayMenuAndTooltip)
{
    auto *tray = host->tray();
    EXPECT_EQ(tray->icon().toolTip(), QStringLiteral("Velmora"));
    EXPECT_EQ(tray->showAction()->text(), QStringLiteral("Show Velmora"));
    EXPECT_EQ(tray->quitAction()->text(), QStringLiteral("Quit"));
    EXPECT_EQ(tray->icon().contextMenu()->actions().size(), 2);
}

TEST_F(HostWindowTest, ScreenshotsInLightAndDark)
{
    auto *theme = vl::components::ThemeController::instance();
    for (const auto *name : {"light", "dark", "classic"}) {
        theme->setPreference(QString::fromLatin1(name));
        const QImage image = view->grabWindow();
        ASSERT_FALSE(image.isNull());
        const QString path =
            vl::test::outputFolder() + QStringLiteral("/host-start-%1.png").arg(QString::fromLatin1(name));
        EXPECT_TRUE(image.save(path));
        // The background follows the theme: dark themes are dark.
        const QColor corner = image.pixelColor(2, 2);
        EXPECT_EQ(corner.lightness() < 128, theme->dark()) << name;
    }
    theme->setPreference(QString());
}

namespace {
// A member of the exit gate that stands for the calling service: a call up or not, and whether
// its graceful stop ran.
struct GateMember
{
    bool callUp = true;
    int stops = 0;
    std::function<void()> leave;

    GateMember()
    {
        leave = vl::core::ExitGate::instance().join({[this] { return callUp; },
                                                     [this]() -> QCoro::Task<> {
                                                         ++stops;
                                                         co_return;
                                                     }});
    }
    ~GateMember() { leave(); }
};

QMessageBox *quitQuestion()
{
    for (QWidget *w : QApplication::topLevelWidgets()) {
        if (w->objectName() == QLatin1String("quitQuestion") && w->isVisible())
            return qobject_cast<QMessageBox *>(w);
    }
    return nullptr;
}
} // namespace

// Quit from the tray asks while a call is up: "Cancel" keeps everything running, the confirming
// button ends the calls through the exit gate.
TEST_F(HostWindowTest, QuitAsksFirstWhileACallIsUp)
{
    GateMember calls;
    QSignalSpy finished(&vl::core::ExitGate::instance(), &vl::core::ExitGate::finished);
    host->tray()->quitAction()->trigger();
    ASSERT_TRUE(vl::test::waitFor([] { return quitQuestion() != nullptr; }));
    QMessageBox *box = quitQuestion();
    EXPECT_EQ(box->text(), QString::fromLatin1(HostApplication::kQuitText));
    QTest::mouseClick(box->button(QMessageBox::Cancel), Qt::LeftButton);
    ASSERT_TRUE(vl::test::waitFor([] { return quitQuestion() == nullptr; }));
    EXPECT_EQ(calls.stops, 0);
    EXPECT_TRUE(finished.isEmpty());

    host->tray()->quitAction()->trigger();
    ASSERT_TRUE(vl::test::waitFor([] { return quitQuestion() != nullptr; }));
    QAbstractButton *end = nullptr;
    for (QAbstractButton *b : quitQuestion()->buttons()) {
        if (b->text() == QString::fromLatin1(HostApplication::kQuitConfirm))
            end = b;
    }
    ASSERT_NE(end, nullptr);
    QTest::mouseClick(end, Qt::LeftButton);
    ASSERT_TRUE(!finished.isEmpty() || finished.wait(5000));
    EXPECT_EQ(calls.stops, 1);
    EXPECT_TRUE(vl::test::waitFor([&] { return exitCodes == QList<int>{0}; }));
}

// Without a call Quit does not ask; SIGTERM and SIGINT never ask, and both take the same way out.
TEST_F(HostWindowTest, QuitWithoutACallAndTerminationSignalsGoStraightThroughTheExitGate)
{
    struct Case
    {
        const char *name;
        bool callUp;
        std::function<void(HostApplication &)> ask;
    };
    const Case cases[] = {
        {"tray quit, no call", false, [](HostApplication &h) { h.tray()->quitAction()->trigger(); }},
        {"SIGTERM with a call up", true, [](HostApplication &) { std::raise(SIGTERM); }},
        {"SIGINT with a call up", true, [](HostApplication &) { std::raise(SIGINT); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh host per row: a host that began quitting ignores a second request.
        host.reset();
        exitCodes.clear();
        host = makeHost();
        host->installTerminationSignals();
        host->start();
        GateMember calls;
        calls.callUp = c.callUp;
        QSignalSpy finished(&vl::core::ExitGate::instance(), &vl::core::ExitGate::finished);
        c.ask(*host);
        ASSERT_TRUE(!finished.isEmpty() || finished.wait(5000));
        EXPECT_EQ(calls.stops, 1);
        EXPECT_EQ(quitQuestion(), nullptr);
        EXPECT_TRUE(vl::test::waitFor([&] { return exitCodes == QList<int>{0}; }));
    }
}
