/*
 * Lists the four theme choices from a fixed table and marks the one that matches the
 * ThemeController's preference. m_selected changes only in follow, which runs when the theme emits
 * preferenceChanged. As a result, choose reaches the selected row through the theme rather than
 * setting it itself. Stored preferences go through the optional AppearancePrefs, which is held by
 * QPointer so it reads as null once destroyed.
 */
#include "appearance_screen_model.h"

#include "appearance_prefs.h"
#include "theme_controller.h"

namespace vl::settings {

namespace {

struct Choice
{
    const char *value;
    const char *title;
    const char *subtitle;
    const char *icon;
};

// Row order here is the model's row order. value is what choose accepts and what choiceFor keeps
// unchanged.
constexpr Choice kChoices[] = {
    {"light", "Light", "", "sun"},
    {"dark", "Dark", "", "moon"},
    {"classic", "Classic", "Navy and green", "palette"},
    {"system", "Follow system", "Matches this device", "monitor"},
};

} // namespace

AppearanceScreenModel::AppearanceScreenModel(QObject *parent)
    : AppearanceScreenModel(*vl::components::ThemeController::instance(), nullptr, parent)
{
}

AppearanceScreenModel::AppearanceScreenModel(vl::components::ThemeController &theme, AppearancePrefs *prefs,
                                             QObject *parent)
    : QAbstractListModel(parent)
    , m_theme(theme)
    , m_prefs(prefs)
    , m_selected(choiceFor(theme.preference()))
{
    connect(&m_theme, &vl::components::ThemeController::preferenceChanged, this, &AppearanceScreenModel::follow);
}

// The match is exact and case-sensitive: "dark" stays "dark", while "Dark", "blue" or "" all give
// "system".
QString AppearanceScreenModel::choiceFor(const QString &preference)
{
    for (const Choice &choice : kChoices) {
        if (preference == QLatin1String(choice.value))
            return preference;
    }
    return QStringLiteral("system");
}

void AppearanceScreenModel::setPrefs(AppearancePrefs *prefs)
{
    if (m_prefs == prefs)
        return;
    m_prefs = prefs;
    Q_EMIT prefsChanged();
}

bool AppearanceScreenModel::choose(const QString &value)
{
    // Only one of the four values comes back from choiceFor unchanged, so every other string is
    // refused and nothing is applied.
    if (choiceFor(value) != value)
        return false;
    // The theme changes at once; the stored preference follows (and holds in memory if the file
    // refuses the write).
    m_theme.setPreference(value);
    if (m_prefs)
        m_prefs->setAppearance(value);
    return true;
}

void AppearanceScreenModel::follow()
{
    const QString next = choiceFor(m_theme.preference());
    if (next == m_selected)
        return;
    m_selected = next;
    // Both the old and the new selected row flip (from "dark" to "system", rows 1 and 3), so the
    // whole range is reported, for the selected role only.
    Q_EMIT dataChanged(index(0), index(rowCount() - 1), {SelectedRole});
    Q_EMIT selectedChanged();
}

int AppearanceScreenModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(std::size(kChoices));
}

QVariant AppearanceScreenModel::data(const QModelIndex &index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const Choice &choice = kChoices[index.row()];
    switch (role) {
    case ValueRole: return QString::fromLatin1(choice.value);
    case Qt::DisplayRole:
    case TitleRole: return QString::fromLatin1(choice.title);
    case SubtitleRole: return QString::fromLatin1(choice.subtitle);
    case IconNameRole: return QString::fromLatin1(choice.icon);
    case SelectedRole: return m_selected == QLatin1String(choice.value);
    default: return {};
    }
}

QHash<int, QByteArray> AppearanceScreenModel::roleNames() const
{
    return {{ValueRole, "value"},
            {TitleRole, "title"},
            {SubtitleRole, "subtitle"},
            {IconNameRole, "iconName"},
            {SelectedRole, "selected"}};
}

} // namespace vl::settings
