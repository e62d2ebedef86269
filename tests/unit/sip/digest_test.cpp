/*
 * Tests the digest authentication helpers. digestResponse computes the response hash, and
 * DigestChallenge::parse reads a challenge value. answerChallenge builds a credential from a
 * challenge, and DigestAuthorization::parse with verifyDigest checks that credential on the
 * receiving side. The tests chain these steps in order: challenge, answer, header text, parsed
 * header, verification.
 */
#include "digest.h"

#include <QtCore/QCryptographicHash>

#include <gtest/gtest.h>

using namespace vl::sip;

TEST(SipDigest, MatchesPublishedExamples)
{
    struct Case
    {
        const char *name;
        DigestAlgorithm algorithm;
        const char *user, *realm, *password, *method, *uri, *nonce, *nc, *cnonce, *qop, *expected;
    };
    // The first three cases carry fixed known answers. The last one has a null expected value, so
    // the loop works out that answer with QCryptographicHash.
    const Case cases[] = {
        {"RFC 2617 §3.5", DigestAlgorithm::Md5, "Mufasa", "testrealm@host.com", "Circle Of Life", "GET",
         "/dir/index.html", "dcd98b7102dd2f0e8b11d0f600bfb0c093", "00000001", "0a4f113b", "auth",
         "6629fae49393a05397450978507c4ef1"},
        {"RFC 7616 §3.9.1 MD5", DigestAlgorithm::Md5, "Mufasa", "http-auth@example.org", "Circle of Life", "GET",
         "/dir/index.html", "7ypf/xlj9XXwfDPEoM4URrv/xwf94BcCAzFZH4GiTo0v", "00000001",
         "f2/wE4q74E6zIJEtWaHKaf5wv/H5QzzpXusqGemxURZJ", "auth", "8ca523f5e9506fed4657c9700eebdbec"},
        {"RFC 7616 §3.9.1 SHA-256", DigestAlgorithm::Sha256, "Mufasa", "http-auth@example.org", "Circle of Life", "GET",
         "/dir/index.html", "7ypf/xlj9XXwfDPEoM4URrv/xwf94BcCAzFZH4GiTo0v", "00000001",
         "f2/wE4q74E6zIJEtWaHKaf5wv/H5QzzpXusqGemxURZJ", "auth",
         "753927fa0e85d155564e2e272a28d1802ca10daf4496794697cf8db5856cb6c1"},
        // No qop (RFC 2069 form): MD5(HA1:nonce:HA2), worked out by hand for this REGISTER.
        {"no qop", DigestAlgorithm::Md5, "1001", "velmora.test", "pw", "REGISTER", "sip:velmora.test", "abc", "", "",
         "", nullptr},
    };
    for (const auto &c : cases) {
        const QByteArray got =
            digestResponse(c.algorithm, c.user, c.realm, c.password, c.method, c.uri, c.nonce, c.nc, c.cnonce, c.qop);
        if (c.expected) {
            EXPECT_EQ(got, c.expected) << c.name;
        } else {
            // Without qop the response is MD5(HA1:nonce:HA2), where HA1 = MD5(user:realm:password)
            // and HA2 = MD5(method:uri), each taken as lowercase hex from toHex.
            const QByteArray ha1 = QCryptographicHash::hash("1001:velmora.test:pw", QCryptographicHash::Md5).toHex();
            const QByteArray ha2 =
                QCryptographicHash::hash("REGISTER:sip:velmora.test", QCryptographicHash::Md5).toHex();
            EXPECT_EQ(got, QCryptographicHash::hash(QByteArray(ha1 + ":abc:" + ha2), QCryptographicHash::Md5).toHex())
                << c.name;
        }
    }
}

