/*
 * Tests parseMessage and Message. It covers reading requests and responses, compact header names,
 * list splitting and line folding. It also covers refusing malformed or oversized input while
 * reporting whether a 400 can still go back, serialisation round trips, keeping outside text from
 * adding headers, building responses, and the redacted log form. Texts are written with \n and
 * converted by crlf, except one test that feeds bare LF on purpose.
 */
#include "parser.h"

#include <gtest/gtest.h>

using namespace vl::sip;

namespace {

// Every \n becomes CRLF. A \r already written before \n would end up doubled, so the texts use \n
// alone.
QByteArray crlf(const char *text)
{
    return QByteArray(text).replace("\n", "\r\n");
}

// The From display name holds a comma inside quotes, and a Contact parameter holds a quoted value
// with angle brackets. Neither may split the header or end the URI early.
const char *const kRegister =
    "REGISTER sip:velmora.test SIP/2.0\n"
    "Via: SIP/2.0/WSS abc.invalid;branch=z9hG4bK776asdhds\n"
    "Max-Forwards: 70\n"
    "To: <sip:1001@velmora.test>\n"
    "From: \"Ann, Front desk\" <sip:1001@velmora.test>;tag=1928301774\n"
    "Call-ID: a84b4c76e66710@pc33\n"
    "CSeq: 314159 REGISTER\n"
    "Contact: <sip:x1@abc.invalid;transport=ws>;reg-id=1;+sip.instance=\"<urn:uuid:00000000-0000-4000-8000-000000000001>\";expires=300\n"
    "Expires: 300\n"
    "\n";

} // namespace

TEST(SipParser, ReadsRequestWithQuotedCommaAndParameters)
{
    const auto r = parseMessage(crlf(kRegister));
    ASSERT_TRUE(r.ok) << r.error.constData();
    const Message &m = r.message;
    EXPECT_TRUE(m.isRequest());
    EXPECT_EQ(m.method(), "REGISTER");
    EXPECT_EQ(m.requestUri(), "sip:velmora.test");
    EXPECT_EQ(m.callId(), "a84b4c76e66710@pc33");
    ASSERT_TRUE(m.cseq());
    EXPECT_EQ(m.cseq()->number, 314159u);
    const auto from = m.from();
    ASSERT_TRUE(from);
    EXPECT_EQ(from->displayName, QStringLiteral("Ann, Front desk"));
    EXPECT_EQ(from->tag(), "1928301774");
    // "m" is the compact name for Contact, and the lookup accepts either form.
    const auto contacts = m.headerValues("m");
    ASSERT_EQ(contacts.size(), 1);
    const auto contact = NameAddr::parse(contacts.front());
    ASSERT_TRUE(contact);
    EXPECT_EQ(contact->params.value("reg-id"), "1");
    // Parameter values keep their quotes, and unquote removes them.
    EXPECT_EQ(unquote(contact->params.value("+sip.instance")), "<urn:uuid:00000000-0000-4000-8000-000000000001>");
    EXPECT_EQ(contact->uri.params.value("transport"), "ws");
    EXPECT_EQ(m.topVia()->branch(), "z9hG4bK776asdhds");
}

TEST(SipParser, CompactFormsAreFullNames)
{
    const auto r = parseMessage(crlf("OPTIONS sip:1001@velmora.test SIP/2.0\n"
                                     "v: SIP/2.0/WS h.invalid;branch=z9hG4bK1\n"
                                     "f: <sip:a@b>;tag=1\n"
                                     "t: <sip:c@d>\n"
                                     "i: call-1\n"
                                     "CSeq: 2 OPTIONS\n"
                                     "k: outbound\n"
                                     "m: <sip:e@f>\n"
                                     "s: hi\n"
                                     "e: gzip\n"
                                     "o: dialog\n"
                                     "u: talk\n"
                                     "x: 1800\n"
                                     "c: text/plain\n"
                                     "l: 2\n"
                                     "\n"
                                     "ok"));
    ASSERT_TRUE(r.ok) << r.error.constData();
    const auto &h = r.message.headers();
    QList<QByteArray> names;
    for (const auto &x : h)
        names << x.name;
    // Names are stored in full form, in the order they arrived. Lookup ignores case, as "CALL-id"
    // shows below.
    EXPECT_EQ(names, (QList<QByteArray>{"Via", "From", "To", "Call-ID", "CSeq", "Supported", "Contact", "Subject",
                                        "Content-Encoding", "Event", "Allow-Events", "Session-Expires", "Content-Type",
                                        "Content-Length"}));
    EXPECT_EQ(r.message.body(), "ok");
    EXPECT_EQ(r.message.header("CALL-id"), "call-1");
}

