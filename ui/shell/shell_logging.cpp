/*
 * Defines the shell's logging category, "velmora.shell".
 */
#include "shell_logging.h"

Q_LOGGING_CATEGORY(lcShell, "velmora.shell")