TEST(SipDigest, ReadsChallenges)
{
    struct Case
    {
        const char *value;
        bool ok;
        bool qopAuth;
        bool stale;
        DigestAlgorithm algorithm;
    };
    // The scheme name matches in any case, and a quoted comma does not split parameters. A qop
    // list needs auth itself, so "auth-int" alone is refused. An unknown algorithm, a missing
    // nonce, a non-Digest scheme, an unterminated quote and a bare parameter name are all refused.
    const Case cases[] = {
        {"Digest realm=\"velmora.test\", nonce=\"n1\", qop=\"auth\"", true, true, false, DigestAlgorithm::Md5},
        {"Digest realm=\"r\", nonce=\"n\", qop=\"auth-int,auth\", algorithm=MD5, stale=TRUE", true, true, true,
         DigestAlgorithm::Md5},
        {"digest nonce=\"n\",realm=\"r\",algorithm=SHA-256", true, false, false, DigestAlgorithm::Sha256},
        {"Digest realm=\"a, b\", nonce=\"n\", opaque=\"o\"", true, false, false, DigestAlgorithm::Md5},
        {"Digest realm=\"r\", nonce=\"n\", qop=\"auth-int\"", false, false, false, DigestAlgorithm::Md5},
        {"Digest realm=\"r\", nonce=\"n\", algorithm=SHA-512-256", false, false, false, DigestAlgorithm::Md5},
        {"Digest realm=\"r\"", false, false, false, DigestAlgorithm::Md5},
        {"Basic realm=\"r\"", false, false, false, DigestAlgorithm::Md5},
        {"Digest realm=\"unterminated, nonce=\"n\"", false, false, false, DigestAlgorithm::Md5},
        {"Digest realm", false, false, false, DigestAlgorithm::Md5},
    };
    for (const auto &c : cases) {
        const auto ch = DigestChallenge::parse(c.value);
        ASSERT_EQ(ch.has_value(), c.ok) << c.value;
        if (!ch)
            continue;
        EXPECT_EQ(ch->qopAuth, c.qopAuth) << c.value;
        EXPECT_EQ(ch->stale, c.stale) << c.value;
        EXPECT_EQ(ch->algorithm, c.algorithm) << c.value;
    }
    // The quoted comma stays part of the realm.
    EXPECT_EQ(DigestChallenge::parse("Digest realm=\"a, b\", nonce=\"n\", opaque=\"o\"")->realm, "a, b");
}

TEST(SipDigest, AnswerVerifiesAndSurvivesItsHeaderForm)
{
    DigestChallenge ch =
        *DigestChallenge::parse("Digest realm=\"velmora.test\", nonce=\"n1\", opaque=\"op\", qop=\"auth\"");
    const auto answer = answerChallenge(ch, "1001", QStringLiteral("s3cret"), "REGISTER", "sip:velmora.test", 1, "c1");
    // nc is the count as eight lowercase hex digits: 1 gives "00000001".
    EXPECT_EQ(answer.nc, "00000001");
    EXPECT_EQ(answer.qop, "auth");
    // Going through header text checks that the quoting and all fields survive a round trip.
    const auto parsed = DigestAuthorization::parse(answer.toString());
    ASSERT_TRUE(parsed) << answer.toString().constData();
    EXPECT_EQ(parsed->opaque, "op");
    EXPECT_EQ(parsed->cnonce, "c1");
    // verifyDigest recomputes the hash from the parsed fields, the method and the password.
    // Changing the password alters HA1 and changing the method alters HA2, so both mismatches
    // fail.
    EXPECT_TRUE(verifyDigest(*parsed, "REGISTER", QStringLiteral("s3cret")));
    EXPECT_FALSE(verifyDigest(*parsed, "REGISTER", QStringLiteral("wrong")));
    EXPECT_FALSE(verifyDigest(*parsed, "INVITE", QStringLiteral("s3cret")));

    const auto second = answerChallenge(ch, "1001", QStringLiteral("s3cret"), "REGISTER", "sip:velmora.test", 26, "c2");
    // 26 is 0x1a, written as "0000001a".
    EXPECT_EQ(second.nc, "0000001a");

    // With both qop flags cleared, the answer is built in the form without qop, and it must still
    // verify.
    ch.qopAuth = ch.qopOffered = false;
    const auto legacy = answerChallenge(ch, "1001", QStringLiteral("s3cret"), "REGISTER", "sip:velmora.test", 1, "c1");
    EXPECT_FALSE(legacy.toString().contains("qop"));
    EXPECT_TRUE(verifyDigest(*DigestAuthorization::parse(legacy.toString()), "REGISTER", QStringLiteral("s3cret")));
}

TEST(SipDigest, UserNameIsQuotedSafely)
{
    DigestChallenge ch = *DigestChallenge::parse("Digest realm=\"r\", nonce=\"n\", qop=\"auth\"");
    // The name's CR and LF are dropped and its quote is escaped, so the credential stays on one
    // line.
    const auto a = answerChallenge(ch, "we\"ird\r\nX: 1", QStringLiteral("p"), "REGISTER", "sip:r", 1, "c");
    const QByteArray header = a.toString();
    EXPECT_FALSE(header.contains('\r'));
    EXPECT_FALSE(header.contains('\n'));
    EXPECT_TRUE(header.contains("username=\"we\\\"irdX: 1\""));
}
