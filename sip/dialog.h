#pragma once

#include "message.h"

#include <optional>

namespace vl::sip {

// What both ends of a dialog keep (RFC 3261 §12): Call-ID, tags, CSeq counters, the remote target
// and the route set. Requests inside the dialog (BYE, INFO, re-INVITE, ACK for a 2xx) are built
// from it; the user agent adds the Via.
struct Dialog
{
    QByteArray callId;
    QByteArray localTag;
    QByteArray remoteTag;
    NameAddr localUri;  // without tag
    NameAddr remoteUri; // without tag
    Uri remoteTarget;
    QList<QByteArray> routeSet; // Route values in the order they are written
    quint32 localSeq = 0;
    quint32 remoteSeq = 0; // 0 until the far end sent a request in the dialog

    // Caller side: our dialog-creating request and an answer that carries a To tag (a 2xx or a
    // 1xx with tag). nullopt when the answer cannot make a dialog.
    static std::optional<Dialog> fromResponse(const Message &request, const Message &response);
    // Called side: the far end's request and the To tag of our answers.
    static std::optional<Dialog> fromRequest(const Message &request, const QByteArray &localTag);

    // Call-ID, local tag and remote tag: what identifies the dialog.
    QByteArray id() const;
    // Whether an incoming request belongs to this dialog (its To tag is ours, its From tag theirs).
    bool matchesRequest(const Message &request) const;

    // A request in the dialog with the next local CSeq.
    Message createRequest(const QByteArray &method, const QByteArray &userAgent = {});
    // ACK for a 2xx to the INVITE with this CSeq number.
    Message createAck(quint32 inviteCSeq) const;
    // A request in the dialog: route set, tags, Call-ID and this CSeq number.
    Message makeRequest(const QByteArray &method, quint32 cseq) const;
    // Counts a request from the far end; false when its CSeq is not above the last one (answer 500).
    bool acceptRemoteCSeq(const Message &request);
    // After a digest answer spent CSeq numbers, the final response tells where the count stands.
    void syncLocalCSeq(const Message &response);
};

} // namespace vl::sip
