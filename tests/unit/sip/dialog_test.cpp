/*
 * Exercises Dialog from both sides of a call. fromResponse builds the caller's dialog from its
 * INVITE and the answer, and fromRequest builds the called side's dialog from an incoming INVITE
 * and a local tag. A built dialog turns its Call-ID, tags, remote target and route set into
 * in-dialog requests through createRequest and createAck. It keeps a local CSeq counter that
 * syncLocalCSeq can raise, and it checks incoming requests with matchesRequest and
 * acceptRemoteCSeq.
 */
#include "dialog.h"
#include "parser.h"

#include <gtest/gtest.h>

using namespace vl::sip;

namespace {

Message parse(const char *text)
{
    // Each bare LF becomes CRLF, so the texts can be written with \n. A failed parse is reported,
    // but the message is still returned, and the calling test goes on to fail on its own checks.
    auto r = parseMessage(QByteArray(text).replace("\n", "\r\n"));
    EXPECT_TRUE(r.ok) << r.error.constData();
    return r.message;
}

const char *const kInvite = "INVITE sip:911@velmora.test SIP/2.0\n"
                            "Via: SIP/2.0/WSS me.invalid;branch=z9hG4bK1\n"
                            "From: \"Ann\" <sip:1001@velmora.test>;tag=mine\n"
                            "To: <sip:911@velmora.test>\n"
                            "Call-ID: call-1\n"
                            "CSeq: 5 INVITE\n"
                            "Contact: <sip:x1@me.invalid;transport=ws>\n"
                            "\n";

} // namespace

TEST(SipDialog, CallerSideFollowsTheAnswersRouteAndTarget)
{
    const Message invite = parse(kInvite);
    const Message ok = parse("SIP/2.0 200 OK\n"
                             "Via: SIP/2.0/WSS me.invalid;branch=z9hG4bK1\n"
                             "Record-Route: <sip:p2.velmora.test;lr>, <sip:p1.velmora.test;transport=ws;lr>\n"
                             "From: \"Ann\" <sip:1001@velmora.test>;tag=mine\n"
                             "To: <sip:911@velmora.test>;tag=theirs\n"
                             "Call-ID: call-1\n"
                             "CSeq: 5 INVITE\n"
                             "Contact: <sip:psap@10.0.0.9:5060>\n"
                             "\n");
    auto dialog = Dialog::fromResponse(invite, ok);
    ASSERT_TRUE(dialog);
    // The id joins Call-ID, local tag and remote tag with semicolons: "call-1", "mine" and
    // "theirs".
    EXPECT_EQ(dialog->id(), "call-1;mine;theirs");

    // The ACK reuses the INVITE's number 5, and the INFO after it still gets 6.
    const Message ack = dialog->createAck(5);
    EXPECT_EQ(ack.requestUri(), "sip:psap@10.0.0.9:5060");
    EXPECT_EQ(ack.header("CSeq"), "5 ACK");

    const Message info = dialog->createRequest("INFO");
    EXPECT_EQ(info.requestUri(), "sip:psap@10.0.0.9:5060");
    // The caller reverses the answer's Record-Route. p2 was listed first in the 200, so p1 becomes
    // the first Route.
    EXPECT_EQ(info.headerValues("Route"),
              (QList<QByteArray>{"<sip:p1.velmora.test;transport=ws;lr>", "<sip:p2.velmora.test;lr>"}));
    EXPECT_EQ(info.header("CSeq"), "6 INFO");
    EXPECT_EQ(info.from()->tag(), "mine");
    EXPECT_EQ(info.from()->displayName, QStringLiteral("Ann"));
    EXPECT_EQ(info.to()->tag(), "theirs");
    EXPECT_EQ(dialog->createRequest("BYE").header("CSeq"), "7 BYE");

    // syncLocalCSeq takes the number from the answer's CSeq, here 9, and later requests count on
    // from it. BYE therefore gets 10 instead of 8.
    Message answered = ok;
    answered.setHeader("CSeq", "9 INFO");
    dialog->syncLocalCSeq(answered);
    EXPECT_EQ(dialog->createRequest("BYE").header("CSeq"), "10 BYE");
}

