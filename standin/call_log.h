#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QHash>
#include <QtCore/QObject>
#include <QtCore/QString>

namespace vl::standin {

class CallSimulator;
class Database;
struct Services;

// The service's call records for the calls its simulator handles: a ring of the softphone
// (an inbound call, or the first leg of a dial-outbound call) becomes a row of call_records when
// it starts, is marked answered when the softphone answers, and ends with the call. The end
// publishes "call.hangup" and the answer "call.answered" on the organisation's realtime channel,
// so that recents refresh. An answered call's summary is written a little after it ends.
class CallLog final : public QObject
{
    Q_OBJECT

public:
    static constexpr qint64 kSummaryDelayMs = 3'000;
    // The settings key of another delay, set by the test controls.
    static constexpr const char *kSummaryDelaySetting = "call_summaries_delay_ms";

    struct Ring
    {
        qint64 orgId = 0;
        qint64 extensionId = 0;
        QString direction; // "inbound" or "outbound"
        QString phoneNumber;
        QString callSid;
    };

    CallLog(Services &services, CallSimulator &simulator, QObject *parent = nullptr);

    // A call of the simulator (by its SIP Call-ID) rang the extension's softphone.
    void noteRing(const QByteArray &simCallId, const Ring &ring);

private:
    void answered(const QByteArray &simCallId);
    void ended(const QByteArray &simCallId);
    void publish(qint64 recordId, const QString &type);

    Services &m_services;
    QHash<QByteArray, qint64> m_live; // simulator Call-ID → call_records.id
};

// The demo organisations' call history: a fixed set of calls of every kind (answered, missed,
// outgoing, internal, withheld, through another line, with a recording, a voicemail and a
// summary) dated back from now, and enough older calls to page through. Seeding again adds nothing.
bool seedDemoCalls(Database &db, QString *error);

} // namespace vl::standin
