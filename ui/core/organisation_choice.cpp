/*
 * Turns session and service JSON into the choices made for an organisation: which organisations
 * can be addressed, which one opens without asking, which extension is used and which caller ids
 * it offers. The readers take missing or mistyped fields as empty and skip unusable entries
 * instead of failing.
 */
#include "organisation_choice.h"

#include "json_read.h"
#include "service_answers.h"

namespace vl::core {

namespace {

// A text field that the service may also send as a number (extension numbers); anything else
// reads as empty.
QString textOf(const QJsonObject &object, QLatin1StringView key)
{
    const QJsonValue value = object.value(key);
    if (value.isString())
        return value.toString();
    // Numbers are converted to text, so an extension sent as a number still reads as text.
    if (value.isDouble())
        return base::json::toText(value);
    return {};
}

} // namespace

QList<OrganisationEntry> organisationsFrom(const QJsonArray &orgs)
{
    QList<OrganisationEntry> out;
    for (const QJsonValue &value : orgs) {
        // A non-object entry becomes an empty object, so its slug is empty and it is dropped.
        const QJsonObject org = value.toObject();
        OrganisationEntry entry{textOf(org, QLatin1StringView("id")), textOf(org, QLatin1StringView("slug")),
                                textOf(org, QLatin1StringView("name"))};
        if (!entry.slug.isEmpty())
            out.append(entry);
    }
    return out;
}

std::optional<OrganisationPick> preferredOrganisation(const QList<OrganisationEntry> &orgs, const QJsonObject &user,
                                                      const std::optional<QString> &storedSlug)
{
    const QString defaultId = textOf(user, QLatin1StringView("defaultOrgId"));
    // The default id is checked first and wins over the stored slug; each scan takes the first
    // match in list order.
    if (!defaultId.isEmpty()) {
        for (const OrganisationEntry &org : orgs) {
            if (org.id == defaultId)
                return OrganisationPick{org.slug, true};
        }
    }
    // Reached when there is no default id or it names none of the listed organisations.
    if (storedSlug && !storedSlug->isEmpty()) {
        for (const OrganisationEntry &org : orgs) {
            if (org.slug == *storedSlug)
                return OrganisationPick{org.slug, false};
        }
    }
    return std::nullopt;
}

QList<LayoutExtension> usableExtensions(const QList<LayoutExtension> &layout)
{
    QList<LayoutExtension> out;
    for (const LayoutExtension &entry : layout) {
        if (!entry.id.isEmpty())
            out.append(entry);
    }
    return out;
}

std::optional<ExtensionRecord> chooseExtension(const QList<LayoutExtension> &layout,
                                               const QList<ListedExtension> &extensionList)
{
    const QList<LayoutExtension> usable = usableExtensions(layout);
    if (usable.isEmpty())
        return std::nullopt;
    // Example: usable entries A, B (owned by the user), C give B; with none owned, A.
    LayoutExtension chosen = usable.first();
    for (const LayoutExtension &entry : usable) {
        if (entry.ownedByUser) {
            chosen = entry;
            break;
        }
    }
    // The list's entry is preferred for its fuller JSON; the first one with the same id is used.
    for (const ListedExtension &listed : extensionList) {
        if (listed.id == chosen.id)
            return ExtensionRecord{listed.id, listed.extensionNumber, listed.displayName, listed.json};
    }
    // Without a list match, a minimal JSON object is built from the layout entry's id, number and
    // display name.
    return ExtensionRecord{chosen.id, chosen.extensionNumber, chosen.displayName,
                           QJsonObject{{QStringLiteral("id"), chosen.id},
                                       {QStringLiteral("extensionNumber"), chosen.extensionNumber},
                                       {QStringLiteral("displayName"), chosen.displayName}}};
}

QList<CallerId> callerIdsFrom(const QJsonValue &answer)
{
    QList<CallerId> out;
    // A non-object answer or a missing or non-array callerIds yields an empty list.
    for (const QJsonValue &value : answer.toObject().value(QLatin1StringView("callerIds")).toArray()) {
        if (!value.isObject())
            continue;
        const QJsonObject entry = value.toObject();
        QString number = textOf(entry, QLatin1StringView("telnyxNumberE164"));
        if (number.isEmpty())
            number = textOf(entry, QLatin1StringView("number"));
        out.append(CallerId{textOf(entry, QLatin1StringView("phoneId")), number,
                            textOf(entry, QLatin1StringView("label")),
                            entry.value(QLatin1StringView("isPrimary")).toBool()});
    }
    return out;
}

void fillPhoneIds(PhoneIdMap &map, const QList<CallerId> &callerIds)
{
    for (const CallerId &callerId : callerIds) {
        // Caller ids without a phone id are skipped; the map is only added to, never cleared here.
        if (!callerId.phoneId.isEmpty())
            map.insert(callerId.phoneId, PhoneIdEntry{callerId.number, callerId.label});
    }
}

} // namespace vl::core
