/*
 * Registers the Recents tab, the call detail screen and a per-organisation RecentsFeature service
 * with the shell, and implements that service. Each screen factory looks up the service in the
 * organisation that asks for the screen and builds nothing when that service is absent. The
 * service holds a query of the organisation's extension list, made only when the user has an
 * extension, and passes its changes on as directoryChanged. It also builds the cache key, options
 * and fetch for the recents query, and stores a call in its cache before pushing the detail route
 * that looks it up by id.
 */
#include "recents_feature.h"

#include "call_detail_model.h"
#include "recents_screen_model.h"

#include "bootstrap.h"
#include "crm_api_client.h"
#include "navigation.h"
#include "organisation_scope.h"
#include "platform_services.h"
#include "query.h"
#include "shell_context.h"

namespace vl::recents {

namespace {

// Views, not strings: the host registers features before this file's own statics may be set up.
constexpr QStringView kRecentsRoot = u"recents";
constexpr QStringView kCallRoute = u"call";

} // namespace

void registerRecentsFeature(shell::ShellRegistry &registry)
{
    registry.addRoot({kRecentsRoot.toString(), QUrl(QStringLiteral("qrc:/Velmora/Recents/qml/RecentsScreen.qml")),
                      [](const shell::ScreenRequest &request) -> QObject * {
                          // A null service gives no model, so the screen gets no backing object.
                          RecentsFeature *recents = request.org.service<RecentsFeature>();
                          return recents ? new RecentsScreenModel(*recents) : nullptr;
                      }});
    registry.addScreen({kCallRoute.toString(), QUrl(QStringLiteral("qrc:/Velmora/Recents/qml/CallDetailScreen.qml")),
                        [](const shell::ScreenRequest &request) -> QObject * {
                            RecentsFeature *recents = request.org.service<RecentsFeature>();
                            if (!recents)
                                return nullptr;
                            // StepUp stays empty when there is no bootstrap or it has not started;
                            // otherwise it calls platform->stepUp with the asked kind and this
                            // organisation's slug.
                            CallDetailModel::StepUp stepUp;
                            core::Bootstrap *boot = core::Bootstrap::instance();
                            if (core::PlatformServices *platform =
                                    boot && boot->started() ? boot->platform() : nullptr) {
                                const QString org = request.org.orgSlug();
                                stepUp = [platform, org](const QString &kind) {
                                    return platform->stepUp({kind, org, std::nullopt, {}});
                                };
                            }
                            return new CallDetailModel(*recents,
                                                       request.route.params.value(QStringLiteral("callId")).toString(),
                                                       std::move(stepUp));
                        }});
    registry.addService([](shell::ShellContext &org) { return std::make_unique<RecentsFeature>(org); });
}

RecentsFeature::RecentsFeature(shell::ShellContext &org, QObject *parent)
    : OrganisationService(parent)
    , m_org(org)
{
    // Without an extension no query is made, so directory() returns an empty list and this class
    // never emits directoryChanged.
    if (!extensionId().isEmpty()) {
        core::QueryOptions options;
        // The extension list counts as fresh for a minute, much longer than the recents' kFreshMs.
        options.staleTimeMs = 60'000;
        m_directory =
            new core::Query(m_org.cache(), {QStringLiteral("crm"), m_org.orgSlug(), QStringLiteral("extensions")},
                            records().queryFn(QStringLiteral("/extensions")), options, this);
        connect(m_directory, &core::Query::changed, this, &RecentsFeature::directoryChanged);
    }
}

RecentsFeature::~RecentsFeature() = default;

const core::CrmApiClient &RecentsFeature::records() const
{
    return m_org.scope()->records();
}

QString RecentsFeature::extensionId() const
{
    const auto &ext = m_org.scope()->extension();
    return ext ? ext->id : QString();
}

QList<Colleague> RecentsFeature::directory() const
{
    return m_directory ? readDirectory(m_directory->data()) : QList<Colleague>();
}

QStringList RecentsFeature::recentsKey(int limit) const
{
    QStringList key{QStringLiteral("recents"), extensionId()};
    // The default page size keeps the short key ["recents", id]; a limit of 50 gives ["recents",
    // id, "limit", "50"], so a bigger page is cached apart but under the same prefix.
    if (limit != kPageSize)
        key << QStringLiteral("limit") << QString::number(limit);
    return key;
}

core::QueryOptions RecentsFeature::recentsOptions() const
{
    core::QueryOptions options;
    options.staleTimeMs = kFreshMs;
    return options;
}

core::QueryFn RecentsFeature::recentsFetch(int limit) const
{
    // The extension id goes through CrmApiClient::segment before it is put in the path, and the
    // limit is sent as a query parameter.
    return records().queryFn(QStringLiteral("/extensions/%1/recents").arg(core::CrmApiClient::segment(extensionId())),
                             {{QStringLiteral("limit"), limit}});
}

void RecentsFeature::callBack(const QString &number, const QString &relatedCallSid)
{
    m_org.navigation().callBack(number, relatedCallSid);
}

void RecentsFeature::openCall(const RecentCallCache::Entry &entry)
{
    // A call without an id is neither cached nor opened, since the detail route carries only the
    // id.
    if (entry.call.id.isEmpty())
        return;
    // The entry is stored before the route is pushed, so it is already in the cache when the
    // detail screen for that callId is created.
    m_calls.put(entry);
    m_org.navigation().push(shell::Route::of(kCallRoute.toString(), {{QStringLiteral("callId"), entry.call.id}}));
}

} // namespace vl::recents
