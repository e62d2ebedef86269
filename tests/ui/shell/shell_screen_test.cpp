// The organisation shell in the real root switch, offscreen, against the stand-in, on virtual time:
// both shells mount, every tab's root loads, a pushed screen and back, the load-error panel for
// refused and failed reads, the calling service each shell runs through the calling feature, the
// features the app registers, and screenshots in light and dark.
#include "appearance_prefs.h"
#include "bootstrap.h"
#include "calling_feature.h"
#include "clock.h"
#include "detach.h"
#include "emergency_dial_sheet_model.h"
#include "event_catalogue.h"
#include "keypad_model.h"
#include "local_store.h"
#include "organisation_shell.h"
#include "organisation_step_model.h"
#include "platform_services.h"
#include "ring_end.h"
#include "settings_feature.h"
#include "sign_in_screen_model.h"
#include "softphone_provider.h"
#include "theme_controller.h"
#include "update_required_screen_model.h"

#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtGui/QAccessible>
#include <QtQml/QQmlComponent>
#include <QtQml/QQmlEngine>
#include <QtQuick/QQuickItem>
#include <QtQuick/QQuickView>
#include <QtTest/QTest>
#include <gtest/gtest.h>

#include "app_window_fixture.h"
#include "test_support.h"

using namespace vl::core;
using namespace vl::shell;
using vl::calling::CallingFeature;
using vl::calling::EngineStatus;
using vl::calling::SoftphoneProvider;
using vl::components::ThemeController;

namespace {

class ShellScreenTest : public vl::test::AppWindowFixture
{
protected:
    QStringList tabIds() const
    {
        QStringList ids;
        for (const auto &tab : m_shell->tabBar()->tabs())
            ids << tab.id;
        return ids;
    }
    // Every tab's root shows: its screen (More, the keypad, the recent calls), or its label and the
    // coming-soon text.
    void everyRootLoads()
    {
        const QStringList keypadTabs = {QStringLiteral("keypad"), QStringLiteral("phone")};
        for (const QString &tab : tabIds()) {
            click(item(QStringLiteral("vl-tab-") + tab));
            EXPECT_EQ(nav()->currentTab(), tab);
            const QString rootName = QStringLiteral("vl-root-") + tab;
            ASSERT_TRUE(waitItem(rootName)) << tab.toStdString();
            ASSERT_TRUE(vl::test::waitFor([&] {
                QQuickItem *root = item(rootName);
                return root
                    && (findIn(root, "vl-more") || findIn(root, "vl-keypad") || findIn(root, "vl-recents")
                        || findIn(root, "vl-tab-placeholder"));
            })) << tab.toStdString();
            QQuickItem *root = item(rootName);
            if (keypadTabs.contains(tab))
                EXPECT_TRUE(findIn(root, "vl-keypad")) << tab.toStdString();
            else if (tab == QLatin1String("recents"))
                EXPECT_TRUE(findIn(root, "vl-recents"));
            else if (tab != QLatin1String("more")) {
                EXPECT_EQ(textIn(root, "vl-tab-placeholder-label"), shell()->tabLabelOf(tab));
                EXPECT_EQ(textIn(root, "vl-tab-placeholder-text"), "This tab is coming in the next update.");
            }
        }
    }
};

} // namespace

TEST_F(ShellScreenTest, RecordsShellMountsWithItsTabsAndStacks)
{
    signIn("demo@velmora.test", "velmora-demo");
    ASSERT_TRUE(vl::test::waitFor([&] { return shell()->layoutKnown() && shell()->sessionContextKnown(); }, 10000));
    EXPECT_TRUE(shell()->crmShell());
    EXPECT_EQ(tabIds(), (QStringList{"today", "inbox", "phone", "contacts", "more"}));
    EXPECT_EQ(nav()->currentTab(), "today");
    EXPECT_EQ(item("vl-app-bar-org")->property("text").toString(), "Demo Company");
    EXPECT_EQ(item("vl-app-bar-user")->property("text").toString(), "Signed in as demo@velmora.test");
    // The softphone has not gone online: the connection banner offers to.
    QQuickItem *banner = item("vl-banner-offline");
    ASSERT_TRUE(banner);
    EXPECT_EQ(textIn(banner, "vl-banner-title"), "Not connected");
    EXPECT_EQ(textIn(banner, "vl-banner-action"), "Go online");
    screenshot(QStringLiteral("shell-crm-today"));

    everyRootLoads();
    ASSERT_TRUE(item("vl-more-row-status"));
    screenshot(QStringLiteral("shell-crm-more"));

    // A pushed screen hides the app bar and the banners that stay at the root; More → Appearance
    // applies a choice at once and keeps it in the extension's preferences.
    QQuickItem *appearance = moreRow("appearance");
    ASSERT_TRUE(appearance);
    click(appearance);
    ASSERT_TRUE(waitItem(QStringLiteral("vl-appearance-dark")));
    EXPECT_FALSE(item("vl-app-bar"));
    EXPECT_TRUE(item("vl-tab-bar"));
    auto *settings = shell()->service<vl::settings::SettingsFeature>();
    ASSERT_TRUE(settings && settings->appearancePrefs());
    click(item("vl-appearance-dark"));
    EXPECT_EQ(ThemeController::instance()->preference(), "dark");
    EXPECT_TRUE(item("vl-appearance-dark")->property("checked").toBool());
    const QJsonObject stored =
        QJsonDocument::fromJson(
            host->localStore().getItem(settings->appearancePrefs()->key()).value_or(QString()).toUtf8())
            .object();
    EXPECT_EQ(stored.value(QLatin1StringView("appearance")).toString(), "dark");
    screenshot(QStringLiteral("shell-crm-pushed"));

    // Calling's sound settings sit below: the tones' switch and the ring volume, heard at once.
    ASSERT_TRUE(calling());
    QQuickItem *tones = item("vl-sound-tones");
    ASSERT_TRUE(tones);
    EXPECT_TRUE(tones->property("checked").toBool());
    scrollToEnd("vl-appearance");
    click(tones);
    EXPECT_FALSE(calling()->prefs().prefs().tonesEnabled);
    EXPECT_FALSE(calling()->tones().enabled());
    EXPECT_EQ(tones->property("subtitle").toString(), "Muted");
    QQuickItem *volume = item("vl-sound-volume");
    ASSERT_TRUE(volume);
    EXPECT_EQ(textIn(item("vl-sound-section"), "vl-sound-volume-text"), "80%");
    volume->forceActiveFocus();
    QTest::keyClick(&view, Qt::Key_Left);
    EXPECT_EQ(textIn(item("vl-sound-section"), "vl-sound-volume-text"), "75%");
    EXPECT_DOUBLE_EQ(calling()->prefs().prefs().ringtoneVolume, 0.75);
    EXPECT_DOUBLE_EQ(calling()->ringtone().volume(), 0.75);
    screenshot(QStringLiteral("settings-sound"));
    nav()->popRoute();
    ASSERT_TRUE(waitItem(QStringLiteral("vl-more")));
    EXPECT_TRUE(item("vl-app-bar"));
    EXPECT_EQ(nav()->depth("more"), 0);

    // Escape outside a text field runs the back sequence: from More's root to the home tab.
    // A route whose screen is not in this version says so.
    nav()->pushRoute(QStringLiteral("settings"));
    ASSERT_TRUE(waitItem(QStringLiteral("vl-not-available")));
    EXPECT_EQ(textIn(item("vl-not-available"), "vl-not-available-title"), "Not available yet");
    EXPECT_EQ(textIn(item("vl-not-available"), "vl-not-available-text"),
              "This screen isn't in this version of the app.");
    item("vl-shell")->forceActiveFocus();
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QCoreApplication::sendEvent(&view, &escape);
    EXPECT_EQ(nav()->depth("more"), 0);
    QCoreApplication::sendEvent(&view, &escape);
    EXPECT_EQ(nav()->currentTab(), "today");

    // A full-window route hides the tab bar.
    nav()->pushRoute(QStringLiteral("compose"), {{QStringLiteral("channel"), QStringLiteral("sms")}});
    ASSERT_TRUE(vl::test::waitFor([&] { return item("vl-tab-bar") == nullptr; }));
    nav()->popRoute();
    ASSERT_TRUE(waitItem(QStringLiteral("vl-tab-bar")));
}

