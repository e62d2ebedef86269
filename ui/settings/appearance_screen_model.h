#pragma once

#include <QtCore/QAbstractListModel>
#include <QtCore/QPointer>
#include <QtQml/qqmlregistration.h>

namespace vl::components {
class ThemeController;
}

namespace vl::settings {

class AppearancePrefs;

// The "Appearance, sound & audio" screen's appearance section: the four theme choices, which one is
// chosen, and choosing one, which applies it at once and stores it in the extension's preferences.
// Roles (one row per choice, in the order shown):
//   value     "light", "dark", "classic" or "system" — what is stored
//   title     "Light", "Dark", "Classic", "Follow system"
//   subtitle  the sub-label ("Navy and green", "Matches this device") or empty
//   iconName  the icon shown beside the choice
//   selected  whether it is the current choice
class AppearanceScreenModel : public QAbstractListModel
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString title READ title CONSTANT)
    Q_PROPERTY(QString appearanceSection READ appearanceSection CONSTANT)
    Q_PROPERTY(QString selected READ selected NOTIFY selectedChanged)
    Q_PROPERTY(vl::settings::AppearancePrefs *prefs READ prefs WRITE setPrefs NOTIFY prefsChanged)

public:
    enum Role { ValueRole = Qt::UserRole + 1, TitleRole, SubtitleRole, IconNameRole, SelectedRole };
    Q_ENUM(Role)

    static inline const QString kTitle = QStringLiteral("Appearance, sound & audio");
    static inline const QString kAppearanceSection = QStringLiteral("Appearance");

    // Works on the app's ThemeController; without prefs a choice applies for this session only.
    explicit AppearanceScreenModel(QObject *parent = nullptr);
    AppearanceScreenModel(vl::components::ThemeController &theme, AppearancePrefs *prefs, QObject *parent = nullptr);

    // The stored value a preference stands for: the four choices as they are, anything else "system".
    static QString choiceFor(const QString &preference);

    QString title() const { return kTitle; }
    QString appearanceSection() const { return kAppearanceSection; }
    QString selected() const { return m_selected; }
    AppearancePrefs *prefs() const { return m_prefs; }
    void setPrefs(AppearancePrefs *prefs);

    // Applies and stores a choice; false for a value that is not one of the four.
    Q_INVOKABLE bool choose(const QString &value);

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

Q_SIGNALS:
    void selectedChanged();
    void prefsChanged();

private:
    void follow();

    vl::components::ThemeController &m_theme;
    QPointer<AppearancePrefs> m_prefs;
    QString m_selected;
};

} // namespace vl::settings
