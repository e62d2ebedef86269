// The number a "tel:" link dials, and whether the emergency check sees it: a link must never reach
// an emergency number without the question, however the number is written.
#include "tel_link.h"

#include "call_lines.h"

#include <gtest/gtest.h>

using namespace vl::calling;

// For each row the test checks that parsing succeeds, that exactly the expected digits are left,
// and that isEmergencyNumber gives the expected answer on that same parsed string. The dialled
// number and the checked number are therefore one value, not two that could drift apart.
TEST(TelLink, TheDialledNumberIsWhatTheEmergencyCheckReads)
{
    struct Case
    {
        const char *name;
        QString link;
        QString number;
        bool emergency;
    };
    const Case cases[] = {
        {"plain", QStringLiteral("tel:911"), QStringLiteral("911"), true},
        {"points between the digits", QStringLiteral("tel:9.1.1"), QStringLiteral("911"), true},
        {"dashes between the digits", QStringLiteral("tel:9-1-1"), QStringLiteral("911"), true},
        {"percent-encoded digits", QStringLiteral("tel:%39%31%31"), QStringLiteral("911"), true},
        {"percent-encoded points", QStringLiteral("tel:9%2E1%2E1"), QStringLiteral("911"), true},
        {"upper-case scheme and blanks", QStringLiteral("  TEL: 9 1 1 "), QStringLiteral("911"), true},
        {"encoded blank and parentheses", QStringLiteral("tel:%28911%29%20"), QStringLiteral("911"), true},
        {"country code with points", QStringLiteral("tel:%2B1.911"), QStringLiteral("+1911"), true},
        {"outside-line prefix with points", QStringLiteral("tel:9.9.1.1"), QStringLiteral("9911"), true},
        {"crisis line with mixed separators", QStringLiteral("tel:(9.8)-8"), QStringLiteral("988"), true},
        {"parameters after the number", QStringLiteral("tel:9.1.1;phone-context=example.com"), QStringLiteral("911"),
         true},
        {"ordinary number with points", QStringLiteral("tel:+1.555.010.2030"), QStringLiteral("+15550102030"), false},
        {"ordinary number with dashes", QStringLiteral("tel:555-0100"), QStringLiteral("5550100"), false},
        {"longer number ending in 911", QStringLiteral("tel:1.911"), QStringLiteral("1911"), false},
    };
    for (const Case &c : cases) {
        // Every row runs the same assertions, so the trace is what names the failing case in the
        // output.
        SCOPED_TRACE(c.name);
        const TelLinkNumber parsed = parseTelLink(c.link);
        // The error text is streamed into the failure message, so a link refused by mistake shows
        // why it was refused.
        EXPECT_TRUE(parsed.error.isEmpty()) << parsed.error.toStdString();
        EXPECT_EQ(parsed.number, c.number);
        EXPECT_EQ(isEmergencyNumber(parsed.number), c.emergency);
    }
}

// Each refusal reports "Invalid SIP URI: " followed by the number after percent-decoding and
// separator removal. For example, "call-me-maybe" is reported as "callmemaybe" and "*67.911" as
// "*67911". A plus is accepted only in front of digits, as the "91+1" and "+" rows show.
// Undecodable UTF-8 shows up as a replacement character in the message.
TEST(TelLink, AnythingButAsciiDigitsIsRefusedNotDialled)
{
    struct Case
    {
        const char *name;
        QString link;
        QString error;
    };
    const Case cases[] = {
        {"Arabic-Indic digits", QStringLiteral("tel:\u0669\u0661\u0661"),
         QStringLiteral("Invalid SIP URI: \u0669\u0661\u0661")},
        {"full-width digits", QStringLiteral("tel:\uFF19\uFF11\uFF11"),
         QStringLiteral("Invalid SIP URI: \uFF19\uFF11\uFF11")},
        {"percent-encoded full-width digits", QStringLiteral("tel:%EF%BC%99%EF%BC%91%EF%BC%91"),
         QStringLiteral("Invalid SIP URI: \uFF19\uFF11\uFF11")},
        {"a zero-width space inside", QStringLiteral("tel:9%E2%80%8B11"), QStringLiteral("Invalid SIP URI: 9\u200B11")},
        {"letters", QStringLiteral("tel:call-me-maybe"), QStringLiteral("Invalid SIP URI: callmemaybe")},
        {"a star code", QStringLiteral("tel:*67.911"), QStringLiteral("Invalid SIP URI: *67911")},
        {"a hash after the number", QStringLiteral("tel:911%23"), QStringLiteral("Invalid SIP URI: 911#")},
        {"a plus inside", QStringLiteral("tel:91+1"), QStringLiteral("Invalid SIP URI: 91+1")},
        {"only a plus", QStringLiteral("tel:+"), QStringLiteral("Invalid SIP URI: +")},
        {"bad UTF-8", QStringLiteral("tel:9%C3"), QStringLiteral("Invalid SIP URI: 9\uFFFD")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const TelLinkNumber parsed = parseTelLink(c.link);
        EXPECT_EQ(parsed.error, c.error);
        // The number must also be empty on refusal, so a caller that ignores the error still has
        // nothing to dial.
        EXPECT_TRUE(parsed.number.isEmpty()) << parsed.number.toStdString();
    }
}

TEST(TelLink, AnEmptyNumberDialsNothingWithoutAnError)
{
    // Five inputs all yield an empty number and an empty error: no text, a bare scheme, a scheme
    // with only blanks, only separators, and only parameters. Callers must read an empty number as
    // "nothing to dial", not as a failure.
    for (const char *link : {"", "tel:", "TEL:  ", "tel:-.-", "tel:;phone-context=example.com"}) {
        const TelLinkNumber parsed = parseTelLink(QString::fromUtf8(link));
        EXPECT_TRUE(parsed.number.isEmpty()) << link;
        EXPECT_TRUE(parsed.error.isEmpty()) << link;
    }
}