TEST_F(ShellScreenTest, PhoneShellMountsForAnAddressBookOrganisation)
{
    host->localStore().setItem(QStringLiteral("vl.activeOrgSlug"), QStringLiteral("acme"));
    signIn("agent@velmora.test", "velmora-agent");
    ASSERT_TRUE(vl::test::waitFor([&] { return shell()->layoutKnown() && shell()->sessionContextKnown(); }, 10000));
    EXPECT_EQ(shell()->orgSlug(), "acme");
    EXPECT_FALSE(shell()->crmShell());
    EXPECT_EQ(tabIds(), (QStringList{"keypad", "recents", "inbox", "contacts", "more"}));
    EXPECT_EQ(nav()->currentTab(), "keypad");
    everyRootLoads();
    // Two organisations: the More menu offers the switch.
    ASSERT_TRUE(shell()->moreMenu()->row(QStringLiteral("org")));
    EXPECT_EQ(shell()->moreMenu()->row(QStringLiteral("org"))->subtitle, "Acme Supply");
    screenshot(QStringLiteral("shell-phone-more"));
    click(item("vl-tab-keypad"));
    ASSERT_TRUE(waitItem(QStringLiteral("vl-root-keypad")));
    screenshot(QStringLiteral("shell-phone-keypad"));

    // The organisation picker switches: the old organisation's data goes and a fresh shell mounts.
    nav()->pushRoute(QStringLiteral("about"));
    shell()->navigation()->sheet(QStringLiteral("org"));
    ASSERT_TRUE(waitItem(QStringLiteral("vl-org-pick-demo")));
    click(item("vl-org-pick-demo"));
    ASSERT_TRUE(vl::test::waitFor(
        [&] {
            QQuickItem *view = item("vl-shell");
            auto *next = view ? qobject_cast<OrganisationShell *>(view->property("shell").value<QObject *>()) : nullptr;
            if (next && next->orgSlug() == QLatin1String("demo"))
                m_shell = next;
            return m_shell && m_shell->orgSlug() == QLatin1String("demo");
        },
        20000));
    EXPECT_TRUE(Bootstrap::instance()->cache()->keysUnder({QStringLiteral("crm"), QStringLiteral("acme")}).isEmpty());
    ASSERT_TRUE(vl::test::waitFor([&] { return shell()->layoutKnown() && shell()->crmShell(); }, 10000));
    EXPECT_EQ(nav()->depth(QStringLiteral("more")), 0);
    EXPECT_EQ(nav()->currentTab(), nav()->homeTab());

    // The records mode switched on at the service: the next layout read brings the records shell.
    // (now in demo: switched off there, the next layout read brings the phone shell back)
    ASSERT_EQ(standin
                  .request("POST", QStringLiteral("/__standin/modules"),
                           QJsonObject{{"slug", "demo"}, {"module", "crm"}, {"enabled", false}})
                  .status,
              204);
    Bootstrap::instance()->cache()->invalidate({QStringLiteral("crm"), QStringLiteral("demo"),
                                                QStringLiteral("catalog")});
    ASSERT_TRUE(vl::test::waitFor([&] { return !shell()->crmShell(); }, 10000));
    EXPECT_EQ(tabIds(), (QStringList{"keypad", "recents", "inbox", "contacts", "more"}));
}

// The platform's toasts (a download's "Saved … to Downloads" with "Show") reach the shell's toast
// above the tab bar: the action's button runs it and takes the toast away; a plain toast goes by
// itself after its time.
TEST_F(ShellScreenTest, PlatformToastsShowAboveTheTabBarWithTheirAction)
{
    host->localStore().setItem(QStringLiteral("vl.activeOrgSlug"), QStringLiteral("acme"));
    signIn("agent@velmora.test", "velmora-agent");
    ASSERT_TRUE(vl::test::waitFor([&] { return shell()->layoutKnown() && item("vl-tab-keypad"); }, 10000));
    PlatformServices *platform = Bootstrap::instance()->platform();
    auto toastShown = [&] { return item("vl-shell-toast") != nullptr; };

    int revealed = 0;
    platform->toast(QStringLiteral("Saved report (2).pdf to Downloads"),
                    PlatformServices::ToastAction{QStringLiteral("Show"), [&revealed] { ++revealed; }});
    ASSERT_TRUE(vl::test::waitFor(toastShown));
    QQuickItem *toast = item("vl-shell-toast");
    EXPECT_EQ(textIn(toast, "vl-toast-message"), "Saved report (2).pdf to Downloads");
    const QRectF onWindow = toast->mapRectToScene(QRectF(0, 0, toast->width(), toast->height()));
    EXPECT_EQ(view.height() - onWindow.bottom(), 78);
    screenshot(QStringLiteral("toast-with-action"));
    click(findIn(toast, "vl-toast-action"));
    EXPECT_EQ(revealed, 1);
    EXPECT_FALSE(toastShown());

    platform->toast(QStringLiteral("Couldn\u2019t copy that."));
    ASSERT_TRUE(vl::test::waitFor(toastShown));
    EXPECT_EQ(findIn(item("vl-shell-toast"), "vl-toast-action"), nullptr);
    screenshot(QStringLiteral("toast"));
    clock.advance(ToastModel::kPlainMs - 1);
    EXPECT_TRUE(toastShown());
    clock.advance(1);
    EXPECT_FALSE(toastShown());
}

