/*
 * Loads one call's detail and derives the call screen's text from it. The constructor fills the
 * call, party and earlier calls from the feature's call cache, then retry() starts load(). load()
 * fetches the call record, then its recordings, starts the summary on its own, looks up outside
 * callers and, when nothing was cached, reads the extension's recent calls. After every await,
 * load() checks the QPointer and m_generation, so a newer retry or a destroyed model stops an
 * older load.
 */
#include "call_detail_model.h"

#include "recents_feature.h"

#include "crm_api_client.h"
#include "detach.h"
#include "phone_number.h"
#include "shell_context.h"

#include <QtCore/QPointer>
#include <QtCore/QVariantMap>

#include <algorithm>

namespace vl::recents {

namespace {

QVariantMap fact(const QString &label, const QString &value)
{
    return {{QStringLiteral("label"), label}, {QStringLiteral("value"), value}};
}

QDateTime nowOf(const base::Clock &clock)
{
    return QDateTime::fromMSecsSinceEpoch(clock.now(), Qt::UTC);
}

QString whenText(const QDateTime &at, const QDateTime &now, const QTimeZone &zone)
{
    // Joins the day label and the time of day, both worked out in the given zone, with a middle
    // dot.
    return dayLabel(dayIn(at, zone), dayIn(now, zone)) + QStringLiteral(" · ") + timeText(at, zone);
}

// The recent call a detail stands for, when the history did not hand it over.
RecentCall callOf(const CallDetail &d)
{
    // Any direction other than outbound counts as inbound, so inbound and internal calls show
    // fromE164 and outbound calls show toE164. A call counts as answered when it has an answer
    // time or any talk seconds.
    RecentCall c;
    c.id = d.id;
    c.callSid = d.callSid;
    c.direction = d.direction == QLatin1String("outbound") ? Direction::Outbound : Direction::Inbound;
    c.phoneNumber = d.direction == QLatin1String("outbound") ? d.toE164 : d.fromE164;
    c.internal = d.direction == QLatin1String("internal");
    c.answered = d.answeredAt.isValid() || d.talkSecs.has_value();
    c.startedAt = d.startedAt;
    c.durationSecs = d.talkSecs.value_or(0);
    c.viaLabel = d.phoneLabel;
    c.viaNumber = d.phoneE164;
    return c;
}

} // namespace

bool needsTwoStepCheck(int status, const QString &code, const QString &message)
{
    // Either code alone is enough; the message test applies only to a 403 and ignores case.
    if (code == QLatin1String("mfa_step_up_required") || code == QLatin1String("mfa_required"))
        return true;
    return status == 403 && message.contains(QLatin1String("two-factor check"), Qt::CaseInsensitive);
}

CallDetailModel::CallDetailModel(RecentsFeature &feature, QString callId, StepUp stepUp, QObject *parent)
    : QObject(parent)
    , m_feature(&feature)
    , m_clock(feature.org().clock())
    , m_callId(std::move(callId))
    , m_stepUp(std::move(stepUp))
{
    // A cache hit shows the party and earlier calls at once and makes load() skip the recents
    // fetch.
    if (const auto entry = m_feature->callCache().find(m_callId)) {
        m_call = entry->call;
        m_party = entry->party;
        m_earlier = entry->earlier;
    }
    retry();
}

CallDetailModel::~CallDetailModel()
{
    if (m_summaryTimer)
        m_clock.cancel(m_summaryTimer);
}

void CallDetailModel::retry()
{
    // The generation is bumped before the feature check, so a load still in flight stops applying
    // its results even when no new load starts.
    const quint64 generation = ++m_generation;
    if (!m_feature)
        return;
    // The pending poll belongs to the old generation, so it is cancelled here instead of firing
    // later.
    if (m_summaryTimer) {
        m_clock.cancel(m_summaryTimer);
        m_summaryTimer = 0;
    }
    m_loading = true;
    m_failed = false;
    Q_EMIT changed();
    base::detach(load(generation));
}

QCoro::Task<> CallDetailModel::load(quint64 generation)
{
    QPointer<CallDetailModel> self(this);
    const core::CrmApiClient records = m_feature->records();
    const core::CrmResult detail =
        co_await records.call("GET", QStringLiteral("/cdr/") + core::CrmApiClient::segment(m_callId));
    // Stale results are dropped here: a newer retry has bumped m_generation, or the feature is
    // gone.
    if (!self || generation != m_generation || !m_feature)
        co_return;
    // A failed request and an unreadable answer both end as failed; this is the only failure the
    // screen shows.
    m_detail = detail.ok() ? readCallDetail(detail.value) : std::nullopt;
    m_loading = false;
    if (!m_detail) {
        m_failed = true;
        Q_EMIT changed();
        co_return;
    }
    // An empty call id means nothing came from the cache, so the call and party are rebuilt from
    // the detail.
    const bool cached = !m_call.id.isEmpty();
    if (!cached) {
        m_call = callOf(*m_detail);
        m_party = resolveParty(m_call, m_feature->directory());
    }
    Q_EMIT changed();

    // Recordings are asked for only when the detail counts some; a failed request leaves the list
    // empty without failing the screen.
    if (m_detail->recordingCount > 0) {
        const core::CrmResult recs =
            co_await records.call("GET",
                                  QStringLiteral("/cdr/%1/recordings").arg(core::CrmApiClient::segment(m_callId)));
        if (!self || generation != m_generation)
            co_return;
        if (recs.ok()) {
            m_recordings = readRecordings(recs.value);
            Q_EMIT changed();
        }
    }
    // The summary runs beside the lookup below and needs a call sid from either the detail or the
    // call.
    if (!m_detail->callSid.isEmpty() || !m_call.callSid.isEmpty())
        base::detach(loadSummary(generation));

    if (m_party.kind == Party::Kind::Outside) {
        const core::CrmResult lookup = co_await records.call("GET", callerLookupPath(m_call.phoneNumber));
        if (!self || generation != m_generation)
            co_return;
        if (lookup.ok()) {
            const CallerLookup found = readCallerLookup(lookup.value);
            // A display name that is itself a number query is not used, but changed() is still
            // emitted on any ok answer.
            if (found.found && !base::phone::isNumberQuery(found.displayName))
                m_lookupName = found.displayName;
            Q_EMIT changed();
        }
    }

    if (!cached && m_feature) {
        // Earlier calls with the same number come from the extension's latest calls.
        shell::ShellContext &org = m_feature->org();
        const core::QueryResult recent =
            co_await org.cache().fetch(m_feature->recentsKey(RecentsFeature::kPageSize),
                                       m_feature->recentsFetch(RecentsFeature::kPageSize), m_feature->recentsOptions());
        if (!self || generation != m_generation || !m_feature)
            co_return;
        // If the recents page holds this call id, that entry replaces the call built from the
        // detail. Earlier calls are then picked from the same page, and all three are cached for
        // the next visit.
        if (recent.ok()) {
            const QList<RecentCall> calls = readRecents(recent.value);
            for (const RecentCall &c : calls) {
                if (c.id == m_callId) {
                    m_call = c;
                    m_party = resolveParty(c, m_feature->directory());
                }
            }
            m_earlier = earlierWith(m_call, calls);
            m_feature->callCache().put({m_call, m_party, m_earlier});
            Q_EMIT changed();
        }
    }
}

QCoro::Task<> CallDetailModel::loadSummary(quint64 generation)
{
    QPointer<CallDetailModel> self(this);
    // The detail's sid is preferred; the call's sid from the cache or recents is the fallback.
    const QString sid = m_detail && !m_detail->callSid.isEmpty() ? m_detail->callSid : m_call.callSid;
    if (!m_feature)
        co_return;
    ++m_summaryTries;
    const core::CrmResult result =
        co_await m_feature->records().call("GET",
                                           QStringLiteral("/calls/%1/summary").arg(core::CrmApiClient::segment(sid)));
    if (!self || generation != m_generation)
        co_return;
    // A failure only decides whether the screen offers the two-step check; any other error leaves
    // the summary empty and is not retried.
    if (!result.ok()) {
        const core::CrmApiError &e = *result.error;
        m_summaryNeedsCheck = needsTwoStepCheck(e.status, e.code.value_or(QString()), e.message);
        Q_EMIT changed();
        co_return;
    }
    m_summaryNeedsCheck = false;
    if (const auto s = readSummary(result.value)) {
        m_summary = s->summary;
        Q_EMIT changed();
        co_return;
    }
    // Not written yet: only an answered call gets one.
    if (m_call.answered)
        scheduleSummaryPoll(generation);
    Q_EMIT changed();
}

void CallDetailModel::scheduleSummaryPoll(quint64 generation)
{
    // At most kSummaryTries requests are made, counting the first, with one timer at a time. With
    // 8 tries and 8 s, the last request goes out about 56 s plus request times after the first.
    if (m_summaryTries >= kSummaryTries || m_summaryTimer)
        return;
    // The callback captures this; the destructor cancels the timer, so it never runs after the
    // model is gone.
    m_summaryTimer = m_clock.after(kSummaryPollMs, this, [this, generation] {
        m_summaryTimer = 0;
        if (generation == m_generation)
            base::detach(loadSummary(generation));
    });
}

void CallDetailModel::verify()
{
    if (!m_stepUp || !m_summaryNeedsCheck)
        return;
    const quint64 generation = m_generation;
    // The coroutine takes its values as parameters, which are copied into its frame. Lambda
    // captures would die with the temporary lambda after the first suspension.
    base::detach([](QPointer<CallDetailModel> self, StepUp stepUp, quint64 generation) -> QCoro::Task<> {
        const bool passed = co_await stepUp(QStringLiteral("mfa_step_up_required"));
        // A retry during the check changes the generation, and the check's result then counts for
        // nothing.
        if (self && passed && generation == self->m_generation)
            co_await self->loadSummary(generation);
    }(QPointer<CallDetailModel>(this), m_stepUp, generation));
}

QString CallDetailModel::name() const
{
    // Order of preference: a colleague's name, then the looked-up name, then an outside contact
    // name unless it is just a number.
    if (!m_party.colleagueName.isEmpty())
        return m_party.colleagueName;
    if (!m_lookupName.isEmpty())
        return m_lookupName;
    if (m_party.kind == Party::Kind::Outside && !m_call.contactName.isEmpty()
        && !base::phone::isNumberQuery(m_call.contactName))
        return m_call.contactName;
    return {};
}

QString CallDetailModel::partyLine() const
{
    if (!m_party.extensionLabel.isEmpty())
        return m_party.extensionLabel;
    if (m_party.kind == Party::Kind::Outside)
        return base::phone::displayForm(m_call.phoneNumber);
    return {};
}

QString CallDetailModel::title() const
{
    // Falls back through name, party line and party kind, so a withheld caller with no label reads
    // "Number withheld".
    if (const QString n = name(); !n.isEmpty())
        return n;
    if (const QString line = partyLine(); !line.isEmpty())
        return line;
    if (m_party.kind == Party::Kind::Hidden)
        return QStringLiteral("Number withheld");
    if (m_party.kind == Party::Kind::Internal)
        return QStringLiteral("Internal call");
    return QStringLiteral("Call");
}

QString CallDetailModel::subtitle() const
{
    // Empty when there is no name, because the title already is the party line.
    return name().isEmpty() ? QString() : partyLine();
}

QString CallDetailModel::callText() const
{
    const QString first = firstWord(name());
    return first.isEmpty() ? QStringLiteral("Call") : QStringLiteral("Call ") + first;
}

QString CallDetailModel::callAccessibleName() const
{
    return QStringLiteral("Call ") + title();
}

QVariantList CallDetailModel::facts() const
{
    QVariantList out;
    // Built only from m_detail and the recordings, so the list is empty until the detail loads.
    if (!m_detail)
        return out;
    const CallDetail &d = *m_detail;
    const bool outbound = d.direction == QLatin1String("outbound");
    const bool answered = d.answeredAt.isValid() || d.talkSecs.has_value();
    const QString kind = outbound ? QStringLiteral("Outgoing")
                       : answered ? QStringLiteral("Incoming")
                                  : QStringLiteral("Missed");
    out << fact(kind, d.startedAt.isValid() ? whenText(d.startedAt, nowOf(m_clock), timeZone()) : QString());
    if (answered) {
        // Talk seconds win. Without them the length runs from answer to end, e.g. 10:00:05 to
        // 10:02:05 gives 120 s. It is 0 with no end time.
        qint64 secs = d.talkSecs.value_or(0);
        if (!d.talkSecs && d.endedAt.isValid())
            secs = d.answeredAt.secsTo(d.endedAt);
        out << fact(QStringLiteral("Length"), talkTime(secs));
    }
    if (d.direction == QLatin1String("internal")) {
        out << fact(QStringLiteral("Line"), QStringLiteral("Internal call"));
    } else {
        QStringList line;
        if (!d.phoneLabel.isEmpty())
            line << d.phoneLabel;
        if (!d.phoneE164.isEmpty())
            line << base::phone::displayForm(d.phoneE164);
        if (!line.isEmpty())
            out << fact(QStringLiteral("Line"), line.join(QStringLiteral(" · ")));
    }
    // Only answered inbound or internal calls say who took them, judged against the signed-in
    // user's id.
    if (answered && !outbound) {
        const QString userId = m_feature ? m_feature->org().userId() : QString();
        if (const QString by = answeredBy(d, userId); !by.isEmpty())
            out << fact(QStringLiteral("Answered by"), by);
    }
    // A voicemail flag on the detail, or any voicemail recording, suppresses the "No message" row,
    // which is shown only for unanswered non-outbound calls.
    const bool hasVoicemail = d.isVoicemail
                           || std::any_of(m_recordings.begin(), m_recordings.end(),
                                          [](const CallRecording &r) { return r.isVoicemail(); });
    if (!answered && !outbound && !hasVoicemail)
        out << fact(QStringLiteral("Voicemail"), QStringLiteral("No message"));
    return out;
}

QVariantList CallDetailModel::voicemails() const
{
    QVariantList out;
    for (const CallRecording &r : m_recordings) {
        if (!r.isVoicemail())
            continue;
        out << QVariantMap{{QStringLiteral("title"), r.durationSecs > 0
                                                         ? QStringLiteral("Voicemail · ") + talkTime(r.durationSecs)
                                                         : QStringLiteral("Voicemail")},
                           {QStringLiteral("transcription"), r.transcription}};
    }
    return out;
}

QString CallDetailModel::recordingTitle() const
{
    for (const CallRecording &r : m_recordings) {
        if (!r.isVoicemail())
            return r.durationSecs > 0 ? QStringLiteral("Recording · ") + talkTime(r.durationSecs)
                                      : QStringLiteral("Recording");
    }
    return {};
}

QString CallDetailModel::earlierTitle() const
{
    const QString first = firstWord(name());
    return first.isEmpty() ? QStringLiteral("Earlier calls") : QStringLiteral("Earlier with ") + first;
}

QTimeZone CallDetailModel::timeZone() const
{
    return m_feature ? m_feature->org().timeZone() : QTimeZone::systemTimeZone();
}

QVariantList CallDetailModel::earlier() const
{
    QVariantList out;
    const QTimeZone zone = timeZone();
    const QDate today = dayIn(nowOf(m_clock), zone);
    for (const RecentCall &c : m_earlier) {
        QString title;
        // Missed calls carry no length; answered calls append their talk time, and unanswered
        // outgoing calls read just "Outgoing call".
        if (isMissed(c))
            title = QStringLiteral("Missed call");
        else
            title =
                (c.direction == Direction::Outbound ? QStringLiteral("Outgoing call") : QStringLiteral("Incoming call"))
                + (c.answered ? QStringLiteral(" · ") + talkTime(c.durationSecs) : QString());
        QStringList line{dayLabel(dayIn(c.startedAt, zone), today), timeText(c.startedAt, zone)};
        if (!c.viaLabel.isEmpty())
            line << c.viaLabel;
        out << QVariantMap{{QStringLiteral("title"), title},
                           {QStringLiteral("line"), line.join(QStringLiteral(" · "))},
                           {QStringLiteral("callId"), c.id}};
    }
    return out;
}

void CallDetailModel::call()
{
    if (!canCall() || !m_feature)
        return;
    // Calls back with the detail's sid once the detail has loaded, otherwise with the cached
    // call's sid.
    m_feature->callBack(m_party.callBackTarget, m_detail ? m_detail->callSid : m_call.callSid);
}

void CallDetailModel::openEarlier(int index)
{
    // Out-of-range indexes are ignored. The opened call keeps this party and gets its own earlier
    // list, drawn from this one.
    if (index < 0 || index >= m_earlier.size() || !m_feature)
        return;
    const RecentCall &c = m_earlier.at(index);
    m_feature->openCall({c, m_party, earlierWith(c, m_earlier)});
}

} // namespace vl::recents
