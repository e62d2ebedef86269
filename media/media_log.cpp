/*
 * Defines the lcMedia logging category that the media code logs through.
 */
#include "media_log.h"

namespace vl::media {
Q_LOGGING_CATEGORY(lcMedia, "velmora.media")
} // namespace vl::media
