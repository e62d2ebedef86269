#pragma once

#include "phone_api.h"

#include <QtCore/QJsonArray>
#include <QtCore/QJsonObject>
#include <QtCore/QJsonValue>
#include <QtCore/QList>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <optional>

namespace vl::core {

// One organisation of the signed-in user, as the session lists it.
struct OrganisationEntry
{
    QString id;
    QString slug;
    QString name;

    bool operator==(const OrganisationEntry &) const = default;
};

// The session's organisations in their order; entries without a slug cannot be addressed and are
// left out.
QList<OrganisationEntry> organisationsFrom(const QJsonArray &orgs);

// The organisation the first steps of the choice settle on without asking the service: the user's
// `defaultOrgId` when it names one of them, else the stored slug when it is among them.
struct OrganisationPick
{
    QString slug;
    bool fromDefault = false; // the default organisation: its slug is stored
};
std::optional<OrganisationPick> preferredOrganisation(const QList<OrganisationEntry> &orgs, const QJsonObject &user,
                                                      const std::optional<QString> &storedSlug);

// The extension a calling service is created for.
struct ExtensionRecord
{
    QString id;
    QString extensionNumber;
    QString displayName;
    QJsonObject full; // the extension list's entry, or the layout's when the list lacks it

    bool operator==(const ExtensionRecord &) const = default;
};

struct LayoutExtension;
struct ListedExtension;

// The layout's extensions with a non-empty `id`, in order.
QList<LayoutExtension> usableExtensions(const QList<LayoutExtension> &layout);

// The first usable extension owned by the user, else the first usable one; its record from the
// extension list by id, or made from the layout entry. Nothing when the layout has no usable
// extension. Both lists come from the checked readers (service_answers.h).
std::optional<ExtensionRecord> chooseExtension(const QList<LayoutExtension> &layout,
                                               const QList<ListedExtension> &extensionList);

// A number the user may call out from.
struct CallerId
{
    QString phoneId;
    QString number; // E.164: `telnyxNumberE164`, else `number`, else empty
    QString label;
    bool isPrimary = false;

    bool operator==(const CallerId &) const = default;
};

// The caller ids answer ({callerIds: […]}); entries that are not objects are skipped.
QList<CallerId> callerIdsFrom(const QJsonValue &answer);

// Puts every caller id that has a phone id into the map shared by the phone API's readers.
void fillPhoneIds(PhoneIdMap &map, const QList<CallerId> &callerIds);

} // namespace vl::core
