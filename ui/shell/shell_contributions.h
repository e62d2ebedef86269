#pragma once

#include "more_menu_model.h"
#include "route.h"

#include <QCoro/QCoroTask>

#include <QtCore/QHash>
#include <QtCore/QList>
#include <QtCore/QObject>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtCore/QUrl>

#include <functional>
#include <memory>
#include <vector>

// How a feature plugs into the organisation shell. A feature registers once, at start-up, with the
// app's ShellRegistry: its routes, the screens that show them, the sheet names that open them, the
// overlays it lays over the shell and a factory for its part of each mounted organisation (an
// OrganisationService). That part contributes through the small interfaces below, which it hands
// to its ShellContext. The shell knows the interfaces, never the features behind them.
namespace vl::shell {

class ShellContext;

// One feature's part of a mounted organisation: made when the shell mounts, stopped and dropped
// before the organisation goes.
class OrganisationService : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

    // Ends the service's work while the organisation's session can still say so (a presence
    // report, an unregistration). The shell calls it once and awaits every service's stop before
    // an organisation switch or sign-out; afterwards the service is inert until it is deleted.
    virtual QCoro::Task<> stop();
};

// A part of the app whose banners show above the shell's content (ShellContext::setBanner) and
// who answers their buttons itself.
class BannerSource
{
public:
    virtual ~BannerSource() = default;
    // The button of one of its banners was pressed; action is the banner's action name.
    virtual void bannerAction(const QString &bannerId, const QString &action) = 0;
    // The close button of one of its closable banners was pressed. Returns whether the banner
    // goes now; by default it does.
    virtual bool bannerClosed(const QString &bannerId);
};

// What a source puts on one tab: a count (shown as a badge, 0 for none) and a dot ("Something new").
struct TabBadge
{
    int count = 0;
    bool dot = false;
};

// A part of the app with something to count on the tab bar. The tab shows the sum of every
// source's count and a dot when any source asks for one; ShellContext::contributionsChanged()
// tells the shell to read them again.
class BadgeSource
{
public:
    virtual ~BadgeSource() = default;
    virtual TabBadge tabBadge(const QString &tabId) const = 0;
};

// A part of the app with rows in the More menu. Rows sit in their section by order (the shell's
// own orders are MoreRow::Order); each row's activate does what it opens.
class MoreRowSource
{
public:
    virtual ~MoreRowSource() = default;
    virtual QList<MoreRow> moreRows() const = 0;
};

// The chip at the end of the app bar: a short state text and its tone ("success", "warning", or
// empty for a neutral one). Pressing it is the source's to handle.
struct StatusChip
{
    QString text;
    QString tone;
    bool operator==(const StatusChip &) const = default;
};

class StatusSource
{
public:
    virtual ~StatusSource() = default;
    virtual StatusChip statusChip() const = 0;
    virtual void statusPressed() = 0;
};

// What a screen's view model is made from: the mounted organisation and the route shown.
struct ScreenRequest
{
    ShellContext &org;
    Route route;
};

// Makes the typed view model a screen is given as its "model" property. A model without a parent
// belongs to the screen and goes with it; one with a parent (owned elsewhere) is only lent.
using ScreenModelFactory = std::function<QObject *(const ScreenRequest &request)>;

// The QML component that shows a route (or a tab root) and how its view model is made.
struct ScreenEntry
{
    QString routeId; // a route id, or a tab root key for ShellRegistry::addRoot
    QUrl component;
    ScreenModelFactory model;
};

// A component laid over the shell, with its model: over the whole shell (a confirmation sheet, for
// one) or over the tabs' content only, between the banners and the tab bar (the call screen). A
// factory that gives no model leaves the overlay out for that organisation.
struct OverlayEntry
{
    enum class Layer { Window, Content };
    QUrl component;
    std::function<QObject *(ShellContext &org)> model;
    Layer layer = Layer::Window;
};

// A section a feature adds to another feature's screen, below the screen's own (calling's sound
// and audio settings on the appearance screen). A factory that gives no model leaves it out.
struct SectionEntry
{
    QString routeId;
    QUrl component;
    ScreenModelFactory model;
};

using ServiceFactory = std::function<std::unique_ptr<OrganisationService>(ShellContext &org)>;

// Everything the features of the program contribute to the shell. The app has one (app()), which
// the host fills at start-up, one registration call per feature; tests make their own. Route
// definitions are program-wide (route strings are parsed everywhere), the rest belongs to the
// registry.
class ShellRegistry
{
public:
    static ShellRegistry &app();

    ShellRegistry();
    ~ShellRegistry();
    ShellRegistry(const ShellRegistry &) = delete;
    ShellRegistry &operator=(const ShellRegistry &) = delete;

    // A route of the feature's own; defining the same shape again changes nothing.
    void addRoute(const RouteShape &shape);
    void addScreen(ScreenEntry entry);
    // The screen of a tab root, by its root key (OrganisationShell::rootKey).
    void addRoot(ScreenEntry entry);
    // A name for Navigation::openSheet that pushes a route ("settings" pushes the settings screen).
    void addSheetRoute(const QString &sheet, const QString &routeId);
    void addOverlay(OverlayEntry entry);
    void addSection(SectionEntry entry);
    void addService(ServiceFactory factory);

    const ScreenEntry *screen(const QString &routeId) const;
    const ScreenEntry *root(const QString &rootKey) const;
    const QHash<QString, QString> &sheetRoutes() const { return m_sheetRoutes; }
    const std::vector<OverlayEntry> &overlays() const { return m_overlays; }
    const std::vector<SectionEntry> &sections() const { return m_sections; }
    const std::vector<ServiceFactory> &services() const { return m_services; }

    // What is wrong with the contributions, one sentence each; empty when all is well. A screen
    // for a route id no route defines, for a route this program shows no screen for, a second
    // screen for one route, a screen without a model factory or whose component is not in the
    // program, a sheet name for an unknown route, a section for a route without a screen, or a
    // route defined twice with different shapes.
    // The host reports them at start-up and a test keeps them empty.
    QStringList problems() const;

private:
    std::vector<ScreenEntry> m_screens;
    std::vector<ScreenEntry> m_roots;
    QHash<QString, QString> m_sheetRoutes;
    std::vector<OverlayEntry> m_overlays;
    std::vector<SectionEntry> m_sections;
    std::vector<ServiceFactory> m_services;
    QStringList m_routeProblems;
};

} // namespace vl::shell
