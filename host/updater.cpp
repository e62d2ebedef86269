/*
 * Checks a release feed for a newer version, downloads its installer and hands it to the platform
 * installer. check fills a URL template, fetches and validates a small JSON manifest, and returns
 * a handle only when the offered version compares as newer; download then fetches the handle's URL
 * into a fresh private folder within a size limit and verifies its signature against the
 * configured key; install runs only for a handle whose download succeeded. The handle carries the
 * state between these calls: URL and signature from check, folder and path from download.
 */
#include "updater.h"

#include "download.h"
#include "host_logging.h"
#include "http_client.h"
#include "platform/installer.h"
#include "update_required_screen_model.h"

#include <QCoro/QCoroNetworkReply>

#include <QtCore/QDateTime>
#include <QtCore/QFile>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QSysInfo>
#include <QtCore/QTemporaryDir>
#include <QtNetwork/QNetworkAccessManager>
#include <QtNetwork/QNetworkReply>
#include <QtNetwork/QNetworkRequest>

namespace vl::host {

namespace {

// One mebibyte caps both the manifest answer and how far a download's reply may buffer ahead.
constexpr qsizetype kMaxManifestBytes = 1 << 20;
constexpr qint64 kReadAheadBytes = 1 << 20;
constexpr int kMaxRedirects = 10;

const QString kNoSignature = QStringLiteral("the `signature` field was not set on the updater response");
const QString kNoUrl = QStringLiteral("the `url` field was not set on the updater response");
const QString kBadDate = QStringLiteral("invalid value for `pub_date`");
const QString kBadStatus = QStringLiteral("update endpoint did not respond with a successful status code");

QString deserializeError(const QString &why)
{
    return QStringLiteral("failed to deserialize update response: %1").arg(why);
}

// An installer: what the current update holds once the feed has named it.
class HostUpdate final : public core::UpdateHandle
{
public:
    // url and signature come from the manifest; folder and path stay empty until download has
    // verified the file.
    QUrl url;
    QByteArray signature;
    // The verified installer, in a folder only this user can reach; removed with the handle.
    std::unique_ptr<QTemporaryDir> folder;
    QString path;
};

bool onWindows()
{
    return QSysInfo::productType() == u"windows";
}

// What the release host's installers for this system are.
QString bundleType()
{
    return onWindows() ? QStringLiteral("installer") : QStringLiteral("bundle");
}

} // namespace

QString updateTarget()
{
    // Example: on 64-bit Linux this gives "linux-x86_64", the name looked up in a manifest's
    // platforms object.
    return (onWindows() ? QStringLiteral("windows") : QSysInfo::kernelType()) + u'-'
         + QSysInfo::currentCpuArchitecture();
}

QUrl manifestUrl(const QString &endpoint, const QString &currentVersion)
{
    QString text = endpoint;
    const QList<std::pair<QString, QString>> values{
        {QStringLiteral("current_version"), currentVersion},
        {QStringLiteral("target"), onWindows() ? QStringLiteral("windows") : QSysInfo::kernelType()},
        {QStringLiteral("arch"), QSysInfo::currentCpuArchitecture()},
        {QStringLiteral("bundle_type"), bundleType()},
    };
    for (const auto &[name, value] : values) {
        const QString encoded = QString::fromLatin1(QUrl::toPercentEncoding(value));
        text.replace(QStringLiteral("{{%1}}").arg(name), encoded);
        // Also matches the placeholder after the endpoint's braces were percent-encoded, in either
        // letter case.
        text.replace(QStringLiteral("%7B%7B%1%7D%7D").arg(name), encoded, Qt::CaseInsensitive);
    }
    return QUrl(text, QUrl::StrictMode);
}

update_signature::Parsed<ReleaseManifest> readManifest(const QByteArray &body, const QString &target)
{
    if (body.size() > kMaxManifestBytes)
        return {std::nullopt, deserializeError(QStringLiteral("the answer is too large"))};
    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(body, &parseError);
    if (parseError.error != QJsonParseError::NoError)
        return {std::nullopt, deserializeError(parseError.errorString())};
    if (!doc.isObject())
        return {std::nullopt, deserializeError(QStringLiteral("expected an object"))};
    const QJsonObject o = doc.object();

    const QJsonValue version = o.value(QLatin1String("version"));
    if (!version.isString())
        return {std::nullopt, deserializeError(QStringLiteral("missing field `version`"))};
    if (!core::parseVersion(version.toString()))
        return {std::nullopt, deserializeError(QStringLiteral("invalid value for `version`"))};

    // pub_date may be absent or null; any other value must parse as an ISO date, or the whole
    // manifest is refused.
    if (o.contains(QLatin1String("pub_date"))) {
        const QJsonValue date = o.value(QLatin1String("pub_date"));
        if (!date.isNull()
            && (!date.isString() || !QDateTime::fromString(date.toString(), Qt::ISODateWithMs).isValid()))
            return {std::nullopt, kBadDate};
    }

    // Without a platforms object the top level itself holds url and signature; with one, only the
    // entry named by target does.
    QJsonObject installer = o;
    if (const QJsonValue platforms = o.value(QLatin1String("platforms")); !platforms.isUndefined()) {
        if (!platforms.isObject())
            return {std::nullopt, deserializeError(QStringLiteral("invalid value for `platforms`"))};
        const QJsonValue entry = platforms.toObject().value(target);
        if (!entry.isObject())
            return {std::nullopt,
                    QStringLiteral("the platform `%1` was not found on the response `platforms` object").arg(target)};
        installer = entry.toObject();
    }
    const QJsonValue signature = installer.value(QLatin1String("signature"));
    if (!signature.isString() || signature.toString().isEmpty())
        return {std::nullopt, kNoSignature};
    const QJsonValue url = installer.value(QLatin1String("url"));
    if (!url.isString() || url.toString().isEmpty())
        return {std::nullopt, kNoUrl};
    const QUrl parsedUrl(url.toString(), QUrl::StrictMode);
    // A relative or host-less URL is refused here, before check stores it in a handle.
    if (!parsedUrl.isValid() || parsedUrl.host().isEmpty())
        return {std::nullopt, deserializeError(QStringLiteral("invalid value for `url`"))};

    ReleaseManifest manifest;
    manifest.version = version.toString().trimmed();
    manifest.notes = o.value(QLatin1String("notes")).toString();
    manifest.url = parsedUrl;
    manifest.signature = signature.toString().toUtf8();
    return {manifest, {}};
}

HostUpdater::Config HostUpdater::configured(const QString &currentVersion)
{
    Config config;
    config.endpoint = QString::fromUtf8(VL_UPDATE_ENDPOINT);
    config.publicKey = QByteArray(VL_UPDATE_PUBLIC_KEY);
    config.currentVersion = currentVersion;
    config.developmentBuild = core::isDevelopmentBuild();
    // Environment overrides apply only to development builds; any other build uses the compiled-in
    // endpoint and key.
    if (config.developmentBuild) {
        if (const QString endpoint = qEnvironmentVariable("VL_DEV_UPDATE_ENDPOINT"); !endpoint.isEmpty())
            config.endpoint = endpoint;
        if (const QByteArray key = qgetenv("VL_DEV_UPDATE_KEY"); !key.isEmpty())
            config.publicKey = key;
    }
    return config;
}

HostUpdater::HostUpdater(Config config, QObject *parent)
    : QObject(parent)
    , m_config(std::move(config))
    , m_nam(new QNetworkAccessManager(this))
{
    auto key = update_signature::parsePublicKey(m_config.publicKey);
    m_key = key.value;
    // An empty key would fail parsing with the generic message, so it gets its own; download
    // returns this text whenever m_key is empty.
    m_keyError = m_config.publicKey.trimmed().isEmpty() ? QStringLiteral("no update key is configured in this build")
                                                        : key.error;
    if (!m_key)
        qCWarning(lcHost).noquote() << "updater: no usable update key:" << m_keyError;
}

HostUpdater::~HostUpdater() = default;

QCoro::Task<core::UpdateCheck> HostUpdater::check()
{
    const QUrl url = manifestUrl(m_config.endpoint, m_config.currentVersion);
    // An endpoint that yields no valid URL with a host is reported as not configured rather than
    // fetched.
    if (!url.isValid() || url.host().isEmpty())
        co_return core::UpdateCheck{{}, QStringLiteral("no update endpoint is configured")};
    if (const QString refusal = core::insecureEndpointRefusal(url, m_config.developmentBuild); !refusal.isEmpty())
        co_return core::UpdateCheck{{}, refusal};

    qCInfo(lcHost) << "updater: checking for updates";
    QNetworkRequest request(url);
    request.setRawHeader("Accept", "application/json");
    // Cookies are neither sent nor stored, and a redirect may not lead to a less secure scheme.
    request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setTransferTimeout(30'000);
    // The reply is released with deleteLater on every return path rather than deleted while its
    // signals may still be delivered.
    std::unique_ptr<QNetworkReply, void (*)(QNetworkReply *)> reply(m_nam->get(request),
                                                                    [](QNetworkReply *r) { r->deleteLater(); });
    QNetworkReply *raw = reply.get();
    // A manifest is small: a feed that sends more is cut off rather than read into memory.
    connect(raw, &QNetworkReply::downloadProgress, raw, [raw](qint64 received, qint64) {
        if (received > kMaxManifestBytes)
            raw->abort();
    });
    co_await qCoro(raw).waitForFinished();

    const int status = raw->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // 204 is read as there being no update and ends the check before any other status or error is
    // looked at.
    if (status == 204) {
        qCInfo(lcHost) << "updater: update endpoint returned 204 No Content";
        co_return core::UpdateCheck{};
    }
    // Status 0 means no HTTP answer arrived, so the network error text is the reason; an error
    // that came with an HTTP status falls through to the status test.
    if (raw->error() != QNetworkReply::NoError && status == 0)
        co_return core::UpdateCheck{{}, raw->errorString()};
    if (status < 200 || status > 299)
        co_return core::UpdateCheck{{}, kBadStatus};
    const auto manifest = readManifest(raw->readAll(), updateTarget());
    if (!manifest.value)
        co_return core::UpdateCheck{{}, manifest.error};
    // Only a result of 1 offers the update; any other result ends the check with none, and a
    // comparison with no result counts as 1.
    if (core::compareVersions(manifest.value->version, m_config.currentVersion).value_or(1) != 1)
        co_return core::UpdateCheck{};

    auto update = std::make_shared<HostUpdate>();
    update->version = manifest.value->version;
    update->currentVersion = m_config.currentVersion;
    update->notes = manifest.value->notes;
    update->url = manifest.value->url;
    update->signature = manifest.value->signature;
    co_return core::UpdateCheck{update, {}};
}

QCoro::Task<QString> HostUpdater::download(std::shared_ptr<core::UpdateHandle> handle, DownloadEvents events)
{
    // Only a HostUpdate, as check creates, is accepted.
    auto update = std::dynamic_pointer_cast<HostUpdate>(handle);
    if (!update)
        co_return QStringLiteral("the update is not one this updater offered");
    // Without a usable key nothing is downloaded, and the reason found by the constructor is
    // returned.
    if (!m_key)
        co_return m_keyError;
    const auto signature = update_signature::parseSignature(update->signature);
    if (!signature.value)
        co_return signature.error;
    if (const QString refusal = core::insecureEndpointRefusal(update->url, m_config.developmentBuild);
        !refusal.isEmpty())
        co_return refusal;

    // A fresh folder of this user's only (0700): nobody else can swap the file between the check
    // and the installer starting.
    auto folder = std::make_unique<QTemporaryDir>();
    if (!folder->isValid())
        co_return QStringLiteral("no private folder for the download: %1").arg(folder->errorString());
    const QString path = folder->filePath(cleanDownloadName(update->url.fileName()));
    QFile file(path);
    // NewOnly fails if the name already exists in the new folder; ReadWrite lets verify read back
    // through this same handle.
    if (!file.open(QIODevice::ReadWrite | QIODevice::NewOnly))
        co_return QStringLiteral("couldn’t write the download: %1").arg(file.errorString());

    QNetworkRequest request(update->url);
    request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setMaximumRedirectsAllowed(kMaxRedirects);
    request.setTransferTimeout(60'000);
    std::unique_ptr<QNetworkReply, void (*)(QNetworkReply *)> reply(m_nam->get(request),
                                                                    [](QNetworkReply *r) { r->deleteLater(); });
    QNetworkReply *raw = reply.get();
    // Caps how much the reply buffers ahead of drain, so memory stays near one mebibyte whatever
    // the installer's size.
    raw->setReadBufferSize(kReadAheadBytes);

    // Shared between drain calls and the checks after the transfer; announced makes the
    // Content-Length check and the started event happen once.
    struct State
    {
        bool announced = false;
        bool tooBig = false;
        QString writeError;
        qint64 received = 0;
    };
    auto state = std::make_shared<State>();
    const qint64 limit = m_maxBytes;
    // Evaluated on each call, because the status is known only once the headers have arrived.
    const auto ok = [raw] {
        const int status = raw->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        return status >= 200 && status <= 299;
    };
    const auto drain = [raw, state, &file, &events, limit, ok] {
        // Nothing is written for a non-2xx answer or after a failure, so an error page never
        // reaches the file.
        if (!ok() || state->tooBig || !state->writeError.isEmpty())
            return;
        if (!state->announced) {
            state->announced = true;
            const QVariant length = raw->header(QNetworkRequest::ContentLengthHeader);
            // Example: with a limit of 100 MB, a Content-Length of 150 MB aborts before a byte is
            // written; a missing length is checked as bytes arrive below.
            if (length.isValid() && length.toLongLong() > limit) {
                state->tooBig = true;
                raw->abort();
                return;
            }
            if (events.started)
                events.started(length.isValid() ? std::optional<qint64>(length.toLongLong()) : std::nullopt);
        }
        while (raw->bytesAvailable() > 0) {
            const QByteArray chunk = raw->read(qMin<qint64>(raw->bytesAvailable(), kReadAheadBytes));
            state->received += chunk.size();
            // Counted before writing, so the file never holds more than limit bytes even when the
            // length header was absent or wrong.
            if (state->received > limit) {
                state->tooBig = true;
                raw->abort();
                return;
            }
            if (file.write(chunk) != chunk.size()) {
                state->writeError = file.errorString();
                raw->abort();
                return;
            }
            if (events.progress)
                events.progress(chunk.size());
        }
    };
    connect(raw, &QNetworkReply::readyRead, raw, drain);
    co_await qCoro(raw).waitForFinished();
    // Takes whatever arrived after the last readyRead.
    drain();
    raw->disconnect(); // the drain holds this frame's file; nothing may call it once we return

    // The order matters: an abort by drain also sets a network error, so its own reason is
    // reported first.
    if (state->tooBig)
        co_return QStringLiteral("the installer is larger than %1 bytes").arg(limit);
    if (!state->writeError.isEmpty())
        co_return QStringLiteral("couldn’t write the download: %1").arg(state->writeError);
    // An error with no HTTP status means a network failure; otherwise the status itself is
    // reported.
    if (!ok())
        co_return raw->error() != QNetworkReply::NoError
                && raw->attribute(QNetworkRequest::HttpStatusCodeAttribute).isNull()
            ? raw->errorString()
            : QStringLiteral("the installer download answered HTTP %1")
                  .arg(raw->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt());
    // A 2xx answer can still be cut short, which shows up as an error here.
    if (raw->error() != QNetworkReply::NoError)
        co_return raw->errorString();
    if (!file.flush())
        co_return QStringLiteral("couldn’t write the download: %1").arg(file.errorString());

    // The same open file, read back: what is verified is what runs.
    if (const QString invalid = update_signature::verify(file, *m_key, *signature.value); !invalid.isEmpty())
        co_return invalid;
    file.close();
    // The installer becomes read-only and executable for its owner.
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    // Moving the folder into the handle keeps QTemporaryDir from deleting the installer when this
    // coroutine ends.
    update->folder = std::move(folder);
    update->path = path;
    co_return QString();
}

QCoro::Task<QString> HostUpdater::install(std::shared_ptr<core::UpdateHandle> handle)
{
    auto update = std::dynamic_pointer_cast<HostUpdate>(handle);
    // path is set only by a download that passed verification.
    if (!update || update->path.isEmpty())
        co_return QStringLiteral("the update has not been downloaded");
    const platform::InstallOutcome outcome = platform::installUpdate(update->path, update->version);
    if (!outcome.error.isEmpty())
        co_return outcome.error;
    // Only a successful install records whether to relaunch.
    m_relaunch = outcome.relaunch;
    co_return QString();
}

} // namespace vl::host
