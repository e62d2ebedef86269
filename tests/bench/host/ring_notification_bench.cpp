// From a ring leaving the stand-in to the desktop notification received and the host's hidden
// window on screen again. The real host runs on an X server (run under xvfb-run; Qt on xcb) with
// a session bus of the benchmark's own, where a notification service records the time each notice
// arrives, and a sound server of its own plays the ringtone. Each ring is hung up before the next, and the next waits
// out the alert's 3 s throttle. Prints the median and the worst of N rings for the notice and for the window's first
// frame, after one ring that is not counted: the stand-in sends its INVITE once its media offer is ready, and its first
// offer waits for GStreamer to load in the stand-in. The figures still include each later offer (tens of ms on
// loopback), so they are upper bounds for the app's own part.
#include "bootstrap.h"
#include "calling_feature.h"
#include "host_application.h"
#include "main_window.h"
#include "organisation_shell.h"
#include "sign_in_screen_model.h"
#include "softphone_provider.h"
#include "store_file.h"

#include <QtCore/QJsonObject>
#include <QtCore/QTemporaryDir>
#include <QtQuick/QQuickItem>
#include <QtQuick/QQuickWindow>
#include <QtTest/QSignalSpy>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "desktop_bus.h"
#include "host_options.h"
#include "pulse_server.h"
#include "quick_find.h"
#include "standin_fixture.h"
#include "test_support.h"

namespace {

// The clock the notification service stamps its notices with.
qint64 nowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

vl::calling::CallingFeature *callingOf(QQuickWindow *window)
{
    QQuickItem *item = vl::test::findShown(window->contentItem(), u"vl-shell");
    auto *shell =
        item ? qobject_cast<vl::shell::OrganisationShell *>(item->property("shell").value<QObject *>()) : nullptr;
    return shell ? shell->service<vl::calling::CallingFeature>() : nullptr;
}

double median(QList<qint64> v)
{
    std::sort(v.begin(), v.end());
    return v.at(v.size() / 2) / 1e6;
}
double worst(const QList<qint64> &v)
{
    return *std::max_element(v.begin(), v.end()) / 1e6;
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "xcb");
    QApplication qapp(argc, argv);
    const int rings = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;

    vl::test::PrivateSessionBus bus;
    vl::test::RecordingNotifications service;
    if (!bus.start() || !service.serve(bus.address())) {
        std::fprintf(stderr, "dbus-daemon did not start\n");
        return 1;
    }
    qputenv("DBUS_SESSION_BUS_ADDRESS", bus.address().toUtf8());

    // Speakers, as a desktop has: the ringtone plays on each ring.
    vl::test::PulseServer pulse;
    if (!pulse.start()) {
        std::fprintf(stderr, "pulseaudio did not start\n");
        return 1;
    }
    vl::test::StandinProcess standin;
    if (!standin.start()) {
        std::fprintf(stderr, "the stand-in did not start\n");
        return 1;
    }
    qputenv("VL_DEV_API_BASE", standin.baseUrl().toString().toUtf8());

    QTemporaryDir dir;
    int status = 0;
    {
        vl::host::HostApplication app(vl::test::hostOptions(dir, false));
        app.start();
        QQuickWindow *window = app.mainWindow()->view();
        auto *bootstrap = vl::core::Bootstrap::instance();
        vl::test::waitFor([&] { return bootstrap->screen() == vl::core::Bootstrap::Screen::SignIn; }, 15000);
        bootstrap->signIn()->setEmail(QStringLiteral("agent@velmora.test"));
        bootstrap->signIn()->setPassword(QStringLiteral("velmora-agent"));
        bootstrap->signIn()->submit();
        vl::calling::CallingFeature *calling = nullptr;
        vl::test::waitFor([&] { return (calling = callingOf(window)) != nullptr; }, 20000);
        if (calling)
            calling->provider()->goOnline();
        if (!calling
            || !vl::test::waitFor([&] { return calling->status() == vl::calling::EngineStatus::Online; }, 15000)) {
            std::fprintf(stderr, "the phone did not come online\n");
            return 1;
        }

        QList<qint64> toNotice;
        QList<qint64> toWindow;
        for (int i = -1; i < rings && status == 0; ++i) {
            window->hide();
            QCoreApplication::processEvents();
            QSignalSpy shown(window, &QQuickWindow::frameSwapped);
            const qsizetype before = service.notices.size();
            const qint64 t0 = nowNs();
            const QString callId = standin
                                       .request("POST", QStringLiteral("/__standin/calls/ring"),
                                                QJsonObject{{"user", "demo-102"}, {"callerName", "Jane Doe"}})
                                       .body.toObject()
                                       .value("callId")
                                       .toString();
            const qint64 answeredAt = nowNs();
            qint64 shownAt = 0;
            if (callId.isEmpty()
                || !vl::test::waitFor(
                    [&] {
                        if (!shownAt && !shown.isEmpty())
                            shownAt = nowNs();
                        return shownAt && service.notices.size() > before;
                    },
                    10000)) {
                std::fprintf(stderr, "ring %d: no notice or no window\n", i);
                status = 1;
                break;
            }
            if (i >= 0) {
                toNotice.append(service.notices.at(before).arrivedNs - t0);
                toWindow.append(shownAt - t0);
            }
            std::fprintf(stderr, "ring %d: the stand-in's answer to the ring %.1f ms, notice %.1f ms, window %.1f ms\n",
                         i, (answeredAt - t0) / 1e6, (service.notices.at(before).arrivedNs - t0) / 1e6,
                         (shownAt - t0) / 1e6);
            standin.request("POST", QStringLiteral("/__standin/calls/hangup"), QJsonObject{{"callId", callId}});
            vl::test::waitFor([&] { return calling->provider()->callState().isIdle(); }, 5000);
            QTest::qWait(3100); // the alert's throttle, on the system clock
        }
        if (status == 0) {
            std::printf(
                "ring to desktop notice: median %.1f ms, worst %.1f ms; ring to the window's first frame: "
                "median %.1f ms, worst %.1f ms (%d rings, %s)\n",
                median(toNotice), worst(toNotice), median(toWindow), worst(toWindow), rings,
                qEnvironmentVariable("QT_QUICK_BACKEND", QStringLiteral("default backend")).toUtf8().constData());
        }
    }
    vl::core::StoreFile::closeAll();
    return status;
}
