#pragma once

// The real desktop host for a test: its folders under a temporary folder, secrets in memory.
// Tests that include this link velmora_app.
#include "host_application.h"
#include "keychain.h"

#include <QtCore/QTemporaryDir>

#include <memory>

namespace vl::test {

inline host::HostApplication::Options hostOptions(const QTemporaryDir &dir, bool tray)
{
    return host::HostApplication::Options{{dir.filePath(QStringLiteral("data")), dir.filePath(QStringLiteral("logs"))},
                                          tray,
                                          {QStringLiteral("velmora")},
                                          std::make_shared<core::MemoryKeychain>()};
}

} // namespace vl::test
