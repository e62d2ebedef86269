#pragma once

#include "crm_api_client.h"
#include "organisation_choice.h"
#include "phone_api.h"

#include <QtCore/QString>

#include <functional>
#include <memory>
#include <optional>

namespace vl::core {

class Transport;

// What lives for one chosen organisation: its records client and phone API adapter over the
// challenge-aware transport, the phone-id map they share, and — once the choice found it — the
// user's extension with its caller ids. Made when an organisation is chosen and dropped, with
// everything built on it, when the organisation changes.
class OrganisationScope
{
public:
    struct Config
    {
        QString apiBase;
        QString slug;
        QString name;
        std::function<QString()> getToken;
        Transport *transport = nullptr;
        QString clientId; // the installation id
        std::function<void(const QString &url)> openUrl;
        std::function<void(const QString &title, const QString &body)> showNotification;
    };
    using Factory = std::function<std::shared_ptr<OrganisationScope>(const OrganisationEntry &org)>;

    explicit OrganisationScope(Config config);

    const QString &slug() const { return m_slug; }
    const QString &name() const { return m_name; }
    const CrmApiClient &records() const { return m_records; }
    const PhoneApi &phone() const { return m_phone; }
    const std::shared_ptr<PhoneIdMap> &phoneIds() const { return m_phoneIds; }

    const std::optional<ExtensionRecord> &extension() const { return m_extension; }
    const QList<CallerId> &callerIds() const { return m_callerIds; }
    // The extension in use and its caller ids; the phone-id map is filled from them.
    void setExtension(ExtensionRecord extension, QList<CallerId> callerIds);

    // Cache keys of the organisation: everything under ["crm", slug], the layout under the catalog.
    static QueryKey keyPrefix(const QString &slug) { return {QStringLiteral("crm"), slug}; }
    static QueryKey layoutKey(const QString &slug)
    {
        return {QStringLiteral("crm"), slug, QStringLiteral("catalog"), QStringLiteral("layout")};
    }

private:
    QString m_slug;
    QString m_name;
    std::shared_ptr<PhoneIdMap> m_phoneIds;
    CrmApiClient m_records;
    PhoneApi m_phone;
    std::optional<ExtensionRecord> m_extension;
    QList<CallerId> m_callerIds;
};

} // namespace vl::core