// By keyboard alone: Tab walks every row of the More list in order, each one scrolled into view as
// it takes the focus (rows below the fold exist only once the list comes near them), and Enter on
// a focused tab switches to it.
TEST_F(ShellScreenTest, TabReachesEveryMoreRowInViewAndEnterSwitchesTabs)
{
    host->localStore().setItem(QStringLiteral("vl.activeOrgSlug"), QStringLiteral("acme"));
    signIn("agent@velmora.test", "velmora-agent");
    ASSERT_TRUE(vl::test::waitFor([&] { return shell()->layoutKnown() && item("vl-tab-more"); }, 10000));
    click(item("vl-tab-more"));
    ASSERT_TRUE(waitItem(QStringLiteral("vl-more-list")));
    QQuickItem *list = item("vl-more-list");
    QStringList expected;
    for (const MoreRow &row : shell()->moreMenu()->rows())
        expected.append(row.rowId);
    ASSERT_GT(list->property("contentHeight").toReal(), list->height()) << "the list must be longer than the window";

    QStringList reached;
    QStringList outOfView;
    for (int press = 0; press < 3 * expected.size() && reached.size() < expected.size(); ++press) {
        QTest::keyClick(&view, Qt::Key_Tab);
        QQuickItem *focused = view.activeFocusItem();
        if (!focused || !focused->objectName().startsWith(u"vl-more-row-"))
            continue;
        const QString rowId = focused->objectName().mid(int(qstrlen("vl-more-row-")));
        if (!reached.contains(rowId))
            reached.append(rowId);
        const QRectF onList = focused->mapRectToItem(list, QRectF(0, 0, focused->width(), focused->height()));
        if (onList.top() < 0 || onList.bottom() > list->height())
            outOfView.append(rowId);
    }
    EXPECT_EQ(reached, expected);
    EXPECT_TRUE(outOfView.isEmpty()) << outOfView.join(u", ").toStdString();

    // On to the tab bar; Enter on the keypad's tab opens it.
    QQuickItem *keypadTab = item("vl-tab-keypad");
    ASSERT_TRUE(keypadTab);
    for (int press = 0; press < 40 && view.activeFocusItem() != keypadTab; ++press)
        QTest::keyClick(&view, Qt::Key_Tab);
    ASSERT_EQ(view.activeFocusItem(), keypadTab);
    EXPECT_NE(nav()->currentTab(), "keypad");
    QTest::keyClick(&view, Qt::Key_Return);
    EXPECT_EQ(nav()->currentTab(), "keypad");
}

// "Notifications" from the More menu: each switch is stored with the extension's preferences as
// soon as it moves, and "By event" opens the console's notification settings for this organisation.
TEST_F(ShellScreenTest, NotificationSwitchesAreStoredAtOnceAndByEventOpensTheConsole)
{
    host->localStore().setItem(QStringLiteral("vl.activeOrgSlug"), QStringLiteral("acme"));
    signIn("agent@velmora.test", "velmora-agent");
    ASSERT_TRUE(vl::test::waitFor([&] { return shell()->layoutKnown() && calling() && item("vl-tab-more"); }, 10000));
    const QString key = calling()->prefs().key();
    auto stored = [&](const char *field) {
        const QJsonObject prefs =
            QJsonDocument::fromJson(host->localStore().getItem(key).value_or(QString()).toUtf8()).object();
        return prefs.value(QLatin1String(field));
    };

    click(item("vl-tab-more"));
    ASSERT_TRUE(waitItem(QStringLiteral("vl-more-row-notifications")));
    click(item("vl-more-row-notifications"));
    ASSERT_TRUE(waitItem(QStringLiteral("vl-notifications")));
    QQuickItem *screen = item("vl-notifications");
    QQuickItem *notifications = findIn(screen, "vl-notifications-enabled");
    EXPECT_EQ(accessibleName(notifications), "Notifications");
    EXPECT_FALSE(notifications->property("checked").toBool());
    EXPECT_TRUE(findIn(screen, "vl-notifications-focus")->property("checked").toBool());
    screenshot(QStringLiteral("notifications"));

    click(notifications);
    EXPECT_EQ(stored("notificationsEnabled"), QJsonValue(true));
    // By keyboard: the focused switch toggles with Space.
    QQuickItem *focus = findIn(screen, "vl-notifications-focus");
    focus->forceActiveFocus(Qt::TabFocusReason);
    QTest::keyClick(&view, Qt::Key_Space);
    EXPECT_EQ(stored("focusOnRing"), QJsonValue(false));
    EXPECT_FALSE(focus->property("checked").toBool());

    QQuickItem *byEvent = findIn(screen, "vl-notifications-by-event");
    EXPECT_EQ(byEvent->property("subtitle").toString(), "Calls, messages, receptionist, billing");
    click(byEvent);
    ASSERT_EQ(host->openedUrls.size(), 1);
    EXPECT_EQ(host->openedUrls.constFirst().path(), "/account/notifications");
    EXPECT_EQ(host->openedUrls.constFirst().query(), "org=acme");
}

// "Tray and shortcuts" from the More menu: its tooltip row shows what the tray says (and follows
// it while the screen is open), and it says when this computer gives the app no global keys.
TEST_F(ShellScreenTest, TrayAndShortcutsShowTheTooltipAndTheKeys)
{
    host->localStore().setItem(QStringLiteral("vl.activeOrgSlug"), QStringLiteral("acme"));
    signIn("agent@velmora.test", "velmora-agent");
    ASSERT_TRUE(vl::test::waitFor([&] { return shell()->layoutKnown() && item("vl-banner-offline"); }, 10000));
    click(findIn(item("vl-banner-offline"), "vl-banner-action"));
    ASSERT_TRUE(vl::test::waitFor([&] { return host->trayTooltip() == "Velmora · Available · Ext 201"; }, 15000))
        << host->trayTooltip().toStdString();
    click(item("vl-tab-more"));
    ASSERT_TRUE(waitItem(QStringLiteral("vl-more-row-tray-shortcuts")));
    // Below the window's edge: a screen reader presses it where it is.
    pressAccessibly(item("vl-more-row-tray-shortcuts"));
    ASSERT_TRUE(waitItem(QStringLiteral("vl-tray-shortcuts")));
    QQuickItem *tooltip = findIn(item("vl-tray-shortcuts"), "vl-tray-tooltip");
    EXPECT_EQ(accessibleName(tooltip), "Velmora · Available · Ext 201");
    QQuickItem *keys = findIn(item("vl-tray-shortcuts"), "vl-tray-shortcut");
    EXPECT_EQ(keys->property("trailingText").toString(), "Ctrl+Shift+Space");
    // The test's host has no global keys.
    EXPECT_EQ(keys->property("subtitle").toString(), "Not available on this computer");
    screenshot(QStringLiteral("tray-shortcuts"));

    // A ring changes what the tray says; the open screen shows it.
    ringAgent("Jane Doe", {});
    EXPECT_TRUE(vl::test::waitFor([&] { return accessibleName(tooltip).startsWith("Velmora · Incoming call from"); },
                                  15000))
        << accessibleName(tooltip).toStdString();
}

