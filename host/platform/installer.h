#pragma once

#include <QtCore/QString>

namespace vl::host::platform {

// What installing an update gives back: the error, or what to start once this process has ended
// (empty: the installer starts the new version itself).
struct InstallOutcome
{
    QString error;
    QString relaunch;
};

// Installs the verified installer at installerPath (the release's version) for the current user.
// Linux: the package is a bundle (bin/velmora, version) unpacked beside the installed versions in
// the user's data folder, made current by one rename, the previous one kept for the launcher to
// fall back on. Windows: the installer runs in passive mode (progress, no questions) and replaces
// the application once it has ended.
InstallOutcome installUpdate(const QString &installerPath, const QString &version);

// A bundle's start went well: the launcher no longer falls back from this version.
void markStarted(const QString &version);

} // namespace vl::host::platform
