/*
 * Turns the simulator's calls into call_records rows and seeds the demo call history. A ring
 * inserts a row and keeps its id in m_live under the simulator's Call-ID. The constructor connects
 * callAnswered and callEnded to answered() and ended(), which use that id to stamp answered_at or
 * ended_at. After an answered call ends, a call_summaries row is queued with a future ready_at.
 * Both steps then re-read the row and publish an event. seedDemoCalls runs a CallSeeder that
 * inserts fixed and generated calls keyed by seed_key and skips keys already present.
 */
#include "call_log.h"

#include "call_simulator.h"
#include "database.h"
#include "realtime.h"
#include "routes.h"
#include "service_time.h"
#include "standin_logging.h"

#include <QtCore/QJsonObject>
#include <QtSql/QSqlQuery>

#include <algorithm>

namespace vl::standin {

namespace {

// Millisecond units, the same as nowMs() and the agoMs offsets of the seed rows below.
constexpr qint64 kMinute = 60'000;
constexpr qint64 kHour = 60 * kMinute;
constexpr qint64 kDay = 24 * kHour;

// The organisation line an extension's calls come in on and go out from: its primary caller id.
std::pair<QString, QString> lineOf(Database &db, qint64 extensionId)
{
    // Puts the primary caller id first (is_primary DESC) and breaks ties by the lowest id. An
    // extension with no caller id gets an empty pair back.
    QSqlQuery q = db.exec(QStringLiteral("SELECT c.number, c.label FROM caller_ids c JOIN extension_caller_ids e "
                                         "ON e.caller_id = c.id WHERE e.extension_id = ? "
                                         "ORDER BY e.is_primary DESC, c.id LIMIT 1"),
                          {extensionId});
    if (!q.next())
        return {};
    return {q.value(0).toString(), q.value(1).toString()};
}

} // namespace

CallLog::CallLog(Services &services, CallSimulator &simulator, QObject *parent)
    : QObject(parent)
    , m_services(services)
{
    connect(&simulator, &CallSimulator::callAnswered, this, &CallLog::answered);
    connect(&simulator, &CallSimulator::callEnded, this, &CallLog::ended);
}

void CallLog::noteRing(const QByteArray &simCallId, const Ring &ring)
{
    Database &db = m_services.db;
    // The line is looked up for every ring, but the insert stores it only for external calls.
    const auto [viaNumber, viaLabel] = lineOf(db, ring.extensionId);
    // A number of two to six digits that is an extension of the organisation is an internal call.
    QString peerExtension;
    QString peerName;
    bool internal = false;
    // Trimming keeps surrounding spaces from failing the digit test or being stored. For example,
    // " 102 " becomes "102": size 3, all digits, so it is looked up as an extension.
    const QString number = ring.phoneNumber.trimmed();
    // The length and digit test rules out numbers with a leading '+', SIP URIs and an empty number
    // before any query is made.
    if (number.size() >= 2 && number.size() <= 6
        && std::all_of(number.begin(), number.end(), [](QChar c) { return c >= u'0' && c <= u'9'; })) {
        // Scoped to the ringing organisation, so a matching short number in another organisation
        // does not make the call internal.
        QSqlQuery q = db.exec(QStringLiteral("SELECT label FROM extensions WHERE org_id = ? AND number = ?"),
                              {ring.orgId, number});
        if (q.next()) {
            internal = true;
            peerExtension = number;
            peerName = q.value(0).toString();
        }
    }
    // The extension's owner becomes assigned_user_id. If no row is found, value_or leaves a null
    // QVariant.
    const QVariant owner = db.scalar(QStringLiteral("SELECT user_id FROM extensions WHERE id = ?"), {ring.extensionId})
                               .value_or(QVariant());
    // Internal calls get an empty via line, since they do not pass through an organisation number.
    // sim_call_id ties the row back to the simulator's Call-ID.
    QSqlQuery insert = db.exec(
        QStringLiteral("INSERT INTO call_records(org_id, extension_id, call_sid, phone_number, direction, internal, "
                       "peer_extension, peer_name, via_number, via_label, started_at, assigned_user_id, sim_call_id) "
                       "VALUES(?, ?, ?, COALESCE(?, ''), ?, ?, COALESCE(?, ''), COALESCE(?, ''), COALESCE(?, ''), "
                       "COALESCE(?, ''), ?, ?, ?)"),
        {ring.orgId, ring.extensionId, ring.callSid, number, ring.direction, internal ? 1 : 0, peerExtension, peerName,
         internal ? QString() : viaNumber, internal ? QString() : viaLabel, nowMs(), owner,
         QString::fromLatin1(simCallId)});
    // On failure nothing goes into m_live, so later answered() and ended() calls for this Call-ID
    // find 0 and do nothing.
    if (!insert.isActive()) {
        qCWarning(lcStandin).noquote() << "call log: cannot record a call:" << db.lastError();
        return;
    }
    // This id is the only link from the simulator's later signals back to the row.
    m_live.insert(simCallId, insert.lastInsertId().toLongLong());
}

void CallLog::answered(const QByteArray &simCallId)
{
    // value() yields 0 for a Call-ID that was never recorded, and 0 is treated as "not tracked".
    const qint64 id = m_live.value(simCallId);
    if (id == 0)
        return;
    // The answered_at IS NULL guard keeps the first answer time if the signal comes twice. The
    // entry stays in m_live until the call ends.
    m_services.db.exec(QStringLiteral("UPDATE call_records SET answered_at = ? WHERE id = ? AND answered_at IS NULL"),
                       {nowMs(), id});
    publish(id, QStringLiteral("call.answered"));
}

void CallLog::ended(const QByteArray &simCallId)
{
    // take() removes the entry, so a second callEnded for the same Call-ID is ignored.
    const qint64 id = m_live.take(simCallId);
    if (id == 0)
        return;
    Database &db = m_services.db;
    const qint64 now = nowMs();
    db.exec(QStringLiteral("UPDATE call_records SET ended_at = ? WHERE id = ?"), {now, id});
    QSqlQuery q =
        db.exec(QStringLiteral("SELECT call_sid, answered_at, phone_number FROM call_records WHERE id = ?"), {id});
    // Only answered calls get a summary. Missed and unanswered calls go straight to the hangup
    // event.
    if (q.next() && !q.value(1).isNull()) {
        // The summary is written a little after the call, the way the service's is.
        const qint64 talk = (now - q.value(1).toLongLong()) / 1000;
        bool ok = false;
        // The test controls' setting overrides the default. A missing, non-numeric or negative
        // value falls back to kSummaryDelayMs: "0" makes the summary ready at once, while "-5"
        // gives 3,000 ms.
        qint64 delay = db.setting(QString::fromLatin1(kSummaryDelaySetting)).value_or(QString()).toLongLong(&ok);
        if (!ok || delay < 0)
            delay = kSummaryDelayMs;
        // INSERT OR IGNORE leaves any summary already stored for this call_sid untouched.
        db.exec(QStringLiteral("INSERT OR IGNORE INTO call_summaries(call_sid, summary, outcome, next_step, ready_at) "
                               "VALUES(?, ?, ?, '', ?)"),
                {q.value(0).toString(),
                 QStringLiteral("A %1-second call with %2.").arg(talk).arg(q.value(2).toString()),
                 QStringLiteral("resolved"), now + delay});
    }
    // Published whether or not the call was answered, so recents refresh for missed calls too.
    publish(id, QStringLiteral("call.hangup"));
}

void CallLog::publish(qint64 recordId, const QString &type)
{
    // Without a realtime service, the row is still updated and only the event is skipped.
    if (!m_services.realtime)
        return;
    // Reads the org, call sid and extension back from the row rather than keeping them in memory.
    // The extension id goes out as a string.
    QSqlQuery q =
        m_services.db.exec(QStringLiteral("SELECT org_id, call_sid, extension_id FROM call_records WHERE id = ?"),
                           {recordId});
    if (!q.next())
        return;
    m_services.realtime->publish(q.value(0).toLongLong(),
                                 QJsonObject{{QStringLiteral("type"), type},
                                             {QStringLiteral("callSid"), q.value(1).toString()},
                                             {QStringLiteral("extensionId"), q.value(2).toString()}});
}

namespace {

// One seeded call. talkSecs 0 means it was not answered, and a non-empty peerExtension makes it
// internal.
struct CallSeed
{
    const char *key;
    const char *number;
    bool outbound;
    qint64 agoMs;                   // started this long before seeding
    int talkSecs;                   // 0: not answered
    bool salesLine;                 // came in on (or went out from) the Sales line
    const char *peerExtension = ""; // an internal call's other extension
    const char *peerName = "";
};

// The demo user's extension 101: every kind of call the phone shows, newest first.
const CallSeed kDemoCalls[] = {
    {"maya-in", "+15550102000", false, 35 * kMinute, 245, false},
    {"jose-missed", "+17275550142", false, 2 * kHour, 0, true},
    {"priya-out", "+13125550188", true, 5 * kHour, 62, false},
    {"alex-internal", "102", false, 26 * kHour, 30, false, "102", "Alex Agent"},
    {"anonymous-sip", "sip:Anonymous@velmora.test", false, 28 * kHour, 0, false},
    {"withheld-empty", "", false, 3 * kDay, 0, false},
    {"siobhan-unanswered-out", "+16175550117", true, 3 * kDay + kHour, 0, false},
    {"voicemail-left", "+14155550199", false, 4 * kDay, 0, true},
    {"ext-105", "105", false, 8 * kDay, 41, false, "105", ""},
    {"mark-in", "+12065550199", false, 20 * kDay, 610, false},
};

// seedOlder cycles through these numbers by call index modulo the array size.
const char *const kOlderNumbers[] = {"+15550102000", "+17275550142", "+13125550188", "+12065550176",
                                     "+14085550163", "+16045550111", "+525555550123"};
// How many generated older calls each organisation gets, beyond its fixed set.
constexpr int kOlderCalls = 35;
constexpr int kAcmeOlderCalls = 30;

const CallSeed kAcmeCalls[] = {
    {"rosa-in", "+15125550131", false, 50 * kMinute, 95, false},
    {"tom-missed", "+15125550133", false, 3 * kHour, 0, false},
    {"rosa-out", "+15125550131", true, 2 * kDay, 20, false},
};

// Inserts seed rows and remembers only the first failure. Later steps still run, but run() reports
// that first error.
class CallSeeder
{
public:
    explicit CallSeeder(Database &db)
        : m_db(db)
    {
    }