TEST(SipDialog, NeedsATagAndAContactToExist)
{
    const Message invite = parse(kInvite);
    const Message noTag = parse("SIP/2.0 180 Ringing\nVia: SIP/2.0/WSS me.invalid;branch=z9hG4bK1\n"
                                "From: <sip:1001@velmora.test>;tag=mine\nTo: <sip:911@velmora.test>\n"
                                "Call-ID: call-1\nCSeq: 5 INVITE\nContact: <sip:psap@h>\n\n");
    // A Ringing answer without a To tag gives no remote tag to identify the dialog, so no dialog
    // is made.
    EXPECT_FALSE(Dialog::fromResponse(invite, noTag));
    const Message noContact = parse("SIP/2.0 200 OK\nVia: SIP/2.0/WSS me.invalid;branch=z9hG4bK1\n"
                                    "From: <sip:1001@velmora.test>;tag=mine\nTo: <sip:911@velmora.test>;tag=t\n"
                                    "Call-ID: call-1\nCSeq: 5 INVITE\n\n");
    // Without a Contact there is no remote target for later requests.
    EXPECT_FALSE(Dialog::fromResponse(invite, noContact));
}

TEST(SipDialog, CalledSideCountsTheFarEndsCSeq)
{
    const Message incoming = parse("INVITE sip:x1@me.invalid;transport=ws SIP/2.0\n"
                                   "Via: SIP/2.0/WSS edge.invalid;branch=z9hG4bK7\n"
                                   "Record-Route: <sip:edge.velmora.test;lr>\n"
                                   "From: <sip:+15551234567@velmora.test>;tag=caller\n"
                                   "To: <sip:1001@velmora.test>\n"
                                   "Call-ID: call-2\n"
                                   "CSeq: 100 INVITE\n"
                                   "Contact: <sip:edge@edge.velmora.test;transport=ws>\n"
                                   "\n");
    // "ours" becomes the local tag and the caller's From tag becomes the remote tag, so From and
    // To are swapped on requests this side sends.
    auto dialog = Dialog::fromRequest(incoming, "ours");
    ASSERT_TRUE(dialog);
    const Message bye = dialog->createRequest("BYE");
    // The Request-URI is the caller's Contact, and the one Record-Route entry becomes the Route.
    EXPECT_EQ(bye.requestUri(), "sip:edge@edge.velmora.test;transport=ws");
    EXPECT_EQ(bye.headerValues("Route"), QList<QByteArray>{"<sip:edge.velmora.test;lr>"});
    EXPECT_EQ(bye.from()->tag(), "ours");
    EXPECT_EQ(bye.to()->tag(), "caller");
    // This side's own CSeq counter starts at 1, apart from the far end's 100.
    EXPECT_EQ(bye.header("CSeq"), "1 BYE");

    struct Case
    {
        const char *cseq;
        const char *method;
        bool accepted;
    };
    // The order of the cases matters because each check depends on what the dialog has already
    // seen. 101 is accepted once and then refused when it repeats. ACK at 100 is accepted even
    // after 101. 99 is refused, and 102 is accepted.
    const Case cases[] = {{"101 INFO", "INFO", true},
                          {"101 INFO", "INFO", false},
                          {"100 ACK", "ACK", true},
                          {"99 BYE", "BYE", false},
                          {"102 BYE", "BYE", true}};
    for (const auto &c : cases) {
        Message in = Message::request(c.method, "sip:x1@me.invalid");
        in.addHeader("From", "<sip:+15551234567@velmora.test>;tag=caller");
        in.addHeader("To", "<sip:1001@velmora.test>;tag=ours");
        in.addHeader("Call-ID", "call-2");
        in.addHeader("CSeq", c.cseq);
        // Every request carries the dialog's Call-ID, with From and To tags in the far end's view,
        // so each one matches and only the CSeq decides the result.
        EXPECT_TRUE(dialog->matchesRequest(in));
        EXPECT_EQ(dialog->acceptRemoteCSeq(in), c.accepted) << c.cseq;
    }
}

