#pragma once

#include <QtCore/QLoggingCategory>

namespace vl::standin {
Q_DECLARE_LOGGING_CATEGORY(lcStandin)
} // namespace vl::standin
