/*
 * Parses the service's update policy, decides from it whether the installed version must, should
 * or need not be updated, and supplies the update-required screen's texts and links. The
 * constructor loads the policy cached at the last start, so tier() has an answer before the
 * network does. fetchPolicy replaces it only on a successful answer whose body is a JSON object,
 * and stores that raw body for the next start. Changes of policy, call state or sign-in emit
 * changed, and tier, blocking and the texts are recomputed from the current state on each read.
 */
#include "update_required_screen_model.h"

#include "local_store.h"
#include "logging.h"
#include "platform_services.h"

#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QPointer>
#include <QtCore/QRegularExpression>

namespace vl::core {

std::optional<QList<int>> parseVersion(const QString &text)
{
    // At most nine digits per part keeps toInt within int; the "v" is optional and the text is
    // trimmed first, so " v1.20.3 " gives [1, 20, 3] while "1.2" or "1.2.3-beta" give nothing.
    static const QRegularExpression pattern(QStringLiteral("^v?(\\d{1,9})\\.(\\d{1,9})\\.(\\d{1,9})$"));
    const auto match = pattern.match(text.trimmed());
    if (!match.hasMatch())
        return std::nullopt;
    return QList<int>{match.captured(1).toInt(), match.captured(2).toInt(), match.captured(3).toInt()};
}

std::optional<int> compareVersions(const QString &a, const QString &b)
{
    const auto left = parseVersion(a);
    const auto right = parseVersion(b);
    if (!left || !right)
        return std::nullopt;
    // Compares major, then minor, then patch as numbers: "1.10.0" against "1.9.9" ties at 1, then
    // 10 > 9 returns 1, where a string comparison would say the opposite.
    for (int i = 0; i < 3; ++i) {
        if ((*left)[i] != (*right)[i])
            return (*left)[i] < (*right)[i] ? -1 : 1;
    }
    return 0;
}

namespace {
std::optional<QString> versionField(const QJsonObject &o, QLatin1StringView key)
{
    const QString text = o.value(key).toString().trimmed();
    if (!parseVersion(text))
        return std::nullopt;
    return text;
}

std::optional<QString> httpsField(const QJsonObject &o, QLatin1StringView key)
{
    const QString text = o.value(key).toString();
    if (!text.startsWith(QLatin1String("https://")))
        return std::nullopt;
    return text;
}
} // namespace

std::optional<UpdatePolicy> UpdatePolicy::fromJson(const QJsonValue &value)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject o = value.toObject();
    UpdatePolicy policy;
    policy.minVersion = versionField(o, QLatin1StringView("minVersion"));
    policy.recommendedVersion = versionField(o, QLatin1StringView("recommendedVersion"));
    // A missing or non-array field reads as an empty array; non-strings and strings that are not
    // versions are skipped, and kept entries are stored trimmed.
    for (const QJsonValue &v : o.value(QLatin1String("blockedVersions")).toArray()) {
        if (v.isString() && parseVersion(v.toString()))
            policy.blockedVersions.append(v.toString().trimmed());
    }
    const QString message = o.value(QLatin1String("message")).toString().trimmed();
    if (!message.isEmpty())
        policy.message = message;
    policy.notesUrl = httpsField(o, QLatin1StringView("notesUrl"));
    // An absent or non-https link becomes empty, which downloadUrl() takes as "use the website's
    // downloads page".
    policy.downloadUrl = httpsField(o, QLatin1StringView("downloadUrl")).value_or(QString());
    return policy;
}

UpdateRequiredScreenModel::UpdateRequiredScreenModel(Deps deps, QObject *parent)
    : QObject(parent)
    , m_deps(std::move(deps))
{
    // Removes every trailing slash so that appending kPolicyPath, which begins with "/", leaves
    // exactly one slash between base and path.
    while (m_deps.apiBase.endsWith(QLatin1Char('/')))
        m_deps.apiBase.chop(1);
    // The policy of the last start holds until the service answers.
    if (const auto cached = m_deps.localStore.getItem(QString::fromLatin1(kPolicyKey))) {
        const QJsonDocument doc = QJsonDocument::fromJson(cached->toUtf8());
        // A cached string that is not a JSON object becomes a null value, so fromJson gives
        // nothing and the model starts with no policy.
        m_policy = UpdatePolicy::fromJson(doc.isObject() ? QJsonValue(doc.object()) : QJsonValue());
    }
}

