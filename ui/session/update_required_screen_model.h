#pragma once

#include "http.h"

#include <QCoro/QCoroTask>

#include <QtCore/QJsonValue>
#include <QtCore/QObject>
#include <QtCore/QStringList>
#include <QtCore/QUrl>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace vl::core {

class LocalStore;
class PlatformServices;

// The service's update policy for the desktop application, read as the page reads it: versions
// that are not three numbers are dropped, links that are not https are dropped.
struct UpdatePolicy
{
    std::optional<QString> minVersion;
    std::optional<QString> recommendedVersion;
    QStringList blockedVersions;
    std::optional<QString> message;
    std::optional<QString> notesUrl;
    QString downloadUrl;

    // Nothing when the value is not an object.
    static std::optional<UpdatePolicy> fromJson(const QJsonValue &value);
};

// "v1.2.3" or "1.2.3" after trimming; anything else is not a version.
std::optional<QList<int>> parseVersion(const QString &text);
// -1, 0 or 1; nothing when either side is not a version.
std::optional<int> compareVersions(const QString &a, const QString &b);

// Whether the installed version may still be used, from the policy the service publishes at
// "/api/v1/public/desktop-policy" (kept under "vl.desktopPolicy" for the next start), and the texts
// of the update-required screen that blocks the application while it may not. A call that is up
// defers the block until it ends.
class UpdateRequiredScreenModel : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Owned by the bootstrap")
    Q_PROPERTY(QString tier READ tier NOTIFY changed)
    Q_PROPERTY(bool blocking READ blocking NOTIFY changed)
    Q_PROPERTY(bool signedIn READ signedIn WRITE setSignedIn NOTIFY changed)
    Q_PROPERTY(QString title READ title CONSTANT)
    Q_PROPERTY(QString message READ message NOTIFY changed)
    Q_PROPERTY(QString note READ note NOTIFY changed)
    Q_PROPERTY(QString primaryText READ primaryText CONSTANT)
    Q_PROPERTY(QString downloadText READ downloadText CONSTANT)
    Q_PROPERTY(bool showWhatsNew READ showWhatsNew NOTIFY changed)

public:
    static constexpr auto kPolicyKey = "vl.desktopPolicy";
    static inline const QString kPolicyPath = QStringLiteral("/api/v1/public/desktop-policy");
    static inline const QString kTitle = QStringLiteral("Update required");
    static inline const QString kSignedInNote =
        QStringLiteral("Until it’s updated, calls to you ring your other Velmora apps and phones.");
    static inline const QString kSignedOutNote = QStringLiteral("You can sign in again once Velmora is updated.");

    struct Deps
    {
        Transport &transport;
        QString apiBase;
        LocalStore &localStore;
        PlatformServices &platform;
        QString installedVersion;
        QUrl website; // the product website: its downloads and release notes pages
    };

    explicit UpdateRequiredScreenModel(Deps deps, QObject *parent = nullptr);

    // Fetches the policy; a failure keeps the cached one.
    QCoro::Task<> fetchPolicy();
    void applyPolicy(const std::optional<UpdatePolicy> &policy);
    const std::optional<UpdatePolicy> &policy() const { return m_policy; }

    // "none", "recommended" or "required" (the release feed's offer is the updater's business).
    QString tier() const;
    bool blocking() const { return tier() == QLatin1String("required") && !m_callActive; }
    void setCallActive(bool active);
    bool callActive() const { return m_callActive; }
    const QString &installedVersion() const { return m_deps.installedVersion; }
    bool signedIn() const { return m_signedIn; }
    void setSignedIn(bool signedIn);

    QString title() const { return kTitle; }
    QString message() const;
    QString note() const { return m_signedIn ? kSignedInNote : kSignedOutNote; }
    QString primaryText() const { return QStringLiteral("Update now"); }
    QString downloadText() const;
    bool showWhatsNew() const { return !targetVersion().isEmpty(); }

    // The primary button: the installer from the policy's download page (the in-app updater takes
    // this over where it exists).
    Q_INVOKABLE void primaryAction();
    Q_INVOKABLE void openDownload();
    Q_INVOKABLE void openWhatsNew();

    QUrl downloadUrl() const;
    QUrl whatsNewUrl() const;

Q_SIGNALS:
    void changed();

private:
    QString targetVersion() const;

    Deps m_deps;
    std::optional<UpdatePolicy> m_policy;
    bool m_callActive = false;
    bool m_signedIn = false;
};

} // namespace vl::core
