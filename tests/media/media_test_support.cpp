#include "media_test_support.h"

#include "pcm_probe.h"
#include "test_support.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>

#include <qcoro/qcorotask.h>

namespace vl::media::test {

PeerConnectionConfig toneConfig(double hz, QList<Codec> codecs)
{
    PeerConnectionConfig c;
    c.loopbackOnly = true;
    c.codecs = std::move(codecs);
    c.endpoints = MediaEndpoints::testTone(hz);
    return c;
}

// Each step consumes the previous one's SDP, so the order is fixed: the answerer needs the offer
// text, and the offerer needs the answer. The returned prefix names the step that failed. An empty
// QString means success, which callers check with ASSERT_EQ against QString().
QString negotiate(PeerConnection &offerer, PeerConnection &answerer)
{
    const SdpResult offer = QCoro::waitFor(offerer.createOffer());
    if (!offer.ok)
        return QStringLiteral("offer: ") + offer.error;
    const SdpResult answer = QCoro::waitFor(answerer.createAnswer(offer.sdp));
    if (!answer.ok)
        return QStringLiteral("answer: ") + answer.error;
    const MediaResult applied = QCoro::waitFor(offerer.setRemoteAnswer(answer.sdp));
    if (!applied.ok)
        return QStringLiteral("apply: ") + applied.error;
    return {};
}

bool hearsTone(PeerConnection &pc, double hz, int timeoutMs)
{
    const bool heard = vl::test::waitFor([&] { return pc.probe()->hears(hz, 200); }, timeoutMs);
    // The levels are logged only on timeout, so that a failed test shows whether nothing arrived
    // (zero samples), only noise arrived (low share), or the tone was too quiet (low rms).
    if (!heard) {
        qWarning() << "no" << hz << "Hz: rms" << pc.probe()->rms(200) << "share" << pc.probe()->toneShare(hz, 200)
                   << "samples" << pc.probe()->totalSamples();
    }
    return heard;
}

bool hearsSilence(PeerConnection &pc, int timeoutMs)
{
    // Both conditions must hold together. Without the held-sample minimum, a nearly empty probe
    // would have a tiny RMS and pass as silence before any real audio had been measured.
    return vl::test::waitFor([&] { return pc.probe()->heldSamples() >= 9600 && pc.probe()->rms(200) < 0.002; },
                             timeoutMs);
}

FreshAudio::FreshAudio(PeerConnection &pc)
    : m_probe(*pc.probe())
{
    // Runs queued events first, so that audio already decoded and posted to this thread reaches
    // the probe before clear() throws it away. Without this, it would arrive after the baseline
    // and count as fresh.
    QCoreApplication::processEvents();
    m_probe.clear();
    // The baseline is read after clear(), so hears() measures growth from this point regardless of
    // what clear() does to the running total.
    m_start = m_probe.totalSamples();
}

bool FreshAudio::hears(double hz) const
{
    // With kInFlightMs at 200, this is kRate / 5 samples, a fifth of a second at the probe's rate.
    constexpr qint64 kInFlight = qint64(kInFlightMs) * PcmProbe::kRate / 1000;
    // The sample threshold comes first. Until more than kInFlight samples have arrived since the
    // baseline, tone still held in the receive chain cannot count.
    return m_probe.totalSamples() - m_start > kInFlight && m_probe.hears(hz);
}

bool hearsNoneOf(PeerConnection &pc, double hz, int windowMs)
{
    const FreshAudio fresh(pc);
    // Negated wait: this is true only if the whole window passes without fresh audio containing
    // the tone, so a passing check always takes the full windowMs.
    return !vl::test::waitFor([&] { return fresh.hears(hz); }, windowMs);
}

MediaStats readStats(PeerConnection &pc)
{
    return QCoro::waitFor(pc.stats());
}

QString describe(PeerConnection &pc)
{
    const MediaStats s = readStats(pc);
    // The states are printed as raw enum integers. The probe field reads -1 when the connection
    // has no probe, for example when it plays to a device sink.
    return QStringLiteral("ice %1 conn %2 sent %3 received %4 probe %5")
        .arg(int(pc.iceState()))
        .arg(int(pc.connectionState()))
        .arg(s.packetsSent)
        .arg(s.packetsReceived)
        .arg(pc.probe() ? pc.probe()->totalSamples() : -1);
}

int threadCount()
{
    // Each subdirectory of /proc/self/task is one thread of this process.
    return int(QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size());
}

int fdCount()
{
    // QDir::System is included because descriptors for sockets and pipes are links that do not
    // resolve to ordinary files, and Files alone would skip them.
    return int(
        QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::Files | QDir::System | QDir::NoDotAndDotDot).size());
}

} // namespace vl::media::test
