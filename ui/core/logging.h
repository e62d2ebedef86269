/*
 * Declares the lcCore logging category shared by the core's sources.
 */
#pragma once

#include <QtCore/QLoggingCategory>

namespace vl::core {
Q_DECLARE_LOGGING_CATEGORY(lcCore)
} // namespace vl::core
