#pragma once

#include <QtCore/QList>
#include <QtCore/QString>

#include <optional>

namespace vl::media {

// Media direction of an SDP audio section (RFC 3264), from the point of view of its writer.
enum class Direction { SendRecv, SendOnly, RecvOnly, Inactive };

QString directionAttribute(Direction d); // "sendrecv", …
// The direction the answerer writes for an offer's direction, when the answerer itself wants to
// send (localSend) and receive (localRecv).
Direction answerDirection(Direction offered, bool localSend, bool localRecv);
bool directionSends(Direction d);
bool directionReceives(Direction d);

// One payload format of the first audio section, in the order the writer listed it.
struct RtpFormat
{
    int payloadType = -1;
    QString encodingName; // upper case: "OPUS", "PCMU", …; empty when unknown
    int clockRate = 0;
    int channels = 1;
};

// Read-only facts and text edits on SDP as it travels through signalling. Every edit keeps the
// other lines as they are and writes CRLF line endings, as SDP requires.
namespace sdp {

// The largest description accepted from the far end; browsers write a few kilobytes.
inline constexpr qsizetype kMaxRemoteBytes = 64 * 1024;

// Why a remote description cannot be used (empty when it can): too large, not SDP, no audio
// section, no ICE credentials or DTLS fingerprint.
QString checkRemote(const QString &sdp);

// Direction of the first audio section, else the session-level one, else sendrecv.
Direction direction(const QString &sdp);
// Every audio section gets exactly one direction line `d`; session-level direction lines go.
QString withDirection(const QString &sdp, Direction d);

// The a=setup value of the first audio section (or the session), empty when there is none.
QString setupRole(const QString &sdp);
QString withSetupRole(const QString &sdp, const QString &role);

// Payload formats of the first audio section in order; static types 0 and 8 are known without
// an rtpmap line.
QList<RtpFormat> audioFormats(const QString &sdp);

// Number of a=candidate lines (all sections).
int candidateCount(const QString &sdp);

} // namespace sdp
} // namespace vl::media
