#pragma once

namespace vl::host {

// The composition root of the features: each feature module registers with the app's shell
// registry, one call each. Runs once per process; later calls do nothing.
void registerAppFeatures();

// Logs what is wrong with the registered contributions (ShellRegistry::problems()); returns
// whether all is well.
bool reportFeatureProblems();

} // namespace vl::host
