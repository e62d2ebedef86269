/*
 * Keeps one process-wide theme object that QML receives as a singleton; create returns it with C++
 * ownership, so the QML engine does not delete it. Each input setter stores its value and calls
 * update, which resolves again and emits resolvedChanged only when the result differs.
 */
#include "theme_controller.h"

#include <QtQml/QJSEngine>

namespace vl::components {

ThemeController *ThemeController::instance()
{
    static auto *theme = new ThemeController;
    return theme;
}

ThemeController *ThemeController::create(QQmlEngine *, QJSEngine *)
{
    auto *theme = instance();
    QJSEngine::setObjectOwnership(theme, QJSEngine::CppOwnership);
    return theme;
}

ThemeController::ThemeController(QObject *parent)
    : QObject(parent)
{
}

QString ThemeController::resolve(const QString &preference, bool systemDark)
{
    if (preference == QLatin1String("light") || preference == QLatin1String("dark")
        || preference == QLatin1String("classic"))
        return preference;
    // Any other preference, empty included, follows systemDark.
    return systemDark ? QStringLiteral("dark") : QStringLiteral("light");
}

void ThemeController::setPreference(const QString &preference)
{
    if (m_preference == preference)
        return;
    m_preference = preference;
    Q_EMIT preferenceChanged();
    update();
}

void ThemeController::setSystemDark(bool dark)
{
    if (m_systemDark == dark)
        return;
    m_systemDark = dark;
    Q_EMIT systemDarkChanged();
    update();
}

void ThemeController::update()
{
    const QString next = resolve(m_preference, m_systemDark);
    // e.g. with preference "dark", the system switching to dark leaves resolved at "dark", and no
    // signal fires.
    if (next == m_resolved)
        return;
    m_resolved = next;
    Q_EMIT resolvedChanged();
}

} // namespace vl::components