TEST_F(ShellScreenTest, LoadErrorPanelForEachFailure)
{
    signIn("demo@velmora.test", "velmora-demo");
    QQmlComponent component(view.engine(), QUrl(QStringLiteral("qrc:/Velmora/Shell/qml/LoadErrorPanel.qml")));
    std::unique_ptr<QObject> created(component.createWithInitialProperties({{"shell", QVariant::fromValue(shell())}}));
    auto *panel = qobject_cast<QQuickItem *>(created.get());
    ASSERT_TRUE(panel) << component.errorString().toStdString();
    // Laid over the content, as a screen would.
    panel->setParentItem(item("vl-shell-content"));
    panel->setSize(item("vl-shell-content")->size());
    panel->setProperty("canRetry", true);

    // Each failure as the records client reports it from a real answer.
    const auto scope = Bootstrap::instance()->organisation()->scope();
    ASSERT_TRUE(scope);
    auto readWith = [&](int status, const QJsonValue &body) {
        if (status) {
            EXPECT_EQ(standin
                          .request("POST", QStringLiteral("/__standin/next-response"),
                                   QJsonObject{{"method", "GET"},
                                               {"path", "/api/v1/orgs/demo/reports"},
                                               {"status", status},
                                               {"body", body}})
                          .status,
                      204);
        }
        std::optional<CrmResult> result;
        auto run = [](const CrmApiClient records, std::optional<CrmResult> *into) -> QCoro::Task<> {
            *into = co_await records.call("GET", QStringLiteral("/reports"));
        };
        auto task = run(scope->records(), &result);
        EXPECT_TRUE(vl::test::waitFor([&] { return result.has_value(); }, 10000));
        const CrmApiError error = result->error.value_or(CrmApiError{});
        panel->setProperty("status", error.status);
        panel->setProperty("code", error.code.value_or(QString()));
        panel->setProperty("message", error.message);
    };
    auto texts = [&] {
        return std::pair{findIn(panel, "vl-load-error-title") ? textIn(panel, "vl-load-error-title") : QString(),
                         textIn(panel, "vl-load-error-message")};
    };

    readWith(403, QJsonObject{{"error", "forbidden"}});
    EXPECT_EQ(texts(),
              std::pair(QStringLiteral("Couldn't load this"), QStringLiteral("You don't have access to this.")));
    EXPECT_TRUE(findIn(panel, "vl-load-error-retry"));
    screenshot(QStringLiteral("load-error-403"));
    readWith(404, QJsonObject{{"error", "not_found"}});
    EXPECT_EQ(texts().second, "This isn't here anymore.");
    readWith(500, QJsonObject{{"error", "internal"}});
    EXPECT_EQ(texts().second, "Something went wrong on our side. Try again in a moment.");
    readWith(404, QJsonObject{{"error", "module_disabled"}});
    EXPECT_FALSE(panel->isVisible());

    // The service out of reach, then the window offline.
    standin.stop();
    readWith(0, {});
    EXPECT_TRUE(panel->isVisible());
    EXPECT_EQ(texts(), std::pair(QStringLiteral("Couldn't load this"),
                                 QStringLiteral("Couldn't reach Velmora. Check your connection.")));
    shell()->setNetworkOnline(false);
    EXPECT_EQ(texts(), std::pair(QStringLiteral("Not saved on this phone yet"),
                                 QStringLiteral("You're offline. This will load when you're back online.")));
    ASSERT_TRUE(item("vl-banner-offline"));
    EXPECT_EQ(textIn(item("vl-banner-offline"), "vl-banner-title"), "You’re offline");
    screenshot(QStringLiteral("load-error-offline"));
}

namespace {

// What the stand-in's SIP edge knows of an extension: its presence reports and registrations.
QJsonObject presenceOf(vl::test::StandinProcess &standin, const QString &extensionId)
{
    const QJsonObject state = standin.request("GET", QStringLiteral("/__standin/sip/state")).body.toObject();
    return state.value(QStringLiteral("presence")).toObject().value(extensionId).toObject();
}

int bindingCount(vl::test::StandinProcess &standin)
{
    return int(standin.request("GET", QStringLiteral("/__standin/sip/state"))
                   .body.toObject()
                   .value(QStringLiteral("bindings"))
                   .toArray()
                   .size());
}

} // namespace

