#pragma once

#include "calling_envelopes.h"
#include "softphone_calls.h"

#include <QtCore/QJsonValue>

#include <array>
#include <optional>

namespace vl::calling {

// A line as the realtime matching rules see it.
struct LineView
{
    LineId line = LineId::Primary;
    LineState state;
    std::optional<CallSnapshot> call;
};
using LineViews = std::array<LineView, 2>; // primary, secondary

// The ringing line a "call.ringing" belongs to: the one whose call's parent call id or other
// party's leg id equals the event's callControlId, else the only ringing line.
std::optional<LineId> ringingLineFor(const LineViews &lines, const QString &callControlId);

// The line a "softphone.call_attached" gives its ids to. None when the event names another
// extension. The line whose call has the event's other-party or agent leg id; failing that, when
// the event names this extension, the first line (primary, then secondary) whose call has neither
// id yet.
std::optional<LineId> attachedLineFor(const LineViews &lines, const CallAttachedEvent &event,
                                      const QString &ownExtensionId);

// Realtime enrichment of the calls on the lines: "call.ringing" adds to the ring context of the
// ringing call it matches, "softphone.call_attached" gives a call its server leg ids. Anything
// else, and every malformed envelope, changes nothing.
class CallEnrichment
{
public:
    CallEnrichment(CallLines &lines, QString ownExtensionId);

    void setOwnExtensionId(const QString &id) { m_ownExtensionId = id; }

    // The line that changed, if any.
    std::optional<LineId> handle(const QJsonValue &envelope);

    static LineViews viewOf(const CallLines &lines);

private:
    CallLines &m_lines;
    QString m_ownExtensionId;
    int m_malformedDropped = 0; // ring and attach events dropped as malformed, for the log
};

} // namespace vl::calling