    // All four seeding passes run before the check. Recordings and the summary are added only if
    // every call insert succeeded, because they look up calls by seed_key.
    bool run()
    {
        const qint64 now = nowMs();
        seedExtension(QStringLiteral("demo"), QStringLiteral("101"), now, std::begin(kDemoCalls), std::end(kDemoCalls));
        seedOlder(QStringLiteral("demo"), QStringLiteral("101"), now, kOlderCalls);
        seedExtension(QStringLiteral("acme"), QStringLiteral("201"), now, std::begin(kAcmeCalls), std::end(kAcmeCalls));
        seedOlder(QStringLiteral("acme"), QStringLiteral("201"), now, kAcmeOlderCalls);
        if (!m_ok)
            return false;
        // A recording and a summary for the answered call from Maya, a voicemail for the missed one.
        recording("maya-in", QStringLiteral("recording"), 245, {});
        summary("maya-in", QStringLiteral("Maya asked to move her cleaning to next Tuesday morning."),
                QStringLiteral("rescheduled"), QStringLiteral("Send Maya the new appointment time."));
        recording("voicemail-left", QStringLiteral("voicemail"), 18,
                  QStringLiteral("Hi, this is Sam from Bayview Plumbing. Call me back about the quote."));
        // Setting the flag again on a later run changes nothing.
        m_db.exec(QStringLiteral("UPDATE call_records SET is_voicemail = 1 WHERE seed_key = 'voicemail-left'"));
        return m_ok;
    }

