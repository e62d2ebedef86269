// From a press of Ctrl+Shift+Space (sent through XTest by another X client) to the first frame
// of the host's window, which was hidden to the tray. Needs an X server: run under xvfb-run with
// QT_QPA_PLATFORM=xcb. Prints the median and the worst of N presses.
#include "host_application.h"
#include "main_window.h"

#include <QtCore/QElapsedTimer>
#include <QtCore/QTemporaryDir>
#include <QtQuick/QQuickWindow>
#include <QtTest/QSignalSpy>
#include <QtWidgets/QApplication>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "host_options.h"
#include "x_keyboard.h"

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "xcb");
    QApplication qapp(argc, argv);
    const int presses = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;

    QTemporaryDir dir;
    vl::host::HostApplication app(vl::test::hostOptions(dir, false));
    app.start();
    QQuickWindow *window = app.mainWindow()->view();
    QSignalSpy first(window, &QQuickWindow::frameSwapped);
    first.wait(10000);

    vl::test::XKeyboard other;
    QList<qint64> micros;
    for (int i = 0; i < presses; ++i) {
        window->hide();
        QCoreApplication::processEvents();
        QSignalSpy shown(window, &QQuickWindow::frameSwapped);
        QElapsedTimer t;
        t.start();
        using namespace vl::test::keysym;
        other.press({kControlL, kShiftL, kSpace});
        if (!shown.wait(5000)) {
            std::fprintf(stderr, "press %d: the window did not come forward\n", i);
            return 1;
        }
        micros.append(t.nsecsElapsed() / 1000);
    }
    std::sort(micros.begin(), micros.end());
    std::printf("shortcut press to the window's first frame: median %.1f ms, worst %.1f ms (%d presses, %s)\n",
                micros.at(micros.size() / 2) / 1000.0, micros.last() / 1000.0, presses,
                qEnvironmentVariable("QT_QUICK_BACKEND", QStringLiteral("default backend")).toUtf8().constData());
    return 0;
}
