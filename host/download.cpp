/*
 * Downloads a file the UI asked for into the user's Downloads folder under a cleaned name that
 * does not collide with an existing file. download() checks the URL against the allow-list and
 * sends a GET with cookies and credential reuse turned off and every redirect checked again. It
 * streams the body through a small read buffer into a hidden temporary ".part" file in that
 * folder. A shared State, written by the signal handlers, records status, refusal, size overrun
 * and write errors; once the reply finishes these are checked in a fixed order to pick one error
 * text. Only a complete body is flushed and then renamed in one step to the path that
 * cleanDownloadName and chooseDownloadPath produce.
 */
#include "download.h"

#include "host_logging.h"
#include "http_client.h"
#include "os_shell.h"

#include <QCoro/QCoroNetworkReply>

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QTemporaryFile>
#include <QtNetwork/QNetworkAccessManager>
#include <QtNetwork/QNetworkReply>
#include <QtNetwork/QNetworkRequest>

#include <filesystem>
#include <system_error>

namespace vl::host {

using core::DownloadResult;

namespace download_error {
QString noDownloadsFolder(const QString &error)
{
    return QStringLiteral("No Downloads folder: %1").arg(error);
}
QString unreachable(const QString &error)
{
    return QStringLiteral("Couldn't reach the file: %1").arg(error);
}
QString badStatus(int status)
{
    return QStringLiteral("The file didn't download (%1).").arg(status);
}
QString tooBig()
{
    return QStringLiteral("That file is too big to download here.");
}
QString stopped(const QString &error)
{
    return QStringLiteral("The download stopped: %1").arg(error);
}
QString notSaved(const QString &error)
{
    return QStringLiteral("Couldn't save the file: %1").arg(error);
}
} // namespace download_error

namespace {

// Redirect hops per download; downloadAllowed still checks each hop.
constexpr int kMaxRedirects = 10;
// 1 MiB.
constexpr qint64 kReadAheadBytes = 1 << 20;
constexpr auto kFallbackName = "download";

// The first n Unicode scalar values of text; a surrogate pair counts once and is never split.
QString firstScalars(const QString &text, int n)
{
    qsizetype i = 0;
    // Each step takes one scalar: two code units for a high surrogate followed by a low one,
    // otherwise one, so a lone surrogate also counts once. For "a", a pair, "b" with n = 2, i
    // becomes 1 and then 3, and left(3) keeps the pair whole.
    for (int count = 0; count < n && i < text.size(); ++count) {
        const bool pair = text.at(i).isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate();
        i += pair ? 2 : 1;
    }
    return text.left(i);
}

bool isReplaced(QChar c)
{
    const char16_t u = c.unicode();
    // C0 controls 0x00–0x1F, DEL and the C1 controls 0x7F–0x9F are replaced. "/" and "\" are not
    // in the list because the name has already been cut after the last of them.
    if (u <= 0x1F || (u >= 0x7F && u <= 0x9F))
        return true;
    return QStringView(u"\"*:<>?|").contains(c);
}

// Something is there when the entry exists, a dangling link included: a file is never written
// through a link left in the Downloads folder.
bool occupied(const QString &path)
{
    const QFileInfo info(path);
    // exists() follows links, so it reports false for a dangling link; isSymLink() catches that
    // case.
    return info.exists() || info.isSymLink();
}

std::filesystem::path fsPath(const QString &path)
{
    // Built from UTF-16, not the local 8-bit encoding, so non-ASCII names reach the filesystem
    // unchanged.
    return std::filesystem::path(QDir::toNativeSeparators(path).toStdU16String());
}

// Qt puts the URL into some error texts; a presigned link carries its signature in the query.
QString errorText(const QNetworkReply &reply, const QUrl &requested)
{
    QString error = reply.errorString();
    // Both the final URL after redirects and the requested URL are redacted, because either may
    // appear in the text.
    error.replace(reply.url().toString(), core::redactedUrl(reply.url()));
    error.replace(requested.toString(), core::redactedUrl(requested));
    // An empty error string becomes "network error", so the message never ends at a colon.
    return error.isEmpty() ? QStringLiteral("network error") : error;
}

bool isTransportError(QNetworkReply::NetworkError error)
{
    // Codes 1–199 are Qt's connection and proxy errors. HTTP content errors, 201 and up apart from
    // the two protocol errors, come with a status and are judged by that status instead.
    const int code = static_cast<int>(error);
    return (code > 0 && code < 200) || error == QNetworkReply::ProtocolUnknownError
        || error == QNetworkReply::ProtocolFailure;
}

} // namespace

bool downloadAllowed(const QUrl &url, const QString &apiHost)
{
    if (!url.isValid())
        return false;
    const QString scheme = url.scheme().toLower();
    const QString host = url.host().toLower();
    if (host.isEmpty())
        return false;
    // Plain http is allowed only to the local machine.
    if (scheme == u"http")
        return host == u"localhost" || host == u"127.0.0.1";
    if (scheme == u"https")
        return (!apiHost.isEmpty() && host == apiHost.toLower()) || host.endsWith(QLatin1String(kObjectStorageSuffix));
    return false;
}

QString cleanDownloadName(const QString &filename)
{
    // lastIndexOf gives -1 when neither separator is present, so cut + 1 is 0 and the whole text
    // is kept; "a/b\\c.txt" gives "c.txt".
    const qsizetype cut = qMax(filename.lastIndexOf(QLatin1Char('/')), filename.lastIndexOf(QLatin1Char('\\')));
    // The 150-scalar cut comes before replacement and trimming, so the result can be shorter than
    // 150.
    const QString last = firstScalars(filename.mid(cut + 1), kMaxFileNameChars);
    QString name;
    name.reserve(last.size());
    for (const QChar c : last)
        name.append(isReplaced(c) ? QChar(u'_') : c);
    name = name.trimmed();
    // Order matters: trim, then trailing dots and spaces, then leading dots. "..report.pdf. "
    // becomes "..report.pdf.", then "..report.pdf", then "report.pdf"; "..." ends up empty and
    // falls back to "download".
    while (name.endsWith(QLatin1Char('.')) || name.endsWith(QLatin1Char(' ')))
        name.chop(1);
    while (name.startsWith(QLatin1Char('.')))
        name.remove(0, 1);
    if (name.isEmpty())
        return QString::fromLatin1(kFallbackName);
    return name;
}

QString chooseDownloadPath(const QString &folder, const QString &name, qint64 pid)
{
    const QDir dir(folder);
    // A cleaned name has no separator and does not start with a dot; this holds the line for any
    // other caller.
    QString safe = name;
    if (safe.isEmpty() || safe.contains(QLatin1Char('/')) || safe.contains(QLatin1Char('\\'))
        || safe.startsWith(QLatin1Char('.')))
        safe = cleanDownloadName(name);
    const QString first = dir.filePath(safe);
    if (!occupied(first))
        return first;
    // The extension runs from the last dot, so "a.tar.gz" gets "a.tar (2).gz"; a name without a
    // dot gets the number at its end.
    const qsizetype dot = safe.lastIndexOf(QLatin1Char('.'));
    const QString stem = dot < 0 ? safe : safe.left(dot);
    const QString extension = dot < 0 ? QString() : safe.mid(dot);
    // With "report.pdf" taken, this tries "report (2).pdf", then "report (3).pdf", and so on.
    for (int n = 2; n <= 999; ++n) {
        const QString candidate = dir.filePath(QStringLiteral("%1 (%2)%3").arg(stem).arg(n).arg(extension));
        if (!occupied(candidate))
            return candidate;
    }
    return dir.filePath(QStringLiteral("%1 (%2)%3").arg(stem).arg(pid).arg(extension));
}

Downloader::Downloader(OsShell &shell, QString apiHost, QObject *parent)
    : QObject(parent)
    , m_shell(shell)
    , m_apiHost(std::move(apiHost))
    , m_nam(new QNetworkAccessManager(this))
{
    // Every redirect now waits for redirectAllowed, which the handler in download() emits only for
    // allowed targets.
    m_nam->setRedirectPolicy(QNetworkRequest::UserVerifiedRedirectPolicy);
    // No credentials: nothing is remembered from one download for the next.
    m_nam->setCookieJar(nullptr);
}

Downloader::~Downloader() = default;

QCoro::Task<DownloadResult> Downloader::download(QString urlText, QString filename)
{
    // In StrictMode malformed text makes an invalid URL instead of being repaired, and
    // downloadAllowed rejects invalid URLs.
    const QUrl url(urlText, QUrl::StrictMode);
    const QString apiHost = m_apiHost;
    if (!downloadAllowed(url, apiHost))
        co_return DownloadResult::fail(QString::fromLatin1(core::HostBridge::kDownloadNotAllowed));

    const OsShell::Folder folder = m_shell.downloadsFolder();
    if (folder.path.isEmpty())
        co_return DownloadResult::fail(download_error::noDownloadsFolder(folder.error.isEmpty()
                                                                             ? QStringLiteral("unknown")
                                                                             : folder.error));

    QNetworkRequest request(url);
    // Manual cookie and authentication control keeps this request from sending or storing cookies
    // and from reusing credentials.
    request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::AuthenticationReuseAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::UserVerifiedRedirectPolicy);
    request.setMaximumRedirectsAllowed(kMaxRedirects);

