/*
 * Holds the parts of the bridge that do not depend on the host: relaying UI log lines, shaping and
 * caching the tray tooltip, checking a URL's scheme before a subclass opens it, and showing
 * notifications after a permission check. Subclasses supply the actual opener, tray and
 * notification through the protected and pure virtual calls these methods end in.
 */
#include "host_bridge.h"

#include "logging.h"

#include <QtCore/QLoggingCategory>

namespace vl::core {

namespace {
// Lines the UI relays to the host log go to the target "renderer" (kept from Info upward).
Q_LOGGING_CATEGORY(lcRenderer, "renderer")

constexpr auto kDefaultTooltip = "Velmora";
constexpr int kTooltipMaxScalars = 120;

// The first n Unicode scalar values of text; a surrogate pair counts once and is never split.
QString firstScalars(const QString &text, int n)
{
    qsizetype i = 0;
    for (int count = 0; count < n && i < text.size(); ++count) {
        // A high surrogate at the end of the text, or one not followed by a low surrogate, counts
        // as one scalar on its own; with n = 1 and an emoji first, two UTF-16 units are kept.
        const bool pair = text.at(i).isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate();
        i += pair ? 2 : 1;
    }
    return text.left(i);
}
} // namespace

HostBridge::HostBridge(QObject *parent)
    : QObject(parent)
{
}

HostBridge::~HostBridge() = default;

void HostBridge::desktopLog(const QString &level, const QString &message)
{
    if (level == u"warn")
        qCWarning(lcRenderer).noquote() << message;
    else if (level == u"error")
        qCCritical(lcRenderer).noquote() << message;
    else
        qCInfo(lcRenderer).noquote() << message;
}

QString HostBridge::trayTooltipFor(const QString &text)
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return QString::fromLatin1(kDefaultTooltip);
    // Trimming comes first, so text made only of whitespace falls back to the default; 130 plain
    // letters become their first 120.
    return firstScalars(trimmed, kTooltipMaxScalars);
}

void HostBridge::setTrayTooltip(const QString &text)
{
    const QString tooltip = trayTooltipFor(text);
    applyTrayTooltip(tooltip);
    // The subclass is told on every call, but the signal fires only when the text actually
    // changed.
    if (tooltip != m_trayTooltip) {
        m_trayTooltip = tooltip;
        Q_EMIT trayTooltipChanged();
    }
}

bool HostBridge::openerAllows(const QUrl &url)
{
    if (!url.isValid())
        return false;
    const QString scheme = url.scheme().toLower();
    if (scheme == u"mailto" || scheme == u"tel")
        return true;
    // mailto and tel URLs carry no host, so only http and https URLs must have one.
    return (scheme == u"http" || scheme == u"https") && !url.host().isEmpty();
}

HostResult HostBridge::openUrl(const QUrl &url)
{
    if (!openerAllows(url)) {
        qCWarning(lcCore) << "opener: refused a" << url.scheme() << "URL";
        return HostResult::fail(QStringLiteral("url not allowed by the opener scope"));
    }
    return openUrlAllowed(url);
}

QCoro::Task<HostBridge::PermissionAnswer> HostBridge::requestNotificationPermission()
{
    co_return PermissionAnswer{notificationPermission() == NotificationPermission::Granted, {}};
}

QCoro::Task<bool> HostBridge::notifyPermitted(QString title, QString body)
{
    switch (notificationPermission()) {
    case NotificationPermission::Granted: notify(title, body); co_return true;
    case NotificationPermission::Denied: co_return false;
    case NotificationPermission::Undecided: break;
    }
    // The permission request may outlive this bridge; the QPointer turns its deletion into a false
    // result instead of a call on a destroyed object.
    QPointer<HostBridge> self = this;
    const PermissionAnswer answer = co_await requestNotificationPermission();
    if (!self)
        co_return false;
    if (!answer.error.isEmpty()) {
        qCWarning(lcCore).noquote() << "[vl desktop] notify failed" << answer.error;
        co_return false;
    }
    if (!answer.granted)
        co_return false;
    notify(title, body);
    co_return true;
}

} // namespace vl::core
