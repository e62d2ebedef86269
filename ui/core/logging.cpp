#include "logging.h"

namespace vl::core {
Q_LOGGING_CATEGORY(lcCore, "velmora.core")
} // namespace vl::core
