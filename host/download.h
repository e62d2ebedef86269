#pragma once

#include "host_bridge.h"

#include <QCoro/QCoroTask>

#include <QtCore/QObject>
#include <QtCore/QString>
#include <QtCore/QUrl>

class QNetworkAccessManager;

namespace vl::host {

class OsShell;

// The object-storage endpoints files may also come from (presigned links to the service's bucket).
inline constexpr auto kObjectStorageSuffix = ".r2.cloudflarestorage.com";
// 200 MiB, announced and received.
inline constexpr qint64 kMaxDownloadBytes = 209'715'200;
inline constexpr int kMaxFileNameChars = 150;

// The error texts download_file answers with.
namespace download_error {
QString noDownloadsFolder(const QString &error);
QString unreachable(const QString &error);
QString badStatus(int status);
QString tooBig();
QString stopped(const QString &error);
QString notSaved(const QString &error);
} // namespace download_error

// The allow-list: http on exactly "localhost" or "127.0.0.1"; https on exactly apiHost or on a host
// ending with kObjectStorageSuffix. Hosts compared in lower case, ports ignored.
bool downloadAllowed(const QUrl &url, const QString &apiHost);

// The saved file's name from the name the UI asked for: the part after the last "/" or "\", at
// most 150 characters, control characters and " * : < > ? | replaced by "_", white space trimmed,
// then trailing dots and spaces and leading dots removed; "download" when nothing is left. The
// result never names a folder or climbs out of one.
QString cleanDownloadName(const QString &filename);

// The path in folder for name: name itself when nothing is there, else "{stem} ({n}){ext}" for
// the first free n in 2…999, else n = pid without checking.
QString chooseDownloadPath(const QString &folder, const QString &name, qint64 pid);

// download_file: fetches an allowed URL (no credentials, no extra headers, redirects only to
// allowed URLs) into a temporary file in the Downloads folder, then renames it to its chosen name.
// Runs on the event loop without blocking it; any number may run at once.
class Downloader : public QObject
{
    Q_OBJECT

public:
    Downloader(OsShell &shell, QString apiHost, QObject *parent = nullptr);
    ~Downloader() override;

    QCoro::Task<core::DownloadResult> download(QString url, QString filename);

    // Tests lower the limit to exercise it without moving 200 MiB.
    void setMaxBytes(qint64 bytes) { m_maxBytes = bytes; }

private:
    OsShell &m_shell;
    QString m_apiHost;
    qint64 m_maxBytes = kMaxDownloadBytes;
    QNetworkAccessManager *m_nam = nullptr;
};

} // namespace vl::host
