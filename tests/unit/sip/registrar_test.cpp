// The registrar on its own: requests in, answers out, bindings on virtual time.
#include "digest.h"
#include "registrar.h"

#include "clock.h"

#include <gtest/gtest.h>

using namespace vl::sip;

namespace {

class RegistrarTest : public ::testing::Test
{
protected:
    // Each test gets its own registrar on its own ManualClock. Nonce lifetimes and binding expiry
    // therefore move only when the test advances the clock.
    RegistrarTest()
        : registrar(options(), clock)
    {
    }

    static RegistrarOptions options()
    {
        RegistrarOptions o;
        // Only user 1001 has a password. A user with none, such as 2002 below, ends in 403.
        o.passwordFor = [](const QByteArray &user) -> std::optional<QString> {
            if (user == "1001")
                return QStringLiteral("pw");
            return std::nullopt;
        };
        return o;
    }

    // The defaults build a request for user 1001 with one Contact and Expires 300. An empty
    // contact or expires leaves that header out, and "*" as contact gives the wildcard Contact.
    Message request(const QByteArray &method, const QByteArray &contact = "<sip:c1@h.invalid;transport=ws>",
                    const QByteArray &expires = "300", const QByteArray &user = "1001")
    {
        Message m = Message::request(method, "sip:velmora.test");
        // A random branch makes each request its own transaction.
        m.addHeader("Via", QByteArray("SIP/2.0/WS h.invalid;branch=z9hG4bK" + randomHex(4)));
        m.addHeader("From", QByteArray("<sip:" + user + "@velmora.test>;tag=f"));
        m.addHeader("To", QByteArray("<sip:" + user + "@velmora.test>"));
        // The fixed Call-ID puts every request of a test in one registration. The shared cseq
        // counter makes CSeq rise across the whole test: 1, 2, 3 and on, with the challenged and
        // the answered request each taking one.
        m.addHeader("Call-ID", "reg-1");
        m.addHeader("CSeq", QByteArray(QByteArray::number(++cseq) + ' ' + method));
        if (!contact.isEmpty())
            m.addHeader("Contact", contact);
        if (!expires.isEmpty())
            m.addHeader("Expires", expires);
        return m;
    }

    // Sends the request, answers the challenge with the password, returns the final answer.
    Message authorised(Message m, const QString &password = QStringLiteral("pw"), quint32 nc = 1)
    {
        // Every request comes in on connection 1, which dropConnection(1) at the end of the
        // binding test relies on. Any first answer other than 401 is returned as it is.
        const Message challenge = *registrar.handle(m, 1);
        if (challenge.statusCode() != 401)
            return challenge;
        const auto ch = DigestChallenge::parse(challenge.header("WWW-Authenticate"));
        // Nonce count nc and client nonce "cn" go into the digest. The result is kept in lastAuth
        // so a test can send the same Authorization again.
        lastAuth = answerChallenge(*ch, m.from()->uri.user, password, m.method(), m.requestUri(), nc, "cn");
        // The answered request gets a fresh CSeq, one above the challenged one, as a client would
        // send it.
        m.setHeader("CSeq", QByteArray(QByteArray::number(++cseq) + ' ' + m.method()));
        m.addHeader("Authorization", lastAuth.toString());
        return *registrar.handle(m, 1);
    }

    vl::base::ManualClock clock;
    Registrar registrar;
    quint32 cseq = 0;
    DigestAuthorization lastAuth;
};

} // namespace

TEST_F(RegistrarTest, AnswersEveryMethod)
{
    struct Case
    {
        const char *method;
        int code;
    };
    // Without credentials, REGISTER is challenged with 401 and OPTIONS is answered 200. Known
    // methods the registrar does not serve get 405, and an unknown method gets 501.
    const Case cases[] = {{"REGISTER", 401}, {"OPTIONS", 200}, {"INVITE", 405}, {"BYE", 405}, {"FROB", 501}};
    for (const auto &c : cases) {
        const auto answer = registrar.handle(request(c.method), 1);
        ASSERT_TRUE(answer) << c.method;
        EXPECT_EQ(answer->statusCode(), c.code) << c.method;
        // Every answer carries a To tag, including the refusals.
        EXPECT_FALSE(answer->to()->tag().isEmpty()) << c.method;
    }
    // ACK gets no answer at all: handle returns an empty optional.
    EXPECT_FALSE(registrar.handle(request("ACK"), 1));
}

