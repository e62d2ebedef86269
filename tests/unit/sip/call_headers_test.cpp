/*
 * Checks the two header builders for outgoing calls. assertedIdentity quotes a caller name and
 * escapes the number into a name-addr, and clientState packs a JSON object as base64. Each
 * identity case is also written into a full INVITE, serialised, parsed back and read as a
 * NameAddr, so the escaping is tested end to end and not only as a string.
 */
#include "call_headers.h"
#include "parser.h"

#include <QtCore/QJsonDocument>

#include <gtest/gtest.h>

using namespace vl::sip;

TEST(SipCallHeaders, AssertedIdentityEscapesTheNameSoItCannotAddAHeader)
{
    struct Case
    {
        const char *name;
        QString callerName;
        QString number;
        QByteArray expected;
    };
    // In the injection case the CR and LF are dropped from the name, not escaped, so
    // "Eve\r\nX-Evil: 1" stays inside one quoted string. The odd number is percent-escaped so its
    // space, angle brackets and @ cannot end the URI.
    const Case cases[] = {
        {"plain", QStringLiteral("Front Desk"), QStringLiteral("+15551234567"),
         "\"Front Desk\" <sip:+15551234567@sip.velmora.test>"},
        {"no name", {}, QStringLiteral("+15551234567"), "<sip:+15551234567@sip.velmora.test>"},
        {"quote", QStringLiteral("Jane \"JJ\" Doe"), QStringLiteral("+1555"),
         "\"Jane \\\"JJ\\\" Doe\" <sip:+1555@sip.velmora.test>"},
        {"backslash at the end", QStringLiteral("Sales\\"), QStringLiteral("+1555"),
         "\"Sales\\\\\" <sip:+1555@sip.velmora.test>"},
        {"header injection", QStringLiteral("Eve\r\nX-Evil: 1"), QStringLiteral("+1555"),
         "\"EveX-Evil: 1\" <sip:+1555@sip.velmora.test>"},
        {"odd number", QStringLiteral("A"), QStringLiteral("555 <1>@x"),
         "\"A\" <sip:555%20%3C1%3E%40x@sip.velmora.test>"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const Header h = assertedIdentity(c.callerName, c.number, "sip.velmora.test");
        EXPECT_EQ(h.name, "P-Asserted-Identity");
        EXPECT_EQ(h.value, c.expected);
        // Written into a message, it stays one header whose name-addr reads back.
        Message m = Message::request("INVITE", "sip:911@velmora.test");
        // These headers make the request complete enough for parseMessage to accept it;
        // message_test's missing Call-ID and missing Via cases show that it refuses requests
        // without them.
        m.addHeader("Via", "SIP/2.0/WS a.invalid;branch=z9hG4bK1");
        m.addHeader("From", "<sip:1001@velmora.test>;tag=a");
        m.addHeader("To", "<sip:911@velmora.test>");
        m.addHeader("Call-ID", "c1");
        m.addHeader("CSeq", "1 INVITE");
        m.addHeader(h.name, h.value);
        const ParseResult parsed = parseMessage(m.serialize());
        ASSERT_TRUE(parsed.ok);
        EXPECT_EQ(parsed.message.headerValues("P-Asserted-Identity").size(), 1);
        EXPECT_FALSE(parsed.message.hasHeader("X-Evil"));
        const auto na = NameAddr::parse(parsed.message.header("P-Asserted-Identity"));
        ASSERT_TRUE(na);
        // The expected name is the input with CR and LF removed. QString(...) makes a copy first
        // because remove() changes the string it is called on, and c.callerName is const.
        EXPECT_EQ(na->displayName, QString(c.callerName).remove(QLatin1Char('\r')).remove(QLatin1Char('\n')));
    }
}

TEST(SipCallHeaders, ClientStateIsBase64OfCompactJson)
{
    const Header h = clientState(QJsonObject{{QStringLiteral("kind"), QStringLiteral("webrtc-out")},
                                             {QStringLiteral("extensionId"), 7}});
    EXPECT_EQ(h.name, "X-Client-State");
    // Decoding runs in reverse order, base64 first and then JSON. Bad input would give an empty
    // object, and both lookups would then fail.
    const QJsonObject back = QJsonDocument::fromJson(QByteArray::fromBase64(h.value)).object();
    EXPECT_EQ(back.value(QStringLiteral("kind")).toString(), QStringLiteral("webrtc-out"));
    EXPECT_EQ(back.value(QStringLiteral("extensionId")).toInt(), 7);
}