TEST(SipParser, MultiValuedHeadersSplitOutsideQuotesAndBrackets)
{
    const auto r =
        parseMessage(crlf("INVITE sip:1001@velmora.test SIP/2.0\n"
                          "Via: SIP/2.0/WSS a.invalid;branch=z9hG4bK1, SIP/2.0/WSS b.invalid;branch=z9hG4bK2\n"
                          "Via: SIP/2.0/WSS c.invalid;branch=z9hG4bK3\n"
                          "From: <sip:a@b>;tag=1\n"
                          "To: <sip:c@d>\n"
                          "Call-ID: x\n"
                          "CSeq: 1 INVITE\n"
                          "Contact: \"Smith, J\" <sip:j@h?x=a,b>, <sip:k@h>;q=0.5\n"
                          "Route: <sip:p1;lr>,<sip:p2;lr>\n"
                          "Allow: INVITE,ACK , BYE\n"
                          "Content-Length: 0\n"
                          "\n"));
    ASSERT_TRUE(r.ok) << r.error.constData();
    const auto vias = r.message.headerValues("Via");
    ASSERT_EQ(vias.size(), 3);
    EXPECT_EQ(Via::parse(vias[1])->host, "b.invalid");
    const auto contacts = r.message.headerValues("Contact");
    ASSERT_EQ(contacts.size(), 2);
    EXPECT_EQ(NameAddr::parse(contacts[0])->displayName, QStringLiteral("Smith, J"));
    EXPECT_EQ(NameAddr::parse(contacts[1])->params.value("q"), "0.5");
    EXPECT_EQ(r.message.headerValues("Route").size(), 2);
    EXPECT_EQ(r.message.headerValues("Allow"), (QList<QByteArray>{"INVITE", "ACK", "BYE"}));
}

TEST(SipParser, FoldedLinesUnfoldAndBareLineFeedsAreAccepted)
{
    // Bare LF line ends are accepted. A line starting with spaces or a tab continues the line
    // before it, and the fold reads as one space: "one" and "\ttwo" give "one two".
    const auto r = parseMessage("SIP/2.0 200 OK\n"
                                "Via: SIP/2.0/WSS a.invalid\n"
                                "  ;branch=z9hG4bK1\n"
                                "From: <sip:a@b>;tag=1\n"
                                "To: <sip:c@d>;tag=2\n"
                                "Call-ID: x\n"
                                "CSeq: 7 REGISTER\n"
                                "Subject: one\n"
                                "\ttwo\n"
                                "\n");
    ASSERT_TRUE(r.ok) << r.error.constData();
    EXPECT_EQ(r.message.statusCode(), 200);
    EXPECT_EQ(r.message.header("Subject"), "one two");
    EXPECT_EQ(r.message.topVia()->branch(), "z9hG4bK1");
    EXPECT_EQ(r.message.cseqMethod(), "REGISTER");
}