    // Shared by the handlers and the coroutine through shared_ptr; each lambda's copy keeps it
    // alive. A status of 0 means not yet known.
    struct State
    {
        int status = 0;
        bool refused = false;
        bool tooBig = false;
        QString saveError;
        qint64 received = 0;
        std::unique_ptr<QTemporaryFile> file;
    };
    auto state = std::make_shared<State>();
    const qint64 limit = m_maxBytes;
    const QString folderPath = folder.path;

    QNetworkReply *reply = m_nam->get(request);
    // Releases the reply on every co_return path through deleteLater, so the event loop deletes it
    // instead of deleting it on the spot.
    std::unique_ptr<QNetworkReply, void (*)(QNetworkReply *)> owner(reply, [](QNetworkReply *r) { r->deleteLater(); });
    // Back-pressure: the network side reads ahead at most this much while the file catches up, so
    // a large download never sits in memory.
    reply->setReadBufferSize(kReadAheadBytes);

    // Aborts only a running reply. Abort finishes the reply, which resumes the coroutine at its
    // co_await.
    const auto stop = [state, reply] {
        if (reply->isRunning())
            reply->abort();
    };
    // Reads the status only when none is recorded yet; any 2xx passes.
    const auto statusOk = [state, reply] {
        if (state->status == 0)
            state->status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        return state->status >= 200 && state->status <= 299;
    };