TEST_F(RegistrarTest, ChecksDigestAnswers)
{
    EXPECT_EQ(authorised(request("REGISTER")).statusCode(), 200);
    EXPECT_EQ(registrar.bindingCount(), 1);

    // The same nonce count again is a replay.
    Message replay = request("REGISTER");
    replay.addHeader("Authorization", lastAuth.toString());
    const Message replayed = *registrar.handle(replay, 1);
    EXPECT_EQ(replayed.statusCode(), 401);
    EXPECT_TRUE(DigestChallenge::parse(replayed.header("WWW-Authenticate"))->stale);

    // A wrong password gets a plain 401. A user without a password gets 403.
    EXPECT_EQ(authorised(request("REGISTER"), QStringLiteral("wrong")).statusCode(), 401);
    EXPECT_EQ(authorised(request("REGISTER", "<sip:c@h>", "300", "2002")).statusCode(), 403);

    // An answer for another user than the one in To.
    Message other = request("REGISTER");
    const Message challenge = *registrar.handle(other, 1);
    const auto ch = DigestChallenge::parse(challenge.header("WWW-Authenticate"));
    // The digest is computed for user 1002 while To names 1001, so even a correctly computed
    // answer is refused with 403.
    other.addHeader(
        "Authorization",
        answerChallenge(*ch, "1002", QStringLiteral("pw"), "REGISTER", "sip:velmora.test", 1, "c").toString());
    EXPECT_EQ(registrar.handle(other, 1)->statusCode(), 403);
}

TEST_F(RegistrarTest, AnAnswerToAnOldNonceIsStale)
{
    Message m = request("REGISTER");
    const auto ch = DigestChallenge::parse(registrar.handle(m, 1)->header("WWW-Authenticate"));
    // One millisecond past the nonce lifetime, an otherwise correct answer is refused as stale.
    clock.advance(options().nonceLifetimeMs + 1);
    m.addHeader("Authorization",
                answerChallenge(*ch, "1001", QStringLiteral("pw"), "REGISTER", "sip:velmora.test", 1, "c").toString());
    const Message answer = *registrar.handle(m, 1);
    EXPECT_EQ(answer.statusCode(), 401);
    EXPECT_TRUE(DigestChallenge::parse(answer.header("WWW-Authenticate"))->stale);
}

TEST_F(RegistrarTest, KeepsBindingsByInstanceAndExpiresThem)
{
    // Both REGISTERs below carry this same instance and reg-id, which is what lets the second
    // replace the first.
    const QByteArray instance = ";+sip.instance=\"<urn:uuid:3f2a6c1e-6b1f-4c55-9a55-2b8f1d1f0a11>\";reg-id=1";
    EXPECT_EQ(authorised(request("REGISTER", "<sip:a@h.invalid;transport=ws>" + instance)).statusCode(), 200);
    // The same instance from a new socket and Contact replaces its binding.
    const Message ok = authorised(request("REGISTER", "<sip:b@h2.invalid;transport=ws>" + instance, "120"));
    ASSERT_EQ(ok.statusCode(), 200);
    ASSERT_EQ(registrar.bindingCount(), 1);
    EXPECT_TRUE(ok.header("Contact").startsWith("<sip:b@h2.invalid;transport=ws>"));
    EXPECT_TRUE(ok.header("Contact").endsWith(";expires=120"));

    // An Expires of 30 is too short and gets 423. The same Contact at 300 becomes a second
    // binding, since it has no instance to match the first.
    EXPECT_EQ(authorised(request("REGISTER", "<sip:c@h3.invalid>", "30")).statusCode(), 423);
    EXPECT_EQ(authorised(request("REGISTER", "<sip:c@h3.invalid>", "300")).statusCode(), 200);
    EXPECT_EQ(registrar.bindingCount(), 2);

    // After 120,000 ms the 120-s binding has expired, and only the 300-s one is left.
    clock.advance(120'000);
    EXPECT_EQ(registrar.bindingCount(), 1);
    // The wildcard Contact is refused with 400 unless Expires is 0. With 0 it removes every
    // binding of the user.
    EXPECT_EQ(authorised(request("REGISTER", "*", "300")).statusCode(), 400);
    EXPECT_EQ(authorised(request("REGISTER", "*", "0")).statusCode(), 200);
    EXPECT_EQ(registrar.bindingCount(), 0);

    EXPECT_EQ(authorised(request("REGISTER", "<sip:d@h4.invalid>", "300")).statusCode(), 200);
    // Every request came in on connection 1, so dropping that connection removes the binding at
    // once, long before its 300 s.
    registrar.dropConnection(1);
    EXPECT_EQ(registrar.bindingCount(), 0);
}
