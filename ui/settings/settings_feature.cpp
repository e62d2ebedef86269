/*
 * Registers the settings feature with the shell: its routes, the appearance and tray-shortcut
 * screens with factories for their models, sheet names mapped to routes, and a factory making one
 * SettingsFeature per mounted organisation. Each SettingsFeature contributes the settings rows of
 * the More menu. When the organisation's scope has an extension with a non-empty id, it also
 * creates that extension's AppearancePrefs and binds it to the app theme. The appearance screen's
 * factory looks that service up in the requesting organisation, so its model stores choices only
 * when prefs exist there.
 */
#include "settings_feature.h"

#include "appearance_prefs.h"
#include "appearance_screen_model.h"
#include "tray_shortcuts_screen_model.h"

#include "navigation.h"
#include "organisation_scope.h"
#include "shell_context.h"
#include "theme_controller.h"

namespace vl::settings {

namespace {

// Views, not strings: the host registers features before this file's own statics may be set up.
constexpr QStringView kAppearance = u"appearance";
constexpr QStringView kEmergencyAddress = u"emergency-address";

shell::MoreRow routeRow(const QString &id, shell::MoreSection section, int order, const QString &title,
                        const QString &subtitle, shell::Navigation *nav)
{
    shell::MoreRow r;
    r.rowId = id;
    r.section = section;
    r.order = order;
    r.title = title;
    r.subtitle = subtitle;
    // The lambda keeps nav as a raw pointer and id by value, so the Navigation must outlive the
    // row. Activating pushes the route named by the row's own id.
    r.activate = [nav, id] { nav->push(shell::Route::of(id)); };
    return r;
}

} // namespace

void registerSettingsFeature(shell::ShellRegistry &registry)
{
    const QString appearance = kAppearance.toString();
    const QString emergencyAddress = kEmergencyAddress.toString();
    registry.addRoute({appearance, appearance});
    // The emergency address screens are not in this version yet: "Not available yet" shows.
    registry.addRoute({emergencyAddress, emergencyAddress});
    registry.addRoute({QStringLiteral("e911-address"), QStringLiteral("e911-address")});
    registry.addScreen({appearance, QUrl(QStringLiteral("qrc:/Velmora/Settings/qml/AppearanceScreen.qml")),
                        [](const shell::ScreenRequest &request) -> QObject * {
                            // With no SettingsFeature in the organisation, or one without an
                            // extension, the model gets null prefs and changes the theme for the
                            // session only.
                            SettingsFeature *settings = request.org.service<SettingsFeature>();
                            return new AppearanceScreenModel(*components::ThemeController::instance(),
                                                             settings ? settings->appearancePrefs() : nullptr);
                        }});
    registry.addScreen({QStringLiteral("tray-shortcuts"),
                        QUrl(QStringLiteral("qrc:/Velmora/Settings/qml/TrayShortcutsScreen.qml")),
                        [](const shell::ScreenRequest &request) -> QObject * {
                            return new TrayShortcutsScreenModel(request.org.host());
                        }});
    // Opening the "settings" sheet lands on the appearance route; "e911" opens the emergency
    // address route.
    registry.addSheetRoute(QStringLiteral("settings"), appearance);
    registry.addSheetRoute(QStringLiteral("e911"), emergencyAddress);
    registry.addService([](shell::ShellContext &org) { return std::make_unique<SettingsFeature>(org); });
}

SettingsFeature::SettingsFeature(shell::ShellContext &org, QObject *parent)
    : OrganisationService(parent)
    , m_org(org)
{
    if (const auto &ext = m_org.scope()->extension(); ext && !ext->id.isEmpty()) {
        // The prefs are parented to this service, so they go when it does. applyTo sets the theme
        // now and again on each later change of the stored value.
        m_appearance = new AppearancePrefs(m_org.localStore(), ext->id, this);
        m_appearance->applyTo(*components::ThemeController::instance());
    }
    m_org.addMoreRowSource(*this);
}

SettingsFeature::~SettingsFeature() = default;

// order ranks rows within their section, and each row opens the route of its own id when
// activated.
QList<shell::MoreRow> SettingsFeature::moreRows() const
{
    using S = shell::MoreSection;
    shell::Navigation *nav = &m_org.navigation();
    return {
        routeRow(QStringLiteral("call-handling"), S::Phone, 20, QStringLiteral("My call handling"),
                 QStringLiteral("Ring order, when I don’t answer"), nav),
        routeRow(QStringLiteral("my-voicemail"), S::Phone, 30, QStringLiteral("My voicemail"),
                 QStringLiteral("Greeting, after hours, email"), nav),
        routeRow(kEmergencyAddress.toString(), S::Phone, 50, QStringLiteral("Emergency calling (911)"),
                 QStringLiteral("Your 911 address and its limits"), nav),
        routeRow(kAppearance.toString(), S::Device, 10, QStringLiteral("Appearance, sound & audio"),
                 QStringLiteral("Theme, sounds, microphone"), nav),
    };
}

} // namespace vl::settings
