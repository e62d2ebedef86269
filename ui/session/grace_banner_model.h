#pragma once

#include <QtCore/QDateTime>
#include <QtCore/QJsonObject>
#include <QtCore/QLocale>
#include <QtCore/QObject>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace vl::base {
class Clock;
} // namespace vl::base

namespace vl::core {

// The "two-factor" banner of the shell: by when the user's organisations require two-step sign-in,
// from the two-step status read at sign-in and from any "X-VL-MFA-Grace-Until" header. Closing it
// hides it for the rest of the session; a finished set-up removes it.
class GraceBannerModel : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Owned by the two-step service")
    Q_PROPERTY(bool visible READ visible NOTIFY changed)
    Q_PROPERTY(QString title READ title NOTIFY changed)
    Q_PROPERTY(QString detail READ detail CONSTANT)
    Q_PROPERTY(QString actionText READ actionText CONSTANT)

public:
    static inline const QString kDetail = QStringLiteral("Your organization requires it");
    static inline const QString kAction = QStringLiteral("Set up");

    explicit GraceBannerModel(base::Clock &clock, QLocale locale = QLocale(), QObject *parent = nullptr);

    bool visible() const;
    QString title() const;
    QString detail() const { return kDetail; }
    QString actionText() const { return kAction; }
    // The date as it will be shown: short month and day, or the value as it came when unreadable.
    QString dateText() const;

    // The answer of GET "/auth/mfa": when the user has no second factor yet, the earliest future
    // grace date among the organisation policies that are on and not satisfied.
    void applyStatus(const QJsonObject &status);
    // A grace date named by a response header; only a date still ahead counts.
    void offerDate(const QString &value);
    // The close button: gone for the rest of the session.
    Q_INVOKABLE void dismiss();
    // "Set up" on the banner.
    Q_INVOKABLE void requestSetUp() { Q_EMIT setUpRequested(); }
    // Two-step verification was switched on: nothing left to remind of.
    void setUpDone();
    // The session ended: a new one starts with no banner.
    void reset();

    // A grace date from the service: ISO 8601 text or milliseconds since the epoch.
    static std::optional<QDateTime> parseDate(const QJsonValue &value);

Q_SIGNALS:
    void changed();
    void setUpRequested();

private:
    void setDate(const QString &raw);

    base::Clock &m_clock;
    QLocale m_locale;
    QString m_raw;
    bool m_dismissed = false;
    bool m_setUpDone = false;
};

} // namespace vl::core