TEST(SipParser, RefusesMalformedMessagesAndSaysWhetherA400CanGoBack)
{
    const QByteArray head = "Via: SIP/2.0/WSS a.invalid;branch=z9hG4bK1\n"
                            "From: <sip:a@b>;tag=1\n"
                            "To: <sip:c@d>\n"
                            "Call-ID: x\n";
    struct Case
    {
        const char *name;
        QByteArray text;
        bool canAnswer;
    };
    // canAnswer is expected to be false when Via or Call-ID is missing, when To cannot be read,
    // when the start line is bad, for ACK, and for any response. Content-Length must equal the
    // bytes after the blank line. Two length headers, with l counting as one, are refused even
    // when one of them fits.
    const Case cases[] = {
        {"content length longer than the frame",
         "INFO sip:a@b SIP/2.0\n" + head + "CSeq: 1 INFO\nContent-Length: 10\n\nabc", true},
        {"content length shorter than the frame",
         "INFO sip:a@b SIP/2.0\n" + head + "CSeq: 1 INFO\nContent-Length: 1\n\nabc", true},
        {"two content lengths", "INFO sip:a@b SIP/2.0\n" + head + "CSeq: 1 INFO\nl: 3\nContent-Length: 4\n\nabc", true},
        {"CSeq method differs", "BYE sip:a@b SIP/2.0\n" + head + "CSeq: 1 INVITE\n\n", true},
        {"bad Max-Forwards", "BYE sip:a@b SIP/2.0\n" + head + "CSeq: 1 BYE\nMax-Forwards: lots\n\n", true},
        {"bad Contact", "INVITE sip:a@b SIP/2.0\n" + head + "CSeq: 1 INVITE\nContact: <sip:@>\n\n", true},
        {"no blank line", "BYE sip:a@b SIP/2.0\n" + head + "CSeq: 1 BYE\n", true},
        {"header without colon", "BYE sip:a@b SIP/2.0\n" + head + "CSeq: 1 BYE\nnonsense\n\n", true},
        {"missing Call-ID",
         "BYE sip:a@b SIP/2.0\nVia: SIP/2.0/WS a;branch=z9hG4bK1\nFrom: <sip:a@b>\nTo: <sip:c@d>\nCSeq: 1 BYE\n\n",
         false},
        {"unreadable To is not echoed in a 400",
         "BYE sip:a@b SIP/2.0\nVia: SIP/2.0/WS a;branch=z9hG4bK1\nFrom: <sip:a@b>\nTo: c <sip:@cd>\nCall-ID: x\nCSeq: 1 BYE\nX\x01: y\n\n",
         false},
        {"missing Via", "BYE sip:a@b SIP/2.0\nFrom: <sip:a@b>\nTo: <sip:c@d>\nCall-ID: x\nCSeq: 1 BYE\n\n", false},
        {"ACK is never answered", "ACK sip:a@b SIP/2.0\n" + head + "CSeq: 1 ACK\nContent-Length: 9\n\n", false},
        {"bad request line", "BYE  sip:a@b SIP/2.0\n" + head + "CSeq: 1 BYE\n\n", false},
        {"wrong version", "BYE sip:a@b SIP/3.0\n" + head + "CSeq: 1 BYE\n\n", false},
        {"bad status code", "SIP/2.0 99 Odd\n" + head + "CSeq: 1 BYE\n\n", false},
        {"response is never answered", "SIP/2.0 200 OK\n" + head + "CSeq: 1 BYE\nContent-Length: 5\n\n", false},
        {"control character",
         "BYE sip:a@b SIP/2.0\n" + head
             + "CSeq: 1 BYE\nSubject: a\x01"
               "b\n\n",
         true},
        {"empty", "", false},
        {"only line ends", "\r\n\r\n", false},
    };
    for (const auto &c : cases) {
        const auto r = parseMessage(QByteArray(c.text).replace("\n", "\r\n"));
        EXPECT_FALSE(r.ok) << c.name;
        EXPECT_FALSE(r.error.isEmpty()) << c.name;
        EXPECT_EQ(r.canAnswer, c.canAnswer) << c.name;
        if (r.canAnswer) {
            // The 400 built from the partly read request must itself parse and keep Call-ID "x".
            // This holds even when the failure was elsewhere, such as a bad Contact.
            const Message bad = r.message.makeResponse(400);
            const auto again = parseMessage(bad.serialize());
            EXPECT_TRUE(again.ok) << c.name << ": " << again.error.constData();
            EXPECT_EQ(again.message.callId(), "x") << c.name;
        }
    }
}

TEST(SipParser, LimitsMakeHostileInputCheap)
{
    // base has no blank line, so each case adds its own ending.
    const QByteArray base = crlf("OPTIONS sip:a@b SIP/2.0\nVia: SIP/2.0/WS a;branch=z9hG4bK1\nFrom: <sip:a@b>;tag=1\n"
                                 "To: <sip:c@d>\nCall-ID: x\nCSeq: 1 OPTIONS\n");
    QByteArray many = base;
    // This adds 200 extra headers to the six in base, 206 in all.
    for (int i = 0; i < 200; ++i)
        many += "X-H: " + QByteArray::number(i) + "\r\n";
    many += "\r\n";
    EXPECT_EQ(parseMessage(many).error, "too many headers");

    // A single 9000-byte line trips the line limit.
    const QByteArray longLine = base + "Subject: " + QByteArray(9000, 'a') + "\r\n\r\n";
    EXPECT_EQ(parseMessage(longLine).error, "line too long");

    // 3000 folds of " aaaa" are short as physical lines but join into one long header, so the line
    // limit counts after unfolding.
    QByteArray folded = base + "Subject: a\r\n";
    for (int i = 0; i < 3000; ++i)
        folded += " aaaa\r\n";
    folded += "\r\n";
    EXPECT_EQ(parseMessage(folded).error, "line too long");

    // 70000 body bytes make the whole message too large, even with no Content-Length.
    const QByteArray huge = base + "\r\n" + QByteArray(70000, 'b');
    EXPECT_EQ(parseMessage(huge).error, "message too large");

    // Limits can be given per call. With maxHeaders at 4, base's six headers are refused.
    ParseLimits tight;
    tight.maxHeaders = 4;
    EXPECT_FALSE(parseMessage(QByteArray(base + "\r\n"), tight).ok);
}

