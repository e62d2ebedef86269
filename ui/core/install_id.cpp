/*
 * Keeps one installation id per process: get() fills a function-local cache from resolve(), which
 * reads and writes the id through LocalStore so that local storage and the cookie end up holding
 * the same value.
 */
#include "install_id.h"

#include "local_store.h"

#include <QtCore/QUrl>
#include <QtCore/QUuid>

#include <optional>

namespace vl::core {

namespace {
std::optional<QString> &cachedId()
{
    // A function-local static, so get() and resetCache() share one slot that is created on first
    // use and lives for the process.
    static std::optional<QString> id;
    return id;
}

void writeCookie(LocalStore &store, const QString &id)
{
    LocalStore::Cookie c;
    c.name = QString::fromLatin1(InstallId::kKey);
    // Percent-encoded because LocalStore stores cookie values as given; resolve() decodes it with
    // fromPercentEncoding when reading it back.
    c.value = QString::fromLatin1(QUrl::toPercentEncoding(id));
    c.path = QStringLiteral("/");
    c.maxAgeSeconds = InstallId::kCookieMaxAgeSeconds;
    c.sameSite = QStringLiteral("None");
    c.secure = true;
    store.setCookie(c);
}
} // namespace

QString InstallId::resolve(LocalStore &store)
{
    const QString k = QString::fromLatin1(kKey);
    if (const auto stored = store.getItem(k)) {
        const QString id = stored->trimmed();
        if (!id.isEmpty()) {
            writeCookie(store, id);
            return id;
        }
    }
    if (const auto c = store.cookie(k); c && !c->value.isEmpty()) {
        const QString id = QUrl::fromPercentEncoding(c->value.toUtf8());
        store.setItem(k, id);
        return id;
    }
    const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    store.setItem(k, id);
    writeCookie(store, id);
    return id;
}

QString InstallId::get(LocalStore &store)
{
    auto &cached = cachedId();
    if (!cached)
        cached = resolve(store);
    return *cached;
}

void InstallId::resetCache()
{
    cachedId().reset();
}

} // namespace vl::core
