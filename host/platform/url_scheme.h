#pragma once

#include <QtCore/QString>

namespace vl::host::platform {

// Makes this executable the current user's handler of scheme: links of that scheme start it with
// the link as its first argument. Rewrites the same entries on every start. Returns an empty
// string on success, else the error.
QString registerUrlScheme(const QString &scheme, const QString &executablePath);

} // namespace vl::host::platform
