/*
 * Covers the low-level field readers and writers. splitHeaderList splits comma lists; NameAddr,
 * Via and CSeq have parsers and toString forms; and there are quoting helpers and
 * canonicalHeaderName. Each NameAddr is parsed a second time from its own toString, to show that
 * reading and writing agree.
 */
#include "header_fields.h"

#include <gtest/gtest.h>

using namespace vl::sip;

TEST(SipHeaderFields, SplitsListsOnlyAtTopLevelCommas)
{
    struct Case
    {
        const char *value;
        QList<QByteArray> parts;
    };
    // Commas split only outside quotes and angle brackets. An escaped quote does not end a quoted
    // string, empty parts are dropped, and an unterminated quote keeps the rest as one part.
    const Case cases[] = {
        {"a, b ,c", {"a", "b", "c"}},
        {"\"x, y\" <sip:a@b>, <sip:c@d>", {"\"x, y\" <sip:a@b>", "<sip:c@d>"}},
        {"<sip:a@b;p=1,2>;q=1, <sip:c@d>", {"<sip:a@b;p=1,2>;q=1", "<sip:c@d>"}},
        {"\"esc \\\" , still\" <sip:a@b>", {"\"esc \\\" , still\" <sip:a@b>"}},
        {" , a,,", {"a"}},
        {"\"unterminated, quote", {"\"unterminated, quote"}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(splitHeaderList(c.value), c.parts) << c.value;
}

TEST(SipHeaderFields, ReadsNameAddrAndAddrSpec)
{
    struct Case
    {
        const char *text;
        bool ok;
        const char *display;
        const char *uri;
        const char *tag;
    };
    const Case cases[] = {
        {"\"Ann \\\"Front\\\"\" <sip:1001@velmora.test>;tag=abc", true, "Ann \"Front\"", "sip:1001@velmora.test",
         "abc"},
        {"Bob Smith <sips:bob@example.com:5061;transport=tls>", true, "Bob Smith",
         "sips:bob@example.com:5061;transport=tls", ""},
        {"sip:carol@example.com;tag=9", true, "", "sip:carol@example.com", "9"},
        {"<tel:+15551234567>", true, "", "tel:+15551234567", ""},
        {"<sip:[2001:db8::1]:5060>", true, "", "sip:[2001:db8::1]:5060", ""},
        {"<sip:a@b", false, "", "", ""},
        {"\"open <sip:a@b>", false, "", "", ""},
        {"<sip:a@b> junk", false, "", "", ""},
        {"<sip:a@host name>", false, "", "", ""},
        {"<sip:a@b:99999>", false, "", "", ""},
        {"<sip:a@b;=x>", false, "", "", ""},
        {"", false, "", "", ""},
    };
    for (const auto &c : cases) {
        const auto na = NameAddr::parse(c.text);
        ASSERT_EQ(na.has_value(), c.ok) << c.text;
        if (!na)
            continue;
        EXPECT_EQ(na->displayName, QString::fromUtf8(c.display)) << c.text;
        EXPECT_EQ(na->uri.toString(), c.uri) << c.text;
        EXPECT_EQ(na->tag(), c.tag) << c.text;
        const auto again = NameAddr::parse(na->toString());
        ASSERT_TRUE(again) << na->toString().constData();
        EXPECT_EQ(again->uri.toString(), na->uri.toString());
        EXPECT_EQ(again->displayName, na->displayName);
    }
}

TEST(SipHeaderFields, ReadsViaWithReceivedAndRport)
{
    // Spaces around the slashes are allowed, and the transport is upper-cased. toString writes the
    // compact form with the parameters in their original order.
    const auto via =
        Via::parse("SIP / 2.0 / wss df7jal23ls0d.invalid;branch=z9hG4bKasudf;rport=5060;received=192.0.2.1");
    ASSERT_TRUE(via);
    EXPECT_EQ(via->transport, "WSS");
    EXPECT_EQ(via->host, "df7jal23ls0d.invalid");
    EXPECT_EQ(via->branch(), "z9hG4bKasudf");
    EXPECT_EQ(via->params.value("received"), "192.0.2.1");
    EXPECT_EQ(via->params.value("rport"), "5060");
    EXPECT_EQ(via->toString(), "SIP/2.0/WSS df7jal23ls0d.invalid;branch=z9hG4bKasudf;rport=5060;received=192.0.2.1");
    // A Via needs the SIP/2.0 protocol, a transport after a second slash, and a host.
    EXPECT_FALSE(Via::parse("SIP/2.0 host"));
    EXPECT_FALSE(Via::parse("HTTP/1.1/TCP host"));
    EXPECT_FALSE(Via::parse("SIP/2.0/WS"));
}

TEST(SipHeaderFields, ReadsCSeq)
{
    EXPECT_EQ(CSeq::parse("42 REGISTER")->number, 42u);
    EXPECT_EQ(CSeq::parse(" 1   INVITE ")->method, "INVITE");
    // A number is required, followed by whitespace and a single method token. An eleven-digit
    // number is refused.
    EXPECT_FALSE(CSeq::parse("INVITE"));
    EXPECT_FALSE(CSeq::parse("1INVITE"));
    EXPECT_FALSE(CSeq::parse("99999999999 INVITE"));
    EXPECT_FALSE(CSeq::parse("1 IN VITE"));
}

TEST(SipHeaderFields, QuotesOutsideTextSafely)
{
    EXPECT_EQ(quoteString(QByteArrayView("plain")), "\"plain\"");
    EXPECT_EQ(quoteString(QByteArrayView("a\"b\\c")), "\"a\\\"b\\\\c\"");
    // CR, LF, tab and DEL are dropped rather than escaped, so the text cannot begin a new header
    // line.
    EXPECT_EQ(quoteString(QByteArrayView("line\r\nX-Evil: 1\t\x7f")), "\"lineX-Evil: 1\"");
    EXPECT_EQ(unquote("\"a\\\"b\\\\c\""), "a\"b\\c");
    // quoteText writes the name as UTF-8, so ë becomes two bytes.
    EXPECT_EQ(quoteText(QStringLiteral("Zoë")), QByteArray("\"Zo\xc3\xab\""));
    // Compact one-letter names map to full names, and known names take their usual capitalisation.
    // Unknown names are kept as written.
    EXPECT_EQ(canonicalHeaderName("i"), "Call-ID");
    EXPECT_EQ(canonicalHeaderName("www-authenticate"), "WWW-Authenticate");
    EXPECT_EQ(canonicalHeaderName("X-VL-Via"), "X-VL-Via");
}
