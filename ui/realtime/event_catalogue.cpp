/*
 * Holds the event catalogue as static rows, each pairing event-type names with the cache effects
 * they cause, plus a lazily built registry that maps every type to its row. eventCatalogue() lists
 * the rows of every registered part, catalogueRow() looks a type up, and addCatalogueRows()
 * appends a feature's rows after checking that none of its types is already taken. familyKey()
 * turns a family into the query-key prefix that those effects act on. The registry stores pointers
 * into the callers' arrays, so those arrays must outlive it.
 */
#include "event_catalogue.h"

#include <QtCore/QHash>

namespace vl::realtime {

namespace {

using F = Family;
using W = When;

// Each row lists its types and effects as static arrays so the table reads as the catalogue does.
#define VL_TYPES(name, ...) constexpr const char *name[] = {__VA_ARGS__}
#define VL_EFFECTS(name, ...) constexpr CacheEffect name[] = {__VA_ARGS__}

VL_TYPES(tMessage, "message.received", "message.sent");
// This SmsThread effect has no peer field, so it reaches every open SMS thread.
VL_EFFECTS(eMessage, {F::PhoneThreads, W::Now}, {F::InboxCounts, W::Now}, {F::Inbox, W::Folded}, {F::Today, W::Folded},
           {F::SmsThread, W::Folded});

VL_TYPES(tSmsReceived, "sms.received");
// Here the peer field "fromE164" narrows the effect to the open threads whose peer equals the
// event's fromE164 value.
VL_EFFECTS(eSmsReceived, {F::Inbox, W::Folded}, {F::Today, W::Folded}, {F::Timeline, W::Folded},
           {F::InboxCounts, W::Now}, {F::SmsThread, W::Folded, "fromE164"});

VL_TYPES(tSmsUpdated, "sms.updated");
VL_EFFECTS(eSmsUpdated, {F::Timeline, W::Folded}, {F::SmsThread, W::Folded, "peerE164"});

VL_TYPES(tVoicemail, "voicemail.new", "voicemail.updated", "voicemail.deleted");
VL_EFFECTS(eVoicemail, {F::InboxCounts, W::Now}, {F::Inbox, W::Folded}, {F::Today, W::Folded});

VL_TYPES(tHangup, "call.hangup");
VL_EFFECTS(eHangup, {F::PhoneRecents, W::Now}, {F::InboxCounts, W::Now}, {F::Inbox, W::Folded});

VL_TYPES(tAnswered, "call.answered");
VL_EFFECTS(eAnswered, {F::PhoneRecents, W::Now});

VL_TYPES(tInboxTodayTimeline, "conversation.updated", "email.received", "email.thread_updated",
         "receptionist.call_handled", "ticket.updated");
VL_EFFECTS(eInboxTodayTimeline, {F::Inbox, W::Folded}, {F::Today, W::Folded}, {F::Timeline, W::Folded},
           {F::InboxCounts, W::Now});

VL_TYPES(tInboxOnly, "conversation.read", "email.thread_read", "email.note_added");
VL_EFFECTS(eInboxOnly, {F::Inbox, W::Folded}, {F::InboxCounts, W::Now});

VL_TYPES(tInboxTimeline, "email.status", "ticket.conversation_linked");
VL_EFFECTS(eInboxTimeline, {F::Inbox, W::Folded}, {F::Timeline, W::Folded}, {F::InboxCounts, W::Now});

VL_TYPES(tTodayTimeline, "ticket.created", "ticket.message", "ticket.assigned", "lead.stage_changed",
         "appointment.booked");
VL_EFFECTS(eTodayTimeline, {F::Today, W::Folded}, {F::Timeline, W::Folded});

VL_TYPES(tLead, "lead.new");
VL_EFFECTS(eLead, {F::Today, W::Folded});

VL_TYPES(tTimeline, "call.summary_ready", "call.message_taken", "task.created", "task.updated", "task.done");
VL_EFFECTS(eTimeline, {F::Timeline, W::Folded});

VL_TYPES(tConfig, "org.layout_changed", "session.permissions_changed");
VL_EFFECTS(eConfig, {F::Catalog, W::Folded}, {F::Layout, W::Now}, {F::AppPrefs, W::Now}, {F::InboxCounts, W::Now});

#undef VL_TYPES
#undef VL_EFFECTS

// The third column is documentation only; no code in this file reads it.
const EventRow kCatalogue[] = {
    {tMessage, eMessage, "phone text pane refresh counter"},
    {tSmsReceived, eSmsReceived, "fromE164"},
    {tSmsUpdated, eSmsUpdated, "peerE164"},
    {tVoicemail, eVoicemail, "voicemail refresh counter"},
    {tHangup, eHangup, "callId: the screen-pop panel forgets its current call"},
    {tAnswered, eAnswered, "callSid: the calling engine matches the answered leg"},
    {tInboxTodayTimeline, eInboxTodayTimeline, ""},
    {tInboxOnly, eInboxOnly, ""},
    {tInboxTimeline, eInboxTimeline, ""},
    {tTodayTimeline, eTodayTimeline, ""},
    {tLead, eLead, ""},
    {tTimeline, eTimeline, ""},
    {tConfig, eConfig, "the shell's onLayoutChanged"},
};

// The rows of every part, the organisation's own first, and their types.
struct Catalogue
{
    // The built-in table is always the first part, so eventCatalogue() lists the organisation's
    // rows before any feature's rows.
    std::vector<std::span<const EventRow>> parts{std::span<const EventRow>(kCatalogue)};
    // Built once from the built-in table; if a type appeared in two rows, QHash::insert would keep
    // the later row.
    QHash<QString, const EventRow *> byType = [] {
        QHash<QString, const EventRow *> map;
        for (const EventRow &row : kCatalogue) {
            for (const char *type : row.types)
                map.insert(QString::fromLatin1(type), &row);
        }
        return map;
    }();
};

Catalogue &catalogue()
{
    // A function-local static is built on first use, and C++ makes that construction thread-safe.
    static Catalogue c;
    return c;
}

} // namespace

std::vector<const EventRow *> eventCatalogue()
{
    std::vector<const EventRow *> rows;
    // Rows come out part by part in registration order, and within a part in array order.
    for (std::span<const EventRow> part : catalogue().parts) {
        for (const EventRow &row : part)
            rows.push_back(&row);
    }
    return rows;
}

const EventRow *catalogueRow(const QString &type)
{
    // An unknown type yields nullptr through the default argument of value().
    return catalogue().byType.value(type, nullptr);
}

bool addCatalogueRows(std::span<const EventRow> rows)
{
    Catalogue &c = catalogue();
    // The same array registered again is recognised by its data pointer and accepted without
    // change.
    for (std::span<const EventRow> part : c.parts) {
        if (part.data() == rows.data())
            return true;
    }
    // Collecting into a separate map first means a refused call leaves the registry untouched; it
    // also catches a type listed twice within the new rows themselves.
    QHash<QString, const EventRow *> added;
    for (const EventRow &row : rows) {
        for (const char *type : row.types) {
            const QString name = QString::fromLatin1(type);
            if (c.byType.contains(name) || added.contains(name))
                return false;
            added.insert(name, &row);
        }
    }
    // The part is recorded only after every type passed, and its types are then merged into the
    // index in one step.
    c.parts.push_back(rows);
    c.byType.insert(added);
    return true;
}

// The organisation families are keyed under "crm" and the slug; the phone families use the
// extension id instead. For example, SmsThread with slug "acme" gives
// ["crm","acme","inbox","sms-thread"].
core::QueryKey familyKey(Family family, const CacheScope &scope)
{
    const QString crm = QStringLiteral("crm");
    switch (family) {
    case Family::Catalog: return {crm, scope.slug, QStringLiteral("catalog")};
    case Family::Layout: return {crm, scope.slug, QStringLiteral("catalog"), QStringLiteral("layout")};
    case Family::AppPrefs: return {crm, scope.slug, QStringLiteral("catalog"), QStringLiteral("app-prefs")};
    case Family::Inbox: return {crm, scope.slug, QStringLiteral("inbox")};
    case Family::InboxCounts: return {crm, scope.slug, QStringLiteral("inbox"), QStringLiteral("counts")};
    case Family::Today: return {crm, scope.slug, QStringLiteral("today")};
    case Family::Timeline: return {crm, scope.slug, QStringLiteral("timeline2")};
    case Family::SmsThread: return {crm, scope.slug, QStringLiteral("inbox"), QStringLiteral("sms-thread")};
    case Family::PhoneRecents: return {QStringLiteral("recents"), scope.extensionId};
    case Family::PhoneThreads: return {QStringLiteral("threads"), scope.extensionId};
    }
    // Reached only for a value outside the enumerators, which then yields an empty key.
    return {};
}

} // namespace vl::realtime
