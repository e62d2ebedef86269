#pragma once

#include "shell_contributions.h"

#include <QtCore/QPointer>

namespace vl::shell {
class ShellContext;
class ShellRegistry;
} // namespace vl::shell

namespace vl::settings {

class AppearancePrefs;

// The settings feature in the shell: its routes and the screens that show them, the sheet names
// that open them and its part of every mounted organisation. The host calls this once at start-up.
void registerSettingsFeature(shell::ShellRegistry &registry);

// Settings' part of one mounted organisation: with the extension known, its stored appearance
// decides the theme for as long as the organisation is mounted; its rows in the More menu.
class SettingsFeature final : public shell::OrganisationService, private shell::MoreRowSource
{
    Q_OBJECT

public:
    explicit SettingsFeature(shell::ShellContext &org, QObject *parent = nullptr);
    ~SettingsFeature() override;

    // The extension's appearance preference (null without an extension).
    AppearancePrefs *appearancePrefs() const { return m_appearance; }

private:
    QList<shell::MoreRow> moreRows() const override;

    shell::ShellContext &m_org;
    AppearancePrefs *m_appearance = nullptr;
};

} // namespace vl::settings
