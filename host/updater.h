#pragma once

#include "update_facility.h"
#include "update_signature.h"

#include <QtCore/QObject>
#include <QtCore/QString>
#include <QtCore/QUrl>

#include <optional>

class QNetworkAccessManager;

namespace vl::host {

// The release feed's answer: the offered version, its notes and date, and the installer for this
// build with its detached signature.
struct ReleaseManifest
{
    QString version;
    QString notes;
    QUrl url;
    QByteArray signature;
};

// Reads a manifest: `platforms`.{target} or the top-level `url` and `signature`. The error texts
// are the ones the updater logs and shows.
update_signature::Parsed<ReleaseManifest> readManifest(const QByteArray &body, const QString &target);

// The manifest endpoint with its placeholders ({{current_version}}, {{target}}, {{arch}},
// {{bundle_type}}, also percent-encoded) replaced.
QUrl manifestUrl(const QString &endpoint, const QString &currentVersion);

// This build's key in a manifest's `platforms`, e.g. "linux-x86_64".
QString updateTarget();

// The update facility of the desktop host: asks the release feed, downloads the installer into a
// folder only this user can reach, checks its signature there and installs exactly that file.
class HostUpdater final : public QObject, public core::UpdateFacility
{
    Q_OBJECT

public:
    struct Config
    {
        QString endpoint;     // the manifest URL, placeholders allowed
        QByteArray publicKey; // the minisign key the installers are signed with
        QString currentVersion;
        bool developmentBuild = false; // plain http on loopback allowed (the stand-in)
    };

    // The build's settings; a development build may point them at a stand-in through
    // VL_DEV_UPDATE_ENDPOINT and VL_DEV_UPDATE_KEY.
    static Config configured(const QString &currentVersion);

    explicit HostUpdater(Config config, QObject *parent = nullptr);
    ~HostUpdater() override;

    QCoro::Task<core::UpdateCheck> check() override;
    QCoro::Task<QString> download(std::shared_ptr<core::UpdateHandle> update, DownloadEvents events) override;
    QCoro::Task<QString> install(std::shared_ptr<core::UpdateHandle> update) override;

    // What to start once this process has ended to run the installed update (empty: the
    // installer starts it, or nothing was installed).
    QString relaunchProgram() const { return m_relaunch; }

private:
    Config m_config;
    std::optional<update_signature::PublicKey> m_key;
    QString m_keyError;
    QNetworkAccessManager *m_nam = nullptr;
    // Installers larger than this are refused.
    qint64 m_maxBytes = qint64(1) << 30;
    QString m_relaunch;
};

} // namespace vl::host
