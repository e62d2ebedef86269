/*
 * Keeps the shell's navigation state: the tab list, the current tab, one route stack per tab,
 * three segment choices, the call-up flag and a list of back interceptors. Requests such as push,
 * toTab, goToKeypad and openInHomeTab first pick the tab a route lands on. They then change state
 * only through setStack and setCurrent, which emit the stack or tab signal plus chromeChanged, so
 * tab bar and app bar visibility are read again. Most operations mark the user as having
 * navigated, which stops setTabs from moving them when the home tab later changes. handleBack
 * walks the back sequence: phone layer, interceptors, stack pop, then home tab.
 */
#include "navigation.h"

#include "shell_facts.h"

namespace vl::shell {

namespace {
// Route ids that push and openInHomeTab redirect instead of stacking.
const QString kRouteTab = QStringLiteral("tab");
const QString kRouteKeypad = QStringLiteral("keypad");
} // namespace

Navigation::Navigation(QObject *parent)
    : QObject(parent)
{
}

Navigation::~Navigation() = default;

void Navigation::setTabs(const QStringList &list)
{
    // An equal list changes nothing and emits nothing.
    if (list == m_tabs)
        return;
    // Read before the list is replaced, so a change of home tab can be detected.
    const QString oldHome = homeTab();
    m_tabs = list;
    Q_EMIT tabsChanged();
    // Example: tabs [inbox, contacts] with current inbox and no navigation yet; new list [today,
    // inbox] changes home, so the shell moves to today. Had the user navigated, it would stay on
    // inbox, which still exists. An empty list gives an empty home tab.
    if (m_current.isEmpty() || !hasTab(m_current) || (!m_navigated && homeTab() != oldHome))
        setCurrent(homeTab());
}

Route Navigation::top() const
{
    // A tab with no stack entry reads as an empty stack.
    const QList<Route> s = m_stacks.value(m_current);
    return s.isEmpty() ? Route{} : s.last();
}

QVariantList Navigation::stackOf(const QString &tab) const
{
    QVariantList out;
    for (const Route &r : m_stacks.value(tab))
        out.append(QVariantMap{
            {QStringLiteral("id"), r.id}, {QStringLiteral("params"), r.params}, {QStringLiteral("key"), r.toString()}});
    return out;
}

void Navigation::setPhoneSegment(const QString &segment)
{
    // Only the two known values are accepted; any other text is ignored. All three segment setters
    // share segmentsChanged.
    if (segment == m_phoneSegment || (segment != QLatin1String("keypad") && segment != QLatin1String("recents")))
        return;
    m_phoneSegment = segment;
    Q_EMIT segmentsChanged();
}

void Navigation::setContactsSegment(const QString &segment)
{
    if (segment == m_contactsSegment || (segment != QLatin1String("people") && segment != QLatin1String("team")))
        return;
    m_contactsSegment = segment;
    Q_EMIT segmentsChanged();
}

void Navigation::setInboxSegment(const QString &segment)
{
    if (segment == m_inboxSegment || (segment != QLatin1String("texts") && segment != QLatin1String("voicemail")))
        return;
    m_inboxSegment = segment;
    Q_EMIT segmentsChanged();
}

void Navigation::setCallUp(bool up)
{
    if (up == m_callUp)
        return;
    m_callUp = up;
    // The call flag feeds both tabBarVisible and appBarVisible, so chrome changes too.
    Q_EMIT callUpChanged();
    Q_EMIT chromeChanged();
}

bool Navigation::hidesTabBar(const QString &routeId)
{
    // Routes that take the whole window; built once.
    static const QStringList full = {QStringLiteral("conv"),        QStringLiteral("compose"),
                                     QStringLiteral("contact-new"), QStringLiteral("work"),
                                     QStringLiteral("appt-new"),    QStringLiteral("phone-contact-form"),
                                     QStringLiteral("phone-text"),  QStringLiteral("work-new"),
                                     QStringLiteral("inbox-views"), QStringLiteral("ready-check")};
    return full.contains(routeId);
}

bool Navigation::tabBarVisible() const
{
    return !m_callUp && !hidesTabBar(top().id);
}

void Navigation::setCurrent(const QString &tab)
{
    if (tab == m_current)
        return;
    m_current = tab;
    Q_EMIT currentTabChanged();
    Q_EMIT chromeChanged();
}

void Navigation::setStack(const QString &tab, QList<Route> stack)
{
    m_stacks.insert(tab, std::move(stack));
    // Bumped on every write, even one that leaves the stack as it was, so QML bound to revision
    // always reads the stacks again.
    ++m_revision;
    Q_EMIT stacksChanged();
    Q_EMIT chromeChanged();
}

void Navigation::push(const Route &route)
{
    // Marked before any early return, so even an ignored request counts as navigation.
    markNavigated();
    if (route.id == kRouteKeypad) {
        goToKeypad(route.param(QStringLiteral("number")));
        return;
    }
    if (route.id == kRouteTab) {
        const QString tab = route.param(QStringLiteral("tab"));
        // With CRM on and no "today" tab, the tab route itself goes on the current stack instead
        // of switching tabs.
        if (tab == tabs::kToday && !hasTab(tab) && m_crmEnabled) {
            QList<Route> s = m_stacks.value(m_current);
            s.append(route);
            setStack(m_current, s);
            return;
        }
        toTab(tab);
        return;
    }
    // Unknown route ids are dropped without a signal.
    if (!routes::isKnown(route.id))
        return;
    QList<Route> s = m_stacks.value(m_current);
    s.append(route);
    setStack(m_current, s);
}

bool Navigation::pushString(const QString &text)
{
    const auto route = Route::parse(text);
    // Text that does not parse leaves everything as it was.
    if (!route)
        return false;
    push(*route);
    return true;
}

bool Navigation::pop()
{
    markNavigated();
    QList<Route> s = m_stacks.value(m_current);
    // Answers false at a tab root; handleBack relies on that to fall through to the home tab.
    if (s.isEmpty())
        return false;
    s.removeLast();
    setStack(m_current, s);
    return true;
}

void Navigation::replace(const Route &route)
{
    markNavigated();
    QList<Route> s = m_stacks.value(m_current);
    // At the root there is nothing to replace, so the route goes through push and its keypad and
    // tab handling.
    if (s.isEmpty()) {
        push(route);
        return;
    }
    if (!routes::isKnown(route.id))
        return;
    s.last() = route;
    setStack(m_current, s);
}

void Navigation::resetTo(const QString &tab)
{
    markNavigated();
    // An unknown tab changes nothing, though it still counts as navigation.
    if (!hasTab(tab))
        return;
    setStack(tab, {});
    setCurrent(tab);
}

void Navigation::goToKeypad(const QString &number)
{
    markNavigated();
    // Without an extension only the toast shows; the keypad is not filled and the tab stays.
    if (!m_hasExtension) {
        if (m_phone.toast)
            m_phone.toast(QString::fromUtf8(kNoExtensionToast));
        return;
    }
    if (m_phone.fillKeypad)
        m_phone.fillKeypad(number);
    // The phone tab is preferred, on its keypad segment at its root; otherwise a standalone keypad
    // tab. With neither, the number is filled but the tab stays.
    if (hasTab(tabs::kPhone)) {
        setPhoneSegment(QStringLiteral("keypad"));
        setStack(tabs::kPhone, {});
        setCurrent(tabs::kPhone);
    } else if (hasTab(tabs::kKeypad)) {
        setStack(tabs::kKeypad, {});
        setCurrent(tabs::kKeypad);
    }
}

void Navigation::callBack(const QString &number, const QString &relatedCallSid)
{
    // Blank numbers are ignored; the number is trimmed before any use.
    if (number.trimmed().isEmpty())
        return;
    // A direct call needs both the handler and an extension; otherwise goToKeypad runs, which
    // shows its toast when there is no extension.
    if (m_callBack && m_hasExtension) {
        markNavigated();
        m_callBack(number.trimmed(), relatedCallSid);
        return;
    }
    goToKeypad(number.trimmed());
}

void Navigation::toTab(const QString &tab)
{
    markNavigated();
    // Fallback chain. Example: "recents" with tabs [phone, inbox] opens the phone tab at its root
    // on that segment; "phone" with only a keypad tab opens the keypad; "today" with CRM and More
    // stacks a today route on More. Anything else goes home.
    if (hasTab(tab)) {
        setCurrent(tab);
    } else if ((tab == tabs::kRecents || tab == tabs::kKeypad) && hasTab(tabs::kPhone)) {
        setPhoneSegment(tab);
        setStack(tabs::kPhone, {});
        setCurrent(tabs::kPhone);
    } else if (tab == tabs::kPhone && hasTab(tabs::kKeypad)) {
        setCurrent(tabs::kKeypad);
    } else if (tab == tabs::kToday && m_crmEnabled && hasTab(tabs::kMore)) {
        setStack(tabs::kMore, {Route::tab(tabs::kToday)});
        setCurrent(tabs::kMore);
    } else {
        setCurrent(homeTab());
    }
}

void Navigation::syncTab(const QString &tab)
{
    markNavigated();
    // Choosing the current tab again pops it to its root; the write is skipped when it is already
    // there, so revision does not move.
    if (tab == m_current) {
        if (!m_stacks.value(tab).isEmpty())
            setStack(tab, {});
        return;
    }
    if (hasTab(tab))
        setCurrent(tab);
}

void Navigation::openSheet(const QString &name)
{
    // Phone layer sheets come first. Contributed sheet routes are checked before the shell's own
    // names, so one with the same name wins. Unknown names do nothing.
    if (name == QLatin1String("status") || name == QLatin1String("caller-id") || name == QLatin1String("org")) {
        if (m_phone.openSheet)
            m_phone.openSheet(name);
    } else if (const auto route = m_sheetRoutes.constFind(name); route != m_sheetRoutes.constEnd()) {
        push(Route::of(*route));
    } else if (name == QLatin1String("overflow")) {
        toTab(tabs::kMore);
    } else if (name == QLatin1String("device-info")) {
        push(Route::of(QStringLiteral("this-device")));
    } else if (name == QLatin1String("help")) {
        push(Route::of(QStringLiteral("help")));
    }
}

void Navigation::openInHomeTab(const Route &route)
{
    markNavigated();
    if (route.id == kRouteKeypad) {
        goToKeypad(route.param(QStringLiteral("number")));
        return;
    }
    if (route.id == kRouteTab) {
        const QString tab = route.param(QStringLiteral("tab"));
        // Unlike push, an existing tab is opened at its root.
        if (hasTab(tab)) {
            setStack(tab, {});
            setCurrent(tab);
        } else {
            toTab(tab);
        }
        return;
    }
    if (!routes::isKnown(route.id))
        return;
    // conv and compose go to the inbox, contacts to contacts. Work routes go to the work tab only
    // when their typeKey matches its type; everything else goes to More. A missing target tab
    // falls back to home.
    QString target;
    if (route.id == QLatin1String("conv") || route.id == QLatin1String("compose"))
        target = tabs::kInbox;
    else if (route.id == QLatin1String("contact") || route.id == QLatin1String("contact-new"))
        target = tabs::kContacts;
    else if ((route.id == QLatin1String("work") || route.id == QLatin1String("work-list")) && hasTab(tabs::kWork)
             && route.param(QStringLiteral("typeKey")) == m_workTabType)
        target = tabs::kWork;
    else
        target = tabs::kMore;
    if (!hasTab(target))
        target = homeTab();
    // A work list on the work tab needs no pushed route, so the stack is just cleared. Otherwise
    // the target stack holds only this route, and earlier pushes there are dropped.
    if (route.id == QLatin1String("work-list") && target == tabs::kWork) {
        setStack(tabs::kWork, {});
    } else {
        setStack(target, {route});
    }
    setCurrent(target);
}

bool Navigation::handleBack()
{
    // The phone layer sees back even during a call. While a call is up nothing else may use it.
    if (m_phone.consumeBack && m_phone.consumeBack())
        return true;
    if (m_callUp)
        return false;
    if (!m_interceptors.empty()) {
        // A copy is called, so a handler that removes itself cannot destroy the function while it
        // runs. Only the newest handler runs per back.
        const BackInterceptor handler = m_interceptors.back().second;
        handler();
        return true;
    }
    if (pop())
        return true;
    // With no home tab, or already on it, back is left unused.
    if (m_current != homeTab() && !homeTab().isEmpty()) {
        markNavigated();
        setCurrent(homeTab());
        return true;
    }
    return false;
}

int Navigation::addBackInterceptor(BackInterceptor handler)
{
    // Ids start at 1 and only grow, so a removed id is never handed out again.
    const int id = m_nextInterceptor++;
    m_interceptors.emplace_back(id, std::move(handler));
    return id;
}

void Navigation::removeBackInterceptor(int id)
{
    // An unknown id removes nothing.
    std::erase_if(m_interceptors, [id](const auto &entry) { return entry.first == id; });
}

} // namespace vl::shell
