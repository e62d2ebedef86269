/*
 * Defines the lcRealtime logging category used by the realtime code.
 */
#include "realtime_logging.h"

Q_LOGGING_CATEGORY(lcRealtime, "velmora.realtime")
