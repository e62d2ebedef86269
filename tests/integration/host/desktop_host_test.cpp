/*
 * Starts the real host application offscreen in a temporary folder and drives it through its
 * bridge, checking that each command reaches the part the host owns. The tray tooltip, window
 * title, reopen signal, store files, local storage, app version and URL opener are each exercised
 * once.
 */
#include "desktop_host.h"
#include "host_application.h"
#include "local_store.h"
#include "main_window.h"
#include "platform_services.h"
#include "store_file.h"
#include "tray.h"

#include <QtCore/QTemporaryDir>
#include <QtTest/QSignalSpy>
#include <gtest/gtest.h>

#include "host_options.h"

using vl::host::DesktopHost;
using vl::host::HostApplication;

// The real host, offscreen: the bridge's commands land on the window and tray it owns.
TEST(DesktopHostTest, CommandsReachTheWindowTrayAndDataFolder)
{
    QTemporaryDir dir;
    HostApplication app(vl::test::hostOptions(dir, true));
    app.start();
    DesktopHost *bridge = app.bridge();
    ASSERT_NE(bridge, nullptr);
    ASSERT_NE(app.platform(), nullptr);

    bridge->setTrayTooltip(QString(130, QLatin1Char('x')));
    // A 130-character tooltip is shortened to its first 120 characters. A blank one falls back to
    // the app's name.
    EXPECT_EQ(app.tray()->icon().toolTip(), QString(120, QLatin1Char('x')));
    bridge->setTrayTooltip(QStringLiteral("  "));
    EXPECT_EQ(app.tray()->icon().toolTip(), QStringLiteral("Velmora"));

    app.platform()->setWindowTitle(QStringLiteral("Inbox · Velmora"));
    EXPECT_EQ(app.mainWindow()->view()->title(), QStringLiteral("Inbox · Velmora"));
    EXPECT_TRUE(bridge->isWindowVisible());

    QSignalSpy reopened(bridge, &vl::core::HostBridge::appReopened);
    app.reopen();
    EXPECT_EQ(reopened.count(), 1);

    // Store files and local storage live in the host's data folder.
    EXPECT_TRUE(
        bridge->storeFile(QStringLiteral("vl_mfa_trust.json")).set(QStringLiteral("token"), QStringLiteral("k")));
    EXPECT_TRUE(QFile::exists(dir.filePath(QStringLiteral("data/vl_mfa_trust.json"))));
    EXPECT_TRUE(bridge->localStore().setItem(QStringLiteral("vl.activeOrgSlug"), QStringLiteral("demo")));
    EXPECT_TRUE(QFile::exists(dir.filePath(QStringLiteral("data/vl_local_storage.json"))));

    EXPECT_EQ(bridge->appVersion(), QStringLiteral("1.1.5"));
    // A refused opener scheme never reaches the system.
    EXPECT_FALSE(bridge->openUrl(QUrl(QStringLiteral("file:///etc/passwd"))).ok());
    // Store files opened during the test are closed before the temporary folder is removed at
    // scope end.
    vl::core::StoreFile::closeAll();
}
