#pragma once

#include <QtCore/QJsonObject>
#include <QtCore/QList>
#include <QtCore/QSet>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <optional>

namespace vl::core {
class LocalStore;
}

namespace vl::shell {

// Tab ids of both shells.
namespace tabs {
inline const QString kToday = QStringLiteral("today");
inline const QString kWork = QStringLiteral("work");
inline const QString kInbox = QStringLiteral("inbox");
inline const QString kPhone = QStringLiteral("phone");
inline const QString kKeypad = QStringLiteral("keypad");
inline const QString kRecents = QStringLiteral("recents");
inline const QString kContacts = QStringLiteral("contacts");
inline const QString kMore = QStringLiteral("more");
} // namespace tabs

struct ShellLabels
{
    QString contacts = QStringLiteral("Contacts");
    QString companies = QStringLiteral("Companies");
    QString properties = QStringLiteral("Properties");
    bool operator==(const ShellLabels &) const = default;
};

struct WorkType
{
    QString key;
    QString label;
    QString pluralLabel;
    QString icon;
    bool enabled = true;
};

struct ExtensionFacts
{
    QString id;
    QString extensionNumber;
    QString displayName;
    bool ownedByUser = false;
};

// The organisation layout (GET "/layout"), read leniently: a member of the wrong type counts as
// missing and takes its default.
struct LayoutFacts
{
    bool crmEnabled = false;
    bool today = false;
    bool calendar = false;
    bool companies = false;
    bool properties = false;
    bool leadsViewEnabled = true;
    QString leadsViewLabel;
    ShellLabels labels;
    QList<WorkType> ticketTypes;
    bool inboxEnabled = false;
    int memberCount = 2;
    bool sensitiveData = true;
    QList<ExtensionFacts> webrtcExtensions;
    QString pastDueInvoiceUrl;

    bool todayEnabled() const { return crmEnabled && today; }
    const WorkType *workType(const QString &key) const;
    static LayoutFacts fromJson(const QJsonObject &layout);
};

// The session context (GET "/session-context"): the role's permissions and the suspension state.
struct SessionContextFacts
{
    QSet<QString> permissions;
    bool suspended = false;
    QString suspendedReason;
    // The user's effective time zone (an IANA name); empty when the service names none.
    QString effectiveTimeZone;
    static SessionContextFacts fromJson(const QJsonObject &context);
};

// The user's app preferences (GET "/me/app-prefs").
struct AppPrefs
{
    QString pinnedWorkType; // empty: none
    bool pushPreviews = true;
    static AppPrefs fromJson(const QJsonObject &prefs);
    QJsonObject toJson() const;
};

// What the shell keeps per organisation under "vl.shell.meta.{slug}" so that the right tabs show
// before the layout arrives. Without an entry: CRM off, Today off, no pinned type, sensitive data
// on, default labels, permissions unknown.
struct LayoutMeta
{
    static constexpr auto kKeyPrefix = "vl.shell.meta.";

    bool crmEnabled = false;
    bool todayEnabled = false;
    QString pinnedWorkType;
    bool sensitiveData = true;
    ShellLabels labels;
    std::optional<bool> workView;
    std::optional<bool> inboxView;

    bool operator==(const LayoutMeta &) const = default;

    QJsonObject toJson() const;
    static LayoutMeta fromJson(const QJsonObject &object);
    static QString key(const QString &slug) { return QLatin1String(kKeyPrefix) + slug; }
    static LayoutMeta load(const core::LocalStore &store, const QString &slug);
    // Writes only when the entry differs from what is stored.
    static void save(core::LocalStore &store, const QString &slug, const LayoutMeta &meta);
};

// What the tab rules read: the layout when it has arrived, else the layout cache.
struct TabInputs
{
    bool crmEnabled = false;
    bool todayEnabled = false;
    bool layoutKnown = false;
    QString pinnedWorkType;
    QList<WorkType> ticketTypes; // only read when layoutKnown
    bool workView = false;
    bool inboxView = false;
};

// Phone shell: keypad, recents, inbox, contacts, more. CRM shell: an optional work or today tab,
// then inbox, phone, contacts, more.
QStringList tabsFor(const TabInputs &in);
// The tab's label; the work tab takes the pinned type's plural label, else its label, else "Work".
QString tabLabel(const QString &tab, const ShellLabels &labels, const WorkType *pinned);
// "" for 0 or less, "9+" above 9, else the number.
QString badgeText(int count);
// What assistive technology hears for a badge: "{badge} new", or "" without a badge.
QString badgeSpokenText(int count);

} // namespace vl::shell
