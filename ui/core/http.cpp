/*
 * Looks up a header by name ignoring case and returns the first matching value.
 */
#include "http.h"

namespace vl::core {

std::optional<QByteArray> headerValue(const Headers &headers, QByteArrayView name)
{
    for (const auto &[key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return std::nullopt;
}

} // namespace vl::core