TEST(SipMessage, SerialisesWhatItParsedWithAMatchingLength)
{
    // After crlf the body "v=0\r\no=- 1 1 " is 3 + 2 + 8 = 13 bytes, which matches l: 13.
    const QByteArray invite = crlf("INVITE sip:1001@velmora.test SIP/2.0\n"
                                   "v: SIP/2.0/WSS a.invalid;branch=z9hG4bK1\n"
                                   "f: \"A \\\"B\\\"\" <sip:a@b>;tag=1\n"
                                   "t: <sip:c@d>\n"
                                   "i: x\n"
                                   "CSeq: 1 INVITE\n"
                                   "c: application/sdp\n"
                                   "l: 13\n"
                                   "\n"
                                   "v=0\no=- 1 1 ");
    const auto first = parseMessage(invite);
    ASSERT_TRUE(first.ok) << first.error.constData();
    const QByteArray wire = first.message.serialize();
    // Serialising writes full names and a Content-Length that matches the body.
    EXPECT_TRUE(wire.contains("Content-Length: 13\r\n\r\n"));
    EXPECT_TRUE(wire.startsWith("INVITE sip:1001@velmora.test SIP/2.0\r\nVia: "));
    const auto second = parseMessage(wire);
    ASSERT_TRUE(second.ok) << second.error.constData();
    EXPECT_EQ(second.message.body(), first.message.body());
    EXPECT_EQ(second.message.from()->displayName, QStringLiteral("A \"B\""));
    // Serialising the reparsed message gives the same bytes, so the output is stable over round
    // trips.
    EXPECT_EQ(second.message.serialize(), wire);
}

TEST(SipMessage, OutsideTextCannotAddAHeader)
{
    Message m = Message::request("INVITE", "sip:a@b");
    // Both the value and the header name carry CRLF, and the display name carries a quote, CRLF
    // and a trailing backslash.
    m.addHeader("X-Client-State", "abc\r\nVia: SIP/2.0/WS evil;branch=z9hG4bK0");
    m.addHeader("X-Evil: 1\r\nX-More", "v");
    NameAddr from;
    from.displayName = QStringLiteral("Eve\"\r\nX-Evil: 1 \\");
    from.uri = *Uri::parse("sip:eve@b");
    m.addHeader("From", from.toString());
    const QByteArray wire = m.serialize();
    EXPECT_EQ(wire.count("\r\n"), 5) << wire.constData(); // start line, 3 headers, blank line
    EXPECT_FALSE(wire.contains("\r\nX-Evil"));
    EXPECT_FALSE(wire.contains("\r\nVia: SIP/2.0/WS evil"));
    const auto back = NameAddr::parse(m.header("From"));
    ASSERT_TRUE(back);
    // CR and LF are removed, while the quote and the backslash are escaped and read back
    // unchanged.
    EXPECT_EQ(back->displayName, QStringLiteral("Eve\"X-Evil: 1 \\"));
}

TEST(SipMessage, ResponseCopiesTransactionHeadersAndAddsTheToTag)
{
    const auto r = parseMessage(crlf(kRegister));
    ASSERT_TRUE(r.ok);
    // A 200 copies Via and Call-ID from the request, adds the To tag "srv1", and does not copy
    // Contact.
    const Message ok = r.message.makeResponse(200, {}, "srv1");
    EXPECT_EQ(ok.statusCode(), 200);
    EXPECT_EQ(ok.reasonPhrase(), "OK");
    EXPECT_EQ(ok.to()->tag(), "srv1");
    EXPECT_EQ(ok.header("Via"), r.message.header("Via"));
    EXPECT_EQ(ok.callId(), r.message.callId());
    EXPECT_FALSE(ok.hasHeader("Contact"));
    EXPECT_EQ(r.message.makeResponse(100, {}, "srv1").to()->tag(), "");
}

TEST(SipMessage, LogFormHidesCredentials)
{
    Message m = Message::request("REGISTER", "sip:b");
    m.addHeader("Authorization", "Bearer KEY_secret-token");
    m.addHeader("Proxy-Authorization", "Digest username=\"u\", response=\"abcdef\"");
    m.setBody("secret body", "text/plain");
    // Credentials after the scheme word and the body are hidden; the Digest response value must
    // not appear either.
    const QByteArray log = m.toLogString();
    EXPECT_FALSE(log.contains("secret"));
    EXPECT_FALSE(log.contains("abcdef"));
    EXPECT_TRUE(log.contains("Authorization: Bearer [redacted]"));
}