    QString error() const { return m_error; }

private:
    // Only the first failing query's error is kept. Later failures leave m_error as it is.
    void check(const QSqlQuery &q)
    {
        if (!q.isActive() && m_ok) {
            m_ok = false;
            m_error = m_db.lastError();
        }
    }

    void seedExtension(const QString &slug, const QString &number, qint64 now, const CallSeed *begin,
                       const CallSeed *end)
    {
        // Finds the extension by organisation slug and extension number. It returns quietly when
        // either is absent.
        QSqlQuery ext = m_db.exec(QStringLiteral("SELECT e.id, e.org_id, e.user_id FROM extensions e JOIN orgs o "
                                                 "ON o.id = e.org_id WHERE o.slug = ? AND e.number = ?"),
                                  {slug, number});
        if (!ext.next())
            return; // the organisation was not seeded
        const qint64 extensionId = ext.value(0).toLongLong();
        const qint64 orgId = ext.value(1).toLongLong();
        const QVariant owner = ext.value(2);
        QString salesNumber;
        QString salesLabel;
        QSqlQuery lines = m_db.exec(QStringLiteral("SELECT c.number, c.label, e.is_primary FROM caller_ids c JOIN "
                                                   "extension_caller_ids e ON e.caller_id = c.id "
                                                   "WHERE e.extension_id = ? ORDER BY e.is_primary DESC, c.id"),
                                    {extensionId});
        QString mainNumber;
        QString mainLabel;
        // The first row (the primary caller id) becomes the main line and the second becomes the
        // Sales line; any further rows are ignored.
        while (lines.next()) {
            if (mainNumber.isEmpty()) {
                mainNumber = lines.value(0).toString();
                mainLabel = lines.value(1).toString();
            } else if (salesNumber.isEmpty()) {
                salesNumber = lines.value(0).toString();
                salesLabel = lines.value(1).toString();
            }
        }
        for (const CallSeed *c = begin; c != end; ++c) {
            const QString key = QString::fromLatin1(c->key);
            // Skipping keys already present in this organisation is what makes reseeding add
            // nothing.
            if (m_db.scalar(QStringLiteral("SELECT 1 FROM call_records WHERE org_id = ? AND seed_key = ?"),
                            {orgId, key}))
                continue;
            // peerExtension defaults to "", so a first character of 0 means an external call.
            const bool internal = *c->peerExtension != 0;
            // With only one caller id, a Sales-line seed falls back to the main line.
            const bool onSales = c->salesLine && !salesNumber.isEmpty();
            const qint64 started = now - c->agoMs;
            // Calls are answered 4 s after starting. Unanswered ones end after 20 s. With talkSecs
            // 245, answered_at is started+4,000 and ended_at is started+249,000.
            const qint64 answeredAt = started + 4'000;
            const qint64 ended = c->talkSecs > 0 ? answeredAt + c->talkSecs * 1000LL : started + 20'000;
            // call_sid is "v3:seed-<slug>-<key>". answered_at stays null for unanswered calls, and
            // only answered inbound calls get an assigned user.
            check(m_db.exec(
                QStringLiteral(
                    "INSERT INTO call_records(org_id, extension_id, call_sid, phone_number, direction, "
                    "internal, peer_extension, peer_name, via_number, via_label, started_at, answered_at, "
                    "ended_at, assigned_user_id, seed_key) VALUES(?, ?, ?, COALESCE(?, ''), ?, ?, COALESCE(?, ''), "
                    "COALESCE(?, ''), COALESCE(?, ''), COALESCE(?, ''), ?, ?, ?, ?, ?)"),
                {orgId, extensionId, QStringLiteral("v3:seed-%1-%2").arg(slug, key), QString::fromUtf8(c->number),
                 c->outbound ? QStringLiteral("outbound") : QStringLiteral("inbound"), internal ? 1 : 0,
                 QString::fromLatin1(c->peerExtension), QString::fromUtf8(c->peerName),
                 internal ? QString() : (onSales ? salesNumber : mainNumber),
                 internal ? QString() : (onSales ? salesLabel : mainLabel), started,
                 c->talkSecs > 0 ? QVariant(answeredAt) : QVariant(), ended,
                 c->talkSecs > 0 && !c->outbound ? owner : QVariant(), key}));
        }
    }

