#include "codec.h"
#include "sdp_text.h"

#include <gtest/gtest.h>

using namespace vl::media;

namespace {

// A browser-style offer: Opus first, then G.711 and telephone events; LF line ends on purpose.
const QString kOffer = QStringLiteral("v=0\n"
                                      "o=- 1 2 IN IP4 127.0.0.1\n"
                                      "s=-\n"
                                      "t=0 0\n"
                                      "a=group:BUNDLE 0\n"
                                      "m=audio 9 UDP/TLS/RTP/SAVPF 111 0 8 101\n"
                                      "c=IN IP4 0.0.0.0\n"
                                      "a=ice-ufrag:abcd\n"
                                      "a=ice-pwd:0123456789012345678901\n"
                                      "a=fingerprint:sha-256 AA:BB\n"
                                      "a=setup:actpass\n"
                                      "a=mid:0\n"
                                      "a=sendrecv\n"
                                      "a=rtpmap:111 opus/48000/2\n"
                                      "a=rtpmap:101 telephone-event/8000\n"
                                      "a=candidate:1 1 UDP 2122260223 127.0.0.1 50000 typ host\n");

QString withLine(QString text, const QString &from, const QString &to)
{
    return text.replace(from, to);
}

} // namespace

TEST(SdpText, DirectionIsReadFromTheAudioSectionThenTheSession)
{
    struct Case
    {
        const char *name;
        QString sdp;
        Direction expected;
    } cases[] = {
        {"media level", kOffer, Direction::SendRecv},
        {"sendonly with trailing blank", withLine(kOffer, QStringLiteral("a=sendrecv"), QStringLiteral("a=sendonly  ")),
         Direction::SendOnly},
        {"inactive", withLine(kOffer, QStringLiteral("a=sendrecv"), QStringLiteral("a=inactive")), Direction::Inactive},
        {"session level only",
         withLine(withLine(kOffer, QStringLiteral("a=sendrecv\n"), QString()), QStringLiteral("t=0 0\n"),
                  QStringLiteral("t=0 0\na=recvonly\n")),
         Direction::RecvOnly},
        {"none at all", withLine(kOffer, QStringLiteral("a=sendrecv\n"), QString()), Direction::SendRecv},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(sdp::direction(c.sdp), c.expected);
    }
}

TEST(SdpText, WithDirectionWritesOneLineInTheAudioSectionAndDropsSessionLevelOnes)
{
    const QString sessionHeld = withLine(kOffer, QStringLiteral("t=0 0\n"), QStringLiteral("t=0 0\na=inactive\n"));
    const QString out = sdp::withDirection(sessionHeld, Direction::SendOnly);
    EXPECT_EQ(out.count(QStringLiteral("a=sendonly")), 1);
    EXPECT_FALSE(out.contains(QStringLiteral("a=sendrecv")));
    EXPECT_FALSE(out.contains(QStringLiteral("a=inactive")));
    EXPECT_EQ(sdp::direction(out), Direction::SendOnly);
    // Every line ends in CRLF, and nothing else changed.
    EXPECT_TRUE(out.endsWith(QStringLiteral("\r\n")));
    EXPECT_EQ(out.count(QStringLiteral("\r\n")), out.count(QLatin1Char('\n')));
    EXPECT_EQ(sdp::candidateCount(out), 1);
    EXPECT_EQ(sdp::audioFormats(out).size(), 4);

    const QString none = withLine(kOffer, QStringLiteral("a=sendrecv\n"), QString());
    EXPECT_EQ(sdp::direction(sdp::withDirection(none, Direction::Inactive)), Direction::Inactive);
}

TEST(SdpText, AnswerDirectionFollowsTheOfferAndOurOwnHold)
{
    struct Case
    {
        Direction offered;
        bool weHold;
        Direction expected;
    } cases[] = {
        {Direction::SendRecv, false, Direction::SendRecv}, {Direction::SendOnly, false, Direction::RecvOnly},
        {Direction::RecvOnly, false, Direction::SendOnly}, {Direction::Inactive, false, Direction::Inactive},
        {Direction::SendRecv, true, Direction::Inactive},  {Direction::SendOnly, true, Direction::Inactive},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(directionAttribute(c.offered).toStdString() + (c.weHold ? " held" : ""));
        // Held, we neither send nor play: the answer says so.
        EXPECT_EQ(answerDirection(c.offered, !c.weHold, !c.weHold), c.expected);
    }
}

TEST(SdpText, SetupRoleIsReadAndRewritten)
{
    EXPECT_EQ(sdp::setupRole(kOffer), QStringLiteral("actpass"));
    const QString passive = sdp::withSetupRole(kOffer, QStringLiteral("passive"));
    EXPECT_EQ(sdp::setupRole(passive), QStringLiteral("passive"));
    EXPECT_EQ(passive.count(QStringLiteral("a=setup:")), 1);
    EXPECT_EQ(sdp::setupRole(QStringLiteral("v=0\r\nm=audio 9 RTP/AVP 0\r\n")), QString());
}

