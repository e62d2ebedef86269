#pragma once

#include "peer_connection.h"

#include <memory>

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

MediaStats readStats(PeerConnection &pc);
// State and counters of a peer connection, for failure messages.
QString describe(PeerConnection &pc);

int threadCount();
int fdCount();

} // namespace vl::media::test
