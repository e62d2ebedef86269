/*
 * Checks the OS keychain wrapper end to end: a fresh random key reads as absent, a write reads
 * back, a second write replaces the value, and a removal makes it absent again. Removing a key
 * twice still reports success.
 */
#include "system_keychain.h"

#include <QtCore/QUuid>
#include <gtest/gtest.h>

using vl::host::SystemKeychain;

TEST(SystemKeychain, StoresReadsAndRemovesASecret)
{
    SystemKeychain keychain(QStringLiteral("app.velmora.desktop.test"));
    // The random suffix keeps runs apart, so an entry left by an earlier run cannot make the first
    // read find a value.
    const QString key = QStringLiteral("session.accessToken.") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    EXPECT_FALSE(QCoro::waitFor(keychain.read(key)).has_value());
    ASSERT_TRUE(QCoro::waitFor(keychain.write(key, QStringLiteral("secret-value"))).ok);
    EXPECT_EQ(QCoro::waitFor(keychain.read(key)).value_or(QString()), QStringLiteral("secret-value"));
    ASSERT_TRUE(QCoro::waitFor(keychain.write(key, QStringLiteral("rotated"))).ok);
    EXPECT_EQ(QCoro::waitFor(keychain.read(key)).value_or(QString()), QStringLiteral("rotated"));
    EXPECT_TRUE(QCoro::waitFor(keychain.remove(key)).ok);
    EXPECT_FALSE(QCoro::waitFor(keychain.read(key)).has_value());
    EXPECT_TRUE(QCoro::waitFor(keychain.remove(key)).ok); // removing what is gone is fine
}