TEST_F(ShellScreenTest, CallingServiceGoesOnlineFromTheBannerAndStopsWithItsOrganisation)
{
    const QString acmeExtension = QStringLiteral("4"); // the agent's 201 at Acme
    host->localStore().setItem(QStringLiteral("vl.activeOrgSlug"), QStringLiteral("acme"));
    signIn("agent@velmora.test", "velmora-agent");
    QPointer<SoftphoneProvider> calling = this->calling();
    ASSERT_TRUE(calling);
    EXPECT_EQ(calling->extension().id, acmeExtension);
    // The app bar's chip shows the calling feature's presence.
    ASSERT_TRUE(item("vl-app-bar-presence"));
    EXPECT_EQ(accessibleName(item("vl-app-bar-presence")), "Status: Offline");

    // The phone does not go online by itself at start: the banner asks.
    EXPECT_FALSE(online());
    ASSERT_TRUE(waitItem(QStringLiteral("vl-banner-offline")));
    QQuickItem *banner = item("vl-banner-offline");
    EXPECT_EQ(textIn(banner, "vl-banner-title"), "Not connected");
    EXPECT_EQ(textIn(banner, "vl-banner-message"), "Calls won’t ring here");
    EXPECT_EQ(textIn(banner, "vl-banner-action"), "Go online");
    EXPECT_EQ(shell()->statusText(), "Offline");

    // Its action brings the phone online against the stand-in's SIP edge; the banner goes.
    click(findIn(banner, "vl-banner-action"));
    ASSERT_TRUE(vl::test::waitFor([&] { return online(); }, 15000)) << calling->error().toStdString();
    EXPECT_TRUE(vl::test::waitFor([&] { return item("vl-banner-offline") == nullptr; }));
    EXPECT_FALSE(shell()->banners()->find(QStringLiteral("offline")));
    EXPECT_EQ(shell()->statusText(), "Available");
    EXPECT_EQ(accessibleName(item("vl-app-bar-presence")), "Status: Available");
    EXPECT_EQ(bindingCount(standin), 1);
    ASSERT_TRUE(vl::test::waitFor([&] { return presenceOf(standin, acmeExtension).value("connected").toBool(); }));
    screenshot(QStringLiteral("shell-phone-online"));

    // Offline at the service: the banner and its action come back, and the action works again.
    calling->requestGoOffline();
    ASSERT_TRUE(vl::test::waitFor([&] { return callingFeature()->status() == EngineStatus::Offline; }, 15000));
    ASSERT_TRUE(waitItem(QStringLiteral("vl-banner-offline")));
    EXPECT_EQ(textIn(item("vl-banner-offline"), "vl-banner-action"), "Go online");
    EXPECT_TRUE(vl::test::waitFor([&] { return bindingCount(standin) == 0; }));
    click(findIn(item("vl-banner-offline"), "vl-banner-action"));
    ASSERT_TRUE(vl::test::waitFor([&] { return online(); }, 15000)) << calling->error().toStdString();
    EXPECT_TRUE(vl::test::waitFor([&] { return item("vl-banner-offline") == nullptr; }));
    const int reportsBefore = presenceOf(standin, acmeExtension).value("reports").toInt();

    // Switching organisation stops this service first (unregistered, presence "not connected")
    // and the next organisation's shell brings its own, offline until asked.
    shell()->switchOrganisation(QStringLiteral("demo"));
    ASSERT_TRUE(vl::test::waitFor(
        [&] {
            QQuickItem *view = item("vl-shell");
            auto *next = view ? qobject_cast<OrganisationShell *>(view->property("shell").value<QObject *>()) : nullptr;
            if (next && next->orgSlug() == QLatin1String("demo"))
                m_shell = next;
            return m_shell && m_shell->orgSlug() == QLatin1String("demo");
        },
        20000));
    const QJsonObject acme = presenceOf(standin, acmeExtension);
    EXPECT_GT(acme.value("reports").toInt(), reportsBefore);
    EXPECT_FALSE(acme.value("connected").toBool());
    EXPECT_EQ(bindingCount(standin), 0);
    EXPECT_TRUE(vl::test::waitFor([&] { return calling.isNull(); })); // the old service went with its shell
    ASSERT_TRUE(this->calling());
    EXPECT_EQ(this->calling()->extension().id, "2"); // the agent's 102 at Demo
    EXPECT_FALSE(online());
    EXPECT_TRUE(waitItem(QStringLiteral("vl-banner-offline")));
}

TEST_F(ShellScreenTest, SignOutStopsTheCallingServiceWhileTheSessionCanSaySo)
{
    signIn("demo@velmora.test", "velmora-demo");
    QPointer<SoftphoneProvider> calling = this->calling();
    ASSERT_TRUE(calling);
    ASSERT_TRUE(waitItem(QStringLiteral("vl-banner-offline")));
    click(findIn(item("vl-banner-offline"), "vl-banner-action"));
    ASSERT_TRUE(vl::test::waitFor([&] { return online(); }, 15000)) << calling->error().toStdString();
    ASSERT_TRUE(vl::test::waitFor([&] {
        return presenceOf(standin, QStringLiteral("1")).value("connected").toBool();
    }));

    shell()->logout();
    ASSERT_TRUE(vl::test::waitFor([&] { return Bootstrap::instance()->screen() == Bootstrap::Screen::SignIn; }, 15000));
    // Reported before the token went: the stand-in took it.
    EXPECT_FALSE(presenceOf(standin, QStringLiteral("1")).value("connected").toBool());
    EXPECT_EQ(bindingCount(standin), 0);
    EXPECT_TRUE(vl::test::waitFor([&] { return calling.isNull(); }));
}

// After "Log out" the sign-in screen holds the e-mail and nothing else: no password that "Show"
// would reveal to the next person at the desk, and not the second step that signed the user in.
TEST_F(ShellScreenTest, AfterLogOutTheSignInScreenKeepsNoPasswordAndNoSecondStep)
{
    SignInScreenModel *form = Bootstrap::instance()->signIn();
    ASSERT_TRUE(vl::test::waitFor([&] { return Bootstrap::instance()->screen() == Bootstrap::Screen::SignIn; }, 15000));
    form->setEmail(QStringLiteral("totp@velmora.test"));
    form->setPassword(QStringLiteral("velmora-totp"));
    click(item("vl-signin-submit"));
    ASSERT_TRUE(waitItem(QStringLiteral("vl-signin-code"))) << form->error().toStdString();
    const QString code =
        standin.request("GET", QStringLiteral("/__standin/totp?email=totp@velmora.test")).body["code"].toString();
    form->setCode(code);
    ASSERT_TRUE(vl::test::waitFor([&] { return item("vl-shell") != nullptr; }, 20000)) << form->error().toStdString();
    m_shell = qobject_cast<OrganisationShell *>(item("vl-shell")->property("shell").value<QObject *>());
    ASSERT_TRUE(vl::test::waitFor([&] { return shell()->layoutKnown() && item("vl-tab-more"); }, 10000));

    ASSERT_TRUE(popupsClosed());
    pressAccessibly(item("vl-tab-more"));
    ASSERT_TRUE(vl::test::waitFor([&] { return moreRow("log-out") != nullptr; }, 20000));
    click(moreRow("log-out"));
    ASSERT_TRUE(waitItem(QStringLiteral("vl-signin-email")));
    EXPECT_EQ(item("vl-signin-email")->property("text").toString(), "totp@velmora.test");
    EXPECT_EQ(item("vl-signin-password")->property("text").toString(), "");
    EXPECT_EQ(item("vl-signin-code"), nullptr);
    click(item("vl-signin-password-toggle"));
    EXPECT_EQ(item("vl-signin-password")->property("echoMode").toInt(), 0 /* TextInput.Normal */);
    EXPECT_EQ(item("vl-signin-password")->property("text").toString(), "");
    EXPECT_FALSE(item("vl-signin-submit")->isEnabled());
}

