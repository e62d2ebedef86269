#pragma once

#include <QtCore/QLoggingCategory>

namespace vl::host {
// The host's own messages go to the log target named after the host library.
Q_DECLARE_LOGGING_CATEGORY(lcHost)
} // namespace vl::host
