/*
 * Defines the lcCalling logging category under the name "velmora.calling".
 */
#include "calling_log.h"

Q_LOGGING_CATEGORY(lcCalling, "velmora.calling")
