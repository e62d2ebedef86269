/*
 * Declares the lcMedia logging category so each media file can log through it.
 */
#pragma once

#include <QtCore/QLoggingCategory>

namespace vl::media {
Q_DECLARE_LOGGING_CATEGORY(lcMedia)
} // namespace vl::media
