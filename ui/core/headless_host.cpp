/*
 * Implements the windowless host. The local store and HTTP client are built from the options at
 * construction, and the opener, reveal and notify calls append to public lists. Downloads go
 * through a downloader that a test can plug in. A non-empty opener error makes open and reveal
 * fail without recording anything.
 */
#include "headless_host.h"

#include "clock.h"
#include "store_file.h"

namespace vl::core {

namespace {
base::Clock &clockOf(const HeadlessHost::Options &options)
{
    return options.clock ? *options.clock : base::Clock::system();
}

UrlScope scopeOf(const HeadlessHost::Options &options)
{
    // A non-empty origin list replaces the application scope rather than adding to it.
    return options.apiOrigins.isEmpty() ? UrlScope::application() : UrlScope(options.apiOrigins);
}
} // namespace

HeadlessHost::HeadlessHost(Options options, QObject *parent)
    : HostBridge(parent)
    , m_options(std::move(options))
    , m_localStore(m_options.dataFolder, clockOf(m_options))
    , m_http(std::make_unique<HttpClient>(scopeOf(m_options), this))
{
}

HeadlessHost::HeadlessHost(const QString &dataFolder, QObject *parent)
    : HeadlessHost(Options{dataFolder, {}, {}, QStringLiteral("1.1.5"), nullptr}, parent)
{
}

HeadlessHost::~HeadlessHost() = default;

QCoro::Task<DownloadResult> HeadlessHost::downloadFile(QString url, QString filename)
{
    if (!m_downloader)
        co_return DownloadResult::fail(QStringLiteral("No Downloads folder: not running in the desktop host"));
    // A copy: the coroutine may outlive a later setDownloader().
    const DownloadFn downloader = m_downloader;
    co_return co_await downloader(std::move(url), std::move(filename));
}

StoreFile &HeadlessHost::storeFile(const QString &fileName)
{
    return StoreFile::open(m_options.dataFolder, fileName);
}

HostResult HeadlessHost::openUrlAllowed(const QUrl &url)
{
    if (!m_openerError.isEmpty())
        return HostResult::fail(m_openerError);
    openedUrls.append(url);
    return {};
}

HostResult HeadlessHost::revealItem(const QString &path)
{
    if (!m_openerError.isEmpty())
        return HostResult::fail(m_openerError);
    revealedPaths.append(path);
    return {};
}

void HeadlessHost::notify(const QString &title, const QString &body)
{
    notifications.append({title, body});
}

} // namespace vl::core
