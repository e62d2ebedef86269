/*
 * Routes screen requests to host capabilities through one HostBridge reference. Web links and
 * downloads go to the bridge, other URL schemes go to a replaceable page-open function, copying
 * goes to Qt's clipboard and persisted values go to the bridge's local store. The step-up prompt
 * and toast are handlers installed later: until then stepUp answers false and toast only logs.
 * Pending push actions are kept in a hash, one per conversation, and each is handed out once.
 */
#include "platform_services.h"

#include "local_store.h"
#include "logging.h"

#include <QtCore/QPointer>
#include <QtGui/QClipboard>
#include <QtGui/QDesktopServices>
#include <QtGui/QGuiApplication>

namespace vl::core {

namespace {
bool isWebUrl(const QUrl &url)
{
    const QString scheme = url.scheme().toLower();
    // The scheme is lowercased first, so "HTTPS" and "Http" both count as web URLs.
    return scheme == u"http" || scheme == u"https";
}

// What a web view does with window.open for a URL that is not a web page: mail and phone links
// go to the system's handler for them; anything else opens nothing.
void defaultPageOpen(const QUrl &url)
{
    const QString scheme = url.scheme().toLower();
    // Only mailto and tel go to QDesktopServices; every other scheme is logged and dropped.
    if (scheme == u"mailto" || scheme == u"tel") {
        QDesktopServices::openUrl(url);
        return;
    }
    qCWarning(lcCore) << "[vl desktop] window.open ignored a" << scheme << "URL";
}
} // namespace

PlatformServices::PlatformServices(HostBridge &bridge, QObject *parent)
    : QObject(parent)
    , m_bridge(bridge)
    , m_pageOpen(defaultPageOpen)
{
}

PlatformServices::~PlatformServices() = default;

void PlatformServices::openExternal(const QUrl &url)
{
    // A non-web URL with m_pageOpen cleared is silently ignored.
    if (!isWebUrl(url)) {
        if (m_pageOpen)
            m_pageOpen(url);
        return;
    }
    if (const HostResult result = m_bridge.openUrl(url); !result.ok())
        qCWarning(lcCore) << "[vl desktop] openUrl failed" << result.error;
}

QString PlatformServices::savedFileName(const QString &path)
{
    // Both separators are searched, so "/home/u/a.pdf" and "C:\Dl\a.pdf" both give "a.pdf". With
    // neither present, cut is -1 and the whole path is kept. A path ending in a separator also
    // falls back to the whole path.
    const qsizetype cut = qMax(path.lastIndexOf(QLatin1Char('/')), path.lastIndexOf(QLatin1Char('\\')));
    const QString name = path.mid(cut + 1);
    return name.isEmpty() ? path : name;
}

QCoro::Task<HostResult> PlatformServices::downloadFile(QString url, QString filename)
{
    // The QPointer detects whether this object was destroyed while the download was awaited.
    QPointer<PlatformServices> self(this);
    HostBridge *bridge = &m_bridge;
    const DownloadResult result = co_await bridge->downloadFile(url, filename);
    // After destruction nothing is toasted or opened; only the outcome is reported.
    if (!self)
        co_return result.ok() ? HostResult{} : HostResult::fail(result.error);
    if (result.ok()) {
        const QString path = result.path;
        toast(QStringLiteral("Saved %1 to Downloads").arg(savedFileName(path)),
              ToastAction{kShowAction, [self, path] {
                              if (self)
                                  self->m_bridge.revealItem(path); // errors ignored
                          }});
        co_return HostResult{};
    }
    // A refused download is opened as a link instead and reported as success.
    if (result.error == QLatin1String(HostBridge::kDownloadNotAllowed)) {
        openExternal(QUrl(url));
        co_return HostResult{};
    }
    // An empty host error is replaced by kDownloadFailed so the caller always gets text to show.
    co_return HostResult::fail(result.error.isEmpty() ? kDownloadFailed : result.error);
}

HostResult PlatformServices::copy(const QString &text)
{
    QClipboard *clipboard = QGuiApplication::clipboard();
    // Without a GUI application there is no clipboard, and the copy fails.
    if (!clipboard)
        return HostResult::fail(kCopyFailed);
    clipboard->setText(text);
    // A clipboard owned by another process may refuse the write without saying so.
    if (clipboard->text() != text)
        return HostResult::fail(kCopyFailed);
    return {};
}

std::optional<QString> PlatformServices::persistGet(const QString &key) const
{
    // Persistence delegates straight to the bridge's local store, with no caching here.
    return m_bridge.localStore().getItem(key);
}

void PlatformServices::persistSet(const QString &key, const QString &value)
{
    m_bridge.localStore().setItem(key, value);
}

void PlatformServices::persistRemove(const QString &key)
{
    m_bridge.localStore().removeItem(key);
}

void PlatformServices::setWindowTitle(const QString &title)
{
    m_bridge.setWindowTitle(title);
}

QCoro::Task<bool> PlatformServices::stepUp(StepUpChallenge challenge)
{
    if (!m_stepUp)
        co_return false;
    // A copy: the handler may be replaced while its prompt is open.
    const StepUpFn handler = m_stepUp;
    // The awaited handler is the copy, so replacing m_stepUp meanwhile does not affect this
    // prompt.
    co_return co_await handler(std::move(challenge));
}

void PlatformServices::toast(const QString &message, std::optional<ToastAction> action)
{
    if (m_toast) {
        m_toast(message, action);
        return;
    }
    // noquote logs the message without surrounding quotes.
    qCInfo(lcCore).noquote() << "[vl desktop] toast:" << message;
}

void PlatformServices::setPendingPushAction(const QString &conversationId, const QString &action)
{
    // A later action for the same conversation replaces the earlier one.
    m_pendingPushActions.insert(conversationId, action);
}

std::optional<QString> PlatformServices::takePendingPushAction(const QString &conversationId)
{
    const auto it = m_pendingPushActions.constFind(conversationId);
    if (it == m_pendingPushActions.cend())
        return std::nullopt;
    QString action = *it;
    // Erasing on take means a second call for the same conversation gives nothing.
    m_pendingPushActions.erase(it);
    return action;
}

} // namespace vl::core
