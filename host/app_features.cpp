#include "app_features.h"

#include "host_logging.h"
#include "shell_contributions.h"

namespace vl::host {

void registerAppFeatures()
{
    static bool registered = false;
    if (registered)
        return;
    registered = true;
    [[maybe_unused]] shell::ShellRegistry &registry = shell::ShellRegistry::app();
}

bool reportFeatureProblems()
{
    const QStringList problems = shell::ShellRegistry::app().problems();
    for (const QString &problem : problems)
        qCCritical(lcHost).noquote() << "shell contribution:" << problem;
    return problems.isEmpty();
}

} // namespace vl::host
