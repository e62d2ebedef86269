#pragma once

#include "peer_connection.h"

#include <memory>

namespace vl::media {
class PcmProbe;
}

namespace vl::media::test {

// Generous bounds for a loaded 2-core machine: they only limit how long a broken build hangs.
inline constexpr int kConnectMs = 20000;
inline constexpr int kHearMs = 15000;

PeerConnectionConfig toneConfig(double hz, QList<Codec> codecs = {Codec::Opus, Codec::Pcmu, Codec::Pcma});

// Offer from `offerer`, answer from `answerer`, answer applied: what a SIP INVITE/200 carries.
// Returns the error of the first step that failed, empty on success.
QString negotiate(PeerConnection &offerer, PeerConnection &answerer);

// Waits until `pc`'s probe hears `hz` (and, over the same window, not `otherHz` when given).
bool hearsTone(PeerConnection &pc, double hz, int timeoutMs = kHearMs);
// Waits for a window of audio at `pc`'s probe whose RMS is below silence.
bool hearsSilence(PeerConnection &pc, int timeoutMs = kHearMs);

// What `pc`'s probe receives from now on, past the audio already on its way: what was decoded and
// handed to this thread is taken at once, and the first kInFlightMs that arrive (what the receive
// chain still held) do not count.
class FreshAudio
{
public:
    static constexpr int kInFlightMs = 200;

    explicit FreshAudio(PeerConnection &pc);
    bool hears(double hz) const;

private:
    PcmProbe &m_probe;
    qint64 m_start = 0;
};

// After a hold: `pc`'s probe hears no `hz` in fresh audio over windowMs.
bool hearsNoneOf(PeerConnection &pc, double hz, int windowMs = 1500);

MediaStats readStats(PeerConnection &pc);
// State and counters of a peer connection, for failure messages.
QString describe(PeerConnection &pc);

int threadCount();
int fdCount();

} // namespace vl::media::test
