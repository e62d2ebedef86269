/*
 * Defines the logging category lcLive, named "velmora.live".
 */
#include "live_logging.h"

Q_LOGGING_CATEGORY(lcLive, "velmora.live")
