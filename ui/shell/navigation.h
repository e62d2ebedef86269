#pragma once

#include "route.h"

#include <QtCore/QHash>
#include <QtCore/QList>
#include <QtCore/QObject>
#include <QtCore/QStringList>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <vector>

namespace vl::shell {

// What navigation asks of the phone layer (the phone's sheets and overlays). Every hook may be
// missing; a missing one does nothing and answers false.
struct PhoneLayerHooks
{
    // Closes an open sheet or overlay, or (unless a call is up) an open phone text thread.
    std::function<bool()> consumeBack;
    // Fills the keypad with a number.
    std::function<void(const QString &number)> fillKeypad;
    // The phone layer's bottom sheets: "status", "caller-id", "org".
    std::function<void(const QString &name)> openSheet;
    // A short message at the bottom of the window.
    std::function<void(const QString &text)> toast;
};

// The shell's navigation: the current tab, one stack of pushed routes per tab (the root is not on
// it), the segment choices, and the back sequence. Lives as long as the organisation's shell;
// nothing of it is persisted.
class Navigation : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Owned by the organisation shell")
    Q_PROPERTY(QStringList tabs READ tabs NOTIFY tabsChanged)
    Q_PROPERTY(QString homeTab READ homeTab NOTIFY tabsChanged)
    Q_PROPERTY(QString currentTab READ currentTab NOTIFY currentTabChanged)
    Q_PROPERTY(int revision READ revision NOTIFY stacksChanged)
    Q_PROPERTY(QString phoneSegment READ phoneSegment WRITE setPhoneSegment NOTIFY segmentsChanged)
    Q_PROPERTY(QString contactsSegment READ contactsSegment WRITE setContactsSegment NOTIFY segmentsChanged)
    Q_PROPERTY(QString inboxSegment READ inboxSegment WRITE setInboxSegment NOTIFY segmentsChanged)
    Q_PROPERTY(bool callUp READ callUp WRITE setCallUp NOTIFY callUpChanged)
    Q_PROPERTY(bool tabBarVisible READ tabBarVisible NOTIFY chromeChanged)
    Q_PROPERTY(bool appBarVisible READ appBarVisible NOTIFY chromeChanged)
    Q_PROPERTY(bool atRoot READ atRoot NOTIFY chromeChanged)

public:
    static constexpr auto kNoExtensionToast = "No extension assigned. Ask an admin to set one up to make calls.";

    explicit Navigation(QObject *parent = nullptr);
    ~Navigation() override;

    void setPhoneLayer(PhoneLayerHooks hooks) { m_phone = std::move(hooks); }
    // How the phone layer calls a number back (the calling feature's): at once when the softphone
    // can, else on the keypad. relatedCallSid links the new call to the one it answers.
    using CallBackHandler = std::function<void(const QString &number, const QString &relatedCallSid)>;
    void setCallBackHandler(CallBackHandler handler) { m_callBack = std::move(handler); }
    // Sheet names that push a route, besides the shell's own ("device-info", "help").
    void setSheetRoutes(QHash<QString, QString> routes) { m_sheetRoutes = std::move(routes); }
    // Whether the user has an extension (the keypad needs one).
    void setHasExtension(bool has) { m_hasExtension = has; }
    // CRM on: a "today" tab route that is not a tab goes over the current tab (or to More).
    void setCrmEnabled(bool on) { m_crmEnabled = on; }
    // The type the work tab shows (the pinned work type when there is a work tab).
    void setWorkTabType(const QString &key) { m_workTabType = key; }
    // The tab list changed: a vanished current tab goes home; before the user navigated, a new
    // home tab moves the shell there.
    void setTabs(const QStringList &tabs);

    QStringList tabs() const { return m_tabs; }
    QString homeTab() const { return m_tabs.value(0); }
    QString currentTab() const { return m_current; }
    bool navigated() const { return m_navigated; }
    int revision() const { return m_revision; }
    QList<Route> stack(const QString &tab) const { return m_stacks.value(tab); }
    // The top route of the current tab, or an invalid route at its root.
    Route top() const;
    Q_INVOKABLE QString topString() const { return top().toString(); }
    Q_INVOKABLE int depth(const QString &tab) const { return int(m_stacks.value(tab).size()); }
    Q_INVOKABLE QVariantList stackOf(const QString &tab) const;

    QString phoneSegment() const { return m_phoneSegment; }
    void setPhoneSegment(const QString &segment);
    QString contactsSegment() const { return m_contactsSegment; }
    void setContactsSegment(const QString &segment);
    QString inboxSegment() const { return m_inboxSegment; }
    void setInboxSegment(const QString &segment);

    bool callUp() const { return m_callUp; }
    void setCallUp(bool up);
    bool atRoot() const { return m_stacks.value(m_current).isEmpty(); }
    // The tab bar hides while a call is up and over the full-window routes.
    bool tabBarVisible() const;
    // The app bar shows at a tab root and while a call is up.
    bool appBarVisible() const { return m_callUp || atRoot(); }
    static bool hidesTabBar(const QString &routeId);

    // The navigation operations every screen has.
    void push(const Route &route);
    bool pop();
    void replace(const Route &route);
    void resetTo(const QString &tab);
    void goToKeypad(const QString &number);
    // "Call back" from the history: through the phone layer, or on the keypad without one.
    void callBack(const QString &number, const QString &relatedCallSid = {});
    void toTab(const QString &tab);
    void syncTab(const QString &tab);
    void openSheet(const QString &name);
    // A pending route: opened in the tab it belongs to.
    void openInHomeTab(const Route &route);
    // The back sequence; true when the back was used.
    Q_INVOKABLE bool handleBack();

    // QML's forms of the operations: a route by id and parameters, or by its string form.
    Q_INVOKABLE void pushRoute(const QString &id, const QVariantMap &params = {}) { push(Route::of(id, params)); }
    Q_INVOKABLE bool pushString(const QString &text);
    Q_INVOKABLE bool popRoute() { return pop(); }
    Q_INVOKABLE void selectTab(const QString &tab) { syncTab(tab); }
    Q_INVOKABLE void sheet(const QString &name) { openSheet(name); }
    Q_INVOKABLE void switchTab(const QString &tab) { toTab(tab); }

    // A screen's back handler while some condition holds; handlers run newest first. Returns the
    // id to remove it with.
    using BackInterceptor = std::function<void()>;
    int addBackInterceptor(BackInterceptor handler);
    void removeBackInterceptor(int id);

Q_SIGNALS:
    void tabsChanged();
    void currentTabChanged();
    void stacksChanged();
    void segmentsChanged();
    void callUpChanged();
    void chromeChanged();

private:
    void setCurrent(const QString &tab);
    void setStack(const QString &tab, QList<Route> stack);
    void markNavigated() { m_navigated = true; }
    bool hasTab(const QString &tab) const { return m_tabs.contains(tab); }

    PhoneLayerHooks m_phone;
    CallBackHandler m_callBack;
    QHash<QString, QString> m_sheetRoutes;
    bool m_hasExtension = true;
    bool m_crmEnabled = false;
    QString m_workTabType;
    QStringList m_tabs;
    QString m_current;
    QHash<QString, QList<Route>> m_stacks;
    bool m_navigated = false;
    int m_revision = 0;
    QString m_phoneSegment = QStringLiteral("keypad");
    QString m_contactsSegment = QStringLiteral("people");
    QString m_inboxSegment = QStringLiteral("texts");
    bool m_callUp = false;
    std::vector<std::pair<int, BackInterceptor>> m_interceptors;
    int m_nextInterceptor = 1;
};

} // namespace vl::shell
