#pragma once

#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtQml/qqmlregistration.h>

namespace vl::core {
class HostBridge;
}

namespace vl::settings {

// "Tray and shortcuts": what the tray and the global keys do, read-only. The tooltip row shows
// what the tray says right now; the shortcut row says whether the desktop let the app have
// Ctrl+Shift+Space.
class TrayShortcutsScreenModel final : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made for the tray and shortcuts screen")
    Q_PROPERTY(QString title READ title CONSTANT)
    Q_PROPERTY(QString trayTooltip READ trayTooltip NOTIFY trayTooltipChanged)
    Q_PROPERTY(QString shortcutKeys READ shortcutKeys CONSTANT)
    // Empty while the keys work; else why they do not.
    Q_PROPERTY(QString shortcutProblem READ shortcutProblem CONSTANT)

public:
    // host: none in tests of the rules (no tooltip, no keys).
    explicit TrayShortcutsScreenModel(core::HostBridge *host, QObject *parent = nullptr);

    QString title() const { return QStringLiteral("Tray and shortcuts"); }
    QString trayTooltip() const;
    QString shortcutKeys() const { return QStringLiteral("Ctrl+Shift+Space"); }
    QString shortcutProblem() const { return m_problem; }

Q_SIGNALS:
    void trayTooltipChanged();

private:
    QPointer<core::HostBridge> m_host;
    QString m_problem;
};

} // namespace vl::settings
