#pragma once

// The real app's root QML (Main.qml) offscreen against the stand-in, on virtual time: sign-in, the
// mounted organisation shell and its calling service, items found by object name through the
// visual tree (visible ones only), controls pressed as a user presses them, and screenshots in
// light and dark written to the test output folder. Tests link velmora_app and velmora_calling.
#include "bootstrap.h"
#include "calling_feature.h"
#include "clock.h"
#include "headless_host.h"
#include "install_id.h"
#include "keychain.h"
#include "local_store.h"
#include "organisation_shell.h"
#include "platform_services.h"
#include "sign_in_screen_model.h"
#include "softphone_provider.h"
#include "store_file.h"
#include "theme_controller.h"

#include <QtCore/QDateTime>
#include <QtCore/QJsonObject>
#include <QtCore/QPointer>
#include <QtCore/QTemporaryDir>
#include <QtGui/QAccessible>
#include <QtQml/QQmlEngine>
#include <QtQuick/QQuickItem>
#include <QtQuick/QQuickView>
#include <QtTest/QSignalSpy>
#include <QtTest/QTest>
#include <gtest/gtest.h>

#include "quick_find.h"
#include "standin_fixture.h"
#include "test_support.h"

namespace vl::test {

class AppWindowFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(standin.start()) << standin.stderrLog().toStdString();
        qputenv("VL_DEV_API_BASE", standin.baseUrl().toString().toUtf8());
        core::InstallId::resetCache();
        shell::OrganisationShell::resetTextRequestForTesting();
        host = std::make_unique<core::HeadlessHost>(dir.path());
        platform = std::make_unique<core::PlatformServices>(*host);
        core::Bootstrap::instance()->start({*host, *platform, keychain, clock});
        view.engine()->addImportPath(QStringLiteral("qrc:/"));
        view.setResizeMode(QQuickView::SizeRootObjectToView);
        view.resize(420, 720);
        view.setSource(QUrl(QStringLiteral("qrc:/Velmora/App/qml/Main.qml")));
        ASSERT_TRUE(view.errors().isEmpty()) << view.errors().first().toString().toStdString();
        view.show();
        ASSERT_TRUE(waitFor([&] { return view.isExposed(); }));
    }
    void TearDown() override
    {
        view.setSource({});
        core::Bootstrap::instance()->reset();
        platform.reset();
        host.reset();
        core::StoreFile::closeAll();
        qunsetenv("VL_DEV_API_BASE");
    }

    void signIn(const char *email, const char *password)
    {
        using core::Bootstrap;
        auto *signIn = Bootstrap::instance()->signIn();
        ASSERT_TRUE(waitFor([&] { return Bootstrap::instance()->screen() == Bootstrap::Screen::SignIn; }, 15000));
        signIn->setEmail(QString::fromUtf8(email));
        signIn->setPassword(QString::fromUtf8(password));
        signIn->submit();
        ASSERT_TRUE(waitFor([&] { return item("vl-shell") != nullptr; }, 20000)) << signIn->error().toStdString();
        m_shell = qobject_cast<shell::OrganisationShell *>(item("vl-shell")->property("shell").value<QObject *>());
        ASSERT_TRUE(m_shell);
    }
    shell::OrganisationShell *shell() const { return m_shell; }
    shell::Navigation *nav() const { return m_shell->navigation(); }
    calling::CallingFeature *callingFeature() const { return m_shell->service<calling::CallingFeature>(); }
    calling::SoftphoneProvider *calling() const { return callingFeature() ? callingFeature()->provider() : nullptr; }
    bool online() const { return callingFeature() && callingFeature()->status() == calling::EngineStatus::Online; }

    QQuickItem *item(const char *name) const { return find(view.contentItem(), QString::fromUtf8(name)); }
    QQuickItem *item(const QString &name) const { return find(view.contentItem(), name); }
    // Visible items only, by object name, through the visual tree.
    static QQuickItem *find(QQuickItem *from, const QString &name) { return findShown(from, name); }
    static QQuickItem *findIn(QQuickItem *from, const char *name) { return find(from, QString::fromUtf8(name)); }
    static QString textIn(QQuickItem *from, const char *name)
    {
        QQuickItem *hit = findIn(from, name);
        return hit ? hit->property("text").toString() : QString();
    }
    static QString accessibleName(QQuickItem *item)
    {
        QAccessibleInterface *iface = item ? QAccessible::queryAccessibleInterface(item) : nullptr;
        return iface ? iface->text(QAccessible::Name) : QString();
    }
    bool waitItem(const QString &name)
    {
        return waitFor([&] { return item(name) != nullptr; }, 10000);
    }

    // A screen that just appeared is laid out when the window polishes for its next frame.
    void settle()
    {
        QSignalSpy swapped(&view, &QQuickWindow::frameSwapped);
        view.update();
        ASSERT_TRUE(swapped.wait(5000));
    }
    // Presses a control as a user does: a left click at its centre, where the next frame lays it
    // out, only when it shows and is enabled.
    // A delegate rebuilt by that frame is pressed as it shows now, found again by its name.
    void click(QQuickItem *target)
    {
        ASSERT_TRUE(target);
        ASSERT_TRUE(target->isVisible() && target->isEnabled()) << target->objectName().toStdString();
        const QString name = target->objectName();
        const QPointer<QQuickItem> guard(target);
        settle();
        if (!guard)
            target = name.isEmpty() ? nullptr : item(name);
        ASSERT_TRUE(target) << name.toStdString() << " went away before it could be pressed";
        const QPointF centre = target->mapToScene(QPointF(target->width() / 2, target->height() / 2));
        QTest::mouseClick(&view, Qt::LeftButton, Qt::NoModifier, centre.toPoint());
    }
    // Presses a control through its accessibility action, as a screen reader does: it need not be
    // scrolled into view, but it must show and be enabled.
    static void pressAccessibly(QQuickItem *target)
    {
        ASSERT_TRUE(target);
        ASSERT_TRUE(target->isVisible() && target->isEnabled()) << target->objectName().toStdString();
        QAccessibleInterface *access = QAccessible::queryAccessibleInterface(target);
        ASSERT_TRUE(access && access->actionInterface()) << target->objectName().toStdString();
        access->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    }
    // Scrolls a pushed page (a VlPage by object name) to its end, once it is laid out.
    void scrollToEnd(const char *pageName)
    {
        settle();
        QQuickItem *page = item(pageName) ? item(pageName)->property("flickable").value<QQuickItem *>() : nullptr;
        ASSERT_TRUE(page) << pageName;
        page->setProperty("contentY", std::max<qreal>(0, page->property("contentHeight").toReal() - page->height()));
        settle();
    }
    // Every popup (sheet, dialog) has finished closing: while one fades out it still takes the
    // clicks. Frames are asked for meanwhile, as its fade advances with them.
    bool popupsClosed()
    {
        return waitFor([&] {
            view.update();
            for (QQuickItem *layer : view.contentItem()->childItems()) {
                if (!layer->inherits("QQuickOverlay"))
                    continue;
                for (QQuickItem *child : layer->childItems()) {
                    if (child->isVisible())
                        return false;
                }
            }
            return true;
        });
    }
    // A row of the More list, scrolled into view.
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
    // The stand-in's call simulator rings Acme's agent (extension 201); the call's id, or empty.
    QString ringAgent(const char *callerName, const QJsonObject &headers = {})
    {
        return standin
            .request("POST", QStringLiteral("/__standin/calls/ring"),
                     QJsonObject{{"user", "acme-201"}, {"callerName", callerName}, {"headers", headers}})
            .body.toObject()
            .value("callId")
            .toString();
    }
    void screenshot(const QString &name)
    {
        auto *theme = components::ThemeController::instance();
        for (const char *choice : {"light", "dark"}) {
            theme->setPreference(QString::fromLatin1(choice));
            // Keep the pointer off the controls so that no screenshot shows a hover.
            QTest::mouseMove(&view, QPoint(view.width() - 1, view.height() - 1));
            const QImage image = view.grabWindow();
            ASSERT_FALSE(image.isNull());
            image.save(outputFolder() + QStringLiteral("/%1-%2.png").arg(name, QString::fromLatin1(choice)));
        }
        theme->setPreference(QString());
    }

    StandinProcess standin;
    // Virtual time from now on: nothing waits on a timer unless the test moves the clock.
    base::ManualClock clock{QDateTime::currentMSecsSinceEpoch()};
    QTemporaryDir dir;
    core::MemoryKeychain keychain;
    std::unique_ptr<core::HeadlessHost> host;
    std::unique_ptr<core::PlatformServices> platform;
    QQuickView view;
    QPointer<shell::OrganisationShell> m_shell;
};

} // namespace vl::test
