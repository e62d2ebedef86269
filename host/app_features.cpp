/*
 * Registers the calling, settings and recents features with the app's shell registry once per
 * process, and logs whatever problems the registry reports.
 */
#include "app_features.h"

#include "calling_feature.h"
#include "host_logging.h"
#include "recents_feature.h"
#include "settings_feature.h"
#include "shell_contributions.h"

namespace vl::host {

void registerAppFeatures()
{
    // A function-local flag makes every call after the first return at once.
    static bool registered = false;
    if (registered)
        return;
    registered = true;
    shell::ShellRegistry &registry = shell::ShellRegistry::app();
    calling::registerCallingFeature(registry);
    settings::registerSettingsFeature(registry);
    recents::registerRecentsFeature(registry);
}

bool reportFeatureProblems()
{
    const QStringList problems = shell::ShellRegistry::app().problems();
    for (const QString &problem : problems)
        qCCritical(lcHost).noquote() << "shell contribution:" << problem;
    // Problems are logged one per line before the result is returned.
    return problems.isEmpty();
}

} // namespace vl::host