    // Each redirect target is checked like the first URL. A refused one sets refused and aborts,
    // so the result is kDownloadNotAllowed rather than a network error.
    connect(reply, &QNetworkReply::redirected, reply, [state, reply, apiHost, stop](const QUrl &to) {
        if (downloadAllowed(to, apiHost)) {
            Q_EMIT reply->redirectAllowed();
            return;
        }
        qCWarning(lcHost) << "download: redirect refused to" << core::redactedUrl(to);
        state->refused = true;
        stop();
    });
    connect(reply, &QNetworkReply::metaDataChanged, reply, [state, reply, limit, stop, statusOk] {
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        // A 3xx with a Location header is an intermediate hop. A 3xx without one is taken as the
        // final answer and fails statusOk.
        if (status >= 300 && status <= 399 && reply->hasRawHeader("Location"))
            return; // a redirect being checked and followed
        state->status = status;
        if (!statusOk()) {
            stop();
            return;
        }
        const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
        // The announced length is checked before any body byte is read: with the 200 MiB limit, a
        // Content-Length of 300 MiB stops at once. Without a length, drain enforces the limit.
        if (length.isValid() && length.toLongLong() > limit) {
            state->tooBig = true;
            stop();
        }
    });
    // Runs on each readyRead and once more after the reply finishes; it does nothing once any
    // failure flag is set or the status is not 2xx.
    const auto drain = [state, reply, limit, folderPath, stop, statusOk] {
        if (state->tooBig || state->refused || !state->saveError.isEmpty() || !statusOk())
            return;
        // The temporary file is created lazily, in the Downloads folder itself, so the final
        // rename never crosses filesystems; QTemporaryFile fills in the XXXXXX.
        if (!state->file) {
            state->file =
                std::make_unique<QTemporaryFile>(QDir(folderPath).filePath(QStringLiteral(".velmora-XXXXXX.part")));
            if (!state->file->open()) {
                state->saveError = state->file->errorString();
                state->file.reset();
                stop();
                return;
            }
        }
        while (reply->bytesAvailable() > 0) {
            // Never take more than one byte past the limit: that byte proves the file too big.
            const QByteArray chunk =
                reply->read(qMin<qint64>(reply->bytesAvailable(), qMin<qint64>(limit + 1 - state->received, 1 << 20)));
            if (chunk.isEmpty())
                break;
            // With a limit of 10 and 8 bytes received, at most 3 bytes are read; if all 3 arrive,
            // received becomes 11, which is over 10, so the file is too big.
            state->received += chunk.size();
            if (state->received > limit) {
                state->tooBig = true;
                stop();
                return;
            }
            // A short write counts as a save error and aborts the transfer.
            if (state->file->write(chunk) != chunk.size()) {
                state->saveError = state->file->errorString();
                stop();
                return;
            }
        }
    };
    connect(reply, &QNetworkReply::readyRead, reply, drain);

