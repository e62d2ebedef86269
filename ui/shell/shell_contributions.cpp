/*
 * Supplies the default behaviour of the service and banner interfaces and the ShellRegistry that
 * collects each feature's contributions in registration order. Routes go straight into the
 * program-wide route table, with conflicts kept as sentences; screens, roots, overlays, sections
 * and service factories are stored as given and looked up by linear search. problems() then checks
 * everything together, so registrations may come in any order.
 */
#include "shell_contributions.h"

#include <QtCore/QFile>
#include <QtCore/QSet>

#include <algorithm>

namespace vl::shell {

// Finishes at once, so a service with nothing to end need not override it.
QCoro::Task<> OrganisationService::stop()
{
    co_return;
}

bool BannerSource::bannerClosed(const QString &)
{
    return true;
}

namespace {

const ScreenEntry *findSpec(const std::vector<ScreenEntry> &specs, const QString &id)
{
    // The first entry with the id wins; later duplicates are only reported by problems().
    const auto it = std::find_if(specs.begin(), specs.end(), [&](const ScreenEntry &s) { return s.routeId == id; });
    return it == specs.end() ? nullptr : &*it;
}

// Whether a component is part of the program: resources are looked up, other URLs are taken as
// given (tests load local files).
bool componentExists(const QUrl &url)
{
    if (!url.isValid() || url.isEmpty())
        return false;
    // A qrc URL maps to a resource path: "qrc:/Velmora/Shell/qml/MoreScreen.qml" is checked as
    // ":/Velmora/Shell/qml/MoreScreen.qml".
    if (url.scheme() == QLatin1String("qrc"))
        return QFile::exists(QLatin1Char(':') + url.path());
    if (url.isLocalFile())
        return QFile::exists(url.toLocalFile());
    return true;
}

} // namespace

ShellRegistry &ShellRegistry::app()
{
    static ShellRegistry registry;
    return registry;
}

ShellRegistry::ShellRegistry() = default;
ShellRegistry::~ShellRegistry() = default;

void ShellRegistry::addRoute(const RouteShape &shape)
{
    // A conflict is kept for problems() rather than failing here; the first shape stays in force.
    if (!routes::define(shape))
        m_routeProblems.append(QStringLiteral("route \"%1\" is already defined with another shape").arg(shape.id));
}

void ShellRegistry::addScreen(ScreenEntry entry)
{
    m_screens.push_back(std::move(entry));
}

void ShellRegistry::addRoot(ScreenEntry entry)
{
    m_roots.push_back(std::move(entry));
}

void ShellRegistry::addSheetRoute(const QString &sheet, const QString &routeId)
{
    // A second route for the same sheet name replaces the first, and no problem is reported for
    // it.
    m_sheetRoutes.insert(sheet, routeId);
}

void ShellRegistry::addOverlay(OverlayEntry entry)
{
    m_overlays.push_back(std::move(entry));
}

void ShellRegistry::addService(ServiceFactory factory)
{
    m_services.push_back(std::move(factory));
}

const ScreenEntry *ShellRegistry::screen(const QString &routeId) const
{
    return findSpec(m_screens, routeId);
}

const ScreenEntry *ShellRegistry::root(const QString &rootKey) const
{
    return findSpec(m_roots, rootKey);
}

void ShellRegistry::addSection(SectionEntry entry)
{
    m_sections.push_back(std::move(entry));
}

QStringList ShellRegistry::problems() const
{
    QStringList out = m_routeProblems;
    // routes is true for screens, whose keys must be route ids, and false for tab roots, whose
    // keys are not.
    auto checkSpecs = [&out](const std::vector<ScreenEntry> &specs, const char *what, bool routes) {
        QSet<QString> seen;
        for (const ScreenEntry &entry : specs) {
            const QString name = QStringLiteral("%1 \"%2\"").arg(QLatin1String(what), entry.routeId);
            // An unknown id reports only that, since hasScreen would be false for it too.
            if (routes && !routes::isKnown(entry.routeId))
                out.append(name + QStringLiteral(": no route has this id"));
            else if (routes && !routes::hasScreen(entry.routeId))
                out.append(name + QStringLiteral(": the route shows no screen in this program"));
            // Each repeat is reported, so three entries for one id give two messages.
            if (seen.contains(entry.routeId))
                out.append(name + QStringLiteral(": registered twice"));
            seen.insert(entry.routeId);
            if (!entry.model)
                out.append(name + QStringLiteral(": no view model"));
            if (!componentExists(entry.component))
                out.append(
                    name + QStringLiteral(": its component %1 is not in the program").arg(entry.component.toString()));
        }
    };
    checkSpecs(m_screens, "screen", true);
    checkSpecs(m_roots, "tab root", false);
    for (auto it = m_sheetRoutes.begin(); it != m_sheetRoutes.end(); ++it) {
        if (!routes::isKnown(it.value()))
            out.append(QStringLiteral("sheet \"%1\": no route has the id \"%2\"").arg(it.key(), it.value()));
    }
    for (const OverlayEntry &overlay : m_overlays) {
        if (!componentExists(overlay.component))
            out.append(QStringLiteral("overlay %1: not in the program").arg(overlay.component.toString()));
        if (!overlay.model)
            out.append(QStringLiteral("overlay %1: no view model").arg(overlay.component.toString()));
    }
    for (const SectionEntry &section : m_sections) {
        const QString name = QStringLiteral("section %1").arg(section.component.toString());
        // A section needs a screen registered in this registry, not just a known route.
        if (!screen(section.routeId))
            out.append(name + QStringLiteral(": no screen shows the route \"%1\"").arg(section.routeId));
        if (!componentExists(section.component))
            out.append(name + QStringLiteral(": not in the program"));
        if (!section.model)
            out.append(name + QStringLiteral(": no view model"));
    }
    // Messages come in a fixed order of kinds, route conflicts, screens, roots, sheets, overlays
    // and sections, though sheets follow QHash order.
    return out;
}

} // namespace vl::shell
