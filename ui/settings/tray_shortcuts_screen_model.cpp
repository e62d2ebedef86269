/*
 * Reads the tray tooltip live from the host and works out the shortcut problem once, when built.
 * With no host, fixed texts stand in; the tooltip also falls back once the host is destroyed.
 */
#include "tray_shortcuts_screen_model.h"

#include "host_bridge.h"

namespace vl::settings {

TrayShortcutsScreenModel::TrayShortcutsScreenModel(core::HostBridge *host, QObject *parent)
    : QObject(parent)
    , m_host(host)
{
    m_problem = QStringLiteral("Not available on this computer");
    if (!host)
        return;
    connect(host, &core::HostBridge::trayTooltipChanged, this, &TrayShortcutsScreenModel::trayTooltipChanged);
    // Only the entry for Ctrl+Shift+Space counts. If it is registered, the problem is cleared;
    // otherwise "Not available: " is followed by the host's error, or by the default text.
    for (const core::HostBridge::GlobalShortcutState &s : host->globalShortcuts()) {
        if (s.keys != shortcutKeys())
            continue;
        m_problem =
            s.registered ? QString() : QStringLiteral("Not available: %1").arg(s.error.isEmpty() ? m_problem : s.error);
    }
}

QString TrayShortcutsScreenModel::trayTooltip() const
{
    return m_host ? m_host->trayTooltip() : QStringLiteral("Velmora");
}

} // namespace vl::settings
