/*
 * Tests LocalStore, a folder-backed store of string items and cookies whose expiry follows an
 * injected ManualClock. It also tests InstallId, which takes the trimmed stored item, else the
 * URL-decoded cookie, else a new UUID, and writes the result back to both places. StoreFile and
 * InstallId both cache in memory, so restart() clears them to imitate a new process on the same
 * folder. TearDown does the same so no test sees another's cache.
 */
#include "clock.h"
#include "install_id.h"
#include "local_store.h"
#include "store_file.h"

#include <QtCore/QFile>
#include <QtCore/QJsonDocument>
#include <QtCore/QTemporaryDir>
#include <QtCore/QUuid>
#include <gtest/gtest.h>

using vl::base::ManualClock;
using vl::core::InstallId;
using vl::core::LocalStore;
using vl::core::StoreFile;

namespace {
class LocalStoreTest : public ::testing::Test
{
protected:
    void TearDown() override
    {
        StoreFile::closeAll();
        InstallId::resetCache();
    }
    // A fresh process on the same folder: nothing cached in memory.
    void restart()
    {
        StoreFile::closeAll();
        InstallId::resetCache();
    }
    // Reads the storage file directly to check its on-disk form, giving an empty object when the
    // file cannot be opened.
    QJsonObject fileJson(const char *name) const
    {
        QFile f(dir.filePath(QString::fromLatin1(name)));
        return f.open(QIODevice::ReadOnly) ? QJsonDocument::fromJson(f.readAll()).object() : QJsonObject();
    }
    const QString key = QString::fromLatin1(InstallId::kKey);
    QTemporaryDir dir;
    ManualClock clock;
    // Declared after dir and clock, so member initialisation hands it a live folder path and
    // clock.
    LocalStore store{dir.path(), clock};
};
} // namespace

