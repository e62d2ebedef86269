// Authenticator codes must match what authenticator apps compute, or nobody can sign in.
#include "totp.h"

#include <gtest/gtest.h>

using namespace vl::standin;

// Each case gives a time in seconds and the 6-digit code expected for it, so only the step
// counting, the HMAC and the truncation inside codeAt are tested, for key, time and digits alike.
TEST(TotpTest, CodesMatchThePublishedSha1Vectors)
{
    // The SHA-1 key and times of RFC 6238, appendix B, cut to 6 digits.
    const QByteArray key("12345678901234567890");
    const struct
    {
        // The last case, 20000000000 seconds, does not fit in 32 bits, so a narrower type would
        // overflow before reaching codeAt.
        qint64 seconds;
        const char *code;
    } cases[] = {
        {59, "287082"},         {1111111109, "081804"}, {1111111111, "050471"},
        {1234567890, "005924"}, {2000000000, "279037"}, {20000000000, "353130"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.seconds);
        // codeAt takes milliseconds, hence the factor of 1000.
        EXPECT_EQ(totp::codeAt(key, c.seconds * 1000), QLatin1String(c.code));
    }
}

TEST(TotpTest, AcceptsOneStepEitherSideAndNothingElse)
{
    const QByteArray key("12345678901234567890");
    // 1111111111 seconds in milliseconds, one of the published vector times.
    const qint64 now = 1111111111000;
    const QString current = totp::codeAt(key, now);
    EXPECT_TRUE(totp::verify(key, current, now));
    // Codes from one step before or after now still pass, while two steps away they fail, so
    // verify checks exactly three windows.
    EXPECT_TRUE(totp::verify(key, totp::codeAt(key, now - totp::kStepMs), now));
    EXPECT_TRUE(totp::verify(key, totp::codeAt(key, now + totp::kStepMs), now));
    EXPECT_FALSE(totp::verify(key, totp::codeAt(key, now - 2 * totp::kStepMs), now));
    EXPECT_FALSE(totp::verify(key, totp::codeAt(key, now + 2 * totp::kStepMs), now));

    // Empty, five digits, seven digits, a letter among six characters, and a space plus five
    // digits, which is six characters but not six digits.
    const QString malformed[] = {QString(), current.left(5), current + QLatin1Char('0'), QStringLiteral("12a456"),
                                 QStringLiteral(" ") + current.left(5)};
    for (const QString &code : malformed) {
        SCOPED_TRACE(code.toStdString());
        EXPECT_FALSE(totp::verify(key, code, now));
    }
    // An empty key fails even with a code that is correct for the current time.
    EXPECT_FALSE(totp::verify(QByteArray(), current, now));
}

TEST(TotpTest, Base32RoundTripsAndRejectsForeignCharacters)
{
    // RFC 4648 test vectors, without padding as authenticator keys are written.
    const struct
    {
        const char *plain;
        const char *encoded;
    } cases[] = {{"", ""},
                 {"f", "MY"},
                 {"fo", "MZXQ"},
                 {"foo", "MZXW6"},
                 {"foob", "MZXW6YQ"},
                 {"fooba", "MZXW6YTB"},
                 {"foobar", "MZXW6YTBOI"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.plain);
        EXPECT_EQ(totp::base32Encode(QByteArray(c.plain)), QLatin1String(c.encoded));
        EXPECT_EQ(totp::base32Decode(QLatin1String(c.encoded)), QByteArray(c.plain));
    }
    // As people type keys: lower case, groups with spaces or dashes, padding.
    EXPECT_EQ(totp::base32Decode(QStringLiteral("mzxw 6ytb-oi======")), QByteArray("foobar"));
    // 1 and 8 are outside the base32 alphabet (A to Z, 2 to 7), so decoding must fail, not skip
    // them.
    EXPECT_FALSE(totp::base32Decode(QStringLiteral("MZXW1")).has_value());
    EXPECT_FALSE(totp::base32Decode(QStringLiteral("MZXW8")).has_value());
    EXPECT_EQ(totp::newSecret().size(), 32);
    // Two calls must differ, so no fixed secret is returned.
    EXPECT_NE(totp::newSecret(), totp::newSecret());
}
