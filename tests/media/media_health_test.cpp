// The audio health of a call with real audio against the stand-in: the simulated party's RTP is
// stopped and resumed through the stand-in's controls, and the calling service
// publishes what its watch makes of it. What is heard is checked in the decoded audio; the watch
// polls on virtual time, one poll a second, each one taken once real audio has had a second to
// arrive (or, while nothing is sent, at once).
#include "softphone_provider.h"

#include "media_test_support.h"
#include "pcm_probe.h"

#include "calling_standin_suite.h"
#include "clock.h"
#include "task_support.h"
#include "test_support.h"

#include <QtCore/QJsonArray>
#include <QtCore/QJsonObject>

#include <gtest/gtest.h>

using namespace vl::calling;
using vl::test::launch;
using vl::test::waitFor;

namespace {

constexpr double kFarTone = 440; // the simulated party's
// A second of Opus audio is 50 packets; a poll waits for most of them.
constexpr quint64 kPacketsPerPoll = 40;

class MediaHealthAgainstStandin : public vl::test::CallingStandinSuite
{
protected:
    void SetUp() override
    {
        setUpService();
        provider = std::make_unique<SoftphoneProvider>(providerOptions());
        // Every statistics report the watch reads.
        QObject::connect(&provider->calls().mediaHealth(), &CallMediaHealth::qualityChanged, provider.get(),
                         [this] { ++samples; });
        QObject::connect(provider.get(), &SoftphoneProvider::traced, provider.get(),
                         [this](const QString &event, const QVariantMap &fields) {
                             if (event == CallMediaHealth::kCallMediaEvent)
                                 published << fields.value(QStringLiteral("health")).toString();
                         });
    }

    void TearDown() override
    {
        if (provider) {
            auto done = launch(teardownTask());
            pump([&] { return done->has_value(); });
        }
        provider.reset();
    }

    QCoro::Task<bool> teardownTask()
    {
        co_await provider->teardown();
        co_return true;
    }

    // A ring from the simulator, answered; its tone heard here.
    void answerCall()
    {
        const GoOnlineResult online = run(provider->goOnline());
        ASSERT_TRUE(online.ok) << online.error.toStdString();
        simId = ring();
        ASSERT_TRUE(pump([&] { return provider->lineState(LineId::Primary).kind == LineKind::RingingIn; }));
        provider->answer();
        ASSERT_TRUE(pump([&] { return provider->lineState(LineId::Primary).kind == LineKind::OnCall; }));
        ASSERT_TRUE(ours());
        ASSERT_TRUE(vl::media::test::hearsTone(*ours(), kFarTone)) << vl::media::test::describe(*ours()).toStdString();
    }

    vl::media::PeerConnection *ours() const { return provider->lines().media(LineId::Primary); }
    QString health() const { return provider->mediaHealth().value(QStringLiteral("primary")).toString(); }

    // One poll of the watch: a second of virtual time, after `packets` more packets of real
    // audio arrived (none: at once).
    bool poll(quint64 packets)
    {
        if (packets > 0) {
            const quint64 from = vl::media::test::readStats(*ours()).packetsReceived;
            if (!waitFor([&] { return vl::media::test::readStats(*ours()).packetsReceived >= from + packets; },
                         vl::media::test::kHearMs))
                return false;
        }
        const int before = samples;
        clock.advance(1000);
        return pump([&] { return samples > before; });
    }

    // Polls until the health reads `want`, at most `polls` times.
    bool pollUntil(const QString &want, quint64 packets, int polls)
    {
        for (int i = 0; i < polls && health() != want; ++i) {
            if (!poll(packets))
                return false;
        }
        return health() == want;
    }

    int impair(const QJsonObject &how)
    {
        QJsonObject body = how;
        body.insert(QStringLiteral("callId"), simId);
        return callControl("media", body).status;
    }

    std::unique_ptr<SoftphoneProvider> provider;
    QString simId;
    int samples = 0;
    QStringList published;
};

} // namespace

// The far end's RTP stops: "audio-stalled" once three seconds of polls saw nothing after the
// grace; its RTP comes back: "ok" at the first poll that sees it.
TEST_F(MediaHealthAgainstStandin, StoppedRtpStallsAndResumedRtpIsOkAgain)
{
    answerCall();
    for (int i = 0; i < 4; ++i)
        ASSERT_TRUE(poll(kPacketsPerPoll));
    EXPECT_EQ(health(), QStringLiteral("ok"));
    EXPECT_TRUE(published.isEmpty()) << "\"call.media\" without a change";

    ASSERT_EQ(impair({{"stopRtp", true}}), 204);
    vl::media::test::FreshAudio silent(*ours());
    ASSERT_TRUE(pollUntil(QStringLiteral("audio-stalled"), 0, 10)) << health().toStdString();
    EXPECT_FALSE(silent.hears(kFarTone)) << "the far end still sends";
    EXPECT_EQ(provider->mediaHealth().value(QStringLiteral("secondary")).toString(), QStringLiteral("ok"));
    EXPECT_EQ(provider->mediaHealth().value(QStringLiteral("merged")).toString(), QStringLiteral("ok"));
    EXPECT_EQ(provider->lineState(LineId::Primary).kind, LineKind::OnCall) << "the call is kept";

    ASSERT_EQ(impair({}), 204);
    EXPECT_TRUE(vl::media::test::hearsTone(*ours(), kFarTone));
    ASSERT_TRUE(pollUntil(QStringLiteral("ok"), 1, 3)) << health().toStdString();
    EXPECT_EQ(published, (QStringList{QStringLiteral("audio-stalled"), QStringLiteral("ok")}));

    // The call ends: the line reads "ok" and its watch stops.
    provider->hangup();
    EXPECT_EQ(health(), QStringLiteral("ok"));
}

// The stand-in refuses what is not a number from 0 to 100, and calls it does not have.
TEST_F(MediaHealthAgainstStandin, TheMediaControlRefusesBadInput)
{
    simId = QStringLiteral("no-such-call");
    EXPECT_EQ(impair({{"stopRtp", true}}), 404);
    EXPECT_EQ(impair({{"dropPercent", 101}}), 400);
    EXPECT_EQ(impair({{"dropPercent", 2.5}}), 400);
    EXPECT_EQ(impair({{"stopRtp", "yes"}}), 400);
}