TEST_F(LocalStoreTest, ItemsPersistVerbatimAndCookiesExpire)
{
    EXPECT_TRUE(store.setItem(QStringLiteral("vl.activeOrgSlug"), QStringLiteral("demo")));
    // The JSON text is stored as a string value, not parsed; the file check below reads it back as
    // a string.
    EXPECT_TRUE(store.setItem(QStringLiteral("vl.softphone.prefs.42"), QStringLiteral(R"({"a":1})")));
    restart();
    EXPECT_EQ(store.getItem(QStringLiteral("vl.activeOrgSlug")).value_or(QString()), QStringLiteral("demo"));
    EXPECT_EQ(fileJson(LocalStore::kStorageFile).value(QStringLiteral("vl.softphone.prefs.42")).toString(),
              QStringLiteral(R"({"a":1})"));
    EXPECT_TRUE(store.removeItem(QStringLiteral("vl.activeOrgSlug")));
    EXPECT_FALSE(store.getItem(QStringLiteral("vl.activeOrgSlug")).has_value());

    LocalStore::Cookie c;
    c.name = QStringLiteral("short");
    c.value = QStringLiteral("v");
    // A 10 s lifetime with the clock in milliseconds: after 9,999 ms the cookie is present, and at
    // exactly 10,000 ms it has expired.
    c.maxAgeSeconds = 10;
    ASSERT_TRUE(store.setCookie(c));
    clock.advance(9'999);
    EXPECT_TRUE(store.cookie(QStringLiteral("short")).has_value());
    clock.advance(1);
    EXPECT_FALSE(store.cookie(QStringLiteral("short")).has_value());
}

TEST_F(LocalStoreTest, InstallIdIsCreatedOnceAndMirroredInTheCookie)
{
    const QString id = InstallId::get(store);
    EXPECT_FALSE(QUuid::fromString(id).isNull()) << id.toStdString();
    EXPECT_EQ(store.getItem(key).value_or(QString()), id);
    const auto cookie = store.cookie(key);
    ASSERT_TRUE(cookie.has_value());
    EXPECT_EQ(cookie->value, id);
    EXPECT_EQ(cookie->path, QStringLiteral("/"));
    // 157,680,000 s is 1,825 days. expiresAtMs is now plus that many seconds times 1,000.
    EXPECT_EQ(cookie->maxAgeSeconds, 157'680'000);
    EXPECT_EQ(cookie->expiresAtMs, clock.now() + 157'680'000'000LL);
    EXPECT_EQ(cookie->sameSite, QStringLiteral("None"));
    EXPECT_TRUE(cookie->secure);

    // Cached for the process: a changed store is not read again.
    store.setItem(key, QStringLiteral("other"));
    EXPECT_EQ(InstallId::get(store), id);
}

TEST_F(LocalStoreTest, InstallIdRules)
{
    struct Case
    {
        const char *name;
        std::optional<QString> storage;
        std::optional<QString> cookie; // as stored, URL-encoded
        QString expected;              // empty: a new id
    };
    // Storage wins over the cookie, and the cookie value is URL-decoded ("%20" becomes a space,
    // "%2F" a slash). Blank storage and an empty cookie count as absent, which leads to a new
    // UUID.
    const Case cases[] = {
        {"storage wins, trimmed", QStringLiteral("  abc-123 \n"), QStringLiteral("zzz"), QStringLiteral("abc-123")},
        {"cleared storage keeps the id through the cookie", std::nullopt, QStringLiteral("abc-123"),
         QStringLiteral("abc-123")},
        {"blank storage falls to the cookie", QStringLiteral("   "), QStringLiteral("id%20with%2Fslash"),
         QStringLiteral("id with/slash")},
        {"nothing anywhere", std::nullopt, std::nullopt, QString()},
        {"empty cookie counts as none", std::nullopt, QString(), QString()},
    };
    for (const Case &c : cases) {
        // Both are cleared so each case starts empty, and restart() drops the cached id so get
        // reads this case's data.
        store.clear();
        store.clearCookies();
        if (c.storage)
            store.setItem(key, *c.storage);
        if (c.cookie) {
            LocalStore::Cookie cookie;
            cookie.name = key;
            cookie.value = *c.cookie;
            store.setCookie(cookie);
        }
        restart();
        const QString id = InstallId::get(store);
        if (c.expected.isEmpty()) {
            EXPECT_FALSE(QUuid::fromString(id).isNull()) << c.name;
        } else {
            EXPECT_EQ(id, c.expected) << c.name;
        }
        // Both places hold it afterwards, the cookie refreshed to its full lifetime.
        EXPECT_EQ(store.getItem(key).value_or(QString()),
                  c.storage && !c.storage->trimmed().isEmpty() ? *c.storage : id)
            << c.name;
        ASSERT_TRUE(store.cookie(key).has_value()) << c.name;
        if (c.storage && !c.storage->trimmed().isEmpty()) {
            EXPECT_EQ(store.cookie(key)->maxAgeSeconds, InstallId::kCookieMaxAgeSeconds) << c.name;
        }
    }
}

TEST_F(LocalStoreTest, ClearingLocalStorageKeepsTheIdAcrossRestarts)
{
    const QString id = InstallId::get(store);
    // clear() removes items but not cookies, so after restart the id comes back from the cookie
    // and is written into storage again.
    store.clear();
    restart();
    EXPECT_EQ(InstallId::get(store), id);
    EXPECT_EQ(store.getItem(key).value_or(QString()), id); // copied back
}

TEST_F(LocalStoreTest, DamagedFilesAndFailedWritesNeverLoseTheId)
{
    // A damaged storage file reads as empty; the cookie still holds the id.
    const QString id = InstallId::get(store);
    restart();
    {
        QFile f(dir.filePath(QString::fromLatin1(LocalStore::kStorageFile)));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        // Truncated JSON, so the storage file reads as empty and the id is recovered from the
        // cookie.
        f.write("{\"vl.install.id\": \"trunc");
    }
    EXPECT_EQ(InstallId::get(store), id);

    // Storage that cannot be written at all still yields an id for this process.
    restart();
    QTemporaryDir other;
    // A regular file given as the store folder, so nothing can be written, yet get still returns a
    // valid UUID.
    const QString blocked = other.filePath(QStringLiteral("not-a-folder"));
    {
        QFile f(blocked);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    LocalStore unwritable(blocked, clock);
    const QString fresh = InstallId::get(unwritable);
    EXPECT_FALSE(QUuid::fromString(fresh).isNull());
}
