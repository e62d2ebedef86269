#include "sip_log.h"

namespace vl::sip {
// Message dumps are debug lines: QT_LOGGING_RULES="velmora.sip.debug=true" shows them.
Q_LOGGING_CATEGORY(lcSip, "velmora.sip", QtInfoMsg)
} // namespace vl::sip