TEST_F(ShellScreenTest, PhoneLinksAndRingsReachTheCallingServiceThroughTheShell)
{
    host->localStore().setItem(QStringLiteral("vl.activeOrgSlug"), QStringLiteral("acme"));
    signIn("agent@velmora.test", "velmora-agent");
    SoftphoneProvider *calling = this->calling();
    ASSERT_TRUE(calling);
    calling->requestGoOnline();
    ASSERT_TRUE(vl::test::waitFor([&] { return online(); }, 15000)) << calling->error().toStdString();
    const auto lineKind = [&] { return vl::calling::lineKindName(calling->primaryLine().kind); };

    // A web page's emergency link asks first; "Cancel" dials nothing, "Call" places our own INVITE.
    Q_EMIT host->telLinkClicked(QStringLiteral("tel:911"));
    vl::calling::EmergencyDialSheetModel *emergencyDial = callingFeature()->emergencyDial();
    ASSERT_TRUE(vl::test::waitFor([&] { return emergencyDial->isOpen(); })) << calling->error().toStdString();
    ASSERT_TRUE(waitItem(QStringLiteral("vl-emergency-cancel")));
    click(item("vl-emergency-cancel"));
    EXPECT_TRUE(vl::test::waitFor([&] { return !emergencyDial->isOpen(); }));
    EXPECT_EQ(lineKind(), "idle");
    Q_EMIT host->telLinkClicked(QStringLiteral("tel:911"));
    ASSERT_TRUE(waitItem(QStringLiteral("vl-emergency-call")));
    click(item("vl-emergency-call"));
    ASSERT_TRUE(vl::test::waitFor([&] { return lineKind() == QLatin1String("on-call"); }, 15000))
        << calling->error().toStdString();
    ASSERT_NE(calling->lines().session(vl::calling::LineId::Primary), nullptr);
    EXPECT_TRUE(
        calling->lines().session(vl::calling::LineId::Primary)->inviteRequest().requestUri().startsWith("sip:911@"));
    calling->hangup();
    ASSERT_TRUE(vl::test::waitFor([&] { return lineKind() == QLatin1String("idle"); }));

    // A ring brings the window forward with "Incoming call"; when the caller gives up, the shell
    // shows the missed call and the desktop says so.
    const int raisedBefore = host->bringToFrontCount;
    const QString rungId = ringAgent("Jane Doe", {{"X-VL-Via", "Sales line"}});
    ASSERT_FALSE(rungId.isEmpty());
    ASSERT_TRUE(vl::test::waitFor([&] { return lineKind() == QLatin1String("ringing-in"); }, 10000));
    EXPECT_GT(host->bringToFrontCount, raisedBefore);
    ASSERT_FALSE(host->notifications.isEmpty());
    EXPECT_EQ(host->notifications.last(), std::pair(QStringLiteral("Incoming call"), QStringLiteral("Jane Doe")));
    ASSERT_EQ(
        standin.request("POST", QStringLiteral("/__standin/calls/hangup"), QJsonObject{{"callId", rungId}}).status,
        204);
    // Why the ring ended is looked at once the service has had time to say.
    ASSERT_TRUE(vl::test::waitFor([&] { return lineKind() == QLatin1String("idle"); }, 10000));
    clock.advance(vl::calling::RingEnd::kSettleMs);
    ASSERT_TRUE(waitItem(QStringLiteral("vl-banner-missed")));
    EXPECT_EQ(textIn(item("vl-banner-missed"), "vl-banner-title"), "Missed call from Jane Doe");
    EXPECT_EQ(textIn(item("vl-banner-missed"), "vl-banner-message"), "via Sales line");
    EXPECT_EQ(host->notifications.last(),
              std::pair(QStringLiteral("Missed call"), QStringLiteral("Jane Doe · via Sales line")));
    screenshot(QStringLiteral("shell-missed-call"));
    // It goes by itself after a while.
    clock.advance(vl::calling::RingOutcome::kMissedLifetimeMs - 1);
    EXPECT_TRUE(item("vl-banner-missed"));
    clock.advance(1);
    EXPECT_TRUE(vl::test::waitFor([&] { return item("vl-banner-missed") == nullptr; }));
}