    if (!reply->isFinished())
        co_await reply;

    // Checks run in a fixed order so a single text is reported: refusal, no HTTP answer, non-2xx
    // status, size, write error, then a transport break.
    if (state->refused)
        co_return DownloadResult::fail(QString::fromLatin1(core::HostBridge::kDownloadNotAllowed));
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid())
        co_return DownloadResult::fail(download_error::unreachable(errorText(*reply, url)));
    state->status = status.toInt();
    if (state->status < 200 || state->status > 299)
        co_return DownloadResult::fail(download_error::badStatus(state->status));
    if (state->tooBig)
        co_return DownloadResult::fail(download_error::tooBig());
    if (!state->saveError.isEmpty())
        co_return DownloadResult::fail(download_error::notSaved(state->saveError));
    // A reply with a 2xx status can still have broken off partway.
    if (isTransportError(reply->error()))
        co_return DownloadResult::fail(download_error::stopped(errorText(*reply, url)));
    drain(); // what arrived with the end of the answer, and the file of an empty body
    if (state->tooBig)
        co_return DownloadResult::fail(download_error::tooBig());
    // Qt's client can report a connection closed mid-body as a finished answer: a body shorter
    // than its announced length is a broken download, never a saved file.
    if (const QVariant announced = reply->header(QNetworkRequest::ContentLengthHeader);
        announced.isValid() && state->received < announced.toLongLong()) {
        co_return DownloadResult::fail(
            download_error::stopped(QStringLiteral("the connection closed after %1 of %2 bytes")
                                        .arg(state->received)
                                        .arg(announced.toLongLong())));
    }
    if (!state->saveError.isEmpty() || !state->file)
        co_return DownloadResult::fail(download_error::notSaved(state->saveError));

    // The name is chosen only now that the whole file is here, and taken in the same step.
    QTemporaryFile &file = *state->file;
    // Flushed before closing so a write error surfaces here instead of being lost.
    if (!file.flush()) {
        co_return DownloadResult::fail(download_error::notSaved(file.errorString()));
    }
    file.close();
    // The name is cleaned and chosen only now, so a failed download never takes a name.
    const QString path =
        chooseDownloadPath(folderPath, cleanDownloadName(filename), QCoreApplication::applicationPid());
    std::error_code ec;
    // The error_code overload reports failure in ec instead of throwing.
    std::filesystem::rename(fsPath(file.fileName()), fsPath(path), ec);
    if (ec)
        co_return DownloadResult::fail(download_error::notSaved(QString::fromLocal8Bit(ec.message())));
    // The temporary name is gone after the rename; turning off auto-remove stops the destructor
    // from removing anything at that path.
    file.setAutoRemove(false);
    // The path as the system writes it ("C:\\Users\\…\\Downloads\\report.pdf" on Windows).
    const QString saved = QDir::toNativeSeparators(path);
    qCInfo(lcHost).noquote() << "downloaded a file to" << saved;
    co_return DownloadResult::saved(saved);
}

} // namespace vl::host