TEST(SipDialog, RouteSetDecidesTheRequestUriAndRoutes)
{
    struct Case
    {
        const char *name;
        QList<QByteArray> routeSet;
        QByteArray requestUri;
        QList<QByteArray> routes;
    };
    const QByteArray target = "sip:edge@edge.velmora.test;transport=ws";
    // A route entry without lr is treated as strict. Its URI, without the method parameter and the
    // ?x=y part, becomes the Request-URI. The remaining routes follow, and the remote target is
    // added last in angle brackets. Entries that are unreadable or not SIP are copied unchanged
    // and do not count as strict.
    const Case cases[] = {
        {"no route set", {}, target, {}},
        {"loose routers keep the target",
         {"<sip:p1.velmora.test;lr>", "<sip:p2.velmora.test;lr>"},
         target,
         {"<sip:p1.velmora.test;lr>", "<sip:p2.velmora.test;lr>"}},
        {"a strict router takes the Request-URI",
         {"<sip:strict.velmora.test;method=INVITE?x=y>", "<sip:p2.velmora.test;lr>"},
         "sip:strict.velmora.test",
         {"<sip:p2.velmora.test;lr>", "<" + target + ">"}},
        {"an unreadable route is passed on as written",
         {"not a route", "<sip:p2.velmora.test;lr>"},
         target,
         {"not a route", "<sip:p2.velmora.test;lr>"}},
        {"a non-SIP route is passed on as written", {"<tel:+15551234567>"}, target, {"<tel:+15551234567>"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The dialog is filled field by field, so routing is tested without fromResponse or
        // fromRequest.
        Dialog d;
        d.callId = "call-3";
        d.localTag = "ours";
        d.remoteTag = "theirs";
        d.localUri = *NameAddr::parse("<sip:1001@velmora.test>");
        d.remoteUri = *NameAddr::parse("<sip:+15551234567@velmora.test>");
        d.remoteTarget = *Uri::parse(target);
        d.routeSet = c.routeSet;
        // createRequest and createAck must route the same way in every case.
        for (const QByteArray method : {"BYE", "ACK"}) {
            const Message m = method == "ACK" ? d.createAck(1) : d.createRequest(method);
            EXPECT_EQ(m.requestUri(), c.requestUri) << method.constData();
            EXPECT_EQ(m.headerValues("Route"), c.routes) << method.constData();
        }
    }
}

TEST(SipDialog, AnswersThatMakeADialogCarryTheRequestsRecordRoute)
{
    // The Record-Route lines sit on both sides of Via, and one line holds two entries. A response
    // must gather all three in order across the lines.
    const Message invite = parse("INVITE sip:x1@me.invalid;transport=ws SIP/2.0\n"
                                 "Record-Route: <sip:p2.velmora.test;lr>\n"
                                 "Via: SIP/2.0/WSS p2.velmora.test;branch=z9hG4bK8\n"
                                 "Record-Route: <sip:p1.velmora.test;transport=ws;lr>, <sip:p0.velmora.test;lr>\n"
                                 "From: <sip:+15551234567@velmora.test>;tag=caller\n"
                                 "To: <sip:1001@velmora.test>\n"
                                 "Call-ID: call-4\n"
                                 "CSeq: 1 INVITE\n"
                                 "Contact: <sip:edge@edge.velmora.test;transport=ws>\n"
                                 "\n");
    const QList<QByteArray> all = {"<sip:p2.velmora.test;lr>", "<sip:p1.velmora.test;transport=ws;lr>",
                                   "<sip:p0.velmora.test;lr>"};
    struct Case
    {
        int code;
        bool carries;
    };
    // Only these answers are expected to copy Record-Route: 180, 183 and 200. 100, 486 and 487
    // carry none.
    const Case cases[] = {{100, false}, {180, true}, {183, true}, {200, true}, {486, false}, {487, false}};
    for (const Case &c : cases)
        EXPECT_EQ(invite.makeResponse(c.code, {}, "ours").headerValues("Record-Route"),
                  c.carries ? all : QList<QByteArray>{})
            << c.code;
}