// The phone as a new user tries it: online from the banner, a ring shows the incoming-call screen
// over the tabs, "Answer call" (its accessibility action) connects it, the call screen mutes with
// Space and sends keys from its keypad, "End call" ends it; then a number typed on the keypad's
// buttons and "Place call" places a call the stand-in sees. The window title and the tray tooltip
// follow the call.
TEST_F(ShellScreenTest, RingAnsweredOnTheCallScreenAndACallPlacedFromAKeypadSuggestion)
{
    host->localStore().setItem(QStringLiteral("vl.activeOrgSlug"), QStringLiteral("acme"));
    signIn("agent@velmora.test", "velmora-agent");
    SoftphoneProvider *calling = this->calling();
    ASSERT_TRUE(calling);
    ASSERT_TRUE(waitItem(QStringLiteral("vl-banner-offline")));
    click(findIn(item("vl-banner-offline"), "vl-banner-action"));
    ASSERT_TRUE(vl::test::waitFor([&] { return online(); }, 15000)) << calling->error().toStdString();
    const auto lineKind = [&] { return vl::calling::lineKindName(calling->primaryLine().kind); };
    const auto standinCalls = [&] {
        return standin.request("GET", QStringLiteral("/__standin/calls")).body.toObject().value("calls").toArray();
    };
    EXPECT_EQ(host->tooltips.last(), "Velmora · Available · Ext 201");

    const QString rungId = ringAgent("Jane Doe", {{"X-VL-Via", "Sales line"}});
    ASSERT_FALSE(rungId.isEmpty());
    ASSERT_TRUE(waitItem(QStringLiteral("vl-incoming")));
    QQuickItem *incoming = item("vl-incoming");
    EXPECT_EQ(textIn(incoming, "vl-incoming-heading"), "Incoming call");
    EXPECT_EQ(textIn(incoming, "vl-incoming-name"), "Jane Doe");
    EXPECT_FALSE(nav()->tabBarVisible());
    EXPECT_TRUE(host->tooltips.last().startsWith("Velmora · Incoming call from Jane Doe"));
    EXPECT_EQ(host->windowTitles.last(), "📞 Jane Doe · Velmora");
    QQuickItem *answer = findIn(incoming, "vl-incoming-answer");
    EXPECT_EQ(accessibleName(answer), "Answer call");
    EXPECT_EQ(accessibleName(findIn(incoming, "vl-incoming-decline")), "Decline call");
    screenshot(QStringLiteral("call-incoming"));

    // Answered through its accessibility action, as a screen reader presses it.
    pressAccessibly(answer);
    ASSERT_TRUE(vl::test::waitFor([&] { return lineKind() == QLatin1String("on-call"); }, 10000))
        << calling->error().toStdString();
    ASSERT_TRUE(waitItem(QStringLiteral("vl-in-call")));
    QQuickItem *inCall = item("vl-in-call");
    EXPECT_EQ(textIn(inCall, "vl-call-status"), "Connected");
    EXPECT_EQ(textIn(inCall, "vl-call-name"), "Jane Doe");
    EXPECT_TRUE(vl::test::waitFor([&] {
        for (const QJsonValue &c : standinCalls())
            if (c.toObject().value("callId").toString() == rungId)
                return c.toObject().value("state").toString() == QLatin1String("answered");
        return false;
    }));
    clock.advance(61'000);
    EXPECT_EQ(textIn(inCall, "vl-call-party-state"), "1:01");
    EXPECT_EQ(host->tooltips.last(), "Velmora · On a call with Jane Doe · 1:01");

    // Back does nothing during a call; Space mutes while the call screen has the keyboard.
    QTest::keyClick(&view, Qt::Key_Escape);
    EXPECT_TRUE(item("vl-in-call"));
    QTest::keyClick(&view, Qt::Key_Space);
    EXPECT_TRUE(calling->muted());
    EXPECT_EQ(accessibleName(findIn(inCall, "vl-call-action-mute")), "Unmute");
    // The in-call keypad sends its keys to the caller.
    click(findIn(inCall, "vl-call-action-keypad"));
    ASSERT_TRUE(waitItem(QStringLiteral("vl-call-panel-keypad")));
    click(findIn(item("vl-call-panel-keypad"), "vl-key-5"));
    click(findIn(item("vl-call-panel-keypad"), "vl-key-pound"));
    EXPECT_EQ(textIn(inCall, "vl-call-panel-keys"), "5#");
    EXPECT_TRUE(vl::test::waitFor([&] {
        for (const QJsonValue &c : standinCalls())
            if (c.toObject().value("callId").toString() == rungId)
                return c.toObject().value("digits").toString() == QLatin1String("5#");
        return false;
    }));
    screenshot(QStringLiteral("call-connected-keypad"));

    click(findIn(inCall, "vl-call-end"));
    ASSERT_TRUE(vl::test::waitFor([&] { return item("vl-call-surface") == nullptr; }, 10000));
    EXPECT_EQ(lineKind(), "idle");
    EXPECT_TRUE(nav()->tabBarVisible());
    EXPECT_EQ(host->windowTitles.last(), "Velmora");
    EXPECT_EQ(host->tooltips.last(), "Velmora · Available · Ext 201");

    // A phone link this extension cannot dial (it has no caller ID) says so in red, until closed.
    Q_EMIT host->telLinkClicked(QStringLiteral("tel:+15550102040"));
    ASSERT_TRUE(waitItem(QStringLiteral("vl-banner-error")));
    EXPECT_EQ(textIn(item("vl-banner-error"), "vl-banner-title"), "No caller ID assigned.");
    EXPECT_EQ(lineKind(), "idle");
    click(findIn(item("vl-banner-error"), "vl-banner-close"));
    EXPECT_TRUE(vl::test::waitFor([&] { return item("vl-banner-error") == nullptr; }));

    // Our own INVITE while the far end rings (an emergency number goes without a caller ID):
    // "Calling…", and the end button cancels.
    ASSERT_EQ(standin.request("POST", QStringLiteral("/__standin/calls/answering"), QJsonObject{{"answering", "ring"}})
                  .status,
              204);
    Q_EMIT host->telLinkClicked(QStringLiteral("tel:933"));
    ASSERT_TRUE(waitItem(QStringLiteral("vl-emergency-call")));
    click(item("vl-emergency-call"));
    ASSERT_TRUE(vl::test::waitFor([&] { return textIn(item("vl-in-call"), "vl-call-status") == "Calling…"; }, 10000))
        << lineKind().toStdString() << " " << calling->error().toStdString();
    EXPECT_EQ(accessibleName(findIn(item("vl-in-call"), "vl-call-end")), "Cancel");
    EXPECT_EQ(textIn(item("vl-in-call"), "vl-call-end-caption"), "Cancel");
    screenshot(QStringLiteral("call-dialing"));
    // The question's sheet has finished closing (while it closes it still takes the clicks).
    ASSERT_TRUE(popupsClosed());
    click(findIn(item("vl-in-call"), "vl-call-end"));
    ASSERT_TRUE(vl::test::waitFor([&] { return lineKind() == QLatin1String("idle"); }, 10000));

    // The keypad: typed on its buttons, shown as a number, placed with "Place call".
    click(item("vl-tab-keypad"));
    ASSERT_TRUE(waitItem(QStringLiteral("vl-keypad")));
    QQuickItem *keypad = item("vl-keypad");
    EXPECT_EQ(accessibleName(findIn(keypad, "vl-key-2")), "2 ABC");
    EXPECT_EQ(accessibleName(findIn(keypad, "vl-key-star")), "Star");
    EXPECT_FALSE(findIn(keypad, "vl-keypad-call")->isEnabled());
    // The computer's keyboard types too; Backspace takes back.
    for (const char key : {'*', '7', '2'})
        QTest::keyClick(&view, key);
    EXPECT_EQ(textIn(keypad, "vl-keypad-number"), "*72");
    QTest::keyClick(&view, Qt::Key_Backspace);
    EXPECT_EQ(textIn(keypad, "vl-keypad-number"), "*7");
    click(findIn(keypad, "vl-keypad-backspace"));
    QTest::keyClick(&view, Qt::Key_Backspace);
    EXPECT_EQ(textIn(keypad, "vl-keypad-number"), "Enter a number");
    for (const char *key : {"5", "1", "2", "5", "5", "5", "0", "1", "3", "2"})
        click(findIn(keypad, (std::string("vl-key-") + key).c_str()));
    EXPECT_EQ(textIn(keypad, "vl-keypad-number"), "(512) 555-0132");
    // A moment after the typing stops, the organisation's contacts say who it is, and who else
    // it may be: the same customer's other number.
    clock.advance(vl::calling::KeypadModel::kSuggestDelayMs);
    ASSERT_TRUE(vl::test::waitFor([&] { return findIn(keypad, "vl-keypad-suggestion-0") != nullptr; }, 10000));
    EXPECT_EQ(textIn(keypad, "vl-keypad-exact"), "Tom Becker · Home");
    QQuickItem *other = findIn(keypad, "vl-keypad-suggestion-0");
    EXPECT_EQ(accessibleName(other), "Tom Becker, Mobile · (512) 555-0133");
    screenshot(QStringLiteral("keypad-suggestions"));
    click(other);
    EXPECT_EQ(textIn(keypad, "vl-keypad-number"), "(512) 555-0133");
    EXPECT_EQ(textIn(keypad, "vl-keypad-exact"), "Tom Becker · Mobile");
    QQuickItem *placeCall = findIn(keypad, "vl-keypad-call");
    EXPECT_EQ(accessibleName(placeCall), "Place call");
    screenshot(QStringLiteral("keypad-number"));
    click(placeCall);
    ASSERT_TRUE(vl::test::waitFor([&] { return lineKind() == QLatin1String("on-call"); }, 15000))
        << calling->error().toStdString();
    ASSERT_TRUE(waitItem(QStringLiteral("vl-in-call")));
    EXPECT_EQ(textIn(item("vl-in-call"), "vl-call-name"), "(512) 555-0133");
    bool seen = false;
    for (const QJsonValue &c : standinCalls())
        seen = seen || c.toObject().value("target").toString() == QLatin1String("+15125550133");
    EXPECT_TRUE(seen);

    // An update the service now requires waits while the call is up, and takes the window after.
    ASSERT_EQ(standin
                  .send("PUT", QStringLiteral("/__standin/desktop-policy"),
                        R"({"minVersion":"99.0.0","message":"Please update."})",
                        {{QByteArray("Content-Type"), QByteArray("application/json")}})
                  .status,
              204);
    UpdateRequiredScreenModel *update = Bootstrap::instance()->updateRequired();
    vl::base::detach(update->fetchPolicy());
    ASSERT_TRUE(vl::test::waitFor([&] { return update->tier() == QLatin1String("required"); }, 10000));
    EXPECT_FALSE(update->blocking());
    EXPECT_NE(Bootstrap::instance()->screen(), Bootstrap::Screen::UpdateRequired);
    click(findIn(item("vl-in-call"), "vl-call-end"));
    ASSERT_TRUE(vl::test::waitFor([&] { return lineKind() == QLatin1String("idle"); }, 10000));
    EXPECT_TRUE(vl::test::waitFor([&] { return update->blocking(); }));
}

// A ring is declined; then a second call rings while one is up: the call screen stays on the first and the other-line
// bar shows the ring; "Answer" there takes the waiting call (the first stays up on its line), "Switch" goes back, and
// the bar's end button ends the other call.
TEST_F(ShellScreenTest, AWaitingCallIsAnsweredFromTheOtherLineBarAndTheLinesSwitch)
{
    host->localStore().setItem(QStringLiteral("vl.activeOrgSlug"), QStringLiteral("acme"));
    signIn("agent@velmora.test", "velmora-agent");
    SoftphoneProvider *calling = this->calling();
    ASSERT_TRUE(calling);
    calling->requestGoOnline();
    ASSERT_TRUE(vl::test::waitFor([&] { return online(); }, 15000)) << calling->error().toStdString();
    const auto kindOf = [&](vl::calling::LineId line) {
        return vl::calling::lineKindName(calling->lineState(line).kind);
    };

    // "Decline call" turns a ring away; nothing is left on the lines.
    const QString declined = ringAgent("Robo Caller");
    ASSERT_FALSE(declined.isEmpty());
    ASSERT_TRUE(waitItem(QStringLiteral("vl-incoming-decline")));
    click(item("vl-incoming-decline"));
    ASSERT_TRUE(vl::test::waitFor([&] { return kindOf(vl::calling::LineId::Primary) == "idle"; }, 10000));
    EXPECT_TRUE(vl::test::waitFor([&] { return item("vl-call-surface") == nullptr; }));

    ASSERT_FALSE(ringAgent("Jane Doe").isEmpty());
    ASSERT_TRUE(waitItem(QStringLiteral("vl-incoming-answer")));
    click(item("vl-incoming-answer"));
    ASSERT_TRUE(vl::test::waitFor([&] { return kindOf(vl::calling::LineId::Primary) == "on-call"; }, 10000));

    ASSERT_FALSE(ringAgent("Sam Lee").isEmpty());
    ASSERT_TRUE(vl::test::waitFor([&] { return kindOf(vl::calling::LineId::Secondary) == "ringing-in"; }, 10000));
    ASSERT_TRUE(waitItem(QStringLiteral("vl-other-line")));
    QQuickItem *bar = item("vl-other-line");
    EXPECT_EQ(textIn(item("vl-in-call"), "vl-call-name"), "Jane Doe");
    EXPECT_EQ(textIn(bar, "vl-other-line-title"), "Line 2 · Sam Lee");
    EXPECT_EQ(textIn(bar, "vl-other-line-state"), "ringing · 0:00");
    EXPECT_FALSE(findIn(bar, "vl-other-line-switch"));
    EXPECT_EQ(accessibleName(findIn(bar, "vl-other-line-end")), "End Sam Lee");
    screenshot(QStringLiteral("call-other-line-ringing"));

    click(findIn(bar, "vl-other-line-answer"));
    ASSERT_TRUE(vl::test::waitFor([&] { return kindOf(vl::calling::LineId::Secondary) == "on-call"; }, 10000));
    EXPECT_EQ(kindOf(vl::calling::LineId::Primary), "on-call");
    ASSERT_TRUE(vl::test::waitFor([&] { return textIn(item("vl-in-call"), "vl-call-name") == "Sam Lee"; }));
    EXPECT_EQ(textIn(item("vl-other-line"), "vl-other-line-title"), "Line 1 · Jane Doe");
    EXPECT_EQ(calling->activeLineName(), "secondary");

    click(findIn(item("vl-other-line"), "vl-other-line-switch"));
    ASSERT_TRUE(vl::test::waitFor([&] { return textIn(item("vl-in-call"), "vl-call-name") == "Jane Doe"; }));
    EXPECT_EQ(calling->activeLineName(), "primary");
    screenshot(QStringLiteral("call-other-line-waiting"));

    click(findIn(item("vl-other-line"), "vl-other-line-end"));
    ASSERT_TRUE(vl::test::waitFor([&] { return kindOf(vl::calling::LineId::Secondary) == "idle"; }, 10000));
    EXPECT_TRUE(vl::test::waitFor([&] { return item("vl-other-line") == nullptr; }));
    EXPECT_EQ(kindOf(vl::calling::LineId::Primary), "on-call");
    click(findIn(item("vl-in-call"), "vl-call-end"));
    ASSERT_TRUE(vl::test::waitFor([&] { return kindOf(vl::calling::LineId::Primary) == "idle"; }, 10000));
}

// What the host registers at start-up is whole: every screen's route exists and shows a screen,
// every component is in the program, and the realtime catalogue covers each event of the service
// once, the features' rows included.
TEST(AppFeatures, RegisterCleanly)
{
    const ShellRegistry &features = ShellRegistry::app();
    EXPECT_TRUE(features.problems().isEmpty()) << features.problems().join(u'\n').toStdString();
    ASSERT_TRUE(features.screen(QStringLiteral("appearance")));
    EXPECT_EQ(features.sheetRoutes().value(QStringLiteral("settings")), "appearance");
    EXPECT_EQ(features.sheetRoutes().value(QStringLiteral("e911")), "emergency-address");
    EXPECT_EQ(features.services().size(), 3u); // calling, settings, recents
    EXPECT_EQ(features.overlays().size(), 2u); // the emergency question and the call screen
    ASSERT_TRUE(features.root(QStringLiteral("keypad")));
    EXPECT_EQ(features.root(QStringLiteral("phone"))->component, features.root(QStringLiteral("keypad"))->component);

    QSet<QString> types;
    for (const vl::realtime::EventRow *row : vl::realtime::eventCatalogue()) {
        for (const char *type : row->types) {
            EXPECT_FALSE(types.contains(QString::fromLatin1(type))) << type << " is in two rows";
            types.insert(QString::fromLatin1(type));
        }
    }
    EXPECT_EQ(types.size(), 47) << "every event type of the service";
    EXPECT_TRUE(types.contains(QStringLiteral("call.ringing")));
    EXPECT_TRUE(types.contains(QStringLiteral("softphone.call_attached")));
}
