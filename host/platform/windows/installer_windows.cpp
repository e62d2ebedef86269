// Windows: the signed installer runs in passive mode (a progress window, no questions) once this
// process has ended, and starts the new version itself when it has replaced this one.
#include "platform/installer.h"

#include <QtCore/QProcess>

namespace vl::host::platform {

InstallOutcome installUpdate(const QString &installerPath, const QString &)
{
    if (!QProcess::startDetached(installerPath, {QStringLiteral("/P"), QStringLiteral("/R")}))
        return {QStringLiteral("the installer could not be started"), {}};
    return {};
}

void markStarted(const QString &) {}

} // namespace vl::host::platform
