/*
 * Backs LocalStore with two StoreFile handles opened from the data folder on each use: one holds
 * plain string items, the other one JSON object per cookie name, whose expiry is computed from the
 * clock on write and checked on read.
 */
#include "local_store.h"

#include "clock.h"
#include "logging.h"
#include "store_file.h"

#include <QtCore/QJsonObject>

namespace vl::core {

namespace {
constexpr auto kName = "name";
constexpr auto kValue = "value";
constexpr auto kPath = "path";
constexpr auto kMaxAge = "maxAge";
constexpr auto kExpires = "expires";
constexpr auto kSameSite = "sameSite";
constexpr auto kSecure = "secure";

QString key(const char *k)
{
    return QString::fromLatin1(k);
}
} // namespace

LocalStore::LocalStore(QString folder, base::Clock &clock)
    : m_folder(std::move(folder))
    , m_clock(clock)
{
}

// Handles are looked up on each use: StoreFile owns them, and tests may drop them all.
StoreFile &LocalStore::storage() const
{
    return StoreFile::open(m_folder, QString::fromLatin1(kStorageFile));
}

StoreFile &LocalStore::cookies() const
{
    return StoreFile::open(m_folder, QString::fromLatin1(kCookieFile));
}

std::optional<QString> LocalStore::getItem(const QString &k) const
{
    const QJsonValue value = storage().get(k);
    // A missing key, or a stored value that is not a string, reads as nothing.
    if (!value.isString())
        return std::nullopt;
    return value.toString();
}

bool LocalStore::setItem(const QString &k, const QString &value)
{
    return storage().set(k, value);
}

bool LocalStore::removeItem(const QString &k)
{
    return storage().remove(k);
}

bool LocalStore::clear()
{
    return storage().clear();
}

QStringList LocalStore::keys() const
{
    return storage().keys();
}

std::optional<LocalStore::Cookie> LocalStore::cookie(const QString &name) const
{
    const QJsonValue entry = cookies().get(name);
    if (!entry.isObject())
        return std::nullopt;
    const QJsonObject o = entry.toObject();
    Cookie c;
    c.name = name;
    c.value = o.value(key(kValue)).toString();
    // Fields missing from the object fall back to defaults: path "/", numbers 0, text empty,
    // secure false.
    c.path = o.value(key(kPath)).toString(QStringLiteral("/"));
    c.maxAgeSeconds = o.value(key(kMaxAge)).toInteger();
    c.expiresAtMs = o.value(key(kExpires)).toInteger();
    c.sameSite = o.value(key(kSameSite)).toString();
    c.secure = o.value(key(kSecure)).toBool();
    // An expiry of 0 means none; otherwise the cookie is hidden once the clock reaches it, though
    // its entry stays in the file.
    if (c.expiresAtMs > 0 && c.expiresAtMs <= m_clock.now())
        return std::nullopt;
    return c;
}

bool LocalStore::setCookie(Cookie c)
{
    // Max-age becomes an absolute time in milliseconds: a 60-second cookie set when the clock
    // reads 1,000 expires at 61,000. A zero or negative max-age keeps the given expiresAtMs.
    if (c.maxAgeSeconds > 0)
        c.expiresAtMs = m_clock.now() + c.maxAgeSeconds * 1000;
    const QJsonObject o{
        {key(kName), c.name},           {key(kValue), c.value},
        {key(kPath), c.path},           {key(kMaxAge), c.maxAgeSeconds},
        {key(kExpires), c.expiresAtMs}, {key(kSameSite), c.sameSite},
        {key(kSecure), c.secure},
    };
    // The name is the entry's key, so setting a cookie of the same name replaces the earlier one.
    return cookies().set(c.name, o);
}

bool LocalStore::removeCookie(const QString &name)
{
    return cookies().remove(name);
}

bool LocalStore::clearCookies()
{
    return cookies().clear();
}

} // namespace vl::core
