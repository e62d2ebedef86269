/*
 * Tests the in-memory keychain. A missing key reads as no value, a write then read returns the
 * text, and remove leaves the store empty. After setBroken(true), writes report ok false with a
 * non-empty error; each async call is finished with QCoro::waitFor.
 */
#include "keychain.h"

#include <QCoro/QCoroTask>
#include <gtest/gtest.h>

using vl::core::MemoryKeychain;

TEST(MemoryKeychain, ReadWriteRemoveAndBrokenBackend)
{
    MemoryKeychain keychain;
    EXPECT_FALSE(QCoro::waitFor(keychain.read(QStringLiteral("session.accessToken"))).has_value());
    EXPECT_TRUE(QCoro::waitFor(keychain.write(QStringLiteral("session.accessToken"), QStringLiteral("t0k"))).ok);
    EXPECT_EQ(QCoro::waitFor(keychain.read(QStringLiteral("session.accessToken"))).value_or(QString()),
              QStringLiteral("t0k"));
    EXPECT_TRUE(QCoro::waitFor(keychain.remove(QStringLiteral("session.accessToken"))).ok);
    EXPECT_EQ(keychain.size(), 0);
    keychain.setBroken(true);
    const auto result = QCoro::waitFor(keychain.write(QStringLiteral("k"), QStringLiteral("v")));
    EXPECT_FALSE(result.ok);
    EXPECT_FALSE(result.error.isEmpty());
}
