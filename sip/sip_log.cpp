#include "sip_log.h"

namespace vl::sip {
Q_LOGGING_CATEGORY(lcSip, "velmora.sip")
} // namespace vl::sip