QString UpdateRequiredScreenModel::tier() const
{
    // Without a policy or a parseable installed version nothing applies. A blocked match wins over
    // the minimum, which wins over the recommendation: installed 1.4.0 with minimum 1.5.0 gives
    // "required"; with minimum 1.3.0 and recommended 1.6.0 it gives "recommended".
    if (!m_policy || !parseVersion(m_deps.installedVersion))
        return QStringLiteral("none");
    const QString installed = m_deps.installedVersion;
    for (const QString &blocked : m_policy->blockedVersions) {
        if (compareVersions(installed, blocked) == 0)
            return QStringLiteral("required");
    }
    if (m_policy->minVersion && compareVersions(installed, *m_policy->minVersion) == -1)
        return QStringLiteral("required");
    if (m_policy->recommendedVersion && compareVersions(installed, *m_policy->recommendedVersion) == -1)
        return QStringLiteral("recommended");
    return QStringLiteral("none");
}

QCoro::Task<> UpdateRequiredScreenModel::fetchPolicy()
{
    HttpRequest request;
    request.method = "GET";
    request.url = QUrl(m_deps.apiBase + kPolicyPath);
    request.headers.append({QByteArray("Accept"), QByteArray("application/json")});
    // The model may be destroyed while the request is awaited; the QPointer turns null then, and
    // returning early avoids touching freed members.
    QPointer<UpdateRequiredScreenModel> self(this);
    const FetchResult result = co_await m_deps.transport.fetch(std::move(request));
    if (!self)
        co_return;
    if (result.failed()) {
        qCWarning(lcCore).noquote()
            << QStringLiteral("[updater] policy: %1; keeping the cached policy").arg(result.error);
        co_return;
    }
    if (!result.response->ok()) {
        qCWarning(lcCore).noquote()
            << QStringLiteral("[updater] policy: HTTP %1; keeping the cached policy").arg(result.response->status);
        co_return;
    }
    const QJsonDocument doc = QJsonDocument::fromJson(result.response->body);
    const auto policy = UpdatePolicy::fromJson(doc.object());
    // doc.object() of a non-object body is an empty object, which fromJson still accepts, so the
    // isObject test is what rejects such a body before it is cached.
    if (!doc.isObject() || !policy)
        co_return;
    // The raw body is cached rather than the parsed policy, so the next start re-parses it with
    // the same rules.
    m_deps.localStore.setItem(QString::fromLatin1(kPolicyKey), QString::fromUtf8(result.response->body));
    applyPolicy(policy);
}

void UpdateRequiredScreenModel::applyPolicy(const std::optional<UpdatePolicy> &policy)
{
    m_policy = policy;
    // Emits even when the policy is unchanged, unlike the setters below, which emit only on a real
    // change.
    Q_EMIT changed();
}

void UpdateRequiredScreenModel::setCallActive(bool active)
{
    if (m_callActive == active)
        return;
    m_callActive = active;
    Q_EMIT changed();
}

void UpdateRequiredScreenModel::setSignedIn(bool signedIn)
{
    if (m_signedIn == signedIn)
        return;
    m_signedIn = signedIn;
    Q_EMIT changed();
}

QString UpdateRequiredScreenModel::message() const
{
    if (m_policy && m_policy->message)
        return *m_policy->message;
    if (!parseVersion(m_deps.installedVersion))
        return QStringLiteral(
            "This version of Velmora is no longer supported. Update to keep making and taking calls.");
    return QStringLiteral(
               "This version of Velmora (%1) is no longer supported. Update to keep making and taking calls.")
        .arg(m_deps.installedVersion.trimmed());
}

QString UpdateRequiredScreenModel::downloadText() const
{
    return QStringLiteral("Download from %1").arg(m_deps.website.host());
}

QString UpdateRequiredScreenModel::targetVersion() const
{
    if (!m_policy)
        return {};
    // Prefers the recommended version over the minimum; empty when neither is set, which hides
    // What's new and makes openWhatsNew do nothing.
    return m_policy->recommendedVersion.value_or(m_policy->minVersion.value_or(QString()));
}

QUrl UpdateRequiredScreenModel::downloadUrl() const
{
    if (m_policy && !m_policy->downloadUrl.isEmpty())
        return QUrl(m_policy->downloadUrl);
    QUrl url = m_deps.website;
    // setPath replaces whatever path the website URL has.
    url.setPath(QStringLiteral("/downloads"));
    return url;
}

QUrl UpdateRequiredScreenModel::whatsNewUrl() const
{
    if (m_policy && m_policy->notesUrl)
        return QUrl(*m_policy->notesUrl);
    QUrl url = m_deps.website;
    url.setPath(QStringLiteral("/downloads/whats-new"));
    // A target of 1.6.0 gives the fragment "v1.6.0".
    url.setFragment(QLatin1Char('v') + targetVersion());
    return url;
}

void UpdateRequiredScreenModel::primaryAction()
{
    openDownload();
}

void UpdateRequiredScreenModel::openDownload()
{
    m_deps.platform.openExternal(downloadUrl());
}

void UpdateRequiredScreenModel::openWhatsNew()
{
    if (showWhatsNew())
        m_deps.platform.openExternal(whatsNewUrl());
}

} // namespace vl::core
