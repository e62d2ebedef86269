/*
 * Declares the lcSip logging category shared by the SIP code.
 */
#pragma once

#include <QtCore/QLoggingCategory>

namespace vl::sip {
Q_DECLARE_LOGGING_CATEGORY(lcSip)
} // namespace vl::sip
