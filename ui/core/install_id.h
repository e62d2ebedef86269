#pragma once

#include <QtCore/QString>

namespace vl::core {

class LocalStore;

// The installation id: a random id per installation under "vl.install.id", mirrored in a cookie
// of the same name so that clearing local storage alone keeps it.
class InstallId
{
public:
    static constexpr auto kKey = "vl.install.id";
    static constexpr qint64 kCookieMaxAgeSeconds = 157'680'000; // five 365-day years

    // The id, resolved on the first call and cached for the process.
    static QString get(LocalStore &store);
    // Resolves without the cache: local storage (trimmed; the cookie is written again to refresh
    // its lifetime), else the cookie's URL-decoded value copied into local storage, else a new
    // random UUID written to both. Storage failures are ignored.
    static QString resolve(LocalStore &store);
    // Forgets the cached id (tests that switch data folders).
    static void resetCache();
};

} // namespace vl::core
