#include "standin_logging.h"

namespace vl::standin {
Q_LOGGING_CATEGORY(lcStandin, "velmora.standin")
} // namespace vl::standin
