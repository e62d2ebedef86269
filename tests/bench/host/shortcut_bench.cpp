// From a press of Ctrl+Shift+Space (sent through XTest by another X client) to the first frame
// of the host's window, which was hidden to the tray. Needs an X server: run under xvfb-run with
// QT_QPA_PLATFORM=xcb. Prints the median and the worst of N presses.
#include "host_application.h"
#include "keychain.h"
#include "main_window.h"

#include <QtCore/QElapsedTimer>
#include <QtCore/QTemporaryDir>
#include <QtQuick/QQuickWindow>
#include <QtTest/QSignalSpy>
#include <QtWidgets/QApplication>

#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace {

xcb_keycode_t keycode(xcb_connection_t *c, xcb_keysym_t keysym)
{
    const xcb_setup_t *setup = xcb_get_setup(c);
    const int count = setup->max_keycode - setup->min_keycode + 1;
    xcb_get_keyboard_mapping_reply_t *map =
        xcb_get_keyboard_mapping_reply(c, xcb_get_keyboard_mapping(c, setup->min_keycode, uint8_t(count)), nullptr);
    xcb_keycode_t found = 0;
    const xcb_keysym_t *syms = xcb_get_keyboard_mapping_keysyms(map);
    for (int i = 0; i < count * map->keysyms_per_keycode && !found; ++i) {
        if (syms[i] == keysym)
            found = xcb_keycode_t(setup->min_keycode + i / map->keysyms_per_keycode);
    }
    std::free(map);
    return found;
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "xcb");
    QApplication qapp(argc, argv);
    const int presses = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;

    QTemporaryDir dir;
    vl::host::HostApplication app(vl::host::HostApplication::Options{
        {dir.filePath(QStringLiteral("data")), dir.filePath(QStringLiteral("logs"))},
        false,
        {QStringLiteral("velmora")},
        std::make_shared<vl::core::MemoryKeychain>()});
    app.start();
    QQuickWindow *window = app.mainWindow()->view();
    QSignalSpy first(window, &QQuickWindow::frameSwapped);
    first.wait(10000);

    xcb_connection_t *other = xcb_connect(nullptr, nullptr);
    const xcb_keycode_t keys[] = {keycode(other, 0xffe3), keycode(other, 0xffe1), keycode(other, 0x0020)};
    QList<qint64> micros;
    for (int i = 0; i < presses; ++i) {
        window->hide();
        QCoreApplication::processEvents();
        QSignalSpy shown(window, &QQuickWindow::frameSwapped);
        QElapsedTimer t;
        t.start();
        for (xcb_keycode_t k : keys)
            xcb_test_fake_input(other, XCB_KEY_PRESS, k, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
        for (int k = 2; k >= 0; --k)
            xcb_test_fake_input(other, XCB_KEY_RELEASE, keys[k], XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
        xcb_flush(other);
        if (!shown.wait(5000)) {
            std::fprintf(stderr, "press %d: the window did not come forward\n", i);
            return 1;
        }
        micros.append(t.nsecsElapsed() / 1000);
    }
    xcb_disconnect(other);
    std::sort(micros.begin(), micros.end());
    std::printf("shortcut press to the window's first frame: median %.1f ms, worst %.1f ms (%d presses, %s)\n",
                micros.at(micros.size() / 2) / 1000.0, micros.last() / 1000.0, presses,
                qEnvironmentVariable("QT_QUICK_BACKEND", QStringLiteral("default backend")).toUtf8().constData());
    return 0;
}
