// Windows: the current user's class registration under Software\Classes\{scheme}.
#include "platform/url_scheme.h"

#include "deep_links.h"

#include <QtCore/QDir>
#include <QtCore/QSettings>

namespace vl::host::platform {

// Writes under the user's class key for scheme: a description, an empty "URL Protocol" value
// marking it as a link scheme, an icon from the exe's first icon resource, and an open command.
// For C:/A/v.exe the command is "C:\A\v.exe" followed by the marker and "%1", which Windows
// replaces with the link.
QString registerUrlScheme(const QString &scheme, const QString &executablePath)
{
    const QString exe = QDir::toNativeSeparators(executablePath);
    QSettings key(QStringLiteral("HKEY_CURRENT_USER\\Software\\Classes\\") + scheme, QSettings::NativeFormat);
    // "Default" addresses a registry key's default value.
    key.setValue(QStringLiteral("Default"), QStringLiteral("URL:%1 protocol").arg(scheme));
    key.setValue(QStringLiteral("URL Protocol"), QString());
    key.setValue(QStringLiteral("DefaultIcon/Default"), exe + QStringLiteral(",0"));
    key.setValue(
        QStringLiteral("shell/open/command/Default"),
        QStringLiteral("\"%1\" %2 \"%3\"").arg(exe, QLatin1String(DeepLinks::kLinkMarker), QStringLiteral("%1")));
    // sync flushes the writes to the registry, so status reports whether they succeeded.
    key.sync();
    switch (key.status()) {
    case QSettings::NoError: return {};
    case QSettings::AccessError: return QStringLiteral("access denied");
    case QSettings::FormatError: return QStringLiteral("format error");
    }
    // Reached for any status the switch does not name.
    return QStringLiteral("unknown error");
}

} // namespace vl::host::platform
