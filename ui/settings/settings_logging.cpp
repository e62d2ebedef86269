/*
 * Logging category for settings code, such as failed preference saves.
 */
#include "settings_logging.h"

Q_LOGGING_CATEGORY(lcSettings, "velmora.settings")
