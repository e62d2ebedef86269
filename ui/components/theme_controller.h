#pragma once

#include <QtCore/QObject>
#include <QtQml/qqmlregistration.h>

class QQmlEngine;
class QJSEngine;

namespace vl::components {

// Resolves the appearance preference into the page theme. "light", "dark" and "classic" (a dark
// variant) are used as they are; anything else follows the system and changes with it.
class ThemeController : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(QString preference READ preference WRITE setPreference NOTIFY preferenceChanged)
    Q_PROPERTY(QString resolved READ resolved NOTIFY resolvedChanged)
    Q_PROPERTY(bool dark READ dark NOTIFY resolvedChanged)
    Q_PROPERTY(bool systemDark READ systemDark NOTIFY systemDarkChanged)

public:
    static ThemeController *instance();
    static ThemeController *create(QQmlEngine *, QJSEngine *);

    // The pure rule, for tests: preference and the system's dark-mode flag → "light", "dark" or
    // "classic".
    static QString resolve(const QString &preference, bool systemDark);

    QString preference() const { return m_preference; }
    void setPreference(const QString &preference);
    QString resolved() const { return m_resolved; }
    bool dark() const { return m_resolved != QLatin1String("light"); }
    bool systemDark() const { return m_systemDark; }
    // Fed by the host from the platform's colour scheme (and by tests).
    void setSystemDark(bool dark);

Q_SIGNALS:
    void preferenceChanged();
    void resolvedChanged();
    void systemDarkChanged();

private:
    explicit ThemeController(QObject *parent = nullptr);
    void update();

    QString m_preference;
    QString m_resolved = QStringLiteral("light");
    bool m_systemDark = false;
};

} // namespace vl::components
