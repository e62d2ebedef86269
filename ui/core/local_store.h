#pragma once

#include <QtCore/QString>
#include <QtCore/QStringList>

#include <optional>

namespace vl::base {
class Clock;
} // namespace vl::base

namespace vl::core {

class StoreFile;

// The page's local storage: string values under verbatim keys ("vl.install.id",
// "vl.activeOrgSlug", "vl.softphone.prefs.{id}", …) in "vl_local_storage.json" in the per-user data
// folder, and its cookies in "vl_cookies.json". Both are store files, so every change is saved at
// once and atomically. Reads of a missing or damaged file give nothing; failed writes report false
// and keep the value in memory.
class LocalStore
{
public:
    static constexpr auto kStorageFile = "vl_local_storage.json";
    static constexpr auto kCookieFile = "vl_cookies.json";

    // A cookie as the page set it. value is stored as given (callers encode it); expiresAtMs is
    // when it stops being sent (0: a session cookie, kept for the process only in a browser and
    // here kept until removed).
    struct Cookie
    {
        QString name;
        QString value;
        QString path = QStringLiteral("/");
        qint64 maxAgeSeconds = 0;
        qint64 expiresAtMs = 0;
        QString sameSite;
        bool secure = false;
    };

    LocalStore(QString folder, base::Clock &clock);

    QString folder() const { return m_folder; }

    std::optional<QString> getItem(const QString &key) const;
    bool setItem(const QString &key, const QString &value);
    bool removeItem(const QString &key);
    bool clear();
    QStringList keys() const;

    // The cookie under name unless it has expired.
    std::optional<Cookie> cookie(const QString &name) const;
    // Sets the cookie; a max-age fixes expiresAtMs from the clock.
    bool setCookie(Cookie cookie);
    bool removeCookie(const QString &name);
    bool clearCookies();

private:
    StoreFile &storage() const;
    StoreFile &cookies() const;

    QString m_folder;
    base::Clock &m_clock;
};

} // namespace vl::core
