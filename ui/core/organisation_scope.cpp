/*
 * Builds one organisation's clients from its Config: the records client and the phone adapter
 * share the base URL, slug, token getter and transport, and the phone adapter also gets the
 * phone-id map that setExtension later fills from the caller ids.
 */
#include "organisation_scope.h"

namespace vl::core {

namespace {
PhoneApi::Config phoneConfig(const OrganisationScope::Config &config, std::shared_ptr<PhoneIdMap> phoneIds)
{
    PhoneApi::Config phone;
    phone.baseUrl = config.apiBase;
    phone.slug = config.slug;
    phone.getToken = config.getToken;
    phone.platform = QStringLiteral("desktop");
    phone.transport = config.transport;
    phone.clientId = config.clientId;
    phone.openUrl = config.openUrl;
    phone.showNotification = config.showNotification;
    phone.phoneIds = std::move(phoneIds);
    // The transport already is the challenge-aware one: no hooks of the adapter's own.
    return phone;
}
} // namespace

// Members are initialised in declaration order, so m_phoneIds exists before m_phone receives it;
// config.transport must not be null, since m_records takes it by reference.
OrganisationScope::OrganisationScope(Config config)
    : m_slug(config.slug)
    , m_name(config.name)
    , m_phoneIds(std::make_shared<PhoneIdMap>())
    , m_records(config.apiBase, config.slug, config.getToken, *config.transport)
    , m_phone(phoneConfig(config, m_phoneIds))
{
}

void OrganisationScope::setExtension(ExtensionRecord extension, QList<CallerId> callerIds)
{
    m_extension = std::move(extension);
    m_callerIds = std::move(callerIds);
    fillPhoneIds(*m_phoneIds, m_callerIds);
}

} // namespace vl::core
