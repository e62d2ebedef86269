#pragma once

#include "host_bridge.h"

#include <QCoro/QCoroTask>

#include <QtCore/QHash>
#include <QtCore/QObject>
#include <QtCore/QString>
#include <QtCore/QUrl>

#include <functional>
#include <optional>

namespace vl::core {

// The one way screens reach host capabilities: opening links, downloading files, the clipboard,
// small persisted values, the window title, the two-step step-up prompt and toasts. One instance,
// created at start-up over the host bridge, never torn down.
class PlatformServices : public QObject
{
    Q_OBJECT

public:
    struct ToastAction
    {
        QString label;
        std::function<void()> run;
    };
    using ToastFn = std::function<void(const QString &message, const std::optional<ToastAction> &action)>;

    // A two-step demand handed to the step-up handler ("mfa_required", "mfa_step_up_required",
    // "mfa_enrollment_required").
    struct StepUpChallenge
    {
        QString kind;
        QString org;
        std::optional<QString> graceUntil;
        QString detail;
    };
    using StepUpFn = std::function<QCoro::Task<bool>(StepUpChallenge)>;

    // What the page's own window-open does with a URL the host opener does not take (mailto:,
    // tel:, …).
    using PageOpenFn = std::function<void(const QUrl &url)>;

    static inline const QString kDownloadFailed = QStringLiteral("Couldn’t download the file.");
    static inline const QString kCopyFailed = QStringLiteral("Couldn’t copy that.");
    static inline const QString kShowAction = QStringLiteral("Show");

    explicit PlatformServices(HostBridge &bridge, QObject *parent = nullptr);
    ~PlatformServices() override;

    HostBridge &bridge() const { return m_bridge; }

    // http and https URLs (scheme case-insensitive) go to the host opener, a failure logged as
    // "[vl desktop] openUrl failed"; any other URL goes to the page's own window-open.
    void openExternal(const QUrl &url);
    void openFile(const QUrl &url) { openExternal(url); }
    void setPageOpen(PageOpenFn fn) { m_pageOpen = std::move(fn); }

    // Downloads into the Downloads folder and toasts "Saved {file name} to Downloads" with "Show".
    // A refused URL ("not_allowed") is opened externally instead and counts as done. Any other
    // failure comes back as the host's text, or "Couldn’t download the file." when it has none.
    QCoro::Task<HostResult> downloadFile(QString url, QString filename);
    // The file name a saved path is announced with: the part after the last "/" or "\".
    static QString savedFileName(const QString &path);

    // Writes text to the system clipboard; "Couldn’t copy that." when it does not take.
    HostResult copy(const QString &text);

    // No system share sheet here: screens fall back to copy.
    bool canShare() const { return false; }

    // Small string values in the page's local storage. Failures are ignored; get gives nothing.
    std::optional<QString> persistGet(const QString &key) const;
    void persistSet(const QString &key, const QString &value);
    void persistRemove(const QString &key);

    // No hardware back button on the desktop.
    void registerBack(std::function<bool()>) {}

    // The web page's inert deep-link service: nothing pending, opening in a browser refused.
    std::optional<QString> takePendingDeepLink() const { return std::nullopt; }
    bool openDeepLinkInBrowser(const QUrl &) const { return false; }

    void setWindowTitle(const QString &title);

    // The step-up prompt registered by the two-step-verification service; false when none.
    void setStepUpHandler(StepUpFn fn) { m_stepUp = std::move(fn); }
    QCoro::Task<bool> stepUp(StepUpChallenge challenge);

    // The toast registered by the organisation shell; without one the message is only logged.
    void setToastHandler(ToastFn fn) { m_toast = std::move(fn); }
    void toast(const QString &message, std::optional<ToastAction> action = std::nullopt);

    // The one pending notification action per conversation.
    void setPendingPushAction(const QString &conversationId, const QString &action);
    std::optional<QString> takePendingPushAction(const QString &conversationId);

private:
    HostBridge &m_bridge;
    PageOpenFn m_pageOpen;
    StepUpFn m_stepUp;
    ToastFn m_toast;
    QHash<QString, QString> m_pendingPushActions;
};

} // namespace vl::core
