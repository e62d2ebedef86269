/*
 * Parses the organisation layout, the session context and the app preferences from JSON objects
 * into plain structs. Each member is read through boolOr or stringOr, so a missing or wrongly
 * typed value takes that field's default. LayoutMeta is a smaller snapshot per organisation, kept
 * in a LocalStore entry under its slug, that round-trips through toJson and fromJson so that tabs
 * can be chosen before the full layout arrives. tabsFor, tabLabel and the badge helpers turn these
 * facts into the tab ids, labels and badge texts the tab bar shows.
 */
#include "shell_facts.h"

#include "local_store.h"

#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>

namespace vl::shell {

namespace {

// Only a JSON bool counts: a number, a string such as "true", or null all give the fallback.
bool boolOr(const QJsonObject &o, QLatin1StringView key, bool fallback)
{
    const QJsonValue v = o.value(key);
    return v.isBool() ? v.toBool() : fallback;
}

// Only a JSON string counts: a number or null gives the fallback, which is empty unless the caller
// passes one.
QString stringOr(const QJsonObject &o, QLatin1StringView key, const QString &fallback = {})
{
    const QJsonValue v = o.value(key);
    return v.isString() ? v.toString() : fallback;
}

// Labels fall back one by one: an empty or missing label keeps the default.
ShellLabels labelsFrom(const QJsonValue &value)
{
    ShellLabels labels;
    const QJsonObject o = value.toObject();
    // The text is trimmed first, so a label made only of spaces also keeps the default.
    auto pick = [&o](QLatin1StringView key, QString &into) {
        const QString text = stringOr(o, key).trimmed();
        if (!text.isEmpty())
            into = text;
    };
    pick(QLatin1StringView("contacts"), labels.contacts);
    pick(QLatin1StringView("companies"), labels.companies);
    pick(QLatin1StringView("properties"), labels.properties);
    return labels;
}

// All three labels are written, defaults included, so labelsFrom reads the same values back.
QJsonObject labelsJson(const ShellLabels &labels)
{
    return {{QStringLiteral("contacts"), labels.contacts},
            {QStringLiteral("companies"), labels.companies},
            {QStringLiteral("properties"), labels.properties}};
}

} // namespace

// Linear scan that returns the first match, as a pointer into ticketTypes. It is null when nothing
// matches and is valid only while this object and its list are unchanged. fromJson never stores an
// empty key, so in a parsed layout an empty key finds nothing.
const WorkType *LayoutFacts::workType(const QString &key) const
{
    for (const WorkType &t : ticketTypes) {
        if (t.key == key)
            return &t;
    }
    return nullptr;
}

LayoutFacts LayoutFacts::fromJson(const QJsonObject &o)
{
    LayoutFacts f;
    // A missing "crmModules" reads as an empty object, so every module flag takes its default:
    // off, except leadsViewEnabled, which is on.
    f.crmEnabled = boolOr(o, QLatin1StringView("crmEnabled"), false);
    const QJsonObject modules = o.value(QLatin1StringView("crmModules")).toObject();
    f.today = boolOr(modules, QLatin1StringView("today"), false);
    f.calendar = boolOr(modules, QLatin1StringView("calendar"), false);
    f.companies = boolOr(modules, QLatin1StringView("companies"), false);
    f.properties = boolOr(modules, QLatin1StringView("properties"), false);
    f.leadsViewEnabled = boolOr(modules, QLatin1StringView("leadsViewEnabled"), true);
    f.leadsViewLabel = stringOr(modules, QLatin1StringView("leadsViewLabel")).trimmed();
    f.labels = labelsFrom(modules.value(QLatin1StringView("labels")));
    // A missing or non-array "ticketTypes" gives an empty list. An element that is not an object
    // reads as an empty object, has no key, and is dropped.
    for (const QJsonValue &v : o.value(QLatin1StringView("ticketTypes")).toArray()) {
        const QJsonObject t = v.toObject();
        // Fields are filled in declaration order: key, label, pluralLabel, icon, enabled. A type
        // with no "enabled" member counts as enabled.
        WorkType type{stringOr(t, QLatin1StringView("key")), stringOr(t, QLatin1StringView("label")),
                      stringOr(t, QLatin1StringView("pluralLabel")), stringOr(t, QLatin1StringView("icon")),
                      boolOr(t, QLatin1StringView("enabled"), true)};
        if (!type.key.isEmpty())
            f.ticketTypes.append(type);
    }
    f.inboxEnabled = boolOr(o, QLatin1StringView("inboxEnabled"), false);
    const QJsonValue members = o.value(QLatin1StringView("memberCount"));
    // memberCount keeps its default of 2 unless the value is a non-negative number.
    if (members.isDouble() && members.toDouble() >= 0)
        f.memberCount = members.toInt();
    // Sensitive data is assumed on unless the layout says false.
    f.sensitiveData = boolOr(o, QLatin1StringView("sensitiveData"), true);
    for (const QJsonValue &v : o.value(QLatin1StringView("webrtcExtensions")).toArray()) {
        const QJsonObject e = v.toObject();
        const QJsonValue id = e.value(QLatin1StringView("id"));
        // The id may be a number or a string; for example, 42 becomes "42". Any other type gives
        // an empty id, and the entry is dropped below.
        ExtensionFacts ext{id.isDouble() ? QString::number(id.toInteger()) : id.toString(),
                           stringOr(e, QLatin1StringView("extensionNumber")),
                           stringOr(e, QLatin1StringView("displayName")),
                           boolOr(e, QLatin1StringView("ownedByUser"), false)};
        if (!ext.id.isEmpty())
            f.webrtcExtensions.append(ext);
    }
    f.pastDueInvoiceUrl = stringOr(o, QLatin1StringView("pastDueInvoiceUrl"));
    return f;
}

SessionContextFacts SessionContextFacts::fromJson(const QJsonObject &o)
{
    SessionContextFacts f;
    // A missing "org" or "role" yields no permissions. Non-string entries are skipped, and the set
    // collapses duplicates.
    const QJsonObject org = o.value(QLatin1StringView("org")).toObject();
    for (const QJsonValue &p :
         org.value(QLatin1StringView("role")).toObject().value(QLatin1StringView("permissions")).toArray()) {
        if (p.isString())
            f.permissions.insert(p.toString());
    }
    f.suspended = boolOr(org, QLatin1StringView("suspended"), false);
    f.suspendedReason = stringOr(org, QLatin1StringView("suspendedReason"));
    // The time zone is read from the top level, not from "org".
    f.effectiveTimeZone = stringOr(o, QLatin1StringView("effectiveTimeZone"));
    return f;
}

AppPrefs AppPrefs::fromJson(const QJsonObject &o)
{
    AppPrefs p;
    p.pinnedWorkType = stringOr(o, QLatin1StringView("pinnedWorkType"));
    // Push previews default to on when the member is absent or not a bool.
    p.pushPreviews = boolOr(o, QLatin1StringView("pushPreviews"), true);
    return p;
}

// An empty pinnedWorkType is written as null. stringOr reads null back as empty, so the value
// round-trips.
QJsonObject AppPrefs::toJson() const
{
    return {{QStringLiteral("pinnedWorkType"),
             pinnedWorkType.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(pinnedWorkType)},
            {QStringLiteral("pushPreviews"), pushPreviews}};
}

// workView and inboxView are written only when set. fromJson then leaves them unset, so a saved
// meta compares equal to the one it was saved from.
QJsonObject LayoutMeta::toJson() const
{
    QJsonObject o{{QStringLiteral("crmEnabled"), crmEnabled},
                  {QStringLiteral("todayEnabled"), todayEnabled},
                  {QStringLiteral("pinnedWorkType"),
                   pinnedWorkType.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(pinnedWorkType)},
                  {QStringLiteral("sensitiveData"), sensitiveData},
                  {QStringLiteral("labels"), labelsJson(labels)}};
    if (workView)
        o.insert(QStringLiteral("workView"), *workView);
    if (inboxView)
        o.insert(QStringLiteral("inboxView"), *inboxView);
    return o;
}

LayoutMeta LayoutMeta::fromJson(const QJsonObject &o)
{
    LayoutMeta m;
    m.crmEnabled = boolOr(o, QLatin1StringView("crmEnabled"), false);
    m.todayEnabled = boolOr(o, QLatin1StringView("todayEnabled"), false);
    m.pinnedWorkType = stringOr(o, QLatin1StringView("pinnedWorkType"));
    m.sensitiveData = boolOr(o, QLatin1StringView("sensitiveData"), true);
    m.labels = labelsFrom(o.value(QLatin1StringView("labels")));
    // Any non-bool value, null included, leaves the optional unset rather than false.
    if (o.value(QLatin1StringView("workView")).isBool())
        m.workView = o.value(QLatin1StringView("workView")).toBool();
    if (o.value(QLatin1StringView("inboxView")).isBool())
        m.inboxView = o.value(QLatin1StringView("inboxView")).toBool();
    return m;
}

// With no stored entry the result is a default LayoutMeta: CRM off, Today off, sensitive data on,
// default labels.
LayoutMeta LayoutMeta::load(const core::LocalStore &store, const QString &slug)
{
    const auto text = store.getItem(key(slug));
    if (!text)
        return {};
    // A damaged entry reads as no entry.
    return fromJson(QJsonDocument::fromJson(text->toUtf8()).object());
}

void LayoutMeta::save(core::LocalStore &store, const QString &slug, const LayoutMeta &meta)
{
    // The presence check is needed because load returns defaults when there is no entry. Without
    // it, a default meta would equal that result and the first save would never write.
    if (store.getItem(key(slug)) && load(store, slug) == meta)
        return;
    store.setItem(key(slug), QString::fromUtf8(QJsonDocument(meta.toJson()).toJson(QJsonDocument::Compact)));
}

QStringList tabsFor(const TabInputs &in)
{
    // Without CRM the phone shell's five tabs are fixed, and no other input is read.
    if (!in.crmEnabled)
        return {tabs::kKeypad, tabs::kRecents, tabs::kInbox, tabs::kContacts, tabs::kMore};
    QStringList list;
    // The leading work-or-today slot exists only with workView on.
    if (in.workView) {
        bool pinnedUsable = false;
        if (!in.pinnedWorkType.isEmpty()) {
            // Before the layout arrives, a pinned type is trusted as stored. Once the layout is
            // known, it must name an enabled type. For example, if "jobs" is pinned but disabled
            // and Today is on, the Today tab leads. If Today is off too, only the four fixed tabs
            // remain.
            if (!in.layoutKnown) {
                pinnedUsable = true;
            } else {
                for (const WorkType &t : in.ticketTypes) {
                    if (t.key == in.pinnedWorkType && t.enabled)
                        pinnedUsable = true;
                }
            }
        }
        if (pinnedUsable)
            list.append(tabs::kWork);
        else if (in.todayEnabled)
            list.append(tabs::kToday);
    }
    list << tabs::kInbox << tabs::kPhone << tabs::kContacts << tabs::kMore;
    return list;
}

// Most labels are fixed English. Contacts takes the organisation's label, and an unknown id is
// returned as its own label.
QString tabLabel(const QString &tab, const ShellLabels &labels, const WorkType *pinned)
{
    if (tab == tabs::kToday)
        return QStringLiteral("Today");
    if (tab == tabs::kInbox)
        return QStringLiteral("Inbox");
    if (tab == tabs::kPhone)
        return QStringLiteral("Phone");
    if (tab == tabs::kKeypad)
        return QStringLiteral("Keypad");
    if (tab == tabs::kRecents)
        return QStringLiteral("Recents");
    if (tab == tabs::kContacts)
        return labels.contacts;
    if (tab == tabs::kMore)
        return QStringLiteral("More");
    if (tab == tabs::kWork) {
        // With no pinned type, or one with both labels empty, the label falls back to "Work".
        if (pinned && !pinned->pluralLabel.isEmpty())
            return pinned->pluralLabel;
        if (pinned && !pinned->label.isEmpty())
            return pinned->label;
        return QStringLiteral("Work");
    }
    return tab;
}

// For example, 0 or -1 gives "", 3 gives "3", and 12 gives "9+".
QString badgeText(int count)
{
    if (count <= 0)
        return {};
    if (count > 9)
        return QStringLiteral("9+");
    return QString::number(count);
}

QString badgeSpokenText(int count)
{
    // For example, 12 gives "9+ new" and 0 gives "".
    const QString badge = badgeText(count);
    return badge.isEmpty() ? QString() : badge + QStringLiteral(" new");
}

} // namespace vl::shell