TEST(SdpText, RemoteDescriptionsAreCheckedBeforeUse)
{
    struct Case
    {
        const char *name;
        QString sdp;
        bool usable;
    } cases[] = {
        {"browser offer", kOffer, true},
        {"empty", QString(), false},
        {"not SDP", QStringLiteral("INVITE sip:x SIP/2.0"), false},
        {"no audio", withLine(kOffer, QStringLiteral("m=audio"), QStringLiteral("m=video")), false},
        {"no port", withLine(kOffer, QStringLiteral("m=audio 9 "), QStringLiteral("m=audio x ")), false},
        {"no fingerprint", withLine(kOffer, QStringLiteral("a=fingerprint:sha-256 AA:BB\n"), QString()), false},
        {"no ice password", withLine(kOffer, QStringLiteral("a=ice-pwd:0123456789012345678901\n"), QString()), false},
        {"NUL byte", withLine(kOffer, QStringLiteral("s=-"), QStringLiteral("s=-\u0000")), false},
        {"bare CR inside a line", withLine(kOffer, QStringLiteral("s=-"), QStringLiteral("s=\r-")), false},
        {"too large", kOffer + QStringLiteral("a=x:") + QString(sdp::kMaxRemoteBytes, QLatin1Char('y')), false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(sdp::checkRemote(c.sdp).isEmpty(), c.usable) << sdp::checkRemote(c.sdp).toStdString();
    }
}

TEST(SdpText, AudioFormatsKeepTheWritersOrderAndKnowStaticTypes)
{
    const QList<RtpFormat> f = sdp::audioFormats(kOffer);
    ASSERT_EQ(f.size(), 4);
    EXPECT_EQ(f[0].encodingName, QStringLiteral("OPUS"));
    EXPECT_EQ(f[0].channels, 2);
    EXPECT_EQ(f[1].encodingName, QStringLiteral("PCMU")); // static type, no rtpmap line
    EXPECT_EQ(f[2].encodingName, QStringLiteral("PCMA"));
    EXPECT_EQ(f[3].encodingName, QStringLiteral("TELEPHONE-EVENT"));
}

TEST(SdpText, AudioFormatsTakeEachTypesFirstPlainRtpmapLine)
{
    QString text = withLine(kOffer, QStringLiteral("a=rtpmap:111 opus/48000/2\n"),
                            QStringLiteral("a=rtpmap:0111 PCMA/8000\n"
                                           "a=rtpmap:111 opus/48000/2\n"
                                           "a=rtpmap:111 PCMU/8000\n"));
    // A far end listing every dynamic type, each with its line, after the real ones.
    QString more;
    for (int pt = 127; pt >= 96; --pt) {
        more += QStringLiteral(" %1").arg(pt);
        text += QStringLiteral("a=rtpmap:%1 X%1/16000/1\n").arg(pt);
    }
    text.replace(QStringLiteral(" 111 0 8 101\n"), QStringLiteral(" 111 0 8 101") + more + QStringLiteral("\n"));
    const QList<RtpFormat> f = sdp::audioFormats(text);
    ASSERT_EQ(f.size(), 4 + 32);
    EXPECT_EQ(f[0].encodingName, QStringLiteral("OPUS"));
    EXPECT_EQ(f[0].clockRate, 48000);
    EXPECT_EQ(f[3].encodingName, QStringLiteral("TELEPHONE-EVENT"));
    EXPECT_EQ(f[4].payloadType, 127);
    EXPECT_EQ(f[4].encodingName, QStringLiteral("X127"));
    EXPECT_EQ(f[4].clockRate, 16000);
    EXPECT_EQ(f[35].payloadType, 96);
    EXPECT_EQ(f[35].encodingName, QStringLiteral("X96"));
}

TEST(Codec, TheFarEndsOrderDecidesAmongOurCodecs)
{
    const QList<Codec> all{Codec::Opus, Codec::Pcmu, Codec::Pcma};
    struct Case
    {
        const char *name;
        QString mLine;
        QList<Codec> ours;
        std::optional<NegotiatedCodec> expected;
    } cases[] = {
        {"opus first", QStringLiteral("m=audio 9 UDP/TLS/RTP/SAVPF 111 0 8"), all, NegotiatedCodec{Codec::Opus, 111}},
        {"pcma first", QStringLiteral("m=audio 9 UDP/TLS/RTP/SAVPF 8 111"), all, NegotiatedCodec{Codec::Pcma, 8}},
        {"only what we allow",
         QStringLiteral("m=audio 9 UDP/TLS/RTP/SAVPF 111 0"),
         {Codec::Pcmu},
         NegotiatedCodec{Codec::Pcmu, 0}},
        {"telephone-event only", QStringLiteral("m=audio 9 UDP/TLS/RTP/SAVPF 101"), all, std::nullopt},
        {"nothing in common", QStringLiteral("m=audio 9 UDP/TLS/RTP/SAVPF 111"), {Codec::Pcma}, std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString text = withLine(kOffer, QStringLiteral("m=audio 9 UDP/TLS/RTP/SAVPF 111 0 8 101"), c.mLine);
        EXPECT_EQ(pickCodec(sdp::audioFormats(text), c.ours), c.expected);
    }
    // Mono "opus" is not the Opus that WebRTC speaks.
    const QString mono = withLine(kOffer, QStringLiteral("opus/48000/2"), QStringLiteral("opus/48000"));
    EXPECT_EQ(pickCodec(sdp::audioFormats(mono), all), (NegotiatedCodec{Codec::Pcmu, 0}));
    EXPECT_TRUE(rtpCapsString(Codec::Opus, 111).contains(QStringLiteral("encoding-params=(string)2")));
}
