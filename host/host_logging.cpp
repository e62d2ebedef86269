/*
 * Defines lcHost, under which the host's own messages appear as the velmora_desktop_lib target.
 */
#include "host_logging.h"

namespace vl::host {
Q_LOGGING_CATEGORY(lcHost, "velmora_desktop_lib")
} // namespace vl::host