    // Older calls to page through, from 25 days back, every kind in turn.
    void seedOlder(const QString &slug, const QString &number, qint64 now, int count)
    {
        // Stops at the first failure. For i=2: number index 2, inbound (2%3≠1), 26 days ago, 44 s
        // of talk (30+7·2), on the Sales line (2%5==2). Every i divisible by 4 is unanswered.
        for (int i = 0; i < count && m_ok; ++i) {
            const QByteArray key = "older-" + QByteArray::number(i);
            // The seed holds key.constData(), which stays valid because seedExtension uses it
            // within this iteration.
            CallSeed c{key.constData(),
                       kOlderNumbers[i % std::size(kOlderNumbers)],
                       i % 3 == 1,
                       25 * kDay + i * (kDay / 2),
                       i % 4 == 0 ? 0 : 30 + 7 * i,
                       i % 5 == 2};
            seedExtension(slug, number, now, &c, &c + 1);
        }
    }

    // Finds the call by seed_key alone (first match). It skips calls that are missing or that
    // already have a recording.
    void recording(const char *callKey, const QString &kind, int secs, const QString &transcription)
    {
        const auto id = m_db.scalar(QStringLiteral("SELECT id FROM call_records WHERE seed_key = ? LIMIT 1"),
                                    {QString::fromLatin1(callKey)});
        if (!id || m_db.scalar(QStringLiteral("SELECT 1 FROM call_recordings WHERE call_id = ?"), {*id}))
            return;
        check(m_db.exec(QStringLiteral("INSERT INTO call_recordings(call_id, kind, duration_secs, transcription) "
                                       "VALUES(?, ?, ?, COALESCE(?, ''))"),
                        {*id, kind, secs, transcription}));
    }

    // ready_at 0 makes the seeded summary ready at once, unlike the delayed summaries of live
    // calls.
    void summary(const char *callKey, const QString &text, const QString &outcome, const QString &nextStep)
    {
        const auto sid = m_db.scalar(QStringLiteral("SELECT call_sid FROM call_records WHERE seed_key = ? LIMIT 1"),
                                     {QString::fromLatin1(callKey)});
        if (!sid)
            return;
        check(m_db.exec(QStringLiteral("INSERT OR IGNORE INTO call_summaries(call_sid, summary, outcome, next_step, "
                                       "ready_at) VALUES(?, ?, COALESCE(?, ''), COALESCE(?, ''), 0)"),
                        {*sid, text, outcome, nextStep}));
    }

    Database &m_db;
    bool m_ok = true;
    QString m_error;
};

} // namespace

// error is written only on failure and only when a pointer is given.
bool seedDemoCalls(Database &db, QString *error)
{
    CallSeeder seeder(db);
    if (!seeder.run()) {
        if (error)
            *error = seeder.error();
        return false;
    }
    return true;
}

} // namespace vl::standin
